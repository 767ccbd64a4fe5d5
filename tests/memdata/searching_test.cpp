// Locate, lookup and the position of a value: key conversion, the string match, the
// bisection on the sort field, the scan through the visible records, and the errors.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/memdata/value_table.h"
#include "tests/support.h"

namespace {

using Probe = TdxMemDataProbe;
using Texts = std::vector<std::string>;


// Fixture of five records keyed P1 to P5. "Smithers" comes before "Smith", so prefix matches land
// on P1. P3 has no Surname and P4 has no N, for the null-key cases, and "Jones" and "jones" differ
// only in case.
class SearchingTest : public ::testing::Test {
protected:
    // A 15-character ProductID, a 25-character Surname and an integer N; the text sizes bound how
    // long a key can be and still match.
    ValueTable t{{{"ProductID", ftString, 15}, {"Surname", ftString, 25}, {"N", ftInteger}}};

    // Adds the rows and leaves the cursor on P1, so a test that expects a failed search not to
    // move the cursor can check for P1.
    void SetUp() override {
        t.AddRows({
            {"P1", "Smithers", "10"},
            {"P2", "Smith", "20"},
            {"P3", std::nullopt, "30"},
            {"P4", "Jones", std::nullopt},
            {"P5", "jones", "50"},
        });
        t.table->First();
    }

    // The ProductID of the current record, which tells which record a search left the cursor on.
    std::string Current() { return t.F("ProductID")->AsString(); }
    // Forwards to the table's Locate with empty options unless some are given, so the table's own
    // case rule applies.
    bool Locate(const std::string& fields, const Variant& key, TLocateOptions options = {}) {
        return t.table->Locate(fields, key, options);
    }
};

TEST_F(SearchingTest, ANullKeyFindsTheFirstRecordWithoutAValue) {
    // P3 is the only record whose Surname holds no value, so a Null key matches it.
    EXPECT_TRUE(Locate("Surname", Null()));
    EXPECT_EQ(Current(), "P3");
    // P4 is the only record whose N is empty.
    EXPECT_TRUE(Locate("n", Null()));  // names match without regard to case
    EXPECT_EQ(Current(), "P4");
    t.table->First();
    // Every ProductID has a value, so the Null key fails and the cursor stays on P1 where First
    // put it.
    EXPECT_FALSE(Locate("ProductID", Null()));
    EXPECT_EQ(Current(), "P1");
}

TEST_F(SearchingTest, ATextKeyLongerThanTheFieldFailsWithoutMoving) {
    t.table->Last();
    // The key has 16 characters against the field's 15, so no stored value can equal it.
    EXPECT_FALSE(Locate("ProductID", "P1xxxxxxxxxxxxx0"));  // 16 characters
    // A partial key fails as well, since the key is longer than any stored value could be.
    EXPECT_FALSE(Locate("ProductID", "P1xxxxxxxxxxxxx0", {loPartialKey}));
    EXPECT_EQ(Current(), "P5");
    // One overlong text in a multi-field key fails the whole search, and the cursor stays on P5.
    EXPECT_FALSE(Locate("ProductID;N", VarArrayOf({"P1xxxxxxxxxxxxx0", 10}), {loPartialKey}));
    EXPECT_EQ(Current(), "P5");
}

TEST_F(SearchingTest, TextKeysWithoutOptionsFollowTheTablesCaseRule) {
    // With no locate options and the table's default sort options the comparison keeps case, so
    // neither "Jones" nor "jones" equals "JONES".
    EXPECT_FALSE(Locate("Surname", "JONES"));
    t.table->SetSortOptions({soCaseInsensitive});
    // Once the sort options fold case, the plain locate folds too and stops on the first folded
    // match, P4 "Jones", ahead of P5 "jones".
    EXPECT_TRUE(Locate("Surname", "JONES"));
    EXPECT_EQ(Current(), "P4");
    // Folding does not make the key partial: "Jone" would still need loPartialKey.
    EXPECT_FALSE(Locate("Surname", "Jone"));
}

// Each case names the record the Surname search should land on, or none.
TEST_F(SearchingTest, TheStringMatchOfTheOptions) {
    struct Case {
        const char* key;
        TLocateOptions options;
        const char* found;  // nullptr: no match
    };
    const Case cases[] = {
        {"Smith", {loPartialKey}, "P1"},  // 'Smithers' by its prefix comes first
        {"Smith", {}, "P2"},              // equal length only
        {"Smith", {loCaseInsensitive}, "P2"},
        {"Smithersons", {loPartialKey}, nullptr},
        {"smi", {loPartialKey}, nullptr},
        {"smi", {loPartialKey, loCaseInsensitive}, "P1"},
        {"JONES", {loCaseInsensitive}, "P4"},
        {"jones", {}, "P5"},
        {"", {loPartialKey}, "P1"},  // the empty text is a prefix of every value
    };
    // Every case starts on the last record, P5, so a failed search shows as the cursor still on
    // P5.
    for (const Case& c : cases) {
        // The trace names the key and the options' bit set, so a failing case can be told apart.
        SCOPED_TRACE(testing::Message() << c.key << " options " << c.options.Bits());
        t.table->Last();
        EXPECT_EQ(Locate("Surname", c.key, c.options), c.found != nullptr);
        EXPECT_EQ(Current(), c.found ? c.found : "P5");
    }
}

// On the sorted field Locate bisects. When no value is equal, it can leave the cursor on the
// nearest record in the sort order instead of where it was.
TEST_F(SearchingTest, OnTheSortFieldTheNearestRecordIsTaken) {
    ValueTable s({{"N", ftInteger}});
    // The sort field is set before the rows go in, so each added record is placed by value: 10,
    // 20, 30, 40 whatever the insert order.
    s.table->SetSortedField("N");
    for (int v : {40, 10, 30, 20}) s.Add({std::to_string(v)});
    // N of the current record, read after each search.
    TField* n = s.F("N");
    struct Case {
        int key;
        TLocateOptions options;
        bool result;
        int at;  // value of the current record afterwards
    };
    const Case cases[] = {
        {30, {}, true, 30},
        {99, {loCaseInsensitive}, true, 40},  // after every value, with an option
        {99, {}, false, 40},                  // after every value, without
        {25, {}, false, 30},                  // absent: the first greater value
        {25, {loPartialKey}, true, 30},
        {5, {}, false, -1},  // before every value: no move
        {5, {loPartialKey}, false, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.key << " options " << c.options.Bits());
        // Record 2 holds 20; a case with at -1 checks the cursor is still there.
        s.table->SetRecNo(2);
        // The result and the landing record are separate. Key 25 ends on 30 either way but reports
        // success only with loPartialKey. Key 99 ends on 40 but reports success only when some
        // option is set.
        EXPECT_EQ(s.table->Locate("N", c.key, c.options), c.result);
        EXPECT_EQ(n->AsInteger(), c.at == -1 ? 20 : c.at);
    }

    // Changing the sort options re-sorts the records at once, giving the descending order checked
    // next.
    s.table->SetSortOptions({soDesc});
    ASSERT_EQ(s.Stored("N"), (Texts{"40", "30", "20", "10"}));
    s.table->First();
    // Starting on 40, key 25 falls between 30 and 20 in this order, so the cursor lands on 20 with
    // a false result.
    EXPECT_FALSE(s.table->Locate("N", 25, {}));  // the first smaller value
    EXPECT_EQ(n->AsInteger(), 20);
    // The text "10" is converted to the field's integer type before comparing, so it matches the
    // stored 10.
    EXPECT_TRUE(s.table->Locate("N", "10", {}));  // compared as values
    EXPECT_EQ(n->AsInteger(), 10);
    // 50 sorts before 40 in descending order, so the cursor stays on 10, where the last search
    // left it.
    EXPECT_FALSE(s.table->Locate("N", 50, {}));  // before every value in this order
    EXPECT_EQ(n->AsInteger(), 10);
}

// Checks every key from 0 to 76 against the 37 even values 2 to 74, in both directions, so the
// bisection meets every position and every gap.
TEST_F(SearchingTest, TheBisectionFindsEveryStoredValue) {
    for (bool desc : {false, true}) {
        ValueTable s({{"N", ftInteger}});
        s.table->SetSortedField("N");
        // Options set before the adds, so each record is placed by value in descending order.
        if (desc) s.table->SetSortOptions({soDesc});
        for (int v = 1; v <= 37; ++v) s.Add({std::to_string(v * 2)});
        for (int key = 0; key <= 76; ++key) {
            SCOPED_TRACE(testing::Message() << "key " << key << " descending " << desc);
            // Record 5 holds 10 ascending and 66 descending (74, 72, 70, 68, 66), the value a
            // no-move case expects.
            s.table->SetRecNo(5);
            const bool found = s.table->Locate("N", key, {});
            // Only the stored values, the even keys from 2 to 74, are found.
            EXPECT_EQ(found, key % 2 == 0 && key >= 2 && key <= 74);
            const int now = s.F("N")->AsInteger();
            // Misses split three ways. Before the first value in the order the cursor stays, past
            // the last it ends on the last record, and in a gap it takes the next value in the
            // order: key 25 ends on 26 ascending and on 24 descending.
            if (found) {
                EXPECT_EQ(now, key);
            } else if (desc ? key > 74 : key < 2) {
                EXPECT_EQ(now, desc ? 66 : 10);  // no move
            } else if (desc ? key < 2 : key > 74) {
                EXPECT_EQ(now, desc ? 2 : 74);  // the last record
            } else {
                EXPECT_EQ(now, desc ? key - 1 : key + 1);  // the next value in the order
            }
        }
    }
}

// The bisection over values of each kind whose first eight bytes or whose numbers tie,
// differ only in case or lie at the ends of their range, checked against the documented
// search run over the stored values: the same record (of several equal ones), the same
// answer, also after posts that move records and after the sort options change. The long
// runs of equal values span several of the physical order's blocks (1,024 entries each).
TEST(SearchingSortedTest, TheBisectionAgreesWithTheDocumentedSearch) {
    // A field type, the values stored in it, and further keys that may match none of them.
    struct Case {
        const char* name;
        TFieldType type;
        Texts values, keys;
    };
    // Each value `count` times, the values taken in turn.
    const auto runs = [](const std::vector<std::pair<std::string, int>>& counts) {
        // Appends the values in rounds, one of each per round while its count is not reached. So
        // {"a", 2}, {"b", 1} gives a, b, a, and equal values interleave across the whole table.
        Texts out;
        // The loop ends after a round that adds nothing.
        for (bool more = true; more;) {
            more = false;
            for (const auto& [value, count] : counts)
                if (static_cast<int>(std::count(out.begin(), out.end(), value)) < count) {
                    out.push_back(value);
                    more = true;
                }
        }
        return out;
    };
    // Texts that tie on their first eight bytes, differ only in case, are prefixes of each other,
    // are empty, or repeat ("Robinson" three times).
    const Texts texts = {"Robinson", "Robinson", "Robinsons", "Robinson-Smith", "robinson", "ROBINSON-SMITH",
                         "Robin", "Rob", "Smithersonian", "Smithersonia", "", "abcdefghij", "abcdefghik",
                         "abcdefgh", "ab", "Robinson", "robinsons"};
    const Case cases[] = {
        {"text", ftString, texts,
         {"Robinson-Jones", "Robinsona", "robinson-smith", "Zz", "A", "abcdefghi", "Smithersonian2", "", "Robinsonz"}},
        {"integer", ftInteger,
         {"-5", "-1", "0", "0", "1", "7", "7", "7", "2147483647", "-2147483648", "7", "-1"},
         {"-6", "2", "6", "8", "-2147483647", "2147483646"}},
        {"smallint", ftSmallint, {"-32768", "-1", "0", "5", "32767", "5", "5"}, {"-2", "4", "6", "-32767", "32766"}},
        {"word", ftWord, {"0", "1", "65535", "300", "300", "1"}, {"2", "299", "301", "65534"}},
        {"boolean", ftBoolean, {"True", "False", "True", "True", "False"}, {}},
        {"texts in long runs", ftString,
         runs({{"Robinson", 1500}, {"robinson", 700}, {"Robinsons", 1300}, {"Rob", 1100}, {"Robinson-Smith", 900},
               {"Abel", 3}, {"Zed", 2}}),
         {"Robinsona", "ROBINSON", "Roba", "Robinson-Jones", "A", "Zz"}},
        {"integers in long runs", ftInteger, runs({{"5", 2600}, {"7", 1200}, {"-3", 1500}, {"9", 1}, {"100", 40}}),
         {"6", "0", "-4", "8", "101"}},
    };
    // Bit 0 folds case and bit 1 sorts descending, giving all four combinations for each case.
    for (const Case& c : cases) {
        for (const int options : {0, 1, 2, 3}) {
            const bool fold = (options & 1) != 0, desc = (options & 2) != 0;
            SCOPED_TRACE(testing::Message() << c.name << " fold " << fold << " descending " << desc);
            // Texts get 30 characters, enough for every value and key; the other types take no
            // size.
            ValueTable t({{"K", c.type, c.type == ftString ? 30 : 0}});
            // With the sort field set first, each add places its record, and the later
            // SetSortOptions re-sorts the whole table.
            t.table->SetSortedField("K");
            for (const std::string& v : c.values) t.Add({v});
            TdxSortOptions sortOptions;
            if (fold) sortOptions.Include(soCaseInsensitive);
            if (desc) sortOptions.Include(soDesc);
            t.table->SetSortOptions(sortOptions);

            // Booleans count as 0 or 1, so they compare like numbers.
            const auto number = [&](const std::string& v) -> long long {
                return c.type == ftBoolean ? v == "True" : std::stoll(v);
            };
            // Folds only the ASCII letters a to z; other bytes keep their value.
            const auto folded = [&](std::string v) {
                if (fold)
                    for (char& ch : v)
                        if (ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 'a' + 'A');
                return v;
            };
            // Three-way comparison before the direction is applied: by number for non-texts, by
            // the possibly folded bytes for texts.
            const auto compare = [&](const std::string& a, const std::string& b) {
                if (c.type != ftString) return (number(a) > number(b)) - (number(a) < number(b));
                const std::string x = folded(a), y = folded(b);
                return x < y ? -1 : x > y ? 1 : 0;
            };
            // Builds the key as a Variant of the field's own kind, with the integer types passed
            // as int.
            const auto keyOf = [&](const std::string& v) {
                return c.type == ftString    ? Variant(v)
                       : c.type == ftBoolean ? Variant(v == "True")
                                             : Variant(static_cast<int>(number(v)));
            };
            // Works out where the documented search leaves the cursor for one key and whether it
            // reports a match, then checks Locate from record 1 against that.
            const auto check = [&](const std::string& key) {
                SCOPED_TRACE("key '" + key + "'");
                // The stored values in physical order, which the sort keeps in the table's order.
                const Texts stored = t.Stored("K");
                const int n = static_cast<int>(stored.size());
                // The documented bisection, then the identical spelling among equal texts.
                int index = -1;
                bool found = false;
                // +1 ascending and -1 descending, so compare(a, b) == sense means a comes after b
                // in the table's order.
                const int sense = desc ? -1 : 1;
                // The first stored value comes after the key, so the key lies before every value
                // and the cursor does not move.
                if (compare(stored[0], key) == sense) {
                    index = -1;
                } else if (compare(key, stored[static_cast<size_t>(n - 1)]) == sense) {
                    index = n - 1;
                } else {
                    // probe remembers the last index compared, so a range two wide is not probed
                    // at the same index again.
                    int lo = 0, hi = n - 1, probe = -1;
                    do {
                        // With lo=3, hi=4 and probe=3 the range collapses to 4. The next probe
                        // compares 4 and ends the loop, so a two-value range cannot cycle.
                        if (hi - lo == 1) {
                            if (lo == probe) lo = hi;
                            if (hi == probe) hi = lo;
                        }
                        const int mid = lo + (hi - lo) / 2;
                        probe = mid;
                        const int r = compare(key, stored[static_cast<size_t>(mid)]);
                        // An exact hit stops on whichever equal value the bisection reaches, which
                        // in a run of equal values need not be the first; Locate must stop on the
                        // same one.
                        if (r == 0) break;
                        if (r * sense > 0)
                            lo = mid;
                        else
                            hi = mid;
                    } while (lo != hi);
                    // The last index compared is the candidate.
                    index = probe;
                    const int r = compare(key, stored[static_cast<size_t>(index)]);
                    found = r == 0;
                    // On a miss where the key sorts after the probed value, the answer moves to
                    // the next record, the first value after the key; on the last record it stays.
                    if (!found && index < n - 1 && r * sense > 0) ++index;
                }
                // A text that matches by compare may differ in case, while a plain Locate needs
                // the exact spelling. So the run of values equal under compare is searched from
                // its start for one spelled like the key, and the probe stays if there is none.
                if (found && c.type == ftString && stored[static_cast<size_t>(index)] != key) {
                    int first = index;
                    while (first > 0 && compare(stored[static_cast<size_t>(first - 1)], key) == 0) --first;
                    for (int i = first; i < n && compare(stored[static_cast<size_t>(i)], key) == 0; ++i)
                        if (stored[static_cast<size_t>(i)] == key) {
                            index = i;
                            break;
                        }
                }
                // The search starts on record 1, so a no-move answer shows as RecNo 1.
                t.table->SetRecNo(1);
                const bool result = t.table->Locate("K", keyOf(key), {});
                // The result is expected true only on an equal value, and for texts only on an
                // identical spelling.
                EXPECT_EQ(result, index >= 0 && compare(stored[static_cast<size_t>(index)], key) == 0 &&
                                      (c.type != ftString || stored[static_cast<size_t>(index)] == key));
                // RecNo counts from 1; index -1 means the cursor stayed on record 1.
                EXPECT_EQ(t.table->RecNo(), index < 0 ? 1 : index + 1);
            };
            const auto checkAll = [&] {
                // Each distinct stored value once, then the extra keys.
                for (const std::string& v : std::set<std::string>(c.values.begin(), c.values.end())) check(v);
                for (const std::string& k : c.keys) check(k);
            };
            checkAll();
            // Posts that change the sorted values move their records.
            for (int recNo : {1, 4, t.table->RecordCount()}) {
                // Records 1 and 4 and the last record take new values. Each post can move its
                // record, so the second round of checks runs on an order built by repositioning
                // rather than by the full re-sort.
                t.table->SetRecNo(recNo);
                // The new value is the entry at index recNo modulo the list length, e.g. entry 1
                // for record 1.
                const std::string other = c.values[static_cast<size_t>(recNo) % c.values.size()];
                t.table->Edit();
                t.F("K")->SetAsString(other);
                t.table->Post();
            }
            checkAll();
        }
    }
}

// Lookup returns a field of the matching record without moving the cursor, and a preset value when
// nothing matches.
TEST_F(SearchingTest, LookupsReturnTheResultOrThePreset) {
    // The cursor starts on P4; the checks below confirm it is still there.
    t.table->SetRecNo(4);
    EXPECT_EQ(t.table->Lookup("ProductID", "P2", "Surname"), Variant("Smith"));
    EXPECT_EQ(t.table->Lookup("ProductID", "P2", "N").AsInteger(), 20);
    // Two key fields are matched together; only P5 has "jones" with 50.
    EXPECT_EQ(t.table->Lookup("Surname;N", VarArrayOf({"jones", 50}), "ProductID"), Variant("P5"));
    const Variant absentText = t.table->Lookup("ProductID", "P9", "Surname");
    // When no record matches, the preset follows the result field: an empty string for the text
    // Surname.
    EXPECT_EQ(absentText.Type(), varString);
    EXPECT_EQ(absentText.AsString(), "");
    const Variant absentNumber = t.table->Lookup("ProductID", "P9", "N");
    // With the integer N as the result field, the miss gives a false Boolean instead.
    EXPECT_EQ(absentNumber.Type(), varBoolean);
    EXPECT_FALSE(absentNumber.AsBoolean());
    // An unknown result field, or a list of several result fields, also gives the Boolean preset
    // even though P2 matches.
    EXPECT_EQ(t.table->Lookup("ProductID", "P2", "Nothing").Type(), varBoolean);
    EXPECT_EQ(t.table->Lookup("ProductID", "P2", "Surname;N").Type(), varBoolean);
    // A value cell without a value gives its bytes, not Null.
    EXPECT_EQ(t.table->Lookup("ProductID", "P4", "N").AsInteger(), 0);
    // None of the lookups moved the cursor, and the lookup target is back at -1 afterwards.
    EXPECT_EQ(Current(), "P4");
    EXPECT_EQ(Probe::LookupTarget(*t.table), -1);

    // Through the sort field: a key between two values gives the preset.
    t.table->SetSortedField("N");
    // Lookup takes no nearest record, unlike Locate on the sort field. Key 25 (between 20 and 30),
    // 99 (after all) and 5 (before all) each give the empty preset; only the stored 30 returns P3.
    EXPECT_EQ(t.table->Lookup("N", 25, "ProductID"), Variant(""));
    EXPECT_EQ(t.table->Lookup("N", 99, "ProductID"), Variant(""));
    EXPECT_EQ(t.table->Lookup("N", 30, "ProductID"), Variant("P3"));
    EXPECT_EQ(t.table->Lookup("N", 5, "ProductID"), Variant(""));
}

// Lookup must reset its target even when it throws.
TEST_F(SearchingTest, LookupEndsItsModeAlsoWhenItFails) {
    // One unknown name in a field list throws before any match.
    const std::string unknown = ErrorOf([&] { t.table->Lookup("ProductID;Nothing", VarArrayOf({"P1", 1}), "N"); });
    EXPECT_EQ(unknown, "Field 'Nothing' not found");
    EXPECT_EQ(Probe::LookupTarget(*t.table), -1);
    // "abc" cannot become an integer key for N, so the conversion throws.
    EXPECT_EQ(ErrorOf([&] { t.table->Lookup("N", "abc", "ProductID"); }), "Invalid variant type conversion");
    EXPECT_EQ(Probe::LookupTarget(*t.table), -1);
    // The next locate moves the cursor again.
    EXPECT_TRUE(Locate("ProductID", "P3"));
    EXPECT_EQ(Current(), "P3");
}

// Field lists are separated by semicolons, and the key values come from an array in the same order
// as the fields.
TEST_F(SearchingTest, SeveralKeyFields) {
    // Spaces around the semicolon are ignored.
    EXPECT_TRUE(Locate("Surname ; N", VarArrayOf({"jones", 50})));
    EXPECT_EQ(Current(), "P5");
    // The text "50" is converted to N's integer type, and loCaseInsensitive lets "JONES" match
    // "jones".
    EXPECT_TRUE(Locate("Surname;N", VarArrayOf({"JONES", "50"}), {loCaseInsensitive}));
    EXPECT_EQ(Current(), "P5");
    // Both options apply to every text field: "smi" matches "Smithers" as a folded prefix, and
    // "P1" matches itself.
    EXPECT_TRUE(Locate("Surname;ProductID", VarArrayOf({"smi", "P1"}), {loCaseInsensitive, loPartialKey}));
    EXPECT_EQ(Current(), "P1");
    // P2 has Smith with 20, not 10, so the pair matches nothing and the cursor stays on P1.
    EXPECT_FALSE(Locate("Surname;N", VarArrayOf({"Smith", 10})));
    EXPECT_EQ(Current(), "P1");
    // An unknown name among the fields raises an error instead of failing quietly.
    EXPECT_EQ(ErrorOf([&] { Locate("Surname;Nothing;N", VarArrayOf({"Smith", 1, 2})); }),
              "Field 'Nothing' not found");
    // A Null inside an array key is rejected for the integer field, unlike a single Null key.
    EXPECT_EQ(ErrorOf([&] { Locate("Surname;N", VarArrayOf({"Smith", Null()})); }),
              "Invalid variant type conversion");
    // An array with fewer values than fields gives the same conversion error.
    EXPECT_EQ(ErrorOf([&] { Locate("Surname;N", VarArrayOf({"Smith"})); }),
              "Invalid variant type conversion");
    // A key text that names no field, with a single value, just finds nothing.
    EXPECT_FALSE(Locate("Surname;N", "Smith"));
    // An unknown single field name also returns false without raising, unlike an unknown name in a
    // list with an array key.
    EXPECT_FALSE(Locate("Nothing", "Smith"));
}

// Searches end a pending edit before they run, and on a closed table every search raises.
TEST_F(SearchingTest, APendingEditEndsFirstAndAClosedTableRefuses) {
    t.table->Edit();
    t.F("Surname")->SetAsString("Brown");
    // The edit is posted first, so P1 now holds "Brown" and is found in place.
    EXPECT_TRUE(Locate("Surname", "Brown"));
    EXPECT_EQ(t.table->State(), dsBrowse);
    EXPECT_EQ(Current(), "P1");
    t.table->Edit();  // unchanged: cancelled, and the lookup leaves the cursor
    t.table->SetRecNo(1);
    EXPECT_EQ(t.table->Lookup("ProductID", "P5", "Surname"), Variant("jones"));
    EXPECT_EQ(t.table->State(), dsBrowse);

    t.table->Close();
    const std::string closed = "Cannot perform this operation on a closed dataset";
    // A one-field Locate, a Locate with a field list and a Lookup all raise the same
    // closed-dataset message.
    EXPECT_EQ(ErrorOf([&] { Locate("Surname", "Brown"); }), closed);
    EXPECT_EQ(ErrorOf([&] { Locate("Surname;N", VarArrayOf({"Brown", 1})); }), closed);
    EXPECT_EQ(ErrorOf([&] { t.table->Lookup("Surname", "Brown", "N"); }), closed);
    // The refused lookup leaves no target set.
    EXPECT_EQ(Probe::LookupTarget(*t.table), -1);
}

// With an OnFilterRecord handler the search scans only the visible records, and RecNo counts among
// them.
TEST_F(SearchingTest, UnderAFilterRecordNumbersAreThoseOfTheVisibleRecords) {
    // Hides P1 and P3, leaving P2, P4 and P5 visible.
    t.table->SetOnFilterRecord([&](TDataSet*, bool& accept) {
        const std::string id = t.F("ProductID")->AsString();
        accept = id != "P1" && id != "P3";
    });
    t.table->SetSortedField("ProductID");  // the sort field, but with a filter in force: a scan
    EXPECT_TRUE(Locate("ProductID", "P4"));
    // P4 is the second visible record.
    EXPECT_EQ(t.table->RecNo(), 2);
    EXPECT_EQ(Current(), "P4");
    // P3 is hidden, so the search fails and the cursor stays on P4.
    EXPECT_FALSE(Locate("ProductID", "P3"));
    EXPECT_EQ(Current(), "P4");
    EXPECT_EQ(t.table->Lookup("ProductID", "P5", "Surname"), Variant("jones"));
    // Lookup does not find a hidden record either, so it gives the text preset.
    EXPECT_EQ(t.table->Lookup("ProductID", "P1", "Surname"), Variant(""));
    // PositionOfValue gives the physical position, and it finds the hidden P1 too.
    EXPECT_EQ(t.table->PositionOfValue("ProductID", "P4"), 4);
    EXPECT_EQ(t.table->PositionOfValue("ProductID", "P1"), 1);
}

// PositionOfValue converts the value by writing it into a temporary new record, which is cancelled
// afterwards. The recorded events show that cycle for each call.
TEST_F(SearchingTest, PositionOfValueConvertsThroughTheField) {
    std::vector<std::string> events;
    // Makes a handler that appends its event name to events.
    const auto hook = [&](const char* what) { return [&events, what](TDataSet*) { events.push_back(what); }; };
    t.table->SetBeforeInsert(hook("BeforeInsert"));
    t.table->SetOnNewRecord(hook("OnNewRecord"));
    t.table->SetAfterCancel(hook("AfterCancel"));
    // Record 3 is P3, where the cursor must be again after all the calls.
    t.table->SetRecNo(3);

    // The text "50" is converted through N; P5 is the fifth physical record.
    EXPECT_EQ(t.table->PositionOfValue("N", "50"), 5);
    EXPECT_EQ(t.table->PositionOfValue("Surname", "Smith"), 2);
    EXPECT_EQ(t.table->PositionOfValue("Surname", "Nobody"), -1);
    // An unknown field gives -1 without firing any events; the four event cycles come from the
    // other four calls.
    EXPECT_EQ(t.table->PositionOfValue("Nothing", "x"), -1);
    EXPECT_EQ(t.table->PositionOfValue("N", Null()), 4);  // the cell without a value reads as 0
    // Each call that reaches a field runs BeforeInsert, OnNewRecord and AfterCancel once: four
    // calls, twelve events.
    EXPECT_EQ(events, (std::vector<std::string>{"BeforeInsert", "OnNewRecord", "AfterCancel", "BeforeInsert",
                                                "OnNewRecord", "AfterCancel", "BeforeInsert", "OnNewRecord",
                                                "AfterCancel", "BeforeInsert", "OnNewRecord", "AfterCancel"}));
    // The temporary record is gone: the cursor is back on P3 and five records are still stored.
    EXPECT_EQ(Current(), "P3");
    EXPECT_EQ(Probe::StoredRecordCount(*t.table), 5);

    // A value the field refuses: the field's own message, and the table as it was.
    const std::string refused = ErrorOf([&] { t.table->PositionOfValue("N", "abc"); });
    // The message comes from the field's own integer conversion.
    EXPECT_EQ(refused, "'abc' is not a valid integer value for field 'N'");
    // After the refusal the insert is cancelled, the state is browse and controls are enabled
    // again.
    EXPECT_EQ(t.table->State(), dsBrowse);
    EXPECT_FALSE(t.table->ControlsDisabled());
    EXPECT_EQ(Current(), "P3");
    EXPECT_EQ(Probe::StoredRecordCount(*t.table), 5);

    // A failing new-record event reaches the caller too.
    t.table->SetOnNewRecord([](TDataSet*) { throw std::runtime_error("no new records"); });
    // The exception from OnNewRecord reaches the caller unchanged, and the table still returns to
    // browse with controls enabled.
    EXPECT_THROW(t.table->PositionOfValue("N", 10), std::runtime_error);
    EXPECT_EQ(t.table->State(), dsBrowse);
    EXPECT_FALSE(t.table->ControlsDisabled());
    // Removes the throwing handler before the read-only check.
    t.table->SetOnNewRecord(nullptr);

    t.table->SetReadOnly(true);
    // A read-only table refuses the temporary insert, so PositionOfValue raises the read-only
    // message.
    EXPECT_EQ(ErrorOf([&] { t.table->PositionOfValue("N", 10); }), "Cannot modify a read-only dataset");
    EXPECT_FALSE(t.table->ControlsDisabled());
}

// Each field type is searched with keys given as native values and as text, and Locate and
// PositionOfValue must agree on the physical position.
TEST(SearchingValuesTest, KeysOfEveryTypeAreFoundByValue) {
    ValueTable t({{"W", ftWord},
                  {"B", ftBoolean},
                  {"F", ftFloat},
                  {"C", ftCurrency},
                  {"D", ftBCD},
                  {"Day", ftDate},
                  {"At", ftTime},
                  {"When", ftDateTime}});
    t.AddRows({
        {"1", "False", "0.5", "1.25", "1.5", "2024-02-29", "00:00:01", "1899-12-29 06:00:00"},
        {"65535", "True", "-2", "3", "0.12345", "1899-12-30", "23:59:59.999", "2024-02-29 12:30:00.250"},
    });
    struct Case {
        const char* field;
        Variant key;
        int position;  // physical, 1-based; 0: none
    };
    // Numeric date keys count days: 0 finds 1899-12-30, and -1.25 finds 1899-12-29 06:00, with the
    // time of day taken away from the day. Time keys are fractions of a day, so 1/86400 is one
    // second.
    const Case cases[] = {
        {"W", 65535, 2},
        {"W", "1", 1},
        {"B", true, 2},
        {"B", "False", 1},
        {"F", 0.5, 1},
        {"F", "-2", 2},
        {"C", 3, 2},
        {"D", 1.5, 1},
        {"D", "1.50", 1},
        {"D", "0.12345", 2},
        {"D", 0.12345, 0},  // a number holds four places, as the field would store it
        {"Day", "2024-02-29", 1},
        {"Day", 0, 2},
        {"At", "23:59:59.999", 2},
        {"At", 1.0 / 86400, 1},
        {"When", "1899-12-29 06:00:00", 1},
        {"When", -1.25, 1},
        {"When", "2024-02-29 12:30:00.250", 2},
        {"When", "2024-02-29 12:30:00.251", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.field << " " << c.key.AsString());
        // Each search starts on record 1, so a found record 1 and a no-move miss both leave RecNo
        // 1; the result tells them apart.
        t.table->First();
        EXPECT_EQ(t.table->Locate(c.field, c.key, {}), c.position != 0);
        if (c.position != 0) {
            EXPECT_EQ(t.table->RecNo(), c.position);
            // With no sort the table is in physical order, so PositionOfValue equals RecNo.
            EXPECT_EQ(t.table->PositionOfValue(c.field, c.key), c.position);
        }
    }
    // The decimal value reads back the same way the field gives it.
    EXPECT_EQ(t.table->Lookup("W", 1, "D").AsDouble(), 1.5);
    // The stored decimal reads back equal to the double 0.12345.
    EXPECT_EQ(t.table->Lookup("W", 65535, "D").AsDouble(), 0.12345);
    ASSERT_TRUE(t.table->Locate("W", 65535, {}));
    // The date-time result equals the field's own reading of the record Locate found.
    EXPECT_EQ(t.table->Lookup("W", 65535, "When").AsDouble(), t.F("When")->AsDateTime());
    // A comma as the decimal separator, a word as a date and NaN as a date-time all fail
    // conversion with the same message.
    EXPECT_EQ(ErrorOf([&] { t.table->Locate("D", "1,5", {}); }), "Invalid variant type conversion");
    EXPECT_EQ(ErrorOf([&] { t.table->Locate("Day", "tomorrow", {}); }), "Invalid variant type conversion");
    EXPECT_EQ(ErrorOf([&] { t.table->Locate("When", std::nan(""), {}); }), "Invalid variant type conversion");

    // Sorted by the decimal field, the bisection agrees with the values.
    t.table->SetSortedField("D");
    // The 0.12345 record now comes first, so the physical order puts W 65535 before 1.
    EXPECT_EQ(t.Stored("W"), (std::vector<std::string>{"65535", "1"}));
    // The text "1.5000" is converted and matched by value through the bisection, landing on the
    // record with W 1.
    EXPECT_TRUE(t.table->Locate("D", "1.5000", {}));
    EXPECT_EQ(t.F("W")->AsInteger(), 1);
    EXPECT_EQ(t.table->Lookup("D", 1.5, "W").AsInteger(), 1);
}

// Date and time keys are encoded into the same bytes the field stores, checked by decoding and
// byte by byte.
TEST(SearchingValuesTest, DateAndTimeKeysRoundTripThroughTheStoredForm) {
    ValueTable t({{"Day", ftDate}, {"At", ftTime}, {"When", ftDateTime}});
    // One millisecond as a fraction of a day.
    const double ms = 1.0 / 86400000;
    struct Case {
        // The input value, then what decoding gives back from the date-time, date and time forms.
        TDateTime value, dateTime, date, time;
    };
    const Case cases[] = {
        {0.0, 0.0, 0.0, 0.0},
        {1.5, 1.5, 1.0, 0.5},
        {-1.25, -1.25, -1.0, 0.25},  // before the epoch the time of day is subtracted
        {-0.25, 0.25, 0.0, 0.25},    // day 0 carries no sign
        {45351.520833333336, 45351.520833333336, 45351.0, 0.520833333336},
        {2 * ms, 2 * ms, 0.0, 2 * ms},
        {2.0004 * ms, 2 * ms, 0.0, 2 * ms},  // whole milliseconds
        {-693593.0, -693593.0, -693593.0, 0.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        uint8_t key[8] = {}, fromField[8] = {};
        Probe::DateTimeToStoredValue(key, t.F("When"), c.value);
        // The date-time form keeps whole milliseconds, so 2.0004 ms comes back as 2 ms.
        EXPECT_NEAR(TdxMemData::DecodeDateTime(key, ftDateTime), c.dateTime, 1e-10);
        // The key's stored form is the field's own.
        t.table->Append();
        t.F("When")->SetAsDateTime(c.value);
        ASSERT_TRUE(t.F("When")->GetData(fromField));
        t.table->Cancel();
        // The key bytes equal the field's bytes, so a search compares like with like.
        EXPECT_EQ(std::memcmp(key, fromField, sizeof key), 0);

        Probe::DateTimeToStoredValue(key, t.F("Day"), c.value);
        // The date form keeps only the day, truncated toward zero: -1.25 gives -1.
        EXPECT_EQ(TdxMemData::DecodeDateTime(key, ftDate), c.date);
        Probe::DateTimeToStoredValue(key, t.F("At"), c.value);
        // The time form keeps only the unsigned time of day: -1.25 gives 0.25.
        EXPECT_NEAR(TdxMemData::DecodeDateTime(key, ftTime), c.time, 1e-10);
    }
    uint8_t key[8] = {};
    EXPECT_THROW(Probe::DateTimeToStoredValue(key, t.F("Day"), 1e13), EVariantError);  // no 32-bit day
}

}  // namespace
