// The framework's own rules, driven through the table engine: the buffer ring seen by a
// data link with several buffers, events and their order, error actions, the required-field
// check, modification tracking and the display suspension of bound controls.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "memdata/dxmdaset.h"

namespace {

// A data link that records what it is told and can ask for several buffers.
class RecordingLink : public TDataLink {
public:
    // Holds one string per notification, in the order the link received them, so tests can compare
    // the exact sequence or search it for a single entry.
    std::vector<std::string> events;

protected:
    // Reads Active() at the moment of the call, so attaching to an open table logs "active" and
    // closing it logs "inactive".
    void ActiveChanged() override { events.push_back(Active() ? "active" : "inactive"); }
    void DataSetChanged() override { events.push_back("changed"); }
    void DataSetScrolled(int distance) override { events.push_back("scrolled " + std::to_string(distance)); }
    void EditingChanged() override { events.push_back(Editing() ? "editing" : "browsing"); }
    // A null field means the whole record changed; otherwise the entry names the field, e.g.
    // "field Name".
    void RecordChanged(TField* field) override {
        events.push_back(field ? "field " + field->FieldName() : "record");
    }
    void UpdateData() override { events.push_back("update"); }
};

class FrameworkTest : public ::testing::Test {
protected:
    // The table, both fields and the data source are all created with this owner; the test body
    // deletes none of them itself.
    TComponent owner{nullptr};
    // Built by the member initializer before SetUp runs; SetUp names it "dxMemData1", which is the
    // prefix the error-message tests expect.
    TdxMemData* table = new TdxMemData(&owner);
    TStringField* name = nullptr;
    TIntegerField* number = nullptr;
    TDataSource* source = new TDataSource(&owner);
    std::vector<std::string> log;

    // The fields are attached before Open because an open table refuses new fields (see
    // AFieldCannotJoinOrLeaveAnOpenTable); the source is bound last so the links attached later
    // find an open table.
    void SetUp() override {
        table->SetName("dxMemData1");
        name = new TStringField(&owner);
        name->SetFieldName("Name");
        name->SetSize(10);
        name->SetDataSet(table);
        number = new TIntegerField(&owner);
        number->SetFieldName("Number");
        number->SetDataSet(table);
        source->SetDataSet(table);
        table->Open();
    }

    // Append, assign, Post: each call adds one record after the existing ones and leaves the table
    // in browse mode on that record.
    void Add(const std::string& text, int n) {
        table->Append();
        name->SetAsString(text);
        number->SetAsInteger(n);
        table->Post();
    }

    // Numbers from 1, so Fill(3) adds ("r1",1), ("r2",2), ("r3",3); names and numbers agree, which
    // the later lookups rely on.
    void Fill(int count) {
        for (int i = 1; i <= count; ++i) Add("r" + std::to_string(i), i);
    }

    // The outer lambda captures the event name, and the returned handler appends it to log; tests
    // call this after Fill so that filling logs nothing.
    void LogEvents() {
        auto hook = [this](const char* what) {
            return [this, what](TDataSet*) { log.push_back(what); };
        };
        table->SetBeforeInsert(hook("BeforeInsert"));
        table->SetAfterInsert(hook("AfterInsert"));
        table->SetBeforeEdit(hook("BeforeEdit"));
        table->SetAfterEdit(hook("AfterEdit"));
        table->SetBeforePost(hook("BeforePost"));
        table->SetAfterPost(hook("AfterPost"));
        table->SetBeforeCancel(hook("BeforeCancel"));
        table->SetAfterCancel(hook("AfterCancel"));
        table->SetBeforeDelete(hook("BeforeDelete"));
        table->SetAfterDelete(hook("AfterDelete"));
        table->SetBeforeScroll(hook("BeforeScroll"));
        table->SetAfterScroll(hook("AfterScroll"));
        table->SetOnNewRecord(hook("OnNewRecord"));
    }
};

TEST_F(FrameworkTest, NavigationSetsBofAndEofAndVisitsEveryRecordOnce) {
    Fill(5);
    std::vector<std::string> seen;
    for (table->First(); !table->Eof(); table->Next()) seen.push_back(name->AsString());
    EXPECT_EQ(seen, (std::vector<std::string>{"r1", "r2", "r3", "r4", "r5"}));
    EXPECT_EQ(name->AsString(), "r5");  // Next at the end stays on the last record
    seen.clear();
    for (table->Last(); !table->Bof(); table->Prior()) seen.push_back(name->AsString());
    EXPECT_EQ(seen, (std::vector<std::string>{"r5", "r4", "r3", "r2", "r1"}));
    // The backward loop stopped on r1 with Bof set; MoveBy(3) goes r1→r4 and returns the steps
    // actually taken.
    EXPECT_EQ(table->MoveBy(3), 3);
    EXPECT_EQ(name->AsString(), "r4");
    // From r4 only one step remains, so MoveBy(10) returns 1 and sets Eof; MoveBy(-10) then moves
    // r5→r1 and returns -4.
    EXPECT_EQ(table->MoveBy(10), 1);
    EXPECT_TRUE(table->Eof());
    EXPECT_EQ(table->MoveBy(-10), -4);
    EXPECT_TRUE(table->Bof());
}

TEST_F(FrameworkTest, ALinkWithSeveralBuffersSeesAWindowAroundTheActiveRecord) {
    Fill(10);
    RecordingLink link;
    // The buffer count is set before the link is attached, so the first fetch already fills four
    // buffers.
    link.SetBufferCount(4);
    link.SetDataSource(source);
    table->First();
    // With ten records the link sees only as many as it has buffers, and First puts the active
    // record in slot 0.
    EXPECT_EQ(link.RecordCount(), 4);
    EXPECT_EQ(link.ActiveRecord(), 0);
    // From r1, six steps reach r7; the window becomes r4..r7 with the active record in its last
    // slot, 3. Prior to r6 stays inside the window, so only the slot index drops to 2.
    table->MoveBy(6);
    EXPECT_EQ(name->AsString(), "r7");
    EXPECT_EQ(link.ActiveRecord(), 3);  // the window scrolled with the cursor
    table->Prior();
    EXPECT_EQ(name->AsString(), "r6");
    EXPECT_EQ(link.ActiveRecord(), 2);
    // Editing in the middle of the ring posts into the right record.
    table->Edit();
    name->SetAsString("six");
    table->Post();
    EXPECT_EQ(name->AsString(), "six");
    table->Next();
    EXPECT_EQ(name->AsString(), "r7");
    table->Prior();
    table->Prior();
    EXPECT_EQ(name->AsString(), "r5");
    // Inserting in the middle puts the new record before the active one.
    table->Insert();
    name->SetAsString("new");
    table->Post();
    EXPECT_EQ(name->AsString(), "new");
    table->Next();
    EXPECT_EQ(name->AsString(), "r5");
    std::vector<std::string> seen;
    for (table->First(); !table->Eof(); table->Next()) seen.push_back(name->AsString());
    EXPECT_EQ(seen, (std::vector<std::string>{"r1", "r2", "r3", "r4", "new", "r5", "six", "r7",
                                              "r8", "r9", "r10"}));
    // The link is a local object, so it is detached before it goes out of scope while the source
    // lives on.
    link.SetDataSource(nullptr);
}

TEST_F(FrameworkTest, EventsFireInOrder) {
    Fill(2);
    table->First();
    LogEvents();
    table->Insert();
    name->SetAsString("x");
    table->Post();
    // Insert moves the cursor, so the scroll pair wraps the new record: BeforeScroll precedes
    // OnNewRecord and AfterScroll follows AfterInsert; Post adds only its own pair.
    EXPECT_EQ(log, (std::vector<std::string>{"BeforeInsert", "BeforeScroll", "OnNewRecord",
                                             "AfterInsert", "AfterScroll", "BeforePost",
                                             "AfterPost"}));
    log.clear();
    table->Edit();
    table->Cancel();
    EXPECT_EQ(log, (std::vector<std::string>{"BeforeEdit", "AfterEdit", "BeforeCancel", "AfterCancel"}));
    log.clear();
    table->Delete();
    // Delete moves the cursor to another record, so the scroll pair appears, interleaved with the
    // delete pair.
    EXPECT_EQ(log, (std::vector<std::string>{"BeforeDelete", "BeforeScroll", "AfterDelete", "AfterScroll"}));
}

TEST_F(FrameworkTest, CheckBrowseModePostsAChangedRecordAndCancelsAnUnchangedOne) {
    Fill(1);
    table->Edit();
    // Entering edit mode alone does not count as a modification, so CheckBrowseMode below just
    // returns to browse.
    EXPECT_FALSE(table->Modified());
    table->CheckBrowseMode();
    EXPECT_EQ(table->State(), dsBrowse);
    table->Insert();
    // An inserted record with no assignments is discarded, so the count stays at 1; once a field
    // is set, Modified is true and the record is kept.
    table->CheckBrowseMode();  // untouched: cancelled
    EXPECT_EQ(table->RecordCount(), 1);
    table->Insert();
    name->SetAsString("y");
    EXPECT_TRUE(table->Modified());
    table->CheckBrowseMode();  // changed: posted
    EXPECT_EQ(table->RecordCount(), 2);
}

TEST_F(FrameworkTest, PostErrorActionsFailAbortOrRetry) {
    // Append leaves Name unset, so each Post below fails the required-field check until a handler
    // supplies a value.
    name->SetRequired(true);
    table->Append();
    // daFail: the required-field error reaches the caller, the record stays in insert.
    try {
        table->Post();
        FAIL() << "no error";
    } catch (const EDatabaseError& e) {
        EXPECT_STREQ(e.what(), "Field 'Name' must have a value");
    }
    EXPECT_EQ(table->State(), dsInsert);
    // daAbort: silent.
    table->SetOnPostError([](TDataSet*, EDatabaseError&, TDataAction& action) { action = daAbort; });
    EXPECT_THROW(table->Post(), EAbort);
    EXPECT_EQ(table->State(), dsInsert);
    // daRetry after the handler mends the record.
    int calls = 0;
    // The handler fills in Name and asks for a retry; calls == 1 shows the second attempt passes
    // the check without reaching the handler again.
    table->SetOnPostError([&](TDataSet*, EDatabaseError&, TDataAction& action) {
        ++calls;
        name->SetAsString("fixed");
        action = daRetry;
    });
    table->Post();
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(table->State(), dsBrowse);
    EXPECT_EQ(name->AsString(), "fixed");
}

TEST_F(FrameworkTest, ClosedAndReadOnlyTablesRefuseWithTheTableName) {
    table->SetReadOnly(true);
    // The unary plus turns each captureless lambda into a plain function pointer, so all three
    // share one type inside the initializer list.
    for (auto op : {+[](TDataSet* t) { t->Insert(); }, +[](TDataSet* t) { t->Append(); },
                    +[](TDataSet* t) { t->Edit(); }}) {
        try {
            op(table);
            FAIL() << "no error";
        } catch (const EDatabaseError& e) {
            EXPECT_STREQ(e.what(), "dxMemData1: Cannot modify a read-only dataset");
        }
    }
    // Once closed, even navigation is refused, and the message carries the table name.
    table->Close();
    try {
        table->First();
        FAIL() << "no error";
    } catch (const EDatabaseError& e) {
        EXPECT_STREQ(e.what(), "dxMemData1: Cannot perform this operation on a closed dataset");
    }
}

TEST_F(FrameworkTest, LinksFollowStateFieldsAndUpdates) {
    RecordingLink link;
    link.SetDataSource(source);
    // Attaching to an already open table reports only the change to active.
    EXPECT_EQ(link.events, (std::vector<std::string>{"active"}));
    link.events.clear();
    table->Append();
    name->SetAsString("a");
    table->Post();
    EXPECT_NE(std::find(link.events.begin(), link.events.end(), "editing"), link.events.end());
    EXPECT_NE(std::find(link.events.begin(), link.events.end(), "field Name"), link.events.end());
    EXPECT_NE(std::find(link.events.begin(), link.events.end(), "update"), link.events.end());
    // Whatever else Append and Post report, the last notification after Post is a full "changed".
    EXPECT_EQ(link.events.back(), "changed");
    link.events.clear();
    // While controls are disabled, appending, posting and moving produce no notifications at all;
    // EnableControls then sends a single "changed" to catch up.
    table->DisableControls();
    table->Append();
    name->SetAsString("b");
    table->Post();
    table->First();
    EXPECT_TRUE(link.events.empty());
    table->EnableControls();
    EXPECT_EQ(link.events, (std::vector<std::string>{"changed"}));
    link.events.clear();
    table->Close();
    EXPECT_EQ(link.events, (std::vector<std::string>{"inactive"}));
}

TEST_F(FrameworkTest, AutomaticEditingThroughTheDataSource) {
    Fill(1);
    // With automatic editing on by default, asking the source to edit puts the table into dsEdit;
    // once it is turned off the same call leaves it in browse.
    source->Edit();
    EXPECT_EQ(table->State(), dsEdit);
    table->Cancel();
    source->SetAutoEdit(false);
    source->Edit();
    EXPECT_EQ(table->State(), dsBrowse);
}

TEST_F(FrameworkTest, BookmarksReturnToTheirRecord) {
    Fill(4);
    table->First();
    table->Next();
    const TBookmark second = table->GetBookmark();
    ASSERT_FALSE(second.Empty());
    table->Last();
    const TBookmark last = table->GetBookmark();
    // The comparison follows record order: the earlier bookmark compares as -1 against the later
    // one, and 1 the other way round.
    EXPECT_EQ(table->CompareBookmarks(second, last), -1);
    EXPECT_EQ(table->CompareBookmarks(last, second), 1);
    table->GotoBookmark(second);
    EXPECT_EQ(name->AsString(), "r2");
    table->Append();
    EXPECT_TRUE(table->GetBookmark().Empty());  // a record being inserted has none
    table->Cancel();
    EXPECT_TRUE(table->BookmarkValid(last));
    table->GotoBookmark(last);
    // Deleting the last record, r4, leaves the cursor on r3 and invalidates its bookmark; the
    // failed GotoBookmark below does not move the cursor.
    table->Delete();
    EXPECT_FALSE(table->BookmarkValid(last));
    try {
        table->GotoBookmark(last);
        FAIL() << "no error";
    } catch (const EDatabaseError& e) {
        EXPECT_STREQ(e.what(), "Bookmark not found");
    }
    EXPECT_EQ(name->AsString(), "r3");
}

TEST_F(FrameworkTest, DeletingOnAnEmptyTableIsRefused) {
    try {
        table->Delete();
        FAIL() << "no error";
    } catch (const EDatabaseError& e) {
        EXPECT_STREQ(e.what(), "dxMemData1: Cannot perform this operation on an empty dataset");
    }
}

TEST_F(FrameworkTest, EditOnAnEmptyTableStartsANewRecord) {
    // With no record to edit, Edit starts a new record instead of raising an error.
    table->Edit();
    EXPECT_EQ(table->State(), dsInsert);
}

TEST_F(FrameworkTest, FieldListsAndValues) {
    Fill(1);
    std::vector<TField*> list;
    // Names are matched without regard to case, spaces around them are ignored, ';' separates
    // them, and the list keeps the requested order.
    table->GetFieldList(list, " name ; NUMBER");
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0], name);
    EXPECT_EQ(list[1], number);
    // Several names give an array of values in the requested order: index 0 is Name, index 1 is
    // Number.
    const Variant v = table->FieldValues("Name;Number");
    ASSERT_TRUE(v.IsArray());
    EXPECT_EQ(v[0].AsString(), "r1");
    EXPECT_EQ(v[1].AsInteger(), 1);
    list.clear();
    try {
        // One unknown name makes the whole call fail, and the message carries the table name.
        table->GetFieldList(list, "Name;Missing");
        FAIL() << "no error";
    } catch (const EDatabaseError& e) {
        EXPECT_STREQ(e.what(), "dxMemData1: Field 'Missing' not found");
    }
}

TEST_F(FrameworkTest, AFieldCannotJoinOrLeaveAnOpenTable) {
    auto* extra = new TStringField(&owner);
    extra->SetFieldName("Extra");
    // The attempt fails because the table is open, and the field is not registered with the table.
    EXPECT_THROW(extra->SetDataSet(table), EDatabaseError);
    EXPECT_EQ(table->FindField("Extra"), nullptr);
}

}  // namespace
