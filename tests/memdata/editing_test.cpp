// Starting, posting, adding and deleting records: identifiers, positions, ftAutoInc
// numbering and the physical lists kept in step.
#include <gtest/gtest.h>

#include <cstring>
#include <optional>

#include "tests/memdata/registration_fixture.h"

TEST_F(RegistrationTable, InsertingIntoTheEmptyTableStoresAtPositionZeroWithIdentifierOne) {
    table->Open();
    table->Insert();
    EXPECT_EQ(table->RecIdField()->AsInteger(), 1);  // proposed, not yet counted
    // Insert proposes LastRecId plus one, but the counter itself advances only when the record is
    // posted, so it still reads 0 here.
    EXPECT_EQ(Probe::LastRecId(*table), 0);
    EXPECT_FALSE(table->Modified());
    ProductID->SetAsString("N");
    // Post stores the record as physical position 0 with identifier 1 and leaves it current.
    table->Post();
    EXPECT_EQ(Probe::RecordIds(*table), (std::vector<int32_t>{1}));
    EXPECT_EQ(Probe::CurrentRecord(*table), 0);
    EXPECT_EQ(table->RecIdField()->AsInteger(), 1);
    EXPECT_EQ(ProductID->AsString(), "N");
}

TEST_F(RegistrationTable, InsertGoesBeforeTheCurrentRecordAndAppendToTheEnd) {
    table->Open();
    AppendProducts({"A", "B", "C"});
    GoTo("B");
    const TBookmark b = table->GetBookmark();
    // Insert proposes 4, one past the three identifiers the appends took, whatever position the
    // record will take.
    table->Insert();
    EXPECT_EQ(table->RecIdField()->AsInteger(), 4);
    ProductID->SetAsString("N");
    // The new record goes in at B's physical position 1, pushing B and C on one place; RecNo is
    // that position counted from 1.
    table->Post();
    EXPECT_EQ(StoredProducts(), (std::vector<std::string>{"A", "N", "B", "C"}));
    EXPECT_EQ(Probe::RecordIds(*table), (std::vector<int32_t>{1, 4, 2, 3}));
    EXPECT_EQ(Probe::CurrentRecord(*table), 1);
    EXPECT_EQ(ProductID->AsString(), "N");
    EXPECT_EQ(table->RecNo(), 2);
    // The bookmark taken on B still finds B after it moved from position 1 to 2, so it follows the
    // identifier rather than the position.
    table->GotoBookmark(b);
    EXPECT_EQ(ProductID->AsString(), "B");

    // Append ignores the cursor: Z goes last, at position 4, with identifier 5.
    AppendProducts({"Z"});
    EXPECT_EQ(StoredProducts(), (std::vector<std::string>{"A", "N", "B", "C", "Z"}));
    EXPECT_EQ(Probe::RecordIds(*table).back(), 5);
    EXPECT_EQ(Probe::CurrentRecord(*table), 4);
    EXPECT_EQ(table->RecIdField()->AsInteger(), 5);
}

TEST_F(RegistrationTable, EditWritesOverTheCurrentRecordOnly) {
    table->Open();
    AppendProducts({"A", "B", "C"});
    GoTo("B");
    table->Edit();
    Surname->SetAsString("Smith");
    EmailAddress->SetAsString(std::string(255, 'e'));
    table->Post();
    EXPECT_EQ(StoredProducts(), (std::vector<std::string>{"A", "B", "C"}));
    EXPECT_EQ(Probe::RecordIds(*table), (std::vector<int32_t>{1, 2, 3}));
    // Editing hands out no identifier, so the counter stays at the three taken by the appends.
    EXPECT_EQ(Probe::LastRecId(*table), 3);
    EXPECT_EQ(Surname->AsString(), "Smith");
    EXPECT_EQ(EmailAddress->AsString(), std::string(255, 'e'));
    GoTo("A");
    // Only B was written; A's Surname was never set and stays null.
    EXPECT_TRUE(Surname->IsNull());
    GoTo("B");
    EXPECT_EQ(EmailAddress->AsString().size(), 255u);
    // Cancelling an edit keeps the stored values.
    table->Edit();
    Surname->SetAsString("Jones");
    // Cancel drops the edit buffer, so the value posted earlier is read again.
    table->Cancel();
    EXPECT_EQ(Surname->AsString(), "Smith");
}

TEST_F(RegistrationTable, DeleteKeepsTheCursorOnTheFollowingRecordElseThePriorOne) {
    // cursorAfter is the physical position left current, -1 when none is; idsAfter lists the
    // remaining identifiers in physical order.
    struct Case {
        const char* name;
        std::vector<const char*> records;
        const char* target;
        int cursorAfter;
        const char* activeAfter;  // nullptr: the table is empty
        std::vector<int32_t> idsAfter;
    };
    // Deleting C at position 2 has no following record, so the cursor falls back to B at 1;
    // deleting A at 0 lets B move into position 0, which stays current.
    const std::vector<Case> cases = {
        {"last of three", {"A", "B", "C"}, "C", 1, "B", {1, 2}},
        {"first of three", {"A", "B", "C"}, "A", 0, "B", {2, 3}},
        {"middle of three", {"A", "B", "C"}, "B", 1, "C", {1, 3}},
        {"the only record", {"A"}, "A", -1, nullptr, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Closing and reopening starts each case on an empty table whose identifiers begin at 1
        // again, as the ids 2, 3 of the second case show.
        table->Close();
        table->Open();
        for (const char* id : c.records) AppendProducts({id});
        GoTo(c.target);
        table->Delete();
        EXPECT_EQ(Probe::CurrentRecord(*table), c.cursorAfter);
        EXPECT_EQ(Probe::RecordIds(*table), c.idsAfter);
        if (c.activeAfter) {
            EXPECT_EQ(ProductID->AsString(), c.activeAfter);
        } else {
            EXPECT_TRUE(table->IsEmpty());
        }
        // Every column's value list must shrink with the identifier list, so no column keeps a
        // value for the deleted record.
        for (int i = 0; i < Probe::MemFields(*table).Count(); ++i)
            EXPECT_EQ(Probe::MemFields(*table).Column(i)->Values().size(), c.idsAfter.size());
    }
    // Identifiers of deleted records are not handed out again.
    AppendProducts({"N"});
    // The last case left the table empty but the counter at 1, so N gets 2.
    EXPECT_EQ(Probe::RecordIds(*table), (std::vector<int32_t>{2}));
}

TEST_F(RegistrationTable, RecIdHoldsTheNumberProposedWhenTheRecordWasStarted) {
    table->Open();
    AppendProducts({"A"});
    table->Append();  // proposes 2
    ProductID->SetAsString("B");
    table->Post();
    GoTo("A");
    table->Delete();
    AppendProducts({"C"});
    // C takes 3, one past B's 2; the deleted identifier 1 is not reused.
    EXPECT_EQ(Probe::RecordIds(*table), (std::vector<int32_t>{2, 3}));
    EXPECT_EQ(table->RecIdField()->AsInteger(), 3);
}

TEST_F(RegistrationTable, BulkUpdateStartsRecordsSilentlyWithTheNextIdentifier) {
    table->Open();
    int newRecords = 0;
    table->SetOnNewRecord([&](TDataSet*) { ++newRecords; });
    // With bulk update on, records are started without calling the OnNewRecord handler, which the
    // counter checks.
    Probe::SetBulkUpdate(*table, true);
    AppendProducts({"A", "B", "C"});
    Probe::SetBulkUpdate(*table, false);
    EXPECT_EQ(newRecords, 0);
    int expected = 0;
    for (table->First(); !table->Eof(); table->Next()) {
        ++expected;
        EXPECT_EQ(table->RecIdField()->AsInteger(), expected);
        // The bookmark's integer is the record's identifier, 1 to 3 here.
        EXPECT_EQ(table->GetBookmark().AsInt(), expected);
    }
    EXPECT_EQ(expected, 3);
}

TEST_F(RegistrationTable, PostThatCannotFindItsRecordStoresNothing) {
    table->Open();
    AppendProducts({"A", "B"});
    GoTo("B");
    table->Edit();
    Surname->SetAsString("Smith");
    // The record goes missing behind the framework's back.
    Probe::SetRecordId(*table, 1, 99);
    // B sits at position 1; giving it identifier 99 means Post's search for identifier 2 finds
    // nothing.
    EXPECT_EQ(DatabaseErrorOf([&] { table->Post(); }), "Bookmark not found");
    // The failed Post leaves the table in dsEdit with the edit pending, and position 1 still has
    // no stored Surname.
    EXPECT_EQ(table->State(), dsEdit);
    EXPECT_EQ(Probe::MemFields(*table).FindColumn(Surname)->StoredHasValue(1), 0);
    // Restoring identifier 2 lets the same pending edit post.
    Probe::SetRecordId(*table, 1, 2);
    table->Post();
    EXPECT_EQ(Surname->AsString(), "Smith");
}

// --- ftAutoInc -------------------------------------------------------------------------

class AutoIncTable : public ::testing::Test {
protected:
    // The fields are attached before Open so the table builds a column for each.
    AutoIncTable() {
        table = new TdxMemData(&owner);
        Serial = new TAutoIncField(&owner);
        Serial->SetFieldName("Serial");
        Serial->SetDataSet(table);
        Name = new TStringField(&owner);
        Name->SetFieldName("Name");
        Name->SetDataSet(table);
        table->Open();
    }
    // Appends a record, with that Serial value when given, and returns the stored one.
    int32_t Add(std::optional<int32_t> serial) {
        table->Append();
        Name->SetAsString("x");
        // Left unset, Serial reaches Post empty and is numbered there.
        if (serial) Serial->SetAsInteger(*serial);
        table->Post();
        return Serial->AsInteger();
    }
    TComponent owner{nullptr};
    TdxMemData* table;
    TAutoIncField* Serial;
    TStringField* Name;
};

TEST_F(AutoIncTable, EmptyValuesTakeTheNextNumberAndGivenOnesRaiseTheCounter) {
    struct Step {
        std::optional<int32_t> given;
        int32_t stored;
    };
    // Worked: 1, 2, 3 are numbered; a given 10 raises the counter, so the next empty gets 11; 5
    // and -3 lie below it, are stored as given and leave it alone, giving 12 and then 13.
    const std::vector<Step> steps = {{{}, 1}, {{}, 2}, {{}, 3}, {10, 10},
                                     {{}, 11}, {5, 5}, {{}, 12}, {-3, -3}, {{}, 13}};
    for (size_t i = 0; i < steps.size(); ++i)
        EXPECT_EQ(Add(steps[i].given), steps[i].stored) << "step " << i;
    EXPECT_EQ(Probe::MemFields(*table).FindColumn(Serial)->MaxAutoIncValue(), 13);
    // RecId is not numbered by the pass.
    EXPECT_EQ(table->RecIdField()->AsInteger(), 9);
}

TEST_F(AutoIncTable, EditingAwayTheValueStoresTheNextNumber) {
    Add({});
    Add({});
    table->First();
    table->Edit();
    // Clearing Serial makes Post treat it as empty: the first record gets 3, one past the
    // counter's 2.
    Serial->Clear();
    table->Post();
    EXPECT_EQ(Serial->AsInteger(), 3);
    // Deleting does not lower the counter.
    table->Last();
    table->Delete();
    // The deleted record held 2; the counter stays at 3, so the next one gets 4.
    EXPECT_EQ(Add({}), 4);
}

// --- Adding a prepared record -----------------------------------------------------------

TEST_F(RegistrationTable, AddRecordFromBufferKeepsEveryListInStep) {
    table->Open();
    AppendProducts({"A", "B"});
    TRecordBuffer buffer = Probe::Allocate(*table);
    Probe::InitBuffer(*table, buffer);
    auto prepare = [&](const char* id) {
        char text[16] = {};
        // text is zero-filled and at most 15 bytes are copied, so its last byte always ends the
        // string.
        std::strncpy(text, id, sizeof text - 1);
        Probe::MemFields(*table).WriteFieldToBuffer(buffer, text, ProductID);
    };
    prepare("Z");
    // true appends: Z goes last, takes identifier 3 and becomes current at position 2.
    Probe::AddRecordFromBuffer(*table, buffer, true);
    EXPECT_EQ(StoredProducts(), (std::vector<std::string>{"A", "B", "Z"}));
    EXPECT_EQ(Probe::RecordIds(*table), (std::vector<int32_t>{1, 2, 3}));
    EXPECT_EQ(Probe::CurrentRecord(*table), 2);

    prepare("M");
    Probe::SetCurrentRecord(*table, 1);
    // false inserts at the current position 1: M takes identifier 4, and B and Z move on one
    // place.
    Probe::AddRecordFromBuffer(*table, buffer, false);
    EXPECT_EQ(StoredProducts(), (std::vector<std::string>{"A", "M", "B", "Z"}));
    EXPECT_EQ(Probe::RecordIds(*table), (std::vector<int32_t>{1, 4, 2, 3}));
    EXPECT_EQ(Probe::CurrentRecord(*table), 1);
    Probe::Release(*table, buffer);
    // Refresh makes the framework reread the records added beneath it before navigating.
    table->Refresh();
    table->Last();
    EXPECT_EQ(ProductID->AsString(), "Z");
}

TEST(BlobRecords, StayAsLongAsRecordIds) {
    TComponent owner(nullptr);
    auto* table = new TdxMemData(&owner);
    auto* name = new TStringField(&owner);
    name->SetFieldName("Name");
    name->SetDataSet(table);
    auto* memo = new TMemoField(&owner);
    memo->SetFieldName("Notes");
    memo->SetDataSet(table);
    table->Open();
    auto add = [&](const char* n, bool append) {
        if (append)
            table->Append();
        else
            table->Insert();
        name->SetAsString(n);
        memo->SetAsString(std::string("memo of ") + n);
        table->Post();
        // After each post the blob list must be exactly as long as the identifier list.
        EXPECT_EQ(Probe::BlobRecords(*table).size(), Probe::RecordIds(*table).size());
    };
    add("a", true);
    add("b", true);
    add("c", false);
    // Physical order a, c, b: the insert went before b, the active record.
    auto memos = [&] {
        std::vector<std::string> out;
        for (table->First(); !table->Eof(); table->Next())
            out.push_back(name->AsString() + "=" + memo->AsString());
        return out;
    };
    EXPECT_EQ(memos(), (std::vector<std::string>{"a=memo of a", "c=memo of c", "b=memo of b"}));
    table->First();
    table->Next();
    // First then Next lands on c at physical position 1, which is deleted along with its memo.
    table->Delete();
    EXPECT_EQ(Probe::BlobRecords(*table).size(), 2u);
    EXPECT_EQ(Probe::RecordIds(*table).size(), 2u);
    EXPECT_EQ(memos(), (std::vector<std::string>{"a=memo of a", "b=memo of b"}));
}
