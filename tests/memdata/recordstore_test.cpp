// The record store, the view of the visible records and the blocked list under them,
// each driven through sequences of inserts, erases, moves and swaps and compared after
// every step with a plain std::vector that does the same.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "memdata/blockedlist.h"
#include "memdata/recordstore.h"
#include "memdata/visiblerecords.h"

namespace {

// A small, fixed pseudo-random sequence, so that every run takes the same steps.
class Steps {
public:
    // The seed fixes the whole sequence: two Steps with the same seed give the same numbers.
    explicit Steps(uint64_t seed) : FState(seed) {}
    uint32_t Below(uint32_t bound) {
        // Advances the state by a fixed odd increment, then mixes it with shifts and
        // multiplications; the result is taken modulo bound, so it lies in [0, bound), and a bound
        // of 0 returns 0 instead of dividing by zero.
        FState += 0x9E3779B97F4A7C15ull;
        uint64_t z = FState;
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return bound ? static_cast<uint32_t>((z ^ (z >> 31)) % bound) : 0;
    }

private:
    uint64_t FState;
};

enum class Op { Insert, Erase, Move, Swap, Set };

// How a sequence chooses its steps: the share of each kind in per cent (the rest are
// inserts), where inserts go, and how long it runs. Front and back inserts split the
// first and the last block over and over; erases in runs empty blocks and merge them.
struct Mix {
    // Shown in failure messages and turned into the test-instance name.
    const char* name;
    int steps;
    // Per-cent shares, checked cumulatively in that order by NextOp; whatever is left of 100 goes
    // to inserts.
    int erase, move, swap, set;
    enum Where { Anywhere, Front, Back, Middle } where;
    uint64_t seed;
};

// For example, "balanced inserts and erases" gives 45 erase, 5 move, 5 swap and 5 set, leaving 40
// per cent inserts.
const Mix kMixes[] = {
    {"appends only", 3000, 0, 0, 0, 0, Mix::Back, 1},
    {"inserts at the front", 3000, 0, 0, 0, 0, Mix::Front, 2},
    {"inserts in the middle", 3000, 5, 0, 0, 0, Mix::Middle, 3},
    {"balanced inserts and erases", 6000, 45, 5, 5, 5, Mix::Anywhere, 4},
    {"erases win: the table shrinks to nothing and grows again", 6000, 60, 10, 0, 0, Mix::Anywhere, 5},
    {"mostly moves", 4000, 10, 50, 10, 0, Mix::Anywhere, 6},
    {"mostly swaps and sets", 4000, 10, 10, 35, 25, Mix::Anywhere, 7},
};

// Draws a roll in 0..99 and compares it with the running sums of the shares: with the balanced mix
// a roll of 47 passes the erase bound 45 and falls under 45 + 5 = 50, so it moves. With no entries
// left every roll becomes an insert, so erase, move, swap and set are never asked of an empty
// container.
Op NextOp(Steps& steps, const Mix& mix, int count) {
    const uint32_t roll = steps.Below(100);
    if (count > 0) {
        if (roll < static_cast<uint32_t>(mix.erase)) return Op::Erase;
        if (roll < static_cast<uint32_t>(mix.erase + mix.move)) return Op::Move;
        if (roll < static_cast<uint32_t>(mix.erase + mix.move + mix.swap)) return Op::Swap;
        if (roll < static_cast<uint32_t>(mix.erase + mix.move + mix.swap + mix.set)) return Op::Set;
    }
    return Op::Insert;
}

// Only Anywhere draws a number, uniform over the count + 1 places from the front to just past the
// back; Front, Back and Middle consume nothing, so they leave the step sequence untouched.
int InsertPlace(Steps& steps, const Mix& mix, int count) {
    switch (mix.where) {
        case Mix::Front: return 0;
        case Mix::Back: return count;
        case Mix::Middle: return count / 2;
        default: return static_cast<int>(steps.Below(static_cast<uint32_t>(count) + 1));
    }
}

class Sequences : public ::testing::TestWithParam<Mix> {};

// --- The blocked list ------------------------------------------------------------------

// Blocks of four entries, so that a few thousand steps split and merge blocks all the time.
using SmallTracked = TBlockedList<uint32_t, false, true, 4>;
using SmallWeighted = TBlockedList<uint8_t, true, false, 4>;

// Every entry occurs at most once in the list, since it comes either from nextEntry or from the
// pool of removed ones, which is what makes PositionOf answerable.
TEST_P(Sequences, TheTrackedListFollowsAVectorAndFindsEveryEntry) {
    const Mix& mix = GetParam();
    Steps steps(mix.seed);
    SmallTracked list;
    std::vector<uint32_t> model;
    std::vector<uint32_t> unused;  // entries not in the list, for reuse as new ones
    uint32_t nextEntry = 0;
    for (int step = 0; step < mix.steps; ++step) {
        const int n = static_cast<int>(model.size());
        // Uniform over 0..n-1, where n is the size before the step; NextOp only picks a step that
        // calls it when n is above zero.
        const auto at = [&] { return static_cast<int>(steps.Below(static_cast<uint32_t>(n))); };
        switch (NextOp(steps, mix, n)) {
            case Op::Insert: {
                const int p = InsertPlace(steps, mix, n);
                uint32_t entry = nextEntry;
                // Half the time an entry removed earlier comes back, so the list must forget a
                // removed entry and find it again at its new place; Below(2) is drawn only when
                // the pool is not empty.
                if (!unused.empty() && steps.Below(2)) {
                    entry = unused.back();
                    unused.pop_back();
                } else {
                    ++nextEntry;
                }
                list.Insert(p, entry);
                model.insert(model.begin() + p, entry);
                break;
            }
            case Op::Erase: {
                const int p = at();
                // Erase returns the entry it removed, which must be the model's.
                ASSERT_EQ(list.Erase(p), model[static_cast<size_t>(p)]);
                unused.push_back(model[static_cast<size_t>(p)]);
                model.erase(model.begin() + p);
                break;
            }
            case Op::Move: {
                // The entry is taken out at from and put back at to in the shortened list; to is
                // drawn below n, which is a valid place among the n - 1 that remain.
                const int from = at(), to = at();
                list.Move(from, to);
                const uint32_t entry = model[static_cast<size_t>(from)];
                model.erase(model.begin() + from);
                model.insert(model.begin() + to, entry);
                break;
            }
            case Op::Swap: {
                const int a = at(), b = at();
                list.Swap(a, b);
                std::swap(model[static_cast<size_t>(a)], model[static_cast<size_t>(b)]);
                break;
            }
            case Op::Set: {
                // Without a removed entry to bring back the step does nothing, which keeps the
                // entries unique.
                if (unused.empty()) break;
                const int p = at();
                list.Set(p, unused.back());
                // The swap puts the replacement into the model and the replaced entry into the
                // pool in one move.
                std::swap(model[static_cast<size_t>(p)], unused.back());
                break;
            }
        }
        // Invariants and the count are checked at every step; the full comparison and the lookup
        // of every entry cost time in proportion to the list, so they run only every 97th step and
        // at the end.
        list.CheckInvariants();
        ASSERT_EQ(list.Count(), static_cast<int>(model.size())) << "step " << step;
        if (step % 97 == 0 || step == mix.steps - 1) {
            ASSERT_EQ(list.ToVector(), model) << "step " << step;
            for (size_t i = 0; i < model.size(); ++i)
                ASSERT_EQ(list.PositionOf(model[i]), static_cast<int>(i)) << "step " << step;
            // Each entry in the pool must be reported absent as -1.
            for (uint32_t gone : unused) ASSERT_EQ(list.PositionOf(gone), -1) << "step " << step;
        }
    }
}

TEST_P(Sequences, TheWeightedListCountsAndFindsItsMarks) {
    const Mix& mix = GetParam();
    // A seed derived from the mix's, so this list takes steps that differ from the tracked list's.
    Steps steps(mix.seed * 31 + 7);
    SmallWeighted list;
    std::vector<uint8_t> model;
    for (int step = 0; step < mix.steps; ++step) {
        const int n = static_cast<int>(model.size());
        const auto at = [&] { return static_cast<int>(steps.Below(static_cast<uint32_t>(n))); };
        // A mark is 1 two times in three (Below(3) is 1 or 2) and 0 otherwise; it is drawn at each
        // step, even when the step does not use it.
        const auto mark = static_cast<uint8_t>(steps.Below(3) != 0);
        switch (NextOp(steps, mix, n)) {
            case Op::Insert: {
                const int p = InsertPlace(steps, mix, n);
                list.Insert(p, mark);
                model.insert(model.begin() + p, mark);
                break;
            }
            case Op::Erase: {
                const int p = at();
                list.Erase(p);
                model.erase(model.begin() + p);
                break;
            }
            case Op::Move: {
                const int from = at(), to = at();
                list.Move(from, to);
                const uint8_t entry = model[static_cast<size_t>(from)];
                model.erase(model.begin() + from);
                model.insert(model.begin() + to, entry);
                break;
            }
            case Op::Swap: {
                const int a = at(), b = at();
                list.Swap(a, b);
                std::swap(model[static_cast<size_t>(a)], model[static_cast<size_t>(b)]);
                break;
            }
            case Op::Set: {
                const int p = at();
                list.Set(p, mark);
                model[static_cast<size_t>(p)] = mark;
                break;
            }
        }
        list.CheckInvariants();
        if (step % 89 == 0 || step == mix.steps - 1) {
            ASSERT_EQ(list.ToVector(), model) << "step " << step;
            // before accumulates the marks left of position i, which is what WeightBefore(i) must
            // return; marked collects the positions holding a 1, in order.
            int64_t before = 0;
            std::vector<int> marked;
            for (size_t i = 0; i < model.size(); ++i) {
                ASSERT_EQ(list.WeightBefore(static_cast<int>(i)), before) << "step " << step;
                if (model[i]) marked.push_back(static_cast<int>(i));
                before += model[i];
            }
            ASSERT_EQ(list.TotalWeight(), before);
            // PositionOfWeight(k) is the position of the mark with k marks before it: for marks 1,
            // 0, 1 the marked positions are 0 and 2, so k = 1 gives 2, and asking for the total
            // weight, 2, gives -1.
            for (size_t k = 0; k < marked.size(); ++k)
                ASSERT_EQ(list.PositionOfWeight(static_cast<int64_t>(k)), marked[k]) << "step " << step;
            ASSERT_EQ(list.PositionOfWeight(before), -1);
        }
    }
}

// A sorted list kept by inserting at LowerBound, erasing at it and lowering the entry
// there to its predecessor's value in place, with many equal values, so that runs of
// equal entries cross block boundaries; now and then the whole list is assigned anew.
TEST_P(Sequences, TheSortedListFindsItsLowerBounds) {
    // The list holds entries sorted ascending; each step computes where value would go and then
    // changes the list there.
    const Mix& mix = GetParam();
    Steps steps(mix.seed * 17 + 3);
    TBlockedList<uint32_t, false, false, 4> list;
    std::vector<uint32_t> model;
    // The appending mix draws from 1000 values and so has few equal entries; the others draw from
    // 40, which gives long runs of equal ones.
    const uint32_t values = mix.where == Mix::Back ? 1000 : 40;
    for (int step = 0; step < mix.steps; ++step) {
        const uint32_t value = steps.Below(values);
        const auto before = [&](uint32_t entry) { return entry < value; };
        // LowerBound must return the first position whose entry is not below value, exactly as
        // std::lower_bound finds it in the model.
        const int expected = static_cast<int>(std::lower_bound(model.begin(), model.end(), value) - model.begin());
        ASSERT_EQ(list.LowerBound(before), expected) << "step " << step;
        // Asked position by position, from both sides of the bound inwards.
        TBlockedList<uint32_t, false, false, 4>::Bound<decltype(before)> bound(list, before);
        // The probes straddle the bound at distances 1, 2 and 6 on each side, plus the first and
        // the last position; positions outside the list are skipped.
        for (const int p : {0, expected + 6, expected - 6, expected + 2, expected - 2, expected + 1, expected - 1,
                            expected, static_cast<int>(model.size()) - 1}) {
            if (p >= 0 && p < static_cast<int>(model.size())) {
                ASSERT_EQ(bound.IsBefore(p), p < expected) << "step " << step << " position " << p;
            }
        }
        // Only the choice between insert and the rest is taken from NextOp; inserting at the lower
        // bound keeps the list sorted.
        if (NextOp(steps, mix, static_cast<int>(model.size())) == Op::Insert) {
            list.Insert(expected, value);
            model.insert(model.begin() + expected, value);
        } else if (expected < static_cast<int>(model.size()) && step % 3 == 0) {
            // At the front there is no predecessor, and 0 is not above any entry.
            const uint32_t lower = expected > 0 ? model[static_cast<size_t>(expected) - 1] : 0;
            list.Update(expected, [&](uint32_t& entry) { entry = lower; });
            model[static_cast<size_t>(expected)] = lower;
        } else if (expected < static_cast<int>(model.size())) {
            list.Erase(expected);
            model.erase(model.begin() + expected);
        }
        // Every 500th step the list is rebuilt from the model, and the steps after it work on the
        // freshly assigned blocks.
        if (step % 500 == 499) list.Assign(model);
        list.CheckInvariants();
    }
    ASSERT_EQ(list.ToVector(), model);
    // A predicate that is true for every entry puts the bound past the end, at the count.
    ASSERT_EQ(list.LowerBound([](uint32_t) { return true; }), static_cast<int>(model.size()));
}

// --- The record store ------------------------------------------------------------------

// A record of the model: its identifier, the two values its cells hold and a blob.
struct ModelRecord {
    int32_t id;
    // Texts are kept below 20 characters, so they always end in a zero byte inside the cell.
    std::string text;  // cell 0, a text of the store's text column
    int32_t number;    // cell 1, a 4-byte integer
    std::string blob;
};

// Used both as the cell's size and as the size of every buffer the text is copied through.
constexpr int kTextSize = 21;  // text column: 20 characters and the zero byte

// The record's values as the store takes them; `text` holds the text column's bytes.
std::array<TdxValueSource, 2> SourcesOf(const ModelRecord& r, std::array<uint8_t, kTextSize>& text) {
    // Zeroed first, so the bytes after the text are zero; the text, at most 19 characters, always
    // leaves the terminating zero in place.
    text.fill(0);
    std::memcpy(text.data(), r.text.data(), r.text.size());
    return {TdxValueSource{text.data(), kTextSize, 1, true},
            TdxValueSource{reinterpret_cast<const uint8_t*>(&r.number), 4, 1, false}};
}

// The stored value is copied into a zeroed buffer of the column's size and read as a string up to
// its first zero byte.
std::string TextOf(const TdxStoredValue& cell) {
    uint8_t bytes[kTextSize] = {};
    cell.CopyTo(bytes, kTextSize);
    return reinterpret_cast<const char*>(bytes);
}

// Copies the cell's 4 bytes straight into an int32_t, the same bytes SourcesOf handed to the
// store.
int32_t NumberOf(const TdxStoredValue& cell) {
    int32_t value = 0;
    cell.CopyTo(reinterpret_cast<uint8_t*>(&value), 4);
    return value;
}

// Checks each position for its identifier, both cells, its blob and the reverse lookup from
// identifier to position; when a head form is set, the entry's stored head must equal HeadOf
// computed from the head column's current value.
void ExpectSame(const TdxRecordStore& store, const std::vector<ModelRecord>& model,
                const std::vector<int32_t>& erasedIds, int step) {
    store.CheckInvariants();
    ASSERT_EQ(store.Count(), static_cast<int>(model.size())) << "step " << step;
    for (size_t i = 0; i < model.size(); ++i) {
        const int p = static_cast<int>(i);
        const ModelRecord& r = model[i];
        ASSERT_EQ(store.RecordId(p), r.id) << "step " << step << ", position " << p;
        ASSERT_EQ(TextOf(store.Value(p, 0)), r.text) << "step " << step << ", position " << p;
        ASSERT_EQ(NumberOf(store.Value(p, 1)), r.number) << "step " << step << ", position " << p;
        const TBlobArray* blobs = store.Blobs(p);
        // A record without a blob array compares as an empty string, which is how the model keeps
        // one.
        ASSERT_EQ(blobs ? *(*blobs)[0] : std::string(), r.blob) << "step " << step << ", position " << p;
        ASSERT_EQ(store.PositionOfId(r.id), p) << "step " << step << ", identifier " << r.id;
        const TdxRecordStore::HeadForm& heads = store.Heads();
        if (heads.Form != TdxRecordStore::HeadForm::kNone) {
            ASSERT_EQ(store.PhysicalEntry(p).Head(), TdxRecordStore::HeadOf(heads, store.Value(p, heads.Column).Data()))
                << "step " << step << ", position " << p;
        }
    }
    // erasedIds also holds identifiers replaced by Set, and none of them may still be found.
    for (int32_t id : erasedIds) ASSERT_EQ(store.PositionOfId(id), -1) << "step " << step;
}

TEST_P(Sequences, TheStoreKeepsCellsIdentifiersAndBlobsOfEachRecordTogether) {
    const Mix& mix = GetParam();
    Steps steps(mix.seed * 1009 + 3);
    TdxRecordStore store;
    // Two cells per record, and the store is reset with true, as the blob tests below are, so
    // records can carry blob arrays.
    store.Reset(2, true);
    // The entries carry heads of the text column, then of the number column.
    store.SetHeadForm({0, TdxRecordStore::HeadForm::kText, kTextSize});
    std::vector<ModelRecord> model;
    std::vector<int32_t> erasedIds;
    int32_t lastId = 0;
    // Fewer steps than the lists take: each check reads every record.
    const int count = mix.steps / 2;
    for (int step = 0; step < count; ++step) {
        // Halfway the heads switch to the number in cell 1; from then on ExpectSame requires every
        // stored entry to carry the head of its number, including those inserted under the text
        // form.
        if (step == count / 2) store.SetHeadForm({1, TdxRecordStore::HeadForm::kInt32, 0});
        const int n = static_cast<int>(model.size());
        const auto at = [&] { return static_cast<int>(steps.Below(static_cast<uint32_t>(n))); };
        switch (NextOp(steps, mix, n)) {
            case Op::Insert: {
                // The identifier is raised before the text is built, so the text's letter cycles
                // with the identifier; lengths run 0..19 and numbers 0..999999.
                const int p = InsertPlace(steps, mix, n);
                // Texts of both forms: short ones inside the cell, long ones on the heap.
                ModelRecord r{++lastId, std::string(steps.Below(20), static_cast<char>('a' + lastId % 26)),
                              static_cast<int32_t>(steps.Below(1000000)), ""};
                // The text source points into this array, so it has to stay alive until Insert
                // returns.
                std::array<uint8_t, kTextSize> text;
                store.Insert(p, SourcesOf(r, text).data(), r.id);
                // One record in three gets a blob, so positions with and without blob arrays are
                // mixed.
                if (steps.Below(3) == 0) {
                    r.blob = "blob of " + std::to_string(r.id);
                    store.BlobEntry(p) = std::make_unique<TBlobArray>(
                        TBlobArray{std::make_shared<const std::string>(r.blob)});
                }
                model.insert(model.begin() + p, r);
                break;
            }
            case Op::Erase: {
                const int p = at();
                store.Erase(p);
                erasedIds.push_back(model[static_cast<size_t>(p)].id);
                model.erase(model.begin() + p);
                break;
            }
            case Op::Move: {
                const int from = at(), to = at();
                store.Move(from, to);
                // A copy, because erasing from the model would invalidate a reference before the
                // reinsert.
                const ModelRecord r = model[static_cast<size_t>(from)];
                model.erase(model.begin() + from);
                model.insert(model.begin() + to, r);
                break;
            }
            case Op::Swap: {
                const int a = at(), b = at();
                store.Swap(a, b);
                std::swap(model[static_cast<size_t>(a)], model[static_cast<size_t>(b)]);
                break;
            }
            case Op::Set: {
                // A new identifier for a record, as a renumbering gives.
                const int p = at();
                // The old identifier goes to erasedIds, so it must no longer lead to the record.
                erasedIds.push_back(model[static_cast<size_t>(p)].id);
                model[static_cast<size_t>(p)].id = ++lastId;
                store.SetRecordId(p, lastId);
                break;
            }
        }
        if (step % 53 == 0 || step == count - 1) ExpectSame(store, model, erasedIds, step);
    }
    // A full re-sort hands the order back as a plain array of slots.
    std::vector<TdxRecordStore::Entry> order = store.Order();
    std::reverse(order.begin(), order.end());
    store.SetOrder(order, store.Heads());
    std::reverse(model.begin(), model.end());
    ExpectSame(store, model, erasedIds, count);
}

// Instance names keep letters and digits and turn everything else into underscores: "appends only"
// becomes appends_only.
INSTANTIATE_TEST_SUITE_P(Mixes, Sequences, ::testing::ValuesIn(kMixes),
                         [](const ::testing::TestParamInfo<Mix>& info) {
                             std::string name;
                             for (const char* c = info.param.name; *c; ++c)
                                 name += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
                             return name;
                         });

// Identifiers that include the largest int32_t, a negative one and zero, appended in order, so the
// expected positions are 0 to 4.
TEST(RecordStore, IdentifiersFarOutsideTheHandedOutRangeAreFoundToo) {
    TdxRecordStore store;
    store.Reset(1, false);
    for (int32_t id : {1, 2147483647, -5, 0, 3}) {
        const TdxValueSource none;
        // A single default value source for the store's one cell.
        store.Insert(store.Count(), &none, id);
    }
    EXPECT_EQ(store.PositionOfId(2147483647), 1);
    EXPECT_EQ(store.PositionOfId(-5), 2);
    EXPECT_EQ(store.PositionOfId(0), 3);
    EXPECT_EQ(store.PositionOfId(3), 4);
    EXPECT_EQ(store.PositionOfId(4), -1);
    // Erasing position 1 removes 2147483647, and identifier 3 moves up from position 4 to 3.
    store.Erase(1);
    EXPECT_EQ(store.PositionOfId(2147483647), -1);
    EXPECT_EQ(store.PositionOfId(3), 3);
    store.CheckInvariants();
}

TEST(RecordStore, ErasingReleasesTheRecordsValuesAndResetEmptiesTheStore) {
    TdxRecordStore store;
    store.Reset(1, true);
    // 200 characters plus the zero byte make the 201 bytes handed to the store.
    const std::string text(200, 'x');  // longer than a short value
    const TdxValueSource value{reinterpret_cast<const uint8_t*>(text.c_str()), 201, 1, true};
    store.Insert(0, &value, 1);
    auto blob = std::make_shared<const std::string>("held");
    // The blob is moved into the store, so the store holds the last strong reference; an expired
    // watch proves that Erase released it.
    std::weak_ptr<const std::string> watch = blob;
    store.BlobEntry(0) = std::make_unique<TBlobArray>(TBlobArray{std::move(blob)});
    store.Erase(0);
    EXPECT_TRUE(watch.expired());
    EXPECT_EQ(store.Count(), 0);
    // The freed slot is taken again, with no values left in it.
    const TdxValueSource empty;
    store.Insert(0, &empty, 2);
    EXPECT_EQ(store.Value(0, 0).StoredLength(), 0);
    EXPECT_EQ(store.Blobs(0), nullptr);
    // A reset with three cells and no blobs empties the store and forgets the identifier 2 as
    // well.
    store.Reset(3, false);
    EXPECT_EQ(store.Count(), 0);
    EXPECT_EQ(store.PositionOfId(2), -1);
}

// --- The view of the visible records --------------------------------------------------

TEST_P(Sequences, TheViewMapsVisibleAndPhysicalPositionsLikeAFilterList) {
    const Mix& mix = GetParam();
    Steps steps(mix.seed * 7 + 11);
    TdxVisibleRecords view;
    // The model keeps one flag per physical position; filterList turns it into 1-based positions
    // of the listed ones, the form the view's FilterList returns.
    std::vector<bool> model;  // listed, per physical position
    const auto filterList = [&] {
        std::vector<int32_t> list;
        for (size_t i = 0; i < model.size(); ++i)
            if (model[i]) list.push_back(static_cast<int32_t>(i) + 1);
        return list;
    };
    for (int step = 0; step < mix.steps; ++step) {
        const int n = static_cast<int>(model.size());
        const auto at = [&] { return static_cast<int>(steps.Below(static_cast<uint32_t>(n))); };
        // Three in four new or re-set positions are listed.
        const bool listed = steps.Below(4) != 0;
        switch (NextOp(steps, mix, n)) {
            case Op::Insert: {
                const int p = InsertPlace(steps, mix, n);
                view.InsertPosition(p, listed);
                model.insert(model.begin() + p, listed);
                break;
            }
            case Op::Erase: {
                const int p = at();
                view.ErasePosition(p);
                model.erase(model.begin() + p);
                break;
            }
            case Op::Move:
            // Swaps are driven as moves here, so both kinds of step move a position.
            case Op::Swap: {
                const int from = at(), to = at();
                view.MovePosition(from, to);
                const bool entry = model[static_cast<size_t>(from)];
                model.erase(model.begin() + from);
                model.insert(model.begin() + to, entry);
                break;
            }
            case Op::Set: {
                const int p = at();
                view.SetListed(p, listed);
                model[static_cast<size_t>(p)] = listed;
                break;
            }
        }
        view.CheckInvariants();
        if (step % 71 == 0 || step == mix.steps - 1) {
            const std::vector<int32_t> want = filterList();
            ASSERT_EQ(view.FilterList(), want) << "step " << step;
            ASSERT_EQ(view.Count(), static_cast<int>(want.size()));
            ASSERT_EQ(view.PositionCount(), static_cast<int>(model.size()));
            // Forwards, as navigation steps, and backwards, which finds each entry afresh.
            for (size_t k = 0; k < want.size(); ++k)
                ASSERT_EQ(view.PhysicalOf(static_cast<int>(k)), want[k] - 1) << "step " << step;
            // PhysicalOf maps an index in the list to a 0-based physical position, hence want[k] -
            // 1; walking backwards cannot continue from the previous answer.
            for (size_t k = want.size(); k-- > 0;)
                ASSERT_EQ(view.PhysicalOf(static_cast<int>(k)), want[k] - 1) << "step " << step;
            int before = 0;
            for (size_t p = 0; p < model.size(); ++p) {
                ASSERT_EQ(view.EntriesBefore(static_cast<int>(p)), before);
                // IndexOf gives the listed position's index in the list and -1 for one that is not
                // listed; EntriesBefore counts listed positions before p whether p is listed or
                // not.
                ASSERT_EQ(view.IndexOf(static_cast<int>(p)), model[p] ? before : -1);
                before += model[p];
            }
        }
    }
}

TEST(VisibleRecords, AssignResetAndTheVisibleMapping) {
    TdxVisibleRecords view;
    // Four records with 1-based positions 2 and 4 listed, that is physical positions 1 and 3.
    view.Assign({2, 4}, 4);
    EXPECT_EQ(view.FilterList(), (std::vector<int32_t>{2, 4}));
    EXPECT_EQ(view.VisibleCount(), 4);  // not filtering yet: every record is visible
    EXPECT_EQ(view.PhysicalOfVisible(2), 2);
    view.SetFilterActive(true);
    EXPECT_EQ(view.VisibleCount(), 2);
    // With the filter on, visible index 1 is the second list entry, 4, which is physical position
    // 3.
    EXPECT_EQ(view.PhysicalOfVisible(1), 3);
    // A new record at physical position 2, listed: 2, 3, 5.
    view.InsertPosition(2, true);
    EXPECT_EQ(view.FilterList(), (std::vector<int32_t>{2, 3, 5}));
    // The new record at physical 2 has one listed record before it, at physical 1.
    EXPECT_EQ(view.IndexOf(2), 1);
    EXPECT_EQ(view.EntriesBefore(2), 1);
    // Reset with true lists all three positions; with false it lists none, and an index into the
    // empty list gives -1.
    view.Reset(3, true);
    EXPECT_EQ(view.FilterList(), (std::vector<int32_t>{1, 2, 3}));
    view.Reset(3, false);
    EXPECT_TRUE(view.FilterList().empty());
    EXPECT_EQ(view.PhysicalOf(0), -1);
}

}  // namespace
