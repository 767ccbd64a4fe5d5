// Filtering by the OnFilterRecord handler: the list of visible records, how it follows
// inserts, edits and deletes, navigation and bookmarks through it, and a handler that fails.
#include <gtest/gtest.h>

#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/memdata/value_table.h"

namespace {

using Probe = TdxMemDataProbe;
using Ints = std::vector<int32_t>;
using Texts = std::vector<std::string>;

// Each test uses a table of an integer N and a 10-character S; the handler that FilterOutHidden
// installs reads hidden and calls.
class FilteringTest : public ::testing::Test {
protected:
    ValueTable t{{{"N", ftInteger}, {"S", ftString, 10}}};
    std::set<int> hidden;  // values of N the handler rejects
    // Counts handler calls, showing when records are asked.
    int calls = 0;

    TField* N() { return t.F("N"); }

    // Shows every record whose N is not in `hidden`.
    void FilterOutHidden() {
        // Installing the handler asks it about every stored record at once: four calls for four
        // records.
        t.table->SetOnFilterRecord([this](TDataSet*, bool& accept) {
            ++calls;
            // Otherwise accept is left as it came, which keeps the record visible.
            if (hidden.count(N()->AsInteger())) accept = false;
        });
    }

    // Records 1..count at physical positions 0..count-1.
    void Fill(int count) {
        for (int i = 1; i <= count; ++i) t.Add({std::to_string(i), "r" + std::to_string(i)});
    }
};

TEST_F(FilteringTest, AHandlerHidesTheRecordsItRejects) {
    Fill(4);
    hidden = {1, 3};  // physical positions 0 and 2
    FilterOutHidden();
    EXPECT_EQ(calls, 4);
    // FilterList holds physical positions plus one, so the visible positions 1 and 3 appear as 2
    // and 4.
    EXPECT_EQ(t.FilterList(), (Ints{2, 4}));
    EXPECT_TRUE(t.FilterActive());
    EXPECT_EQ(t.table->RecordCount(), 2);
    // RecNo counts only visible records, so N=2 at physical position 1 is RecNo 1.
    EXPECT_EQ(t.table->RecNo(), 1);
    EXPECT_EQ(t.CurrentRecord(), 1);
    EXPECT_EQ(N()->AsInteger(), 2);
    EXPECT_EQ(t.Visible("N"), (Texts{"2", "4"}));
    EXPECT_FALSE(t.table->ControlsDisabled());
}

TEST_F(FilteringTest, AHandlerThatAcceptsEverythingListsEveryRecordWithoutFiltering) {
    Fill(3);
    t.table->Last();
    FilterOutHidden();
    EXPECT_EQ(t.FilterList(), (Ints{1, 2, 3}));
    // Nothing was rejected, so the list names all three records and FilterActive stays false.
    EXPECT_FALSE(t.FilterActive());
    // After the handler is installed, the cursor is on the first record again even though Last had
    // been called.
    EXPECT_EQ(t.table->RecNo(), 1);
    EXPECT_EQ(t.table->RecordCount(), 3);
}

TEST_F(FilteringTest, AHandlerOnAClosedTableAsksNothing) {
    Fill(2);
    t.table->Close();
    FilterOutHidden();
    // A closed table has no records to ask, so the list stays empty.
    EXPECT_EQ(calls, 0);
    EXPECT_TRUE(t.FilterList().empty());
    EXPECT_FALSE(t.FilterActive());
    t.table->Open();  // opens empty; records posted later are asked one by one
    t.Add({"7", "x"});
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(t.FilterList(), (Ints{1}));
}

TEST_F(FilteringTest, ANewRecordGetsItsEntryAndIsAskedWhenPosted) {
    // Sorted by N, so a new record lands at the physical position of its value.
    t.table->SetSortedField("N");
    for (int v : {10, 20, 30, 40}) t.Add({std::to_string(v), "r"});
    hidden = {10, 30, 26};
    FilterOutHidden();
    ASSERT_EQ(t.FilterList(), (Ints{2, 4}));

    // Worked: 25 takes physical position 2; entries above it shift, 4 becoming 5, and its own
    // entry 3 goes in, giving 2, 3, 5, with 25 at filter position 1.
    t.Add({"25", "new"});  // accepted, at physical position 2
    EXPECT_EQ(t.Stored("N"), (Texts{"10", "20", "25", "30", "40"}));
    EXPECT_EQ(t.FilterList(), (Ints{2, 3, 5}));
    EXPECT_EQ(t.CurrentFilterPos(), 1);
    EXPECT_EQ(N()->AsInteger(), 25);
    EXPECT_EQ(t.table->RecNo(), 2);

    t.table->Delete();
    ASSERT_EQ(t.FilterList(), (Ints{2, 4}));
    // 26 is rejected: the entry for 40 still moves from 4 to 5, but no entry is added for 26.
    t.Add({"26", "new"});  // rejected, at physical position 2
    EXPECT_EQ(t.FilterList(), (Ints{2, 5}));
    EXPECT_EQ(t.table->RecordCount(), 2);
    EXPECT_EQ(t.Visible("N"), (Texts{"20", "40"}));
}

TEST_F(FilteringTest, DeletingAndThenRejectingAnEditSetsFilterActive) {
    Fill(3);
    FilterOutHidden();
    ASSERT_EQ(t.FilterList(), (Ints{1, 2, 3}));
    t.GoTo("N", "2");
    // Deleting a visible record shortens the list, but with nothing rejected FilterActive stays
    // false.
    t.table->Delete();
    EXPECT_EQ(t.FilterList(), (Ints{1, 2}));
    EXPECT_FALSE(t.FilterActive());

    hidden = {100};
    t.table->First();
    t.table->Edit();
    N()->SetAsInteger(100);
    // The edit makes the handler reject N=1: its entry goes, leaving 2, and FilterActive turns
    // true.
    t.table->Post();
    EXPECT_EQ(t.FilterList(), (Ints{2}));
    EXPECT_TRUE(t.FilterActive());
    EXPECT_EQ(t.table->RecordCount(), 1);
    EXPECT_EQ(N()->AsInteger(), 3);  // the framework settles on the next visible record
    EXPECT_EQ(t.Visible("N"), (Texts{"3"}));
}

TEST_F(FilteringTest, ARejectedEditHidesTheRecordAtOnceAndRenumbersTheRest) {
    Fill(5);
    hidden = {1, 100};
    FilterOutHidden();
    ASSERT_EQ(t.FilterList(), (Ints{2, 3, 4, 5}));
    t.GoTo("N", "3");
    t.table->Edit();
    N()->SetAsInteger(100);
    // N=3 sat at physical position 2; its entry 3 is removed while later entries keep their
    // values, so N=4 drops from RecNo 3 to 2.
    t.table->Post();
    EXPECT_EQ(t.FilterList(), (Ints{2, 4, 5}));
    EXPECT_EQ(t.table->RecordCount(), 3);
    EXPECT_EQ(N()->AsInteger(), 4);
    EXPECT_EQ(t.table->RecNo(), 2);
    t.GoTo("N", "5");
    EXPECT_EQ(t.table->RecNo(), 3);
}

TEST_F(FilteringTest, RemovingTheHandlerShowsEveryRecordAgain) {
    Fill(4);
    hidden = {1, 3};
    FilterOutHidden();
    t.table->Last();
    const int before = N()->AsInteger();
    // Clearing the handler empties the list and numbers records by physical position again.
    t.table->SetOnFilterRecord(nullptr);
    EXPECT_TRUE(t.FilterList().empty());
    EXPECT_FALSE(t.FilterActive());
    EXPECT_EQ(N()->AsInteger(), before);  // the cursor stays on its record
    EXPECT_EQ(t.table->RecordCount(), 4);
    int physical = 0;
    for (t.table->First(); !t.table->Eof(); t.table->Next()) {
        EXPECT_EQ(t.table->RecNo(), ++physical);
        EXPECT_EQ(N()->AsInteger(), physical);
    }
    EXPECT_EQ(physical, 4);
}

TEST_F(FilteringTest, DeletingEveryHiddenRecordKeepsFilteringThroughTheList) {
    Fill(4);
    hidden = {2, 4};
    FilterOutHidden();
    ASSERT_EQ(t.FilterList(), (Ints{1, 3}));
    // Hidden records cannot be made current through the framework; the engine's delete
    // takes them at their physical positions.
    for (int p : {3, 1}) {
        // Deleting position 3 before 1 keeps the lower target in place; the filter position is set
        // to 0 before each delete.
        Probe::SetCurrentRecord(*t.table, p);
        Probe::SetCurrentFilterPos(*t.table, 0);
        Probe::DeleteCurrentRecord(*t.table);
    }
    EXPECT_EQ(Probe::StoredRecordCount(*t.table), 2);
    // After position 1 goes, N=3's entry moves from 3 to 2; FilterActive stays true although no
    // hidden record is left.
    EXPECT_EQ(t.FilterList(), (Ints{1, 2}));
    EXPECT_TRUE(t.FilterActive());
    EXPECT_EQ(t.table->RecordCount(), 2);
    EXPECT_EQ(t.Visible("N"), (Texts{"1", "3"}));
    t.table->Last();
    EXPECT_EQ(t.CurrentFilterPos(), 1);
    EXPECT_EQ(t.table->RecNo(), 2);
}

TEST_F(FilteringTest, DeletingAVisibleRecordUnderAFilter) {
    struct Case {
        int count;
        std::set<int> hidden;
        int deleteN;
        Ints listAfter;
        // filterPosAfter indexes FilterList, currentAfter is a physical position, both -1 once
        // nothing is visible.
        int filterPosAfter, currentAfter;
    };
    const Case cases[] = {
        // FilterList 2, 4, 5 with the cursor on physical position 3.
        {5, {1, 3}, 4, {2, 4}, 1, 3},
        // FilterList 2, 4 with the cursor on physical position 3.
        {4, {1, 3}, 4, {2}, 0, 1},
        // The only visible record.
        {3, {1, 3}, 2, {}, -1, -1},
    };
    // First case: deleting N=4 at physical 3 drops entry 4 and moves 5 to 4, and N=5 slides into
    // position 3 at list index 1; in the second, N=4 was the last visible record, so the cursor
    // falls back to N=2.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.count);
        ValueTable table({{"N", ftInteger}});
        for (int i = 1; i <= c.count; ++i) table.Add({std::to_string(i)});
        // The handler is installed after the records exist, so it asks every one at once.
        table.table->SetOnFilterRecord([&](TDataSet*, bool& accept) {
            accept = !c.hidden.count(table.F("N")->AsInteger());
        });
        table.GoTo("N", std::to_string(c.deleteN));
        table.table->Delete();
        EXPECT_EQ(table.FilterList(), c.listAfter);
        EXPECT_EQ(table.CurrentFilterPos(), c.filterPosAfter);
        EXPECT_EQ(table.CurrentRecord(), c.currentAfter);
        // FilterActive stays true even when the deletion leaves nothing visible.
        EXPECT_TRUE(table.FilterActive());
        EXPECT_EQ(table.table->RecordCount(), static_cast<int>(c.listAfter.size()));
    }
}

TEST_F(FilteringTest, FetchingNextStepsThroughTheVisibleRecordsToTheEnd) {
    Fill(4);
    hidden = {1, 3};
    FilterOutHidden();
    TdxMemData& table = *t.table;
    TRecordBuffer buffer = Probe::Allocate(table);
    // Before the first record, the next fetch starts at the top of the list.
    Probe::MoveBeforeFirst(table);
    EXPECT_EQ(Probe::Fetch(table, buffer, gmNext, false), grOK);
    EXPECT_EQ(t.CurrentRecord(), 1);
    EXPECT_EQ(Probe::Fetch(table, buffer, gmNext, false), grOK);
    // The fetch skips hidden position 2 and lands on 3, the second visible record.
    EXPECT_EQ(t.CurrentRecord(), 3);
    EXPECT_EQ(Probe::ReadRecordNumber(table), 2);
    EXPECT_EQ(Probe::Fetch(table, buffer, gmNext, false), grEOF);
    // At the end no record is current, but the filter position stays on the last visible entry.
    EXPECT_EQ(t.CurrentRecord(), -1);
    EXPECT_EQ(t.CurrentFilterPos(), 1);
    // CountRecords counts only the visible records.
    EXPECT_EQ(Probe::CountRecords(table), 2);
    Probe::Release(table, buffer);
}

TEST_F(FilteringTest, RecordNumbersBeyondTheVisibleCountAreIgnored) {
    Fill(4);
    hidden = {1, 3};
    FilterOutHidden();
    t.table->SetRecNo(2);
    ASSERT_EQ(N()->AsInteger(), 4);
    // Only two records are visible, so RecNo 3 and 4 move nothing and N=4 stays current.
    t.table->SetRecNo(3);
    t.table->SetRecNo(4);
    EXPECT_EQ(N()->AsInteger(), 4);
    EXPECT_EQ(t.CurrentRecord(), 3);
    EXPECT_EQ(t.CurrentFilterPos(), 1);
}

TEST_F(FilteringTest, ABookmarkOfAHiddenRecordCannotBeUsed) {
    Fill(4);
    t.GoTo("N", "3");
    const TBookmark third = t.table->GetBookmark();
    t.GoTo("N", "2");
    const TBookmark second = t.table->GetBookmark();
    hidden = {1, 3};
    FilterOutHidden();
    // N=3 is hidden once the handler is set, so its bookmark no longer counts as valid.
    EXPECT_FALSE(t.table->BookmarkValid(third));
    EXPECT_TRUE(t.table->BookmarkValid(second));
    t.table->Last();
    // Going to the hidden record's bookmark raises nothing and leaves the cursor on N=4, the last
    // visible record.
    t.table->GotoBookmark(third);
    EXPECT_EQ(N()->AsInteger(), 4);
    EXPECT_EQ(t.table->RecNo(), 2);
    t.table->GotoBookmark(second);
    EXPECT_EQ(N()->AsInteger(), 2);
}

TEST_F(FilteringTest, AFailureReachesTheCallerAndNothingStaysSuspended) {
    Fill(4);
    bool fail = true;
    // Worked: N=1 is accepted, N=2 rejected, N=3 accepted, and N=4 throws while accept still shows
    // it.
    const auto handler = [&](TDataSet*, bool& accept) {
        const int n = N()->AsInteger();
        if (n == 2) accept = false;
        if (fail && n == 4) throw std::runtime_error("handler failed");
    };
    // Rejects the second record, then fails on the fourth: the records not yet asked,
    // the failing one included, stay visible, and so does the cursor's record.
    EXPECT_THROW(t.table->SetOnFilterRecord(handler), std::runtime_error);
    EXPECT_EQ(t.FilterList(), (Ints{1, 3, 4}));
    EXPECT_TRUE(t.FilterActive());
    EXPECT_FALSE(t.table->ControlsDisabled());
    // The cursor stays on N=4, the third of the three visible records.
    EXPECT_EQ(N()->AsInteger(), 4);
    EXPECT_EQ(t.table->RecNo(), 3);
    EXPECT_EQ(t.table->RecordCount(), 3);
    EXPECT_EQ(t.Visible("N"), (Texts{"1", "3", "4"}));

    // Failing before any rejection: every record stays visible and unfiltered.
    t.table->SetOnFilterRecord(nullptr);
    // This handler throws at N=2 before rejecting anything, so nothing counts as filtered.
    EXPECT_THROW(t.table->SetOnFilterRecord([&](TDataSet*, bool&) {
        if (N()->AsInteger() == 2) throw std::runtime_error("handler failed");
    }),
                 std::runtime_error);
    EXPECT_EQ(t.FilterList(), (Ints{1, 2, 3, 4}));
    EXPECT_FALSE(t.FilterActive());
    EXPECT_FALSE(t.table->ControlsDisabled());

    // Suspended by the caller: still suspended once, afterwards.
    t.table->DisableControls();
    EXPECT_THROW(t.table->SetOnFilterRecord(handler), std::runtime_error);
    // A DisableControls made by the caller survives the failure, and one EnableControls undoes it.
    EXPECT_TRUE(t.table->ControlsDisabled());
    t.table->EnableControls();
    EXPECT_FALSE(t.table->ControlsDisabled());

    fail = false;
    // Without the failure, the same handler gives the list it left before throwing: 1, 3, 4.
    t.table->SetOnFilterRecord(handler);
    EXPECT_EQ(t.FilterList(), (Ints{1, 3, 4}));
}

TEST_F(FilteringTest, APendingEditIsPostedBeforeANewHandlerTakesOver) {
    Fill(3);
    t.GoTo("N", "2");
    t.table->Edit();
    N()->SetAsInteger(20);
    hidden = {20};
    FilterOutHidden();
    // Installing the handler posted the pending edit first, so the table is back in dsBrowse and
    // 20 is stored before it is hidden.
    EXPECT_EQ(t.table->State(), dsBrowse);
    EXPECT_EQ(t.Stored("N"), (Texts{"1", "20", "3"}));
    EXPECT_EQ(t.FilterList(), (Ints{1, 3}));
    EXPECT_EQ(t.Visible("N"), (Texts{"1", "3"}));
}

}  // namespace
