// Value comparison, the decoders, the full re-sort and the reposition of a posted record.
#include <gtest/gtest.h>
#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "tests/memdata/value_table.h"

namespace {

using Probe = TdxMemDataProbe;
using Ints = std::vector<int32_t>;
using Texts = std::vector<std::string>;
using Bytes = std::vector<uint8_t>;

// Copies a value's bytes in memory order, the form CompareValues and the decoders read.
template <typename T>
Bytes BytesOf(T value) {
    Bytes out(sizeof value);
    std::memcpy(out.data(), &value, sizeof value);
    return out;
}

// A text cell's bytes: the characters, then a zero byte.
Bytes Text(const std::string& text) {
    Bytes out(text.begin(), text.end());
    out.push_back(0);
    return out;
}

// Parses a decimal text into TBcd and returns its bytes; a text that fails to parse marks the test
// as failed.
Bytes Decimal(const char* text) {
    TBcd bcd;
    EXPECT_TRUE(TryStrToBcd(text, bcd));
    return BytesOf(bcd);
}

// The full re-sort as the engine defines it, on plain numbers: Hoare partitioning around
// the middle position, ties broken by position against the pivot's position, both parts
// sorted by recursion. `ids` follow their values.
void ReferenceSort(std::vector<int>& v, std::vector<int>& ids, int l, int r, bool desc,
                   int depth = 1, int* maxDepth = nullptr) {
    // Records the deepest level reached when the caller asks for it.
    if (maxDepth) *maxDepth = std::max(*maxDepth, depth);
    int i = l, j = r;
    // The middle position of the range; its value is the pivot, kept fixed while the elements
    // around it are swapped.
    const int p = (l + r) / 2;
    const int pivot = v[static_cast<size_t>(p)];
    // Orders the element at `at` against the pivot. The direction flips only the value order, and
    // equal values are ordered by position against p. So in {7, 7, 7} the first 7 counts as
    // smaller and the last as larger, and nothing moves.
    const auto cmp = [&](int at) {
        const int x = v[static_cast<size_t>(at)];
        const int c = (x > pivot) - (x < pivot);
        if (c != 0) return desc ? -c : c;
        return (at > p) - (at < p);
    };
    do {
        while (cmp(i) < 0) ++i;
        while (cmp(j) > 0) --j;
        // When the pointers have not crossed, their elements swap and both pointers step past
        // them; ids move alongside, so the result names the records.
        if (i <= j) {
            std::swap(v[static_cast<size_t>(i)], v[static_cast<size_t>(j)]);
            std::swap(ids[static_cast<size_t>(i)], ids[static_cast<size_t>(j)]);
            ++i;
            --j;
        }
    } while (i <= j);
    // Both parts recurse, so the depth follows the splits and can reach the length of the range.
    if (l < j) ReferenceSort(v, ids, l, j, desc, depth + 1, maxDepth);
    if (i < r) ReferenceSort(v, ids, i, r, desc, depth + 1, maxDepth);
}

// The record identifiers in the order the reference sort leaves records 1..n.
Ints ReferenceOrder(std::vector<int> values, bool desc) {
    // Records are numbered 1 to n in physical order.
    std::vector<int> ids(values.size());
    for (size_t i = 0; i < ids.size(); ++i) ids[i] = static_cast<int>(i) + 1;
    // An empty list is skipped, since its range would end at -1.
    if (!values.empty()) ReferenceSort(values, ids, 0, static_cast<int>(values.size()) - 1, desc);
    return Ints(ids.begin(), ids.end());
}

// A table of one integer field N holding `values` in physical order, unsorted.
void FillNumbers(ValueTable& t, const std::vector<int>& values) {
    // Each value is added as its own record, in order.
    for (int v : values) t.Add({std::to_string(v)});
}

// CompareValues returns -1, 0 or 1 for two stored values of a type, using the table's sort options
// for case.
TEST(CompareValuesTest, FollowsTheRulesOfEachType) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        const char* what;
        uint8_t type;
        Bytes first, second;
        bool caseInsensitive;
        int expected;
    };
    // Texts compare as unsigned bytes, so "B" comes before "a" and 0xE9 after "z". NaN counts as
    // smaller on either side, and a type with no rule, such as ftBytes, compares equal.
    const Case cases[] = {
        {"capital before small", ftString, Text("B"), Text("a"), false, -1},
        {"folded: a before B", ftString, Text("a"), Text("B"), true, -1},
        {"folded: abc = ABC", ftString, Text("abc"), Text("ABC"), true, 0},
        {"case counts without folding", ftString, Text("abc"), Text("ABC"), false, 1},
        {"e acute stays apart", ftString, Text("\xE9"), Text("\xC9"), true, 1},
        {"unsigned bytes", ftString, Text("\xE9"), Text("z"), false, 1},
        {"prefix first", ftString, Text("ab"), Text("abc"), false, -1},
        {"empty first", ftString, Text(""), Text("\x01"), false, -1},
        {"equal texts", ftString, Text("same"), Text("same"), false, 0},
        {"word 65535 after 1", ftWord, BytesOf<uint16_t>(65535), BytesOf<uint16_t>(1), false, 1},
        {"smallint -1 before 1", ftSmallint, BytesOf<int16_t>(-1), BytesOf<int16_t>(1), false, -1},
        {"integer", ftInteger, BytesOf<int32_t>(-5), BytesOf<int32_t>(-6), false, 1},
        {"autoinc", ftAutoInc, BytesOf<int32_t>(7), BytesOf<int32_t>(7), false, 0},
        {"false before true", ftBoolean, BytesOf<uint16_t>(0), BytesOf<uint16_t>(1), false, -1},
        {"float", ftFloat, BytesOf(2.5), BytesOf(1.0), false, 1},
        {"currency", ftCurrency, BytesOf(-1.0), BytesOf(1.0), false, -1},
        {"NaN with itself", ftFloat, BytesOf(nan), BytesOf(nan), false, -1},
        {"NaN first", ftFloat, BytesOf(nan), BytesOf(1.0), false, -1},
        {"NaN second", ftFloat, BytesOf(1.0), BytesOf(nan), false, -1},
        {"decimal by value", ftBCD, Decimal("1.5"), Decimal("1.50"), false, 0},
        {"decimal sign", ftBCD, Decimal("-2"), Decimal("1.25"), false, -1},
        {"decimal places", ftBCD, Decimal("0.123456"), Decimal("0.12345"), false, 1},
        {"date", ftDate, BytesOf<int32_t>(693595), BytesOf<int32_t>(693594), false, 1},
        {"time", ftTime, BytesOf<int32_t>(1000), BytesOf<int32_t>(2000), false, -1},
        {"date-time", ftDateTime, BytesOf(693594.0 * 86400000 + 1), BytesOf(693594.0 * 86400000), false, 1},
        {"other types are equal", ftBytes, Bytes{1, 2}, Bytes{3, 4}, false, 0},
    };
    // The table supplies only CompareValues and its sort options; its own field is not used.
    ValueTable t({{"N", ftInteger}});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The options are set for every case, so folding from one case does not carry into the
        // next.
        t.table->SetSortOptions(c.caseInsensitive ? TdxSortOptions{soCaseInsensitive} : TdxSortOptions{});
        EXPECT_EQ(t.table->CompareValues(c.first.data(), c.second.data(), c.type), c.expected);
    }
}

// With a maximum length, the text comparison stops there even without a zero byte.
TEST(CompareValuesTest, TextStopsAtItsMaximumLength) {
    ValueTable t({{"N", ftInteger}});
    const uint8_t full[3] = {'a', 'b', 'c'};  // no zero byte within three
    const Bytes shorter = Text("ab");
    // Within 3 bytes "abc" is longer than "ab", which ends at its zero byte, so it sorts after;
    // within 2 bytes the two are equal.
    EXPECT_EQ(t.table->CompareValues(full, shorter.data(), ftString, 3), 1);
    EXPECT_EQ(t.table->CompareValues(full, shorter.data(), ftString, 2), 0);
    // The decoder also stops at the length and reads all three bytes.
    EXPECT_EQ(TdxMemData::DecodeString(full, 3), "abc");
}

// Dates are day numbers, times are milliseconds of the day, and date-times are millisecond counts
// whose whole days give the day number; day 693594 decodes to 0.0.
TEST(DecodeTest, DateTimeGoesThroughDayNumberAndMilliseconds) {
    // Milliseconds in a day.
    const double day = 86400000.0;
    struct Case {
        const char* what;
        uint8_t type;
        Bytes stored;
        double expected;
    };
    // Worked example: day 693595 plus 21,600,000 ms is one day after 693594 plus a quarter day, so
    // 1.25. One day before gives -1.0 with the quarter subtracted, -1.25. Negative, non-finite or
    // over-32-bit counts decode to -693594.0 without raising.
    const Case cases[] = {
        {"date of the epoch", ftDate, BytesOf<int32_t>(693594), 0.0},
        {"date after", ftDate, BytesOf<int32_t>(693596), 2.0},
        {"date before", ftDate, BytesOf<int32_t>(693593), -1.0},
        {"time", ftTime, BytesOf<int32_t>(43200000), 0.5},
        {"date-time", ftDateTime, BytesOf(693595 * day + 21600000), 1.25},
        {"date-time before the epoch", ftDateTime, BytesOf(693593 * day + 21600000), -1.25},
        {"half a millisecond rounds to even (down)", ftDateTime, BytesOf(693594 * day + 0.5), 0.0},
        {"half a millisecond rounds to even (up)", ftDateTime, BytesOf(693594 * day + 1.5), 2.0 / day},
        {"negative count fails quietly", ftDateTime, BytesOf(-1.0), -693594.0},
        {"NaN fails quietly", ftDateTime, BytesOf(std::numeric_limits<double>::quiet_NaN()), -693594.0},
        {"infinity fails quietly", ftDateTime, BytesOf(std::numeric_limits<double>::infinity()), -693594.0},
        {"day beyond 32 bits fails quietly", ftDateTime, BytesOf(4294967296.0 * day), -693594.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Compared as doubles within a few units in the last place.
        EXPECT_DOUBLE_EQ(TdxMemData::DecodeDateTime(c.stored.data(), c.type), c.expected);
    }
}

// Each stored value becomes a Variant of the matching kind, and ftBytes gives Null.
TEST(DecodeTest, ValuesBecomeVariantsOfTheirKind) {
    // The size 4 covers "abc" and its zero byte.
    EXPECT_EQ(TdxMemData::ValueToVariant(Text("abc").data(), ftString, 4), Variant("abc"));
    EXPECT_EQ(TdxMemData::ValueToVariant(BytesOf<uint16_t>(65535).data(), ftWord).AsInteger(), 65535);
    EXPECT_EQ(TdxMemData::ValueToVariant(BytesOf<int16_t>(-2).data(), ftSmallint).AsInteger(), -2);
    // A Boolean cell gives a Variant of Boolean type, not an integer.
    const Variant flag = TdxMemData::ValueToVariant(BytesOf<uint16_t>(1).data(), ftBoolean);
    EXPECT_EQ(flag.Type(), varBoolean);
    EXPECT_TRUE(flag.AsBoolean());
    EXPECT_EQ(TdxMemData::ValueToVariant(BytesOf(2.5).data(), ftFloat).AsDouble(), 2.5);
    EXPECT_EQ(TdxMemData::ValueToVariant(Decimal("-12.375").data(), ftBCD).AsDouble(), -12.375);
    // Dates come back as doubles on the date-time scale: day 693596 is 2.0.
    const Variant when = TdxMemData::ValueToVariant(BytesOf<int32_t>(693596).data(), ftDate);
    EXPECT_EQ(when.Type(), varDouble);
    EXPECT_EQ(when.AsDouble(), 2.0);
    EXPECT_TRUE(TdxMemData::ValueToVariant(Bytes{1, 2}.data(), ftBytes).IsNull());
}

// The full re-sort must place equal values exactly as ReferenceSort does, not just in value order.
TEST(ResortTest, ArrangesRecordsAsTheQuicksortDoes) {
    // Ascending 3, 5, 3, 0, 0: the records from positions 4, 3, 0, 2, 1.
    {
        ValueTable t({{"N", ftInteger}});
        FillNumbers(t, {3, 5, 3, 0, 0});
        t.table->SetSortedField("N");
        // Traced in ReferenceSort: the 5 at position 1 swaps with the 0 at position 4, then the
        // pivot 3 with the 0 at position 3. The two parts sort to ids 5, 4, 1 and 3, 2.
        EXPECT_EQ(t.RecordIds(), (Ints{5, 4, 1, 3, 2}));
        EXPECT_EQ(t.Stored("N"), (Texts{"0", "0", "3", "3", "5"}));
        EXPECT_EQ(ReferenceOrder({3, 5, 3, 0, 0}, false), (Ints{5, 4, 1, 3, 2}));
    }
    // Equal values keep their order in both directions: the tie-break is not reversed.
    for (bool desc : {false, true}) {
        ValueTable t({{"N", ftInteger}});
        FillNumbers(t, {7, 7, 7});
        // The options are set before the sort field, so setting the field does the only sort.
        if (desc) t.table->SetSortOptions({soDesc});
        t.table->SetSortedField("N");
        EXPECT_EQ(t.RecordIds(), (Ints{1, 2, 3})) << "descending " << desc;
    }
    // Assorted inputs, many equal values, 0 and 1 records, both directions.
    std::mt19937 random(7);
    std::vector<std::vector<int>> inputs = {{}, {4}, {2, 1}, {1, 1}, {5, 4, 3, 2, 1}, {1, 2, 3, 4, 5}};
    for (int size : {17, 64, 301}) {
        std::vector<int> values(static_cast<size_t>(size));
        // Only the values 0 to 5, so the long inputs are full of ties.
        for (int& v : values) v = static_cast<int>(random() % 6);
        inputs.push_back(values);
    }
    for (const auto& values : inputs) {
        for (bool desc : {false, true}) {
            SCOPED_TRACE(testing::Message() << values.size() << " values, descending " << desc);
            ValueTable t({{"N", ftInteger}});
            FillNumbers(t, values);
            t.table->SetSortOptions(desc ? TdxSortOptions{soDesc} : TdxSortOptions{});
            t.table->SetSortedField("N");
            // The order of record ids must match the reference exactly.
            EXPECT_EQ(t.RecordIds(), ReferenceOrder(values, desc));
        }
    }
}

// Without folding, texts sort by unsigned bytes; with folding, only ASCII letters fold.
TEST(ResortTest, TextsSortByTheCaseRule) {
    for (bool fold : {false, true}) {
        ValueTable t({{"S", ftString, 8}});
        t.AddRows({{"b"}, {"B"}, {"abc"}, {""}, {"ab"}, {"A"}, {"\xE9"}, {"\xC9"}});
        if (fold) t.table->SetSortOptions({soCaseInsensitive});
        t.table->SetSortedField("S");
        const Texts stored = t.Stored("S");
        if (!fold) {
            // Byte order: empty first, capitals before small letters, 0xC9 before 0xE9.
            EXPECT_EQ(stored, (Texts{"", "A", "B", "ab", "abc", "b", "\xC9", "\xE9"}));
        } else {
            ASSERT_EQ(stored.size(), 8u);
            EXPECT_EQ(stored[0], "");
            EXPECT_EQ(stored[1], "A");
            EXPECT_EQ(stored[2], "ab");
            EXPECT_EQ(stored[3], "abc");
            // Folded, "b" and "B" are equal, so their order is not checked.
            EXPECT_EQ((std::set<std::string>{stored[4], stored[5]}), (std::set<std::string>{"b", "B"}));
            // Bytes past 0x7F do not fold, so 0xC9 and 0xE9 stay apart in byte order.
            EXPECT_EQ(stored[6], "\xC9");
            EXPECT_EQ(stored[7], "\xE9");
        }
    }
}

TEST(ResortTest, TextsSortByteForByteAcrossTheirFirstEightBytes) {
    // Texts ending before, at and after the eighth byte, differing in it or after it,
    // with bytes past 0x7F, some long enough to lie outside the sort's keys.
    const Texts texts = {"abcdefgh", "", "abcdefg", "abcdefgh", "abcdefghi", "abcdefgi", "abcdefgg", "a",
                         "abcdefgh\xE9", "abcdefgha", "abcdefghabcdefghxyz", "abcdefghabcdefghxya",
                         "abcdefg\xFF", "\xFF", "b", "abcdefghabcdefgh", "abcdefgh\x01"};
    for (bool desc : {false, true}) {
        SCOPED_TRACE(testing::Message() << "descending " << desc);
        // 24 characters hold the longest text, 19 bytes.
        ValueTable t({{"S", ftString, 24}});
        for (const std::string& text : texts) t.AddRows({{text}});
        if (desc) t.table->SetSortOptions({soDesc});
        t.table->SetSortedField("S");
        Texts expected = texts;
        // std::string compares characters as unsigned bytes, the order the table uses, and a
        // descending sort is its reverse.
        std::sort(expected.begin(), expected.end());
        if (desc) std::reverse(expected.begin(), expected.end());
        EXPECT_EQ(t.Stored("S"), expected);
    }
}

// An empty name, an unknown name or a memo field leaves the table unsorted, even after a post.
TEST(ResortTest, NoSortWithoutAColumnToSortBy) {
    for (const char* name : {"", "Missing", "M"}) {
        ValueTable t({{"N", ftInteger}, {"M", ftMemo}});
        FillNumbers(t, {3, 1, 2});
        t.table->SetSortedField(name);
        // The name is kept as written even when it selects no column.
        EXPECT_EQ(t.table->SortedField(), name);
        EXPECT_EQ(t.Stored("N"), (Texts{"3", "1", "2"}));
        t.GoTo("N", "3");
        t.table->Edit();
        t.F("N")->SetAsInteger(0);
        t.table->Post();
        // The post leaves the record in place: no sort and no reposition.
        EXPECT_EQ(t.Stored("N"), (Texts{"0", "1", "2"}));
    }
}

TEST(ResortTest, FieldNamesMatchWithoutRegardToCase) {
    ValueTable t({{"N", ftInteger}});
    FillNumbers(t, {3, 1, 2});
    // "n" selects N, while the property keeps the text as written.
    t.table->SetSortedField("n");
    EXPECT_EQ(t.table->SortedField(), "n");
    EXPECT_EQ(t.Stored("N"), (Texts{"1", "2", "3"}));
}

// Setting the same sort field and options again skips the re-sort.
TEST(ResortTest, WritingTheSameSettingsAgainDoesNothing) {
    ValueTable t({{"N", ftInteger}});
    FillNumbers(t, {3, 1, 2});
    t.table->SetSortedField("N");
    t.table->SetSortOptions({soDesc});
    t.table->SetRecNo(2);
    int scrolls = 0;
    t.table->SetAfterScroll([&](TDataSet*) { ++scrolls; });

    // Records moved behind the table's back show whether a re-sort ran.
    Probe::SwapStoredRecords(*t.table, 0, 2);
    t.table->SetSortedField("N");
    t.table->SetSortOptions({soDesc});
    // No AfterScroll fired, the swapped order stays and the cursor keeps record 2, so no re-sort
    // ran.
    EXPECT_EQ(scrolls, 0);
    EXPECT_EQ(t.Stored("N"), (Texts{"1", "2", "3"}));
    EXPECT_EQ(t.table->RecNo(), 2);

    t.table->SetSortedField("n");  // a different text: sorts again
    EXPECT_EQ(t.Stored("N"), (Texts{"3", "2", "1"}));
    // The re-sort ran and fired AfterScroll.
    EXPECT_GT(scrolls, 0);
}

// The re-sort keeps the record number, not the record: record 2 holds 10 before and 20 after.
TEST(ResortTest, TheCursorKeepsItsRecordNumber) {
    // With a link that reads several buffers ahead, the engine's cursor is not on the
    // active record when the sort starts.
    ValueTable t({{"N", ftInteger}});
    auto* source = new TDataSource(&t.owner);  // owned by t.owner
    source->SetDataSet(t.table);
    TDataLink link;
    // Five buffers make the table read records ahead of the active one.
    link.SetBufferCount(5);
    link.SetDataSource(source);
    FillNumbers(t, {50, 10, 40, 20, 30, 60});
    t.table->SetRecNo(2);
    ASSERT_EQ(t.F("N")->AsInteger(), 10);
    t.table->SetSortedField("N");
    // Sorted 10, 20, 30 and on, so record 2 now shows 20.
    EXPECT_EQ(t.table->RecNo(), 2);
    EXPECT_EQ(t.F("N")->AsInteger(), 20);
    link.SetDataSource(nullptr);
}

// Bookmarks name records, not positions, and memo values move with their records.
TEST(ResortTest, BookmarksAndBlobValuesTravelWithTheirRecords) {
    ValueTable t({{"N", ftInteger}, {"M", ftMemo}});
    t.AddRows({{"3", "three"}, {"1", "one"}, {"2", "two"}});
    t.GoTo("N", "3");
    // Taken before the sort, it still finds the record holding 3 afterwards.
    const TBookmark three = t.table->GetBookmark();
    t.table->SetSortedField("N");
    ASSERT_EQ(t.Stored("N"), (Texts{"1", "2", "3"}));
    // The memo values follow N into sorted order.
    EXPECT_EQ(t.Visible("M"), (Texts{"one", "two", "three"}));
    t.table->First();
    t.table->GotoBookmark(three);
    EXPECT_EQ(t.F("N")->AsInteger(), 3);
    EXPECT_EQ(t.F("M")->AsString(), "three");

    // A post that moves the record takes its blob value along.
    t.table->Edit();
    // 0 sorts before 1, so the post moves this record and its memo to the front.
    t.F("N")->SetAsInteger(0);
    t.table->Post();
    EXPECT_EQ(t.Visible("M"), (Texts{"three", "one", "two"}));
    t.table->GotoBookmark(three);
    // The bookmark now finds record 1.
    EXPECT_EQ(t.table->RecNo(), 1);
}

// A change to the sort first posts a pending edit or insert, and a pending edit with no change is
// cancelled.
TEST(ResortTest, APendingEditReachesItsOwnRecord) {
    ValueTable t({{"N", ftInteger}, {"S", ftString, 5}});
    t.AddRows({{"3", "c"}, {"1", "a"}, {"2", "b"}});
    t.GoTo("N", "3");
    t.table->Edit();
    t.F("S")->SetAsString("x");
    t.table->SetSortedField("N");  // would otherwise write "x" into whatever sorts to 0
    EXPECT_EQ(t.table->State(), dsBrowse);
    // "x" stays with the record holding 3, which sorts last.
    EXPECT_EQ(t.Stored("S"), (Texts{"a", "b", "x"}));

    // A pending insert of 0 with "new" is posted before the descending sort, so it ends last.
    t.table->Insert();
    t.F("N")->SetAsInteger(0);
    t.F("S")->SetAsString("new");
    t.table->SetSortOptions({soDesc});
    EXPECT_EQ(t.Stored("S"), (Texts{"x", "b", "a", "new"}));

    t.table->Edit();  // unchanged: cancelled
    t.table->SetSortOptions({});
    EXPECT_EQ(t.table->State(), dsBrowse);
    // Ascending again puts "new", with 0, first.
    EXPECT_EQ(t.Stored("S"), (Texts{"new", "a", "b", "x"}));
}

// Posting an edit moves only that record to its place in the sort order. A record whose new value
// equals its neighbours stays beside its old place instead of crossing them.
TEST(RepositionTest, APostedRecordMovesToItsPlace) {
    struct Case {
        const char* what;
        bool desc;
        std::vector<int> values;
        int edited, newValue;
        Texts after;
        int position;  // of the edited record afterwards
    };
    const Case cases[] = {
        {"last 5 to 2", false, {1, 3, 3, 5}, 5, 2, {"1", "2", "3", "3"}, 1},
        {"first to 3 stays before the run", false, {1, 3, 3, 5}, 1, 3, {"3", "3", "3", "5"}, 0},
        {"first to 4 moves past the run", false, {1, 3, 3, 5}, 1, 4, {"3", "3", "4", "5"}, 2},
        {"middle to the end", false, {1, 2, 3}, 2, 9, {"1", "3", "9"}, 2},
        {"backwards stops after a run", false, {1, 3, 3, 5}, 5, 3, {"1", "3", "3", "3"}, 3},
        {"descending", true, {5, 3, 3, 1}, 1, 4, {"5", "4", "3", "3"}, 1},
        {"single record", false, {1}, 1, 7, {"7"}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ValueTable t({{"N", ftInteger}});
        if (c.desc) t.table->SetSortOptions({soDesc});
        // The sort field is set before filling, so each add places its record by value.
        t.table->SetSortedField("N");
        FillNumbers(t, c.values);
        t.GoTo("N", std::to_string(c.edited));
        // The bookmark's integer is the record id, the same one RecordIds lists.
        const int32_t id = t.table->GetBookmark().AsInt();
        t.table->Edit();
        t.F("N")->SetAsInteger(c.newValue);
        t.table->Post();
        EXPECT_EQ(t.Stored("N"), c.after);
        // Finding the edited record's id at the expected index shows the record moved, not just
        // its value.
        EXPECT_EQ(t.RecordIds()[static_cast<size_t>(c.position)], id);
        EXPECT_EQ(t.table->GetBookmark().AsInt(), id);  // the cursor followed it
        // With no filter, RecNo is the index plus one.
        EXPECT_EQ(t.table->RecNo(), c.position + 1);
    }
}

// After a post moves a record under a filter, the list of visible physical positions is rebuilt
// and the cursor's filter position follows the record.
TEST(RepositionTest, UnderAFilterTheListIsRenumbered) {
    ValueTable t({{"N", ftInteger}});
    t.table->SetSortedField("N");
    FillNumbers(t, {10, 20, 30, 40, 50, 60});
    std::set<int> hidden = {20, 50};
    // The handler reads `hidden` each time it runs, so its current contents decide which records
    // are visible.
    t.table->SetOnFilterRecord([&](TDataSet*, bool& accept) {
        accept = !hidden.count(t.F("N")->AsInteger());
    });
    // Of 10 to 60, the values 20 and 50 are hidden; the rest sit at positions 1, 3, 4 and 6.
    ASSERT_EQ(t.FilterList(), (Ints{1, 3, 4, 6}));
    // Expected list: positions + 1 of the records whose value the handler accepts.
    const auto expectedList = [&] {
        Ints list;
        const Texts stored = t.Stored("N");
        for (size_t i = 0; i < stored.size(); ++i)
            if (!hidden.count(std::stoi(stored[i]))) list.push_back(static_cast<int32_t>(i) + 1);
        return list;
    };
    struct Step {
        int from, to;
    };
    // Values move past hidden ones in both directions and to both ends: 10 to 55, 60 to 15, 30 to
    // 35, 55 to 5.
    for (const Step s : {Step{10, 55}, Step{60, 15}, Step{30, 35}, Step{55, 5}}) {
        SCOPED_TRACE(s.from);
        t.GoTo("N", std::to_string(s.from));
        t.table->Edit();
        t.F("N")->SetAsInteger(s.to);
        t.table->Post();
        EXPECT_EQ(t.FilterList(), expectedList());
        EXPECT_EQ(t.F("N")->AsInteger(), s.to);
        // The list entry at the cursor's filter position is the 1-based physical position of the
        // record just posted.
        const int32_t entry = t.FilterList()[static_cast<size_t>(t.CurrentFilterPos())];
        EXPECT_EQ(t.Stored("N")[static_cast<size_t>(entry - 1)], std::to_string(s.to));
        // RecNo counts visible records, so it is the filter position plus one.
        EXPECT_EQ(t.table->RecNo(), t.CurrentFilterPos() + 1);
    }
    // The final stored order is 5, 15, 20, 35, 40, 50, with 20 and 50 hidden.
    EXPECT_EQ(t.Visible("N"), (Texts{"5", "15", "35", "40"}));
}

// A full re-sort rebuilds the filter list and moves the cursor to the first visible record.
TEST(ResortTest, ARebuiltFilterPutsTheCursorOnTheFirstVisibleRecord) {
    ValueTable t({{"N", ftInteger}});
    FillNumbers(t, {4, 3, 2, 1});
    t.table->SetOnFilterRecord([&](TDataSet*, bool& accept) { accept = t.F("N")->AsInteger() != 1; });
    // Stored 4, 3, 2, 1 with 1 hidden leaves positions 1 to 3.
    ASSERT_EQ(t.FilterList(), (Ints{1, 2, 3}));
    t.table->SetSortedField("N");
    EXPECT_EQ(t.Stored("N"), (Texts{"1", "2", "3", "4"}));
    // After sorting, 1 sits at position 1 and is hidden, so the list is positions 2 to 4.
    EXPECT_EQ(t.FilterList(), (Ints{2, 3, 4}));
    EXPECT_EQ(t.table->RecNo(), 1);
    EXPECT_EQ(t.F("N")->AsInteger(), 2);
}

TEST(ResortTest, ATextLoadIsSortedOnceAtTheEnd) {
    // The process id keeps parallel test runs from sharing a file.
    const std::filesystem::path file =
        std::filesystem::temp_directory_path() / ("sorting_test_" + std::to_string(::getpid()) + ".dat");
    {
        std::ofstream out(file, std::ios::binary);
        // Tab-separated with a header row and CRLF line ends; the N values repeat the {3, 5, 3, 0,
        // 0} case above, with one letter per record.
        out << "N\tS\r\n3\ta\r\n5\tb\r\n3\tc\r\n0\td\r\n0\te\r\n";
    }
    ValueTable t({{"N", ftInteger}, {"S", ftString, 5}});
    t.table->SetSortedField("N");
    // Loaded with the sort field already set.
    t.table->LoadFromDelimitedFile(file.string());
    // The file is no longer needed once loaded.
    std::filesystem::remove(file);
    // Posts one by one would give d, e, a, c, b; the full re-sort swaps the two 0 values.
    EXPECT_EQ(t.Stored("S"), (Texts{"e", "d", "a", "c", "b"}));
}

// Values that make the middle pivot the largest of every range, so each partition
// splits off the last record and leaves the rest to the first recursive call: a
// recursion into both parts would go as deep as the table is long.
std::vector<int> MiddlePivotKiller(int n) {
    // label[i] is the input index that currently sits at position i as the partitions rearrange
    // the elements.
    std::vector<int> label(static_cast<size_t>(n)), value(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) label[static_cast<size_t>(i)] = i;
    // Working down from the full range, the element at the middle of 0..r gets r, the largest
    // value there. The swap then moves it to position r as the partition does, so 0..r-1 is laid
    // out as the next partition will see it.
    for (int r = n - 1; r > 0; --r) {
        const int p = r / 2;
        value[static_cast<size_t>(label[static_cast<size_t>(p)])] = r;
        std::swap(label[static_cast<size_t>(p)], label[static_cast<size_t>(r)]);
    }
    // The one element left gets 0. For n = 3 this gives {1, 2, 0}, where the pivot 2 at position 1
    // is the largest value.
    if (n > 0) value[static_cast<size_t>(label[0])] = 0;
    return value;
}

// A re-sort of 10,000 records built against the middle pivot must finish on a small stack.
TEST(ResortTest, AnUnluckyInputDoesNotExhaustTheStack) {
    constexpr int n = 10000;
    const std::vector<int> values = MiddlePivotKiller(n);
    {
        // The recursion as defined goes one level deeper for every record.
        std::vector<int> small = MiddlePivotKiller(2000), ids(small.size());
        int depth = 0;
        ReferenceSort(small, ids, 0, 1999, false, 1, &depth);
        ASSERT_GE(depth, 1999);
    }

    ValueTable t({{"N", ftInteger}});
    Probe::SetBulkUpdate(*t.table, true);  // no events or repositions while filling
    FillNumbers(t, values);
    Probe::SetBulkUpdate(*t.table, false);

    // Sorted on a thread whose stack holds far fewer frames than the table has records.
    struct Job {
        TdxMemData* table;
        bool failed = false;
    } job{t.table};
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    // A 256 KiB stack holds far fewer frames than 10,000 nested calls would need.
    pthread_attr_setstacksize(&attr, 256 * 1024);
    pthread_t thread;
    ASSERT_EQ(pthread_create(
                  &thread, &attr,
                  [](void* arg) -> void* {
                      auto* j = static_cast<Job*>(arg);
                      try {
                          j->table->SetSortedField("N");
                      } catch (...) {
                          j->failed = true;
                      }
                      return nullptr;
                  },
                  &job),
              0);
    pthread_join(thread, nullptr);
    pthread_attr_destroy(&attr);
    ASSERT_FALSE(job.failed);

    // The cells of N in physical order, read directly from the column storage.
    const auto& cells = Probe::MemFields(*t.table).FindColumn(t.F("N"))->Values();
    for (int i = 0; i < n; ++i)
        ASSERT_EQ(TdxMemData::DecodeInteger(cells[static_cast<size_t>(i)].Data(), ftInteger), i);
    const Ints ids = t.RecordIds();
    // The record id at position i must be the one that was added with value i.
    for (int i = 0; i < n; ++i) ASSERT_EQ(values[static_cast<size_t>(ids[static_cast<size_t>(i)] - 1)], i);
}

}  // namespace
