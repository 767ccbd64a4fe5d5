// The engine at its limits: field and record sizes, the last record identifier and
// ftAutoInc value, the years a date can hold, what the data file can carry (read-only
// fields, the reader's line cut, a load whose last steps fail), and the sorted Locate of
// texts and dates.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <limits>
#include <string>
#include <vector>

#include "tests/memdata/child_process.h"
#include "tests/memdata/registration_fixture.h"
#include "tests/support.h"

namespace fs = std::filesystem;

namespace {

// The largest 32-bit signed value, used below as an oversized field size and as the last record
// identifier and ftAutoInc value.
constexpr int32_t kTop = std::numeric_limits<int32_t>::max();

// Encodes a calendar date for the cases. If TryEncodeDate refuses the date, the current test is
// marked failed but keeps running, and 0 is returned, so callers pass only real dates.
TDateTime Date(int year, int month, int day) {
    TDateTime value = 0;
    EXPECT_TRUE(TryEncodeDate(year, month, day, value));
    return value;
}

// Each test gets its own temporary folder and data file path. The table, owner and registration
// fields it works on are inherited from RegistrationTable.
class Limits : public RegistrationTable {
protected:
    void SetUp() override {
        // mkdtemp replaces the trailing XXXXXX in place, so the pattern must be a writable array
        // rather than a string literal.
        char pattern[] = "/tmp/quillmar-limits-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        dir = pattern;
        file = (dir / "Quillmar.DAT").string();
    }
    void TearDown() override {
        std::error_code ignored;
        // The error_code overload is used so that a failed removal is ignored instead of throwing
        // out of teardown.
        fs::remove_all(dir, ignored);
    }

    template <typename Field>
    Field* Add(const std::string& name) {
        // The field belongs to owner and is attached to the table by SetDataSet. Every call below
        // comes before table->Open(), so the field is in place when the table opens.
        auto* field = new Field(&owner);
        field->SetFieldName(name);
        field->SetDataSet(table);
        return field;
    }

    fs::path dir;
    std::string file;
};

// --- Sizes ------------------------------------------------------------------------------

TEST_F(Limits, SizesPastA32BitDataSizeOrRecordLayoutAreRefused) {
    EXPECT_IN_CHILD_PROCESS([&] {
        // Each size is near the 32-bit limit. It must be refused both by SetSize on an existing
        // field and by CreateFieldOfType. A refused SetSize leaves the field at its earlier size,
        // which is 20 for a fresh TStringField here.
        for (const int size : {kTop, kTop / 2, kTop - 1}) {
            SCOPED_TRACE(size);
            auto* text = new TStringField(nullptr);
            EXPECT_EQ(DatabaseErrorOf([&] { text->SetSize(size); }), "Invalid field size");
            EXPECT_EQ(text->Size(), 20);
            delete text;
            // The delete runs only if the creation returns. Normally the error is raised first and
            // caught as text by DatabaseErrorOf.
            EXPECT_EQ(DatabaseErrorOf([&] { delete CreateFieldOfType(nullptr, ftString, size); }),
                      "Invalid field size");
        }
        // Three fields that each fit, whose layout together does not: the open names the
        // field that passes the limit, and the table stays closed and usable.
        for (const char* name : {"Big1", "Big2", "Big3"}) AddString(name, 1000000000);
        // Each field is 1000000000 bytes. Big1 and Big2 still fit together, so the third field is
        // named in the message. The failed Open leaves the table inactive.
        EXPECT_EQ(DatabaseErrorOf([&] { table->Open(); }),
                  "dxMemData1: Field 'Big3' makes the record too large to be stored");
        EXPECT_FALSE(table->Active());
        // Shrinking the fields, in any order, lets the next Open succeed and store a record. This
        // shows the refused Open left nothing behind that blocks the table.
        table->FieldByName("Big2")->SetSize(10);
        table->FieldByName("Big3")->SetSize(10);
        table->FieldByName("Big1")->SetSize(10);
        table->Open();
        AppendProducts({"A"});
        EXPECT_EQ(StoredProducts(), (std::vector<std::string>{"A"}));
    });
}

// --- The last number --------------------------------------------------------------------

TEST_F(Limits, TheLastRecordIdentifierIsUsedOnceAndThenAddingFails) {
    table->Open();
    AppendProducts({"A"});
    // Moves the identifier counter so that the next append takes kTop: A keeps 1 and B gets kTop.
    Probe::SetLastRecId(*table, kTop - 1);
    AppendProducts({"B"});
    EXPECT_EQ(Probe::RecordIds(*table), (std::vector<int32_t>{1, kTop}));
    const std::string exhausted = "No record identifier is left: the table has used them all";
    // Once kTop is used there is no next identifier. Append fails before leaving browse state, so
    // the cursor stays on B and no record is added.
    EXPECT_EQ(DatabaseErrorOf([&] { table->Append(); }), exhausted);
    EXPECT_EQ(table->State(), dsBrowse);
    EXPECT_EQ(ProductID->AsString(), "B");
    EXPECT_EQ(Probe::RecordIds(*table), (std::vector<int32_t>{1, kTop}));
    // Editing the stored records still works; bookmarks keep finding their own record.
    const TBookmark a = TBookmark::FromInt(1);
    // FromInt(1) addresses the record with identifier 1, which is A. The edit must land on A, so
    // B's Surname stays empty.
    table->GotoBookmark(a);
    table->Edit();
    Surname->SetAsString("Still");
    table->Post();
    EXPECT_EQ(StoredValues(Surname), (std::vector<std::string>{"Still", ""}));
}

TEST_F(Limits, AnAutoIncFieldAtItsLargestValueRefusesTheNextOneAndStoresNothing) {
    // Serial is filled by hand here. When a record has no value, the table must pick the next
    // number above the largest one in use.
    auto* Serial = Add<TAutoIncField>("Serial");
    table->Open();
    table->Append();
    ProductID->SetAsString("A");
    Serial->SetAsInteger(kTop);  // an imported value
    table->Post();
    table->Append();
    ProductID->SetAsString("B");
    // After kTop is stored, the next number would be kTop + 1, which cannot exist. Post fails, the
    // record stays in dsInsert with Serial still null, and Cancel drops it.
    EXPECT_EQ(DatabaseErrorOf([&] { table->Post(); }),
              "Field 'Serial' has no next value: its largest value is in use");
    EXPECT_EQ(table->State(), dsInsert);
    EXPECT_TRUE(Serial->IsNull());
    table->Cancel();
    EXPECT_EQ(StoredProducts(), (std::vector<std::string>{"A"}));
    // A value of its own still goes in.
    table->Append();
    ProductID->SetAsString("C");
    // An explicit value below the largest one is stored as given. No next number is needed for it.
    Serial->SetAsInteger(7);
    table->Post();
    EXPECT_EQ(StoredProducts(), (std::vector<std::string>{"A", "C"}));
    EXPECT_EQ(Serial->AsInteger(), 7);
}

// --- Dates --------------------------------------------------------------------------------

TEST_F(Limits, DatesOutsideTheYearsOneTo9999AreRefusedAndEveryStoredOneLoadsBack) {
    auto* Day = Add<TDateField>("Day");
    auto* Stamp = Add<TDateTimeField>("Stamp");
    auto* Clock = Add<TTimeField>("Clock");
    table->Open();
    const TDateTime first = Date(1, 1, 1), last = Date(9999, 12, 31);
    // (MSecsPerDay - 1) / MSecsPerDay is the fraction of a day at its final millisecond. Added to
    // the last date, it gives 23:59:59.999 on 9999-12-31.
    const TDateTime lastMillisecond = last + (MSecsPerDay - 1.0) / MSecsPerDay;
    struct Case {
        const char* what;
        TDateTimeField* field;
        TDateTime value;
        bool accepted;
    };
    // A TDateField keeps only the day, so last + 0.75 is accepted. Adding 0.6 ms to the last
    // millisecond rounds up to the next millisecond, which falls in year 10000. A TTimeField keeps
    // only the time of day, so last + 10.5 is stored as noon.
    const Case cases[] = {
        {"the first day", Day, first, true},
        {"the last day", Day, last, true},
        {"the last day's evening, as a date", Day, last + 0.75, true},
        {"the day before the first", Day, first - 1, false},
        {"the day after the last", Day, last + 1, false},
        {"the first day's noon", Stamp, first + 0.5, true},
        {"the last millisecond", Stamp, lastMillisecond, true},
        {"half a millisecond later, rounded into year 10000", Stamp, lastMillisecond + 0.6 / MSecsPerDay, false},
        {"the first day's morning (a negative value's fraction counts forward)", Stamp, first - 0.25, true},
        {"the evening before the first day", Stamp, first - 1.25, false},
        {"a thousand years before", Stamp, Date(1000, 1, 1) - 365000.0, false},
        {"a time of day of a date far out", Clock, last + 10.5, true},
    };
    // Every case appends and posts a record, even when its value is refused. This leaves exactly
    // one record per case, with a null field where the value was refused.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        table->Append();
        ProductID->SetAsString(c.what);
        // ErrorOf returns any raised error as text, and an empty string on success.
        const std::string error = ErrorOf([&] { c.field->SetAsDateTime(c.value); });
        if (c.accepted) {
            EXPECT_EQ(error, "");
        } else {
            // A refused value must raise one of the documented errors, must name the field, and
            // must leave the field null rather than clamped.
            EXPECT_TRUE(IsDocumentedLoadError(error)) << error;
            EXPECT_NE(error.find("is not a valid value for field '" + c.field->FieldName() + "'"),
                      std::string::npos)
                << error;
            EXPECT_TRUE(c.field->IsNull());
        }
        table->Post();
    }
    // Every record that was saved loads back, with the same values.
    std::vector<std::string> before;
    for (table->First(); !table->Eof(); table->Next())
        before.push_back(Day->AsString() + "|" + Stamp->AsString() + "|" + Clock->AsString());
    // The save and load must reproduce every record's text for all three fields, nulls included.
    // The size check shows the load dropped no record.
    table->SaveToDelimitedFile(file);
    table->LoadFromDelimitedFile(file);
    std::vector<std::string> after;
    for (table->First(); !table->Eof(); table->Next())
        after.push_back(Day->AsString() + "|" + Stamp->AsString() + "|" + Clock->AsString());
    EXPECT_EQ(after, before);
    EXPECT_EQ(after.size(), std::size(cases));
}

// --- The data file ------------------------------------------------------------------------

TEST_F(Limits, AReadOnlyFieldLoadsBackWhatTheSaveWrote) {
    table->Open();
    AppendProducts({"A", "B"});
    table->First();
    table->Edit();
    RegKey->SetAsString("KEY-1");
    table->Post();
    // Read-only is set only after the value is entered. The load must still write RegKey back,
    // while user edits stay refused afterwards.
    RegKey->SetReadOnly(true);
    table->SaveToDelimitedFile(file);
    table->LoadFromDelimitedFile(file);
    EXPECT_EQ(StoredProducts(), (std::vector<std::string>{"A", "B"}));
    EXPECT_EQ(StoredValues(RegKey), (std::vector<std::string>{"KEY-1", ""}));
    // Still read-only for everyone else.
    EXPECT_TRUE(RegKey->ReadOnly());
    table->Edit();
    EXPECT_EQ(DatabaseErrorOf([&] { RegKey->SetAsString("other"); }), "Field 'RegKey' cannot be modified");
    table->Cancel();
}

TEST_F(Limits, TheSaveRefusesAValueThatTheReaderWouldCutAndLeavesTheFileAlone) {
    // The sizes make the cut reachable. A precedes the first delimiter and is never cut. After
    // that delimiter the line holds B, a tab and C, so 990 + 1 + 9 = 1000 characters is the
    // largest line that loads back whole.
    auto* a = AddString("A", 2000);
    auto* b = AddString("B", 990);
    auto* c = AddString("C", 50);
    // Only the new fields: the registration fields would be empty pieces.
    for (TField* f : {static_cast<TField*>(ProductID), static_cast<TField*>(ProductName),
                      static_cast<TField*>(FirstName), static_cast<TField*>(Surname),
                      static_cast<TField*>(EmailAddress), static_cast<TField*>(RegKey)})
        f->SetDataSet(nullptr);
    table->Open();
    struct Case {
        const char* what;
        size_t bLength, cLength;
        std::string error;  // empty: saved and loaded back whole
    };
    const Case cases[] = {
        {"exactly the 1000 characters after the first delimiter", 990, 9, ""},
        {"the first one past them, in C", 990, 10,
         "dxMemData1: Field 'C' of record 2 makes its line too long to be read back and cannot be saved"},
        {"a full B and an empty C", 990, 0, ""},
    };
    // The file is reset to "old" before each case, so a refused save can be checked for leaving
    // the file untouched.
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        WriteBytes(file, "old");
        table->Close();
        table->Open();
        table->Append();
        a->SetAsString("short");
        table->Post();
        table->Append();
        a->SetAsString(std::string(2000, 'a'));  // the text before the first delimiter is not cut
        if (k.bLength) b->SetAsString(std::string(k.bLength, 'b'));
        if (k.cLength) c->SetAsString(std::string(k.cLength, 'c'));
        table->Post();
        // Record 2 in the expected error is the second record appended in this case, the one with
        // the long values. Record 1, "short", fits whatever B and C hold.
        const std::string error = ErrorOf([&] { table->SaveToDelimitedFile(file); });
        if (!k.error.empty()) {
            EXPECT_EQ(error, k.error);
            EXPECT_EQ(ReadBytes(file), "old");
            continue;
        }
        EXPECT_EQ(error, "");
        // Last() reads the long record, which must come back with all of its characters.
        table->LoadFromDelimitedFile(file);
        table->Last();
        EXPECT_EQ(a->AsString(), std::string(2000, 'a'));
        EXPECT_EQ(b->AsString(), std::string(k.bLength, 'b'));
        EXPECT_EQ(c->AsString(), std::string(k.cLength, 'c'));
    }
}

TEST_F(Limits, ALoadWhoseLastStepsFailStillSortsAndEnablesTheControls) {
    table->Open();
    AppendProducts({"P3", "P1", "P2"});
    table->SaveToDelimitedFile(file);
    // The sort is set after the file was saved unsorted as P3, P1, P2. The load itself must
    // therefore put the records in order.
    table->SetSortedField("ProductID");
    struct Case {
        const char* what;
        bool scroll;  // a failing AfterScroll, else a failing filter handler
    };
    for (const Case c : {Case{"AfterScroll", true}, Case{"OnFilterRecord", false}}) {
        SCOPED_TRACE(c.what);
        // Both fail only once every line is in: in browse state with three records.
        bool armed = false;
        const auto finalStep = [&] {
            return armed && table->State() == dsBrowse && Probe::StoredRecordCount(*table) == 3;
        };
        if (c.scroll)
            table->SetAfterScroll([&](TDataSet*) {
                if (finalStep()) throw EDatabaseError("scroll failed");
            });
        else
            table->SetOnFilterRecord([&](TDataSet*, bool&) {
                if (finalStep()) throw EDatabaseError("filter failed");
            });
        armed = true;
        EXPECT_EQ(DatabaseErrorOf([&] { table->LoadFromDelimitedFile(file); }),
                  c.scroll ? "scroll failed" : "filter failed");
        armed = false;
        // Both handlers are cleared so the next case runs with only its own failing handler, and
        // the checks below navigate without throwing.
        table->SetAfterScroll(nullptr);
        table->SetOnFilterRecord(nullptr);
        // Even though the load failed, controls must be enabled again and bulk update ended. The
        // records must be sorted, and the sorted Locate must find each key.
        EXPECT_FALSE(table->ControlsDisabled());
        EXPECT_FALSE(table->BulkUpdate());
        EXPECT_EQ(StoredProducts(), (std::vector<std::string>{"P1", "P2", "P3"}));
        for (const char* key : {"P1", "P2", "P3"}) {
            EXPECT_TRUE(table->Locate("ProductID", key, {})) << key;
            EXPECT_EQ(ProductID->AsString(), key);
        }
    }
}

// --- The sorted Locate ----------------------------------------------------------------------

TEST_F(Limits, ADateGivenAsTextIsFoundOnTheSortedFieldAsByTheScan) {
    auto* Day = Add<TDateField>("Day");
    auto* Stamp = Add<TDateTimeField>("Stamp");
    auto* Clock = Add<TTimeField>("Clock");
    table->Open();
    // Five records, P0 to P4. Days run from 2020-01-01 to 2020-01-05, stamps are the same days at
    // noon, and clocks run from 8:00 to 12:00 as (8 + i) / 24 of a day.
    for (int i = 0; i < 5; ++i) {
        table->Append();
        ProductID->SetAsString("P" + std::to_string(i));
        Day->SetAsDateTime(Date(2020, 1, 1 + i));
        Stamp->SetAsDateTime(Date(2020, 1, 1 + i) + 0.5);
        Clock->SetAsDateTime((8.0 + i) / 24.0);
        table->Post();
    }
    for (TDateTimeField* field : std::vector<TDateTimeField*>{Day, Stamp, Clock}) {
        for (const bool sorted : {false, true}) {
            SCOPED_TRACE(field->FieldName() + (sorted ? ", sorted" : ", unsorted"));
            // An empty name turns sorting off, so each field is searched once by scan and once on
            // its sorted order.
            table->SetSortedField(sorted ? field->FieldName() : "");
            table->First();
            table->Next();
            table->Next();
            // Two Next() calls from First() reach P2, in both orders: the values rise with i, so
            // sorting keeps P2 third.
            const std::string text = field->AsString();  // the third record's value as text
            table->First();
            // The key is the field's own text form. Both Locate and Lookup must convert it back
            // and find P2 by either search.
            EXPECT_TRUE(table->Locate(field->FieldName(), text, {}));
            EXPECT_EQ(ProductID->AsString(), "P2");
            EXPECT_EQ(table->Lookup(field->FieldName(), text, "ProductID").AsString(), "P2");
        }
    }
}

TEST_F(Limits, ACaseInsensitiveSortFindsTheIdenticalSpellingBesideTheLandingPoint) {
    // With the case-insensitive sort, "etat", "Etat" and "ETAT" compare equal. The bisection can
    // land on any of them, and the exact spelling must be looked for among its neighbours.
    table->SetSortOptions(TdxSortOptions{soCaseInsensitive});
    table->SetSortedField("Surname");
    table->Open();
    // Both orders of the two spellings, among other names, so that the bisection lands
    // on each of them in turn.
    for (const auto& names : {std::vector<std::string>{"Abel", "etat", "Etat", "Zorn"},
                              std::vector<std::string>{"Abel", "Etat", "etat", "Zorn"},
                              std::vector<std::string>{"etat", "Etat"},
                              std::vector<std::string>{"Etat", "etat", "ETAT", "Zorn", "Zorn"}}) {
        table->Close();
        table->Open();
        for (const std::string& name : names) {
            table->Append();
            Surname->SetAsString(name);
            ProductID->SetAsString(name);
            table->Post();
        }
        for (const char* key : {"etat", "Etat", "ETAT"}) {
            SCOPED_TRACE(std::string(key) + " among " + std::to_string(names.size()));
            // Without options, only the exact spelling counts. For example, "ETAT" is stored only
            // in the last list, so Locate must fail for it in the other three.
            const bool stored = std::find(names.begin(), names.end(), key) != names.end();
            EXPECT_EQ(table->Locate("Surname", key, {}), stored);
            if (stored) {
                EXPECT_EQ(Surname->AsString(), key);
                EXPECT_EQ(table->Lookup("Surname", key, "ProductID").AsString(), key);
            }
            // With an option every spelling counts.
            EXPECT_TRUE(table->Locate("Surname", key, TLocateOptions{loCaseInsensitive}));
        }
    }
}

}  // namespace
