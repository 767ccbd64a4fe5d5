// A sequence kept in blocks of a few hundred to a few thousand entries, with a counted
// tree over the blocks: a Fenwick tree of the blocks' entry counts, from which the start
// of any block and the block holding any position follow in O(log n). Reading, inserting,
// erasing and moving one entry cost O(log n) and a shift inside one block of at most
// 2 × kBlock entries. A block that splits or joins a neighbour renumbers the blocks and
// rebuilds the trees, in O(n / kBlock) steps of a few instructions each; a split takes
// kBlock inserts into one block and a join some hundreds of erases, so over any run of
// changes this adds O(n / kBlock²) per change, a handful of steps at ten million entries.
// A copy of each block's first entry lies in one compact array beside the blocks, so that a
// bisection over the blocks reads that array alone (a few kilobytes per million entries,
// held in the processor's cache) and touches the entries of one block only.
// Two optional features serve the engine:
// - weights: each entry counts as its value (0 or 1 for marks), and the list answers how
//   much weight lies before a position and where the k-th unit of weight lies, through a
//   second counted tree of the blocks' weights;
// - tracking: each entry has a key, a distinct small number (a record slot: the entry
//   itself, or its TrackKey() for an entry that carries more), and the list knows for each
//   key which block holds its entry, so that the position of an entry is found without a
//   scan of the whole sequence.
#pragma once

#include <algorithm>
#include <cassert>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <numeric>
#include <type_traits>
#include <utility>
#include <vector>

template <typename T, bool kWeighted = false, bool kTracked = false, int kBlockSize = 1024>
class TBlockedList {
public:
    // A block is split when it passes kMaxBlock entries and merged with a neighbour when it
    // falls under kMinBlock.
    static constexpr int kBlock = kBlockSize;
    static constexpr int kMaxBlock = 2 * kBlock;
    static constexpr int kMinBlock = kBlock / 4 > 0 ? kBlock / 4 : 1;

    int Count() const { return FCount; }
    bool Empty() const { return FCount == 0; }

    // Positions are 0 .. Count()-1; callers check them (the list's own checks are debug
    // assertions only).
    const T& At(int position) const {
        int offset = 0;
        const int block = Locate(position, offset);
        return FBlocks[static_cast<size_t>(block)].Entries[static_cast<size_t>(offset)];
    }

    // Calls `change(entry)` on the entry at `position` to change it in place; its key and
    // weight must stay as they are.
    template <typename Change>
    void Update(int position, Change&& change) {
        int offset = 0;
        const int block = Locate(position, offset);
        change(FBlocks[static_cast<size_t>(block)].Entries[static_cast<size_t>(offset)]);
        if (offset == 0) RefreshFirst(block);
    }

    void Set(int position, T value) {
        int offset = 0;
        const int block = Locate(position, offset);
        T& entry = FBlocks[static_cast<size_t>(block)].Entries[static_cast<size_t>(offset)];
        if constexpr (kWeighted) AddWeight(block, Weight(value) - Weight(entry));
        if constexpr (kTracked) {
            FEntryBlock[KeyOf(entry)] = kNoBlock;
            Place(value, FBlocks[static_cast<size_t>(block)].Id);
        }
        entry = value;
        if (offset == 0) RefreshFirst(block);
    }

    // Inserts at 0 .. Count(); the entries from `position` on move back by one.
    void Insert(int position, T value) {
        assert(position >= 0 && position <= FCount);
        if (FBlocks.empty()) {
            NewBlock(0);
            RebuildTrees();
        }
        int block = 0, offset = 0;
        if (position == FCount) {
            block = static_cast<int>(FBlocks.size()) - 1;
            offset = static_cast<int>(FBlocks.back().Entries.size());
        } else {
            block = Locate(position, offset);
        }
        Block& target = FBlocks[static_cast<size_t>(block)];
        target.Entries.insert(target.Entries.begin() + offset, value);
        if (offset == 0) RefreshFirst(block);
        if constexpr (kWeighted) AddWeight(block, Weight(value));
        if constexpr (kTracked) Place(value, target.Id);
        ++FCount;
        AddCount(block, 1);
        if (static_cast<int>(target.Entries.size()) > kMaxBlock) Split(block);
    }

    void Append(T value) { Insert(FCount, value); }

    // Removes the entry at `position` and returns it.
    T Erase(int position) {
        int offset = 0;
        const int block = Locate(position, offset);
        Block& target = FBlocks[static_cast<size_t>(block)];
        const T value = target.Entries[static_cast<size_t>(offset)];
        target.Entries.erase(target.Entries.begin() + offset);
        if (offset == 0) RefreshFirst(block);
        if constexpr (kWeighted) AddWeight(block, -Weight(value));
        if constexpr (kTracked) FEntryBlock[KeyOf(value)] = kNoBlock;
        --FCount;
        AddCount(block, -1);
        Shrunk(block);
        return value;
    }

    // The entry at `from` goes to `to`; the entries in between shift by one towards `from`.
    void Move(int from, int to) {
        if (from == to) return;
        const T value = Erase(from);
        Insert(to, value);
    }

    void Swap(int first, int second) {
        if (first == second) return;
        int offsetA = 0, offsetB = 0;
        const int blockA = Locate(first, offsetA);
        const int blockB = Locate(second, offsetB);
        Block& a = FBlocks[static_cast<size_t>(blockA)];
        Block& b = FBlocks[static_cast<size_t>(blockB)];
        T& entryA = a.Entries[static_cast<size_t>(offsetA)];
        T& entryB = b.Entries[static_cast<size_t>(offsetB)];
        if (blockA != blockB) {
            if constexpr (kWeighted) {
                const int64_t change = Weight(entryB) - Weight(entryA);
                AddWeight(blockA, change);
                AddWeight(blockB, -change);
            }
            if constexpr (kTracked) {
                Place(entryA, b.Id);
                Place(entryB, a.Id);
            }
        }
        std::swap(entryA, entryB);
        if (offsetA == 0) RefreshFirst(blockA);
        if (offsetB == 0) RefreshFirst(blockB);
    }

    void Clear() {
        FBlocks.clear();
        FFirsts.clear();
        FFreeIds.clear();
        FBlockOrdinal.clear();
        FEntryBlock.clear();
        FCountTree.clear();
        FWeightTree.clear();
        FTotalWeight = 0;
        FCount = 0;
        ForgetLast();
    }

    // Replaces the whole sequence, in blocks of kBlock entries.
    void Assign(const std::vector<T>& values) {
        Clear();
        const int n = static_cast<int>(values.size());
        for (int start = 0; start < n; start += kBlock) {
            const int end = std::min(n, start + kBlock);
            Block& block = NewBlock(static_cast<int>(FBlocks.size()));
            block.Entries.assign(values.begin() + start, values.begin() + end);
            RefreshFirst(static_cast<int>(FBlocks.size()) - 1);
            if constexpr (kWeighted)
                for (const T& v : block.Entries) block.Weight += Weight(v);
            if constexpr (kTracked)
                for (const T& v : block.Entries) Place(v, block.Id);
        }
        FCount = n;
        RebuildTrees();
    }

    std::vector<T> ToVector() const {
        std::vector<T> out;
        out.reserve(static_cast<size_t>(FCount));
        for (const Block& block : FBlocks) out.insert(out.end(), block.Entries.begin(), block.Entries.end());
        return out;
    }

    // Calls `visit(position, entry)` for every entry from `position` on until it returns false.
    template <typename Visit>
    void ForEachFrom(int position, Visit&& visit) const {
        if (position >= FCount) return;
        int offset = 0;
        int b = Locate(position, offset);
        int start = position - offset;
        for (; b < static_cast<int>(FBlocks.size()); ++b, offset = 0) {
            const std::vector<T>& entries = FBlocks[static_cast<size_t>(b)].Entries;
            for (size_t i = static_cast<size_t>(offset); i < entries.size(); ++i)
                if (!visit(start + static_cast<int>(i), entries[i])) return;
            start += static_cast<int>(entries.size());
        }
    }

    // The first position whose entry `before` is false for, given that `before` is true
    // for a leading run of the entries: a bisection over the blocks by their first
    // entries (the compact copies), then one inside the block found, so O(log n) calls of
    // `before` and one climb of the counted tree, with no descent per probe.
    template <typename Before>
    int LowerBound(Before&& before) const {
        return Bound<Before&>(*this, before).Position();
    }

    // The same position, asked about one position at a time: whether a position lies
    // before it. The blocks' first entries are bisected at once; the entries of the block
    // found only once a position inside that block is asked about, so that questions
    // about positions in other blocks read the compact copies alone.
    template <typename Before>
    class Bound {
    public:
        Bound(const TBlockedList& list, Before before) : FList(list), FBefore(before) {
            const auto it = std::partition_point(list.FFirsts.begin(), list.FFirsts.end(), FBefore);
            FBlock = static_cast<int>(it - list.FFirsts.begin()) - 1;
            if (list.FCount == 0 || FBlock < 0) {
                FPosition = 0;
                return;
            }
            FStart = list.BlockStart(FBlock);
            FEnd = FStart + static_cast<int>(list.FBlocks[static_cast<size_t>(FBlock)].Entries.size());
        }
        bool IsBefore(int position) {
            if (FPosition < 0) {
                // The block's first entry lies before the bound, the next block's does not.
                if (position <= FStart) return true;
                if (position >= FEnd) return false;
                Position();
            }
            return position < FPosition;
        }
        int Position() {
            if (FPosition < 0) {
                const std::vector<T>& entries = FList.FBlocks[static_cast<size_t>(FBlock)].Entries;
                const auto inside = std::partition_point(entries.begin() + 1, entries.end(), FBefore);
                FPosition = FStart + static_cast<int>(inside - entries.begin());
            }
            return FPosition;
        }

    private:
        const TBlockedList& FList;
        Before FBefore;
        int FBlock = -1, FStart = 0, FEnd = 0;
        int FPosition = -1;  // -1 while not yet known
    };

    // --- Weights ------------------------------------------------------------------------

    int64_t TotalWeight() const {
        static_assert(kWeighted);
        return FTotalWeight;
    }

    // The weight of the entries before `position` (0 .. Count()).
    int64_t WeightBefore(int position) const {
        static_assert(kWeighted);
        if (position >= FCount) return TotalWeight();
        int offset = 0;
        const int block = Locate(position, offset);
        const std::vector<T>& entries = FBlocks[static_cast<size_t>(block)].Entries;
        int64_t sum = Prefix(FWeightTree, block);
        for (int i = 0; i < offset; ++i) sum += Weight(entries[static_cast<size_t>(i)]);
        return sum;
    }

    // The position of the entry that holds weight unit `k` (from 0): the first position
    // whose running weight passes k. -1 when the total weight is k or less.
    int PositionOfWeight(int64_t k) const {
        static_assert(kWeighted);
        if (k < 0 || k >= TotalWeight()) return -1;
        int64_t left = k;
        const auto block = static_cast<size_t>(Find(FWeightTree, left));
        const std::vector<T>& entries = FBlocks[block].Entries;
        const int start = Prefix(FCountTree, static_cast<int>(block));
        for (size_t i = 0; i < entries.size(); ++i) {
            left -= Weight(entries[i]);
            if (left < 0) return start + static_cast<int>(i);
        }
        return -1;  // not reached while the block weights are right
    }

    // --- Tracking -----------------------------------------------------------------------

    // The position of the entry with key `key`, or -1 when the list holds none.
    int PositionOf(size_t key) const {
        static_assert(kTracked);
        if (key >= FEntryBlock.size()) return -1;
        const uint32_t id = FEntryBlock[key];
        if (id == kNoBlock) return -1;
        const int block = FBlockOrdinal[id];
        const std::vector<T>& entries = FBlocks[static_cast<size_t>(block)].Entries;
        const auto it = std::find_if(entries.begin(), entries.end(), [&](const T& v) { return KeyOf(v) == key; });
        assert(it != entries.end());
        return BlockStart(block) + static_cast<int>(it - entries.begin());
    }

    // --- Checks -------------------------------------------------------------------------

    // Aborts in a debug build when the blocks, their counted trees, weights or the
    // tracking disagree; does nothing in a release build.
    void CheckInvariants() const {
#ifndef NDEBUG
        int position = 0;
        int64_t total = 0;
        // A list that never held an entry, or was cleared, has neither blocks nor trees.
        assert(FCountTree.size() == FBlocks.size() + 1 || (FBlocks.empty() && FCountTree.empty()));
        for (size_t b = 0; b < FBlocks.size(); ++b) {
            const Block& block = FBlocks[b];
            assert(Prefix(FCountTree, static_cast<int>(b)) == position);
            assert(!block.Entries.empty() || FBlocks.size() == 1);
            assert(static_cast<int>(block.Entries.size()) <= kMaxBlock);
            assert(FBlockOrdinal[block.Id] == static_cast<int>(b));
            assert(block.Entries.empty() || std::memcmp(&FFirsts[b], &block.Entries.front(), sizeof(T)) == 0);
            if constexpr (kWeighted) {
                int64_t weight = 0;
                for (const T& v : block.Entries) weight += Weight(v);
                assert(weight == block.Weight);
                assert(Prefix(FWeightTree, static_cast<int>(b)) == total);
                total += weight;
            }
            if constexpr (kTracked)
                for (const T& v : block.Entries) assert(FEntryBlock[KeyOf(v)] == block.Id);
            position += static_cast<int>(block.Entries.size());
        }
        assert(position == FCount);
        assert(FFirsts.size() == FBlocks.size());
        if constexpr (kWeighted) assert(total == FTotalWeight);
        if (FLastStart >= 0) assert(FLastStart == Prefix(FCountTree, FLastBlock));
#endif
    }

private:
    static constexpr uint32_t kNoBlock = 0xFFFFFFFFu;

    struct Block {
        std::vector<T> Entries;
        uint32_t Id = 0;     // stable while the block lives; indexes FBlockOrdinal
        int64_t Weight = 0;  // the sum of the entries' weights (kWeighted only)
    };

    static int64_t Weight(const T& value) { return static_cast<int64_t>(value); }

    // The compact copy of a block's first entry follows a change at the block's front.
    void RefreshFirst(int block) {
        const std::vector<T>& entries = FBlocks[static_cast<size_t>(block)].Entries;
        if (!entries.empty()) FFirsts[static_cast<size_t>(block)] = entries.front();
    }

    // --- The counted trees: Fenwick trees over the blocks, index b + 1 for block b -------

    template <typename V>
    static V Prefix(const std::vector<V>& tree, int blocks) {
        V sum = 0;
        for (int i = blocks; i > 0; i -= i & -i) sum += tree[static_cast<size_t>(i)];
        return sum;
    }
    template <typename V>
    static void Add(std::vector<V>& tree, int block, V delta) {
        const int n = static_cast<int>(tree.size()) - 1;
        for (int i = block + 1; i <= n; i += i & -i) tree[static_cast<size_t>(i)] += delta;
    }
    // The block that holds unit `left` (from 0) of the tree's total; `left` becomes the
    // unit's place within that block.
    template <typename V>
    static int Find(const std::vector<V>& tree, V& left) {
        const int n = static_cast<int>(tree.size()) - 1;
        int step = 1;
        while (step * 2 <= n) step *= 2;
        int at = 0;
        for (; step > 0; step /= 2) {
            const int next = at + step;
            if (next <= n && tree[static_cast<size_t>(next)] <= left) {
                at = next;
                left -= tree[static_cast<size_t>(next)];
            }
        }
        return at;  // the blocks before it hold `left`'s units
    }
    template <typename V, typename Value>
    void Build(std::vector<V>& tree, Value&& valueOf) {
        const size_t n = FBlocks.size();
        tree.assign(n + 1, 0);
        for (size_t i = 1; i <= n; ++i) {
            tree[i] += valueOf(FBlocks[i - 1]);
            const size_t parent = i + (i & (~i + 1));
            if (parent <= n) tree[parent] += tree[i];
        }
    }
    void RebuildTrees() {
        Build(FCountTree, [](const Block& block) { return static_cast<int>(block.Entries.size()); });
        if constexpr (kWeighted) {
            Build(FWeightTree, [](const Block& block) { return block.Weight; });
            FTotalWeight = 0;
            for (const Block& block : FBlocks) FTotalWeight += block.Weight;
        }
        ForgetLast();
    }
    void AddCount(int block, int delta) {
        Add(FCountTree, block, delta);
        if (FLastStart >= 0 && block < FLastBlock) FLastStart += delta;
    }
    void AddWeight(int block, int64_t delta) {
        if constexpr (kWeighted) {
            FBlocks[static_cast<size_t>(block)].Weight += delta;
            FTotalWeight += delta;
            Add(FWeightTree, block, delta);
        }
    }
    int BlockStart(int block) const {
        if (block == FLastBlock && FLastStart >= 0) return FLastStart;
        return Prefix(FCountTree, block);
    }
    void ForgetLast() const {
        FLastBlock = 0;
        FLastStart = FBlocks.empty() ? -1 : 0;
    }

    // The block that holds `position` and the offset in it. The last block found is tried
    // first, then its successor: walks go through the sequence in order.
    int Locate(int position, int& offset) const {
        assert(position >= 0 && position < FCount);
        const int blocks = static_cast<int>(FBlocks.size());
        if (FLastStart >= 0) {
            int start = FLastStart;
            for (int b = FLastBlock; b < blocks && b <= FLastBlock + 1; ++b) {
                const int size = static_cast<int>(FBlocks[static_cast<size_t>(b)].Entries.size());
                if (position >= start && position < start + size) {
                    FLastBlock = b;
                    FLastStart = start;
                    offset = position - start;
                    return b;
                }
                start += size;
            }
        }
        int left = position;
        const int b = Find(FCountTree, left);
        // Empty blocks do not occur except as the only block, so the block found holds it.
        FLastBlock = b;
        FLastStart = position - left;
        offset = left;
        return b;
    }

    Block& NewBlock(int ordinal) {
        uint32_t id = 0;
        if (!FFreeIds.empty()) {
            id = FFreeIds.back();
            FFreeIds.pop_back();
        } else {
            id = static_cast<uint32_t>(FBlockOrdinal.size());
            FBlockOrdinal.push_back(0);
        }
        FBlocks.insert(FBlocks.begin() + ordinal, Block{});
        FFirsts.insert(FFirsts.begin() + ordinal, T{});
        FBlocks[static_cast<size_t>(ordinal)].Id = id;
        RenumberBlocksFrom(ordinal);
        return FBlocks[static_cast<size_t>(ordinal)];
    }

    void RemoveBlock(int ordinal) {
        FFreeIds.push_back(FBlocks[static_cast<size_t>(ordinal)].Id);
        FBlocks.erase(FBlocks.begin() + ordinal);
        FFirsts.erase(FFirsts.begin() + ordinal);
        RenumberBlocksFrom(ordinal);
    }

    void RenumberBlocksFrom(int ordinal) {
        for (size_t b = static_cast<size_t>(ordinal); b < FBlocks.size(); ++b)
            FBlockOrdinal[FBlocks[b].Id] = static_cast<int>(b);
    }

    static size_t KeyOf(const T& entry) {
        if constexpr (std::is_integral_v<T>)
            return static_cast<size_t>(entry);
        else
            return static_cast<size_t>(entry.TrackKey());
    }

    void Place(const T& entry, uint32_t blockId) {
        if constexpr (kTracked) {
            const size_t index = KeyOf(entry);
            if (index >= FEntryBlock.size()) FEntryBlock.resize(std::max(index + 1, FEntryBlock.size() * 2), kNoBlock);
            FEntryBlock[index] = blockId;
        }
    }

    void Split(int ordinal) {
        Block& full = FBlocks[static_cast<size_t>(ordinal)];
        const size_t half = full.Entries.size() / 2;
        std::vector<T> tail(full.Entries.begin() + static_cast<std::ptrdiff_t>(half), full.Entries.end());
        full.Entries.resize(half);
        // A block that grew by appends holds room for twice its entries; the kept half
        // gives the room back, so that a table built by appends holds no slack.
        full.Entries.shrink_to_fit();
        Block& next = NewBlock(ordinal + 1);  // `full` may have moved
        next.Entries = std::move(tail);
        RefreshFirst(ordinal + 1);
        if constexpr (kWeighted) {
            next.Weight = 0;
            for (const T& v : next.Entries) next.Weight += Weight(v);
            FBlocks[static_cast<size_t>(ordinal)].Weight -= next.Weight;
        }
        if constexpr (kTracked)
            for (const T& v : next.Entries) Place(v, next.Id);
        RebuildTrees();
    }

    // After an erase: an empty block goes, a small one joins a neighbour when both fit in
    // one block.
    void Shrunk(int ordinal) {
        Block& block = FBlocks[static_cast<size_t>(ordinal)];
        if (block.Entries.empty()) {
            if (FBlocks.size() > 1) {
                RemoveBlock(ordinal);
                RebuildTrees();
            }
            return;
        }
        if (static_cast<int>(block.Entries.size()) >= kMinBlock) return;
        int into = -1;
        if (ordinal > 0 && static_cast<int>(FBlocks[static_cast<size_t>(ordinal) - 1].Entries.size() +
                                            block.Entries.size()) <= kBlock)
            into = ordinal - 1;
        else if (ordinal + 1 < static_cast<int>(FBlocks.size()) &&
                 static_cast<int>(FBlocks[static_cast<size_t>(ordinal) + 1].Entries.size() +
                                  block.Entries.size()) <= kBlock)
            into = ordinal + 1;
        if (into < 0) return;
        // Join the later block onto the earlier one.
        const int first = std::min(into, ordinal), second = std::max(into, ordinal);
        Block& head = FBlocks[static_cast<size_t>(first)];
        Block& tail = FBlocks[static_cast<size_t>(second)];
        head.Entries.insert(head.Entries.end(), tail.Entries.begin(), tail.Entries.end());
        if constexpr (kWeighted) head.Weight += tail.Weight;
        if constexpr (kTracked)
            for (const T& v : tail.Entries) Place(v, head.Id);
        RemoveBlock(second);
        RebuildTrees();
    }

    std::vector<Block> FBlocks;
    std::vector<T> FFirsts;              // a copy of each block's first entry
    std::vector<int> FBlockOrdinal;      // block id -> index in FBlocks
    std::vector<uint32_t> FFreeIds;      // ids of removed blocks, for reuse
    std::vector<uint32_t> FEntryBlock;   // entry -> id of the block holding it (kTracked)
    std::vector<int> FCountTree;         // the counted tree of the blocks' entry counts
    std::vector<int64_t> FWeightTree;    // the counted tree of the blocks' weights (kWeighted)
    int64_t FTotalWeight = 0;
    int FCount = 0;
    // The last block found and its first entry's position (-1: not known), so that walks
    // and neighbouring reads need no descent of the tree.
    mutable int FLastBlock = 0;
    mutable int FLastStart = -1;
};
