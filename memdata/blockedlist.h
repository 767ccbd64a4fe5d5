// A sequence kept in blocks of a few hundred to a few thousand entries, with the position
// of every block's first entry. Reading, inserting, erasing and moving one entry cost
// O(√n): a bisection over the block starts, a shift inside one block and an update of the
// starts behind it. Two optional features serve the engine:
// - weights: each entry counts as its value (0 or 1 for marks), and the list answers how
//   much weight lies before a position and where the k-th unit of weight lies;
// - tracking: each entry has a key, a distinct small number (a record slot: the entry
//   itself, or its TrackKey() for an entry that carries more), and the list knows for each
//   key which block holds its entry, so that the position of an entry is found without a
//   scan of the whole sequence.
#pragma once

#include <algorithm>
#include <cassert>
#include <cstddef>
#include <cstdint>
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

    // The entry at `position` to change in place; its key and weight must stay as they are.
    T& Mutable(int position) {
        int offset = 0;
        const int block = Locate(position, offset);
        return FBlocks[static_cast<size_t>(block)].Entries[static_cast<size_t>(offset)];
    }

    void Set(int position, T value) {
        int offset = 0;
        const int block = Locate(position, offset);
        T& entry = FBlocks[static_cast<size_t>(block)].Entries[static_cast<size_t>(offset)];
        if constexpr (kWeighted) {
            FBlocks[static_cast<size_t>(block)].Weight += Weight(value) - Weight(entry);
            InvalidateWeightsFrom(block);
        }
        if constexpr (kTracked) {
            FEntryBlock[KeyOf(entry)] = kNoBlock;
            Place(value, FBlocks[static_cast<size_t>(block)].Id);
        }
        entry = value;
    }

    // Inserts at 0 .. Count(); the entries from `position` on move back by one.
    void Insert(int position, T value) {
        assert(position >= 0 && position <= FCount);
        if (FBlocks.empty()) {
            NewBlock(0);
            FStarts.push_back(0);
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
        if constexpr (kWeighted) target.Weight += Weight(value);
        if constexpr (kTracked) Place(value, target.Id);
        ++FCount;
        for (size_t b = static_cast<size_t>(block) + 1; b < FStarts.size(); ++b) ++FStarts[b];
        if constexpr (kWeighted) InvalidateWeightsFrom(block);
        if (static_cast<int>(target.Entries.size()) > kMaxBlock) Split(block);
        FLastBlock = block;
    }

    void Append(T value) { Insert(FCount, value); }

    // Removes the entry at `position` and returns it.
    T Erase(int position) {
        int offset = 0;
        const int block = Locate(position, offset);
        Block& target = FBlocks[static_cast<size_t>(block)];
        const T value = target.Entries[static_cast<size_t>(offset)];
        target.Entries.erase(target.Entries.begin() + offset);
        if constexpr (kWeighted) target.Weight -= Weight(value);
        if constexpr (kTracked) FEntryBlock[KeyOf(value)] = kNoBlock;
        --FCount;
        for (size_t b = static_cast<size_t>(block) + 1; b < FStarts.size(); ++b) --FStarts[b];
        if constexpr (kWeighted) InvalidateWeightsFrom(block);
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
                a.Weight += change;
                b.Weight -= change;
                InvalidateWeightsFrom(std::min(blockA, blockB));
            }
            if constexpr (kTracked) {
                Place(entryA, b.Id);
                Place(entryB, a.Id);
            }
        }
        std::swap(entryA, entryB);
    }

    void Clear() {
        FBlocks.clear();
        FStarts.clear();
        FFreeIds.clear();
        FBlockOrdinal.clear();
        FEntryBlock.clear();
        FWeightStarts.clear();
        FWeightsValid = 0;
        FCount = 0;
        FLastBlock = 0;
    }

    // Replaces the whole sequence, in blocks of kBlock entries.
    void Assign(const std::vector<T>& values) {
        Clear();
        const int n = static_cast<int>(values.size());
        for (int start = 0; start < n; start += kBlock) {
            const int end = std::min(n, start + kBlock);
            Block& block = NewBlock(static_cast<int>(FBlocks.size()));
            block.Entries.assign(values.begin() + start, values.begin() + end);
            FStarts.push_back(start);
            if constexpr (kWeighted)
                for (const T& v : block.Entries) block.Weight += Weight(v);
            if constexpr (kTracked)
                for (const T& v : block.Entries) Place(v, block.Id);
        }
        FCount = n;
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
        for (int b = Locate(position, offset); b < static_cast<int>(FBlocks.size()); ++b, offset = 0) {
            const std::vector<T>& entries = FBlocks[static_cast<size_t>(b)].Entries;
            for (size_t i = static_cast<size_t>(offset); i < entries.size(); ++i)
                if (!visit(FStarts[static_cast<size_t>(b)] + static_cast<int>(i), entries[i])) return;
        }
    }

    // --- Weights ------------------------------------------------------------------------

    int64_t TotalWeight() const {
        static_assert(kWeighted);
        ValidateWeights();
        return FBlocks.empty() ? 0 : FWeightStarts.back() + FBlocks.back().Weight;
    }

    // The weight of the entries before `position` (0 .. Count()).
    int64_t WeightBefore(int position) const {
        static_assert(kWeighted);
        if (position >= FCount) return TotalWeight();
        ValidateWeights();
        int offset = 0;
        const int block = Locate(position, offset);
        const std::vector<T>& entries = FBlocks[static_cast<size_t>(block)].Entries;
        int64_t sum = FWeightStarts[static_cast<size_t>(block)];
        for (int i = 0; i < offset; ++i) sum += Weight(entries[static_cast<size_t>(i)]);
        return sum;
    }

    // The position of the entry that holds weight unit `k` (from 0): the first position
    // whose running weight passes k. -1 when the total weight is k or less.
    int PositionOfWeight(int64_t k) const {
        static_assert(kWeighted);
        if (k < 0 || k >= TotalWeight()) return -1;
        const auto it = std::upper_bound(FWeightStarts.begin(), FWeightStarts.end(), k);
        const auto block = static_cast<size_t>(it - FWeightStarts.begin()) - 1;
        int64_t left = k - FWeightStarts[block];
        const std::vector<T>& entries = FBlocks[block].Entries;
        for (size_t i = 0; i < entries.size(); ++i) {
            left -= Weight(entries[i]);
            if (left < 0) return FStarts[block] + static_cast<int>(i);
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
        return FStarts[static_cast<size_t>(block)] + static_cast<int>(it - entries.begin());
    }

    // --- Checks -------------------------------------------------------------------------

    // Aborts in a debug build when the blocks, their starts, weights or the tracking
    // disagree; does nothing in a release build.
    void CheckInvariants() const {
#ifndef NDEBUG
        int position = 0;
        for (size_t b = 0; b < FBlocks.size(); ++b) {
            const Block& block = FBlocks[b];
            assert(FStarts[b] == position);
            assert(!block.Entries.empty() || FBlocks.size() == 1);
            assert(static_cast<int>(block.Entries.size()) <= kMaxBlock);
            assert(FBlockOrdinal[block.Id] == static_cast<int>(b));
            if constexpr (kWeighted) {
                int64_t weight = 0;
                for (const T& v : block.Entries) weight += Weight(v);
                assert(weight == block.Weight);
            }
            if constexpr (kTracked)
                for (const T& v : block.Entries) assert(FEntryBlock[KeyOf(v)] == block.Id);
            position += static_cast<int>(block.Entries.size());
        }
        assert(position == FCount);
        assert(FStarts.size() == FBlocks.size());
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

    // The block that holds `position` and the offset in it. The last block found is tried
    // first, then its successor: walks go through the sequence in order.
    int Locate(int position, int& offset) const {
        assert(position >= 0 && position < FCount);
        const int blocks = static_cast<int>(FBlocks.size());
        for (int b : {FLastBlock, FLastBlock + 1}) {
            if (b < blocks) {
                const int start = FStarts[static_cast<size_t>(b)];
                if (position >= start &&
                    position < start + static_cast<int>(FBlocks[static_cast<size_t>(b)].Entries.size())) {
                    FLastBlock = b;
                    offset = position - start;
                    return b;
                }
            }
        }
        const auto it = std::upper_bound(FStarts.begin(), FStarts.end(), position);
        int b = static_cast<int>(it - FStarts.begin()) - 1;
        // Empty blocks do not occur except as the only block, so the block found holds it.
        FLastBlock = b;
        offset = position - FStarts[static_cast<size_t>(b)];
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
        FBlocks[static_cast<size_t>(ordinal)].Id = id;
        RenumberBlocksFrom(ordinal);
        if constexpr (kWeighted) InvalidateWeightsFrom(ordinal);
        return FBlocks[static_cast<size_t>(ordinal)];
    }

    void RemoveBlock(int ordinal) {
        FFreeIds.push_back(FBlocks[static_cast<size_t>(ordinal)].Id);
        FBlocks.erase(FBlocks.begin() + ordinal);
        FStarts.erase(FStarts.begin() + ordinal);
        RenumberBlocksFrom(ordinal);
        if constexpr (kWeighted) InvalidateWeightsFrom(ordinal);
        FLastBlock = 0;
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
        const int start = FStarts[static_cast<size_t>(ordinal)] + static_cast<int>(half);
        Block& next = NewBlock(ordinal + 1);  // `full` may have moved
        next.Entries = std::move(tail);
        FStarts.insert(FStarts.begin() + ordinal + 1, start);
        if constexpr (kWeighted) {
            next.Weight = 0;
            for (const T& v : next.Entries) next.Weight += Weight(v);
            FBlocks[static_cast<size_t>(ordinal)].Weight -= next.Weight;
        }
        if constexpr (kTracked)
            for (const T& v : next.Entries) Place(v, next.Id);
    }

    // After an erase: an empty block goes, a small one joins a neighbour when both fit in
    // one block.
    void Shrunk(int ordinal) {
        Block& block = FBlocks[static_cast<size_t>(ordinal)];
        if (block.Entries.empty()) {
            if (FBlocks.size() > 1) RemoveBlock(ordinal);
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
    }

    void InvalidateWeightsFrom(int ordinal) {
        FWeightsValid = std::min(FWeightsValid, static_cast<size_t>(std::max(ordinal, 0)));
    }

    // The weight before each block, brought up to date from the first stale block.
    void ValidateWeights() const {
        if constexpr (kWeighted) {
            FWeightStarts.resize(FBlocks.size());
            if (FWeightsValid > FBlocks.size()) FWeightsValid = FBlocks.size();
            for (size_t b = FWeightsValid; b < FBlocks.size(); ++b)
                FWeightStarts[b] = b == 0 ? 0 : FWeightStarts[b - 1] + FBlocks[b - 1].Weight;
            FWeightsValid = FBlocks.size();
        }
    }

    std::vector<Block> FBlocks;
    std::vector<int> FStarts;            // the position of each block's first entry
    std::vector<int> FBlockOrdinal;      // block id -> index in FBlocks
    std::vector<uint32_t> FFreeIds;      // ids of removed blocks, for reuse
    std::vector<uint32_t> FEntryBlock;   // entry -> id of the block holding it (kTracked)
    mutable std::vector<int64_t> FWeightStarts;  // the weight before each block (kWeighted)
    mutable size_t FWeightsValid = 0;    // FWeightStarts is right for the blocks before this
    int FCount = 0;
    mutable int FLastBlock = 0;
};
