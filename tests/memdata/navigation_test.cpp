// The table's lifecycle, fetching, the cursor, bookmarks, record numbers and refresh.
#include <gtest/gtest.h>

#include <map>

#include "tests/memdata/registration_fixture.h"

namespace {

// A record buffer of the open table, released again at the end of the test.
class ScratchBuffer {
public:
    // Allocates the buffer through the table and initialises it at once, so it starts in the
    // table's empty-buffer state before any fetch writes into it.
    explicit ScratchBuffer(TdxMemData& table) : FTable(table), FBuffer(Probe::Allocate(table)) {
        Probe::InitBuffer(table, FBuffer);
    }
    // Hands the buffer back to the same table, so the table must outlive every ScratchBuffer made
    // from it; each test declares its ScratchBuffer after opening the table.
    ~ScratchBuffer() { Probe::Release(FTable, FBuffer); }
    TRecordBuffer get() const { return FBuffer; }

private:
    TdxMemData& FTable;
    TRecordBuffer FBuffer;
};

}  // namespace

// --- Open and close --------------------------------------------------------------------

TEST(TableLifecycle, RefusedFieldTypesLeaveTheTableClosedWithoutColumns) {
    // One refused field class per case, built by a factory so that each iteration can create fresh
    // fields owned by that iteration's owner.
    struct Case {
        const char* name;
        std::function<TField*(TComponent*)> make;
    };
    const std::vector<Case> cases = {
        {"ftBytes", [](TComponent* o) { return new TBytesField(o); }},
        {"ftVarBytes", [](TComponent* o) { return new TVarBytesField(o); }},
        {"ftWideString", [](TComponent* o) { return new TWideStringField(o); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The stack owner holds the table and all three fields, so everything made in an iteration
        // is freed when the iteration ends.
        TComponent owner(nullptr);
        auto* table = new TdxMemData(&owner);
        table->SetName("dxMemData1");
        auto* good = new TStringField(&owner);
        good->SetFieldName("Good");
        good->SetDataSet(table);
        // Two refused fields are attached after the good one; the expected message names only
        // FirstBad, so the open stops at the first field it refuses.
        TField* first = c.make(&owner);
        first->SetFieldName("FirstBad");
        first->SetDataSet(table);
        TField* second = c.make(&owner);
        second->SetFieldName("SecondBad");
        second->SetDataSet(table);
        // Counts AfterOpen calls, to show that a refused open never reaches the after-open hook.
        int opened = 0;
        table->SetAfterOpen([&](TDataSet*) { ++opened; });
        // No component name: the engine's own message.
        EXPECT_EQ(DatabaseErrorOf([&] { table->Open(); }), "Unsupported field type: FirstBad");
        EXPECT_FALSE(table->Active());
        EXPECT_EQ(Probe::MemFields(*table).Count(), 0);
        EXPECT_EQ(opened, 0);
        // The refusal removes only the engine's own column list; the field components attached to
        // the table are left in place.
        EXPECT_EQ(table->FieldCount(), 4);  // persistent fields stay
    }
}

TEST(TableLifecycle, SupportsTheTypesWithSlotsAndTheBlobTypesOnly) {
    TComponent owner(nullptr);
    auto* table = new TdxMemData(&owner);
    for (int t = ftUnknown; t <= ftGuid; ++t) {
        // Support is expected for two unbroken runs of the TFieldType enumeration, so this
        // expectation depends on the enumeration's order.
        const bool expected = (t >= ftString && t <= ftDateTime) || (t >= ftAutoInc && t <= ftTypedBinary);
        EXPECT_EQ(table->SupportsFieldType(static_cast<TFieldType>(t)), expected)
            << FieldTypeName(static_cast<TFieldType>(t));
    }
}

// Close must throw away the stored records and reset the identifier counter, so that a reopened
// table numbers its records from one again.
TEST_F(RegistrationTable, ReopeningStartsEmptyAndHandsOutIdentifiersFromOne) {
    table->Open();
    EXPECT_TRUE(table->IsEmpty());
    EXPECT_EQ(table->FieldDefs().Count(), 6);  // RecId is calculated: no definition
    EXPECT_EQ(table->FieldDefs().Items(0).Name, "ProductID");
    AppendProducts({"A", "B", "C"});
    EXPECT_EQ(Probe::RecordIds(*table), (std::vector<int32_t>{1, 2, 3}));
    table->Close();
    EXPECT_EQ(Probe::MemFields(*table).Count(), 0);
    // With the counter back at zero, the next append after the reopen gets identifier 1, as
    // checked below.
    EXPECT_EQ(Probe::LastRecId(*table), 0);
    EXPECT_TRUE(Probe::RecordIds(*table).empty());
    table->Open();
    EXPECT_EQ(table->RecordCount(), 0);
    AppendProducts({"D"});
    EXPECT_EQ(Probe::RecordIds(*table), (std::vector<int32_t>{1}));
    EXPECT_EQ(table->RecIdField()->AsInteger(), 1);
    EXPECT_EQ(ProductID->AsString(), "D");
}

TEST(TableLifecycle, DestroyingAnOpenTableFiresNoCloseEventsAndFreesEverything) {
    int closes = 0;
    {
        // The table has no owner and is destroyed while still open when this block ends.
        auto table = std::make_unique<TdxMemData>(nullptr);
        // The field's owner is the table, so it is destroyed together with the table.
        auto* name = new TStringField(table.get());  // owned by the table
        name->SetFieldName("Name");
        name->SetSize(40);
        name->SetDataSet(table.get());
        table->SetBeforeClose([&](TDataSet*) { ++closes; });
        table->SetAfterClose([&](TDataSet*) { ++closes; });
        table->Open();
        for (const char* n : {"a long name that lives on the heap", "b"}) {
            table->Append();
            name->SetAsString(n);
            table->Post();
        }
    }
    // Neither BeforeClose nor AfterClose fired, so destroying an open table does not run the close
    // hooks.
    EXPECT_EQ(closes, 0);
}

// --- Fetching --------------------------------------------------------------------------

TEST_F(RegistrationTable, FetchingFromAnEmptyTableYieldsAfterTheLastInEveryMode) {
    table->Open();
    ScratchBuffer buffer(*table);
    // Every mode is tried with and without the check flag; on an empty table even the checked
    // gmCurrent yields grEOF instead of raising.
    for (TGetMode mode : {gmCurrent, gmNext, gmPrior})
        for (bool check : {false, true}) {
            // Each combination starts again from before the first record, so no fetch depends on
            // the one before it.
            Probe::SetCurrentRecord(*table, -1);
            EXPECT_EQ(Probe::Fetch(*table, buffer.get(), mode, check), grEOF);
            EXPECT_EQ(Probe::CurrentRecord(*table), -1);
        }
    // The framework's view agrees: no record number, no records, and both Bof and Eof set.
    EXPECT_EQ(table->RecNo(), 0);
    EXPECT_EQ(table->RecordCount(), 0);
    EXPECT_TRUE(table->Bof());
    EXPECT_TRUE(table->Eof());
}

// Each case puts the cursor at a start position, fetches once, and checks the result code, where
// the cursor ends up and whether the buffer was filled.
TEST_F(RegistrationTable, FetchMovesTheCursorByOneAndReportsTheEnds) {
    table->Open();
    AppendProducts({"A", "B", "C"});
    struct Case {
        const char* name;
        int start;  // -1 before the first, 3 after the last
        TGetMode mode;
        TGetResult result;
        int cursorAfter;
        const char* fetched;  // nullptr: the buffer is not filled
    };
    const std::vector<Case> cases = {
        {"next from before the first", -1, gmNext, grOK, 0, "A"},
        {"next in the middle", 1, gmNext, grOK, 2, "C"},
        {"next from the last", 2, gmNext, grEOF, 2, nullptr},
        {"next after the last", 3, gmNext, grEOF, 3, nullptr},
        {"prior from the first", 0, gmPrior, grBOF, 0, nullptr},
        {"prior before the first", -1, gmPrior, grBOF, -1, nullptr},
        {"prior after the last", 3, gmPrior, grOK, 2, "C"},
        {"current on a record", 1, gmCurrent, grOK, 1, "B"},
        {"current before the first", -1, gmCurrent, grError, -1, nullptr},
        {"current after the last", 3, gmCurrent, grError, 3, nullptr},
    };
    // One buffer serves every case.
    ScratchBuffer buffer(*table);
    // The slot's first byte is the has-value byte and the text follows it, which is why reads
    // below start at slot + 1 and the unfilled check tests the slot's first byte.
    const int slot = Probe::SlotOffset(*table, ProductID);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Re-initialising before each case clears the has-value byte, so a value left by an
        // earlier case cannot pass the unfilled check.
        Probe::InitBuffer(*table, buffer.get());
        if (c.start == -1)
            Probe::MoveBeforeFirst(*table);
        else if (c.start == 3)
            Probe::MoveAfterLast(*table);
        else
            Probe::SetCurrentRecord(*table, c.start);
        EXPECT_EQ(Probe::CurrentRecord(*table), c.start);
        EXPECT_EQ(Probe::Fetch(*table, buffer.get(), c.mode, false), c.result);
        EXPECT_EQ(Probe::CurrentRecord(*table), c.cursorAfter);
        if (c.fetched) {
            EXPECT_STREQ(reinterpret_cast<const char*>(buffer.get() + slot + 1), c.fetched);
            EXPECT_EQ(Probe::ReadBookmarkFlag(*table, buffer.get()), bfCurrent);
            // Identifiers were handed out 1, 2, 3 in append order, so the fetched record's
            // identifier is its position plus one; for example, prior after the last lands on
            // position 2 and reads identifier 3.
            EXPECT_EQ(Probe::BufferRecordId(*table, buffer.get()), c.cursorAfter + 1);
        } else {
            EXPECT_EQ(buffer.get()[slot], 0);
        }
    }
    // From before the first, a checked gmCurrent turns the grError of the table above into a
    // raised "No Records".
    Probe::MoveBeforeFirst(*table);
    EXPECT_EQ(DatabaseErrorOf([&] { Probe::Fetch(*table, buffer.get(), gmCurrent, true); }),
              "No Records");
    // Only a failed fetch raises with the check flag.
    Probe::SetCurrentRecord(*table, 0);
    EXPECT_EQ(Probe::Fetch(*table, buffer.get(), gmPrior, true), grBOF);
}

// The filter handler's list is kept by the filtering code; here it is set by hand to
// show how the cursor moves through it.
class FilteredTable : public RegistrationTable {
protected:
    // Four records R0..R3 get identifiers 1..4, and the hand-set list {2, 4} leaves only R1 and R3
    // visible, as the fetches below show.
    void SetUp() override {
        table->Open();
        AppendProducts({"R0", "R1", "R2", "R3"});
        Probe::SetFilterList(*table, {2, 4});
        Probe::SetFilterActive(*table, true);
    }
    // Clears the hand-set list and flag again once the test is done.
    void TearDown() override {
        Probe::SetFilterList(*table, {});
        Probe::SetFilterActive(*table, false);
    }
};

TEST_F(FilteredTable, FetchWalksTheVisibleRecords) {
    ScratchBuffer buffer(*table);
    Probe::MoveBeforeFirst(*table);
    const int slot = Probe::SlotOffset(*table, ProductID);
    for (const char* expected : {"R1", "R3"}) {
        // ASSERT stops the loop at the first failed fetch, so no later read uses a buffer that was
        // never filled.
        ASSERT_EQ(Probe::Fetch(*table, buffer.get(), gmNext, true), grOK);
        EXPECT_STREQ(reinterpret_cast<const char*>(buffer.get() + slot + 1), expected);
    }
    // Stepping past the last visible record sets the stored cursor to -1 but leaves the filter
    // position on the last visible entry.
    EXPECT_EQ(Probe::Fetch(*table, buffer.get(), gmNext, true), grEOF);
    EXPECT_EQ(Probe::CurrentRecord(*table), -1);
    EXPECT_EQ(Probe::CurrentFilterPos(*table), 1);
    // gmCurrent then takes its record from the filter position, restoring the stored cursor to
    // R3's index 3.
    EXPECT_EQ(Probe::Fetch(*table, buffer.get(), gmCurrent, false), grOK);
    EXPECT_EQ(Probe::CurrentRecord(*table), 3);
    // After the last, the filter position equals the list's length (2) and the stored cursor the
    // stored count (4).
    Probe::MoveAfterLast(*table);
    EXPECT_EQ(Probe::CurrentFilterPos(*table), 2);
    EXPECT_EQ(Probe::CurrentRecord(*table), 4);
    // The count is the visible count, not the four stored records.
    EXPECT_EQ(Probe::CountRecords(*table), 2);

    // Through the framework.
    table->First();
    EXPECT_EQ(ProductID->AsString(), "R1");
    table->Next();
    EXPECT_EQ(ProductID->AsString(), "R3");
    EXPECT_EQ(table->RecNo(), 2);
    table->Next();
    EXPECT_TRUE(table->Eof());
    EXPECT_EQ(table->RecordCount(), 2);
}

// Record numbers count visible records only, so 3 is out of range here with two records visible.
TEST_F(FilteredTable, RecordNumbersAndBookmarksSeeOnlyTheVisibleRecords) {
    int scrolls = 0;
    table->SetBeforeScroll([&](TDataSet*) { ++scrolls; });
    table->SetAfterScroll([&](TDataSet*) { ++scrolls; });
    table->First();
    scrolls = 0;
    // An out-of-range number is ignored entirely: no scroll hooks fire and the record stays on R1.
    table->SetRecNo(3);  // four stored, two visible
    EXPECT_EQ(scrolls, 0);
    EXPECT_EQ(ProductID->AsString(), "R1");
    table->SetRecNo(2);
    // The accepted move fires BeforeScroll and AfterScroll once each.
    EXPECT_EQ(scrolls, 2);
    EXPECT_EQ(ProductID->AsString(), "R3");
    EXPECT_EQ(Probe::CurrentFilterPos(*table), 1);

    // Identifiers 1..4 belong to R0..R3: 1 and 3 are filtered out.
    EXPECT_FALSE(table->BookmarkValid(TBookmark::FromInt(1)));
    EXPECT_TRUE(table->BookmarkValid(TBookmark::FromInt(2)));
    EXPECT_FALSE(table->BookmarkValid(TBookmark::FromInt(9)));
    // Moving to a filtered-out bookmark leaves both the stored cursor and the filter position
    // where they were.
    Probe::MoveToBookmark(*table, 1);  // filtered out: stays, raises nothing
    EXPECT_EQ(Probe::CurrentRecord(*table), 3);
    EXPECT_EQ(Probe::CurrentFilterPos(*table), 1);
    // Identifier 2 is R1, stored at index 1 and first in the filter list.
    Probe::MoveToBookmark(*table, 2);
    EXPECT_EQ(Probe::CurrentRecord(*table), 1);
    EXPECT_EQ(Probe::CurrentFilterPos(*table), 0);
    // An identifier the table never handed out raises, and the cursor stays where it was.
    EXPECT_EQ(DatabaseErrorOf([&] { Probe::MoveToBookmark(*table, 9); }), "Bookmark not found");
    EXPECT_EQ(Probe::CurrentRecord(*table), 1);
}

// --- Bookmarks -------------------------------------------------------------------------

TEST_F(RegistrationTable, BookmarksFindTheirRecords) {
    table->Open();
    // A table without records yields an empty bookmark.
    EXPECT_TRUE(table->GetBookmark().Empty());
    AppendProducts({"A", "B", "C", "D", "E", "F"});
    GoTo("B");
    const TBookmark b = table->GetBookmark();
    ASSERT_FALSE(b.Empty());
    // The bookmark holds the record identifier: B was appended second and so has identifier 2.
    EXPECT_EQ(b.AsInt(), 2);
    GoTo("E");
    table->GotoBookmark(b);
    EXPECT_EQ(ProductID->AsString(), "B");

    EXPECT_FALSE(table->BookmarkValid(TBookmark()));
    EXPECT_TRUE(table->BookmarkValid(b));
    // Identifier 7 is beyond the six records appended, so it is invalid.
    EXPECT_FALSE(table->BookmarkValid(TBookmark::FromInt(7)));

    // A failed GotoBookmark must leave the cursor and the current field values untouched.
    const int before = Probe::CurrentRecord(*table);
    EXPECT_EQ(DatabaseErrorOf([&] { table->GotoBookmark(TBookmark::FromInt(7)); }),
              "Bookmark not found");
    EXPECT_EQ(Probe::CurrentRecord(*table), before);
    EXPECT_EQ(ProductID->AsString(), "B");
}

TEST_F(RegistrationTable, CompareBookmarksFollowsThePhysicalOrder) {
    table->Open();
    AppendProducts({"A", "B", "C", "D", "E", "F"});
    // at2 is identifier 3 (C, position 2) and at5 is identifier 6 (F, position 5); gone was never
    // handed out and none is empty.
    const TBookmark at2 = TBookmark::FromInt(3), at5 = TBookmark::FromInt(6), none;
    const TBookmark gone = TBookmark::FromInt(40);
    struct Case {
        TBookmark first, second;
        int expected;
    };
    // An empty bookmark compares after any other and equal to another empty one; an identifier not
    // in the table compares before one that is.
    const std::vector<Case> cases = {
        {at2, at2, 0},   {at2, at5, -1}, {at5, at2, 1},   {at2, none, -1},
        {none, at2, 1},  {none, none, 0}, {gone, at2, -1}, {at2, gone, 1},
    };
    for (size_t i = 0; i < cases.size(); ++i)
        EXPECT_EQ(table->CompareBookmarks(cases[i].first, cases[i].second), cases[i].expected)
            << "case " << i;
}

// --- Record numbers --------------------------------------------------------------------

TEST_F(RegistrationTable, RecordNumbersCountFromOneAndOutOfRangeNumbersAreIgnored) {
    table->Open();
    AppendProducts({"A", "B", "C"});
    int i = 0;
    // Walking the whole table gives record numbers 1, 2, 3 in order.
    for (table->First(); !table->Eof(); table->Next()) EXPECT_EQ(table->RecNo(), ++i);
    EXPECT_EQ(table->RecordCount(), 3);

    int scrolls = 0;
    table->SetBeforeScroll([&](TDataSet*) { ++scrolls; });
    table->SetAfterScroll([&](TDataSet*) { ++scrolls; });
    table->SetRecNo(2);
    EXPECT_EQ(ProductID->AsString(), "B");
    // One move fires BeforeScroll and AfterScroll once each.
    EXPECT_EQ(scrolls, 2);
    // Zero, a negative number and one past the count are all ignored without firing any scroll
    // hook.
    for (int outside : {0, -1, 4}) {
        table->SetRecNo(outside);
        EXPECT_EQ(ProductID->AsString(), "B");
    }
    EXPECT_EQ(scrolls, 2);
    // A pending edit is posted first.
    table->Edit();
    Surname->SetAsString("Smith");
    // Moving while editing posts the edit before the move, so the table is back in browse and B
    // keeps the new surname.
    table->SetRecNo(1);
    EXPECT_EQ(table->State(), dsBrowse);
    GoTo("B");
    EXPECT_EQ(Surname->AsString(), "Smith");
}

// --- Read-only tables and bulk updates -------------------------------------------------

TEST_F(RegistrationTable, ReadOnlyRefusesChangesUnlessABulkUpdateRuns) {
    table->Open();
    AppendProducts({"A", "B"});
    table->SetReadOnly(true);
    // Unlike the refused-type error, this message carries the component's name as a prefix.
    const std::string refused = "dxMemData1: Cannot modify a read-only dataset";
    EXPECT_EQ(DatabaseErrorOf([&] { table->Insert(); }), refused);
    EXPECT_EQ(DatabaseErrorOf([&] { table->Append(); }), refused);
    EXPECT_EQ(DatabaseErrorOf([&] { table->Edit(); }), refused);
    // The refused calls leave the state and the record count unchanged.
    EXPECT_EQ(table->State(), dsBrowse);
    EXPECT_EQ(table->RecordCount(), 2);

    // With the bulk mark set, the append goes through even though the table is read-only.
    Probe::SetBulkUpdate(*table, true);
    AppendProducts({"C"});
    Probe::SetBulkUpdate(*table, false);
    EXPECT_EQ(StoredProducts(), (std::vector<std::string>{"A", "B", "C"}));
    // Delete does not ask.
    table->Delete();
    EXPECT_EQ(table->RecordCount(), 2);
}

TEST_F(RegistrationTable, BulkUpdateSilencesTheTableHooksOnly) {
    std::map<std::string, int> fired;
    // Makes a handler that counts calls under the given name; the names are string literals, so
    // the captured pointers stay valid.
    auto count = [&](const char* name) { return [&fired, name](TDataSet*) { ++fired[name]; }; };
    table->SetBeforeOpen(count("BeforeOpen"));
    table->SetAfterOpen(count("AfterOpen"));
    table->SetBeforeClose(count("BeforeClose"));
    table->SetAfterClose(count("AfterClose"));
    table->SetBeforeInsert(count("BeforeInsert"));
    table->SetAfterInsert(count("AfterInsert"));
    table->SetBeforePost(count("BeforePost"));
    table->SetAfterPost(count("AfterPost"));
    table->SetAfterCancel(count("AfterCancel"));
    table->SetOnNewRecord(count("OnNewRecord"));
    table->SetBeforeEdit(count("BeforeEdit"));
    table->SetAfterEdit(count("AfterEdit"));
    table->SetBeforeCancel(count("BeforeCancel"));
    table->SetBeforeDelete(count("BeforeDelete"));
    table->SetAfterDelete(count("AfterDelete"));

    // A full cycle that reaches every hooked event once: open, append and post one record, edit
    // then cancel, delete, close.
    auto run = [&] {
        table->Open();
        AppendProducts({"A"});
        table->Edit();
        table->Cancel();
        table->Delete();
        table->Close();
    };
    run();
    const std::map<std::string, int> all = {
        {"BeforeOpen", 1},   {"AfterOpen", 1},   {"BeforeClose", 1},  {"AfterClose", 1},
        {"BeforeInsert", 1}, {"AfterInsert", 1}, {"BeforePost", 1},   {"AfterPost", 1},
        {"AfterCancel", 1},  {"OnNewRecord", 1}, {"BeforeEdit", 1},   {"AfterEdit", 1},
        {"BeforeCancel", 1}, {"BeforeDelete", 1}, {"AfterDelete", 1}};
    EXPECT_EQ(fired, all);

    fired.clear();
    Probe::SetBulkUpdate(*table, true);
    run();
    Probe::SetBulkUpdate(*table, false);
    // Under the bulk mark, the open, close, insert, post and new-record hooks and AfterCancel stay
    // silent, while the edit hooks, BeforeCancel and both delete hooks still fire.
    const std::map<std::string, int> loud = {
        {"BeforeEdit", 1}, {"AfterEdit", 1}, {"BeforeCancel", 1}, {"BeforeDelete", 1},
        {"AfterDelete", 1}};
    EXPECT_EQ(fired, loud);
}

// --- Refresh ---------------------------------------------------------------------------

class CalculatedTable : public RegistrationTable {
protected:
    // Adds a calculated 60-character text field to the fixture's table before it is opened.
    CalculatedTable() {
        FullName = new TStringField(&owner);
        FullName->SetFieldName("FullName");
        FullName->SetSize(60);
        FullName->SetFieldKind(fkCalculated);
        FullName->SetDataSet(table);
    }
    // Appends and posts one person, so each call adds one stored record.
    void AddPerson(const char* id, const char* first, const char* last) {
        table->Append();
        ProductID->SetAsString(id);
        FirstName->SetAsString(first);
        Surname->SetAsString(last);
        table->Post();
    }
    TStringField* FullName;
};

TEST_F(CalculatedTable, RefreshStoresTheCalculatedValuesOfEveryRecord) {
    table->Open();
    AddPerson("A", "Ada", "Lovelace");
    AddPerson("B", "Alan", "Turing");
    AddPerson("C", "Grace", "Hopper");
    GoTo("B");
    std::map<std::string, int> fired;
    auto count = [&](const char* name) { return [&fired, name](TDataSet*) { ++fired[name]; }; };
    table->SetBeforePost(count("BeforePost"));
    table->SetAfterPost(count("AfterPost"));
    table->SetBeforeEdit(count("BeforeEdit"));
    // The handler may store its value only during a bulk pass or the framework's calculation
    // state, which the expectation inside it checks on every call.
    table->SetOnCalcFields([&](TDataSet*) {
        FullName->SetAsString(FirstName->AsString() + " " + Surname->AsString());
        EXPECT_TRUE(table->BulkUpdate() || table->State() == dsCalcFields);
    });
    // The framework's own calculation pass cannot store anything.
    EXPECT_TRUE(FullName->IsNull());
    // Refresh puts each record in edit to run the handler and store its result: BeforeEdit fires
    // once per record, yet no post hook fires.
    table->Refresh();
    EXPECT_FALSE(table->BulkUpdate());
    EXPECT_FALSE(table->ControlsDisabled());
    // Afterwards the bulk mark and the disabled controls are undone, and the cursor is back on the
    // record it started from.
    EXPECT_EQ(ProductID->AsString(), "B");  // back on the record it started from
    EXPECT_EQ(FullName->AsString(), "Alan Turing");
    EXPECT_EQ(fired["BeforeEdit"], 3);
    EXPECT_EQ(fired["BeforePost"], 0);
    EXPECT_EQ(fired["AfterPost"], 0);
    std::vector<std::string> names;
    // Every record now holds its own stored full name, not just the current one.
    for (table->First(); !table->Eof(); table->Next()) names.push_back(FullName->AsString());
    EXPECT_EQ(names, (std::vector<std::string>{"Ada Lovelace", "Alan Turing", "Grace Hopper"}));
}

TEST_F(CalculatedTable, RefreshWithoutHandlerOrRecordsDoesNothing) {
    table->Open();
    int edits = 0;
    table->SetBeforeEdit([&](TDataSet*) { ++edits; });
    table->SetOnCalcFields([&](TDataSet*) {});
    // An empty table gives the handler no record to edit, and with no handler nothing is
    // calculated, so no edit starts in either case.
    table->Refresh();  // empty
    table->SetOnCalcFields(nullptr);
    AddPerson("A", "Ada", "Lovelace");
    table->Refresh();  // no handler
    EXPECT_EQ(edits, 0);
    EXPECT_TRUE(FullName->IsNull());
}

TEST_F(CalculatedTable, RefreshEndedByAnErrorUndoesTheBulkMark) {
    table->Open();
    AddPerson("A", "Ada", "Lovelace");
    AddPerson("B", "Alan", "Turing");
    table->SetOnCalcFields([&](TDataSet*) {
        // Throws only in the edit that Refresh opens on B, after A has already been handled.
        if (table->State() == dsEdit && ProductID->AsString() == "B") throw EAbort("stop");
    });
    // The exception leaves Refresh, yet the bulk mark and the disabled controls must still be
    // undone.
    EXPECT_THROW(table->Refresh(), EAbort);
    EXPECT_FALSE(table->BulkUpdate());
    EXPECT_FALSE(table->ControlsDisabled());
    // Called to end any edit the interrupted pass left in progress.
    table->Cancel();
}
