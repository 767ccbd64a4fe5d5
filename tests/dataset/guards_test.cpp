// The scope guards of the display suspension and of the bookmark restore: the paired call
// is made however the scope ends, and an error on the way out is not swallowed unless
// another is already on its way.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "dataset/guards.h"
#include "memdata/dxmdaset.h"

namespace {

// Each test gets a fresh owner and memory table holding four posted records with Name values A, B,
// C and D, in that order.
class GuardTest : public ::testing::Test {
protected:
    TComponent owner{nullptr};
    TdxMemData* table = new TdxMemData(&owner);
    TStringField* name = nullptr;

    // The field must be attached before Open. Each Append, SetAsString and Post trio adds one
    // record.
    void SetUp() override {
        name = new TStringField(&owner);
        name->SetFieldName("Name");
        name->SetDataSet(table);
        table->Open();
        for (const char* text : {"A", "B", "C", "D"}) {
            table->Append();
            name->SetAsString(text);
            table->Post();
        }
    }
    // Leaves the cursor on the first record whose Name matches. With no match, FAIL only returns
    // from this helper, and the cursor is left at Eof.
    void GoTo(const std::string& text) {
        for (table->First(); !table->Eof(); table->Next())
            if (name->AsString() == text) return;
        FAIL() << "no record " << text;
    }
};

TEST_F(GuardTest, ControlsAreEnabledAgainOnEveryWayOut) {
    struct Case {
        const char* name;
        bool throws;
        bool enableEarly;
        bool disable;
    };
    // Every case reuses the same table, so a case that left the controls disabled would also break
    // the cases after it.
    for (const Case& c : {Case{"normal end", false, false, true}, Case{"exception", true, false, true},
                          Case{"enabled before the end", false, true, true},
                          Case{"asked not to disable", false, false, false}}) {
        SCOPED_TRACE(c.name);
        try {
            TControlsDisabledGuard guard(*table, c.disable);
            EXPECT_EQ(table->ControlsDisabled(), c.disable);
            {
                // A default guard disables, and its end restores the outer state rather than
                // enabling outright. With an outer suspension the depth goes 1, 2, 1.
                TControlsDisabledGuard nested(*table);  // counts, as the calls do
                EXPECT_TRUE(table->ControlsDisabled());
            }
            EXPECT_EQ(table->ControlsDisabled(), c.disable);
            if (c.enableEarly) {
                // Ends the suspension before the scope does. The final check shows that leaving
                // the scope afterwards keeps it ended.
                guard.Enable();
                EXPECT_FALSE(table->ControlsDisabled());
            }
            if (c.throws) throw std::runtime_error("stop");
        } catch (const std::runtime_error&) {
            EXPECT_TRUE(c.throws);
        }
        EXPECT_FALSE(table->ControlsDisabled());
    }
}

TEST_F(GuardTest, TheBookmarkedRecordIsCurrentAgainWhenItCanStillBeReached) {
    GoTo("B");
    {
        // The guard takes the bookmark of the current record, B, when it is built.
        TBookmarkRestoreGuard guard(*table);
        EXPECT_FALSE(guard.Bookmark().Empty());
        table->Last();
    }
    EXPECT_EQ(name->AsString(), "B");
    try {
        TBookmarkRestoreGuard guard(*table);
        table->First();
        throw std::runtime_error("stop");
    } catch (const std::runtime_error&) {
    }
    EXPECT_EQ(name->AsString(), "B");
    // A record that is gone leaves the cursor where the scope left it.
    {
        TBookmarkRestoreGuard guard(*table);
        // Deleting B leaves the bookmark naming no record, so the restore cannot reach it and the
        // cursor stays on D.
        table->Delete();
        GoTo("D");
    }
    EXPECT_EQ(name->AsString(), "D");
    // Without a current record there is nothing to return to.
    table->Append();
    {
        TBookmarkRestoreGuard guard(*table);
        EXPECT_TRUE(guard.Bookmark().Empty());
        // Cancel drops the appended record. With an empty bookmark the guard does not move the
        // cursor off A.
        table->Cancel();
        table->First();
    }
    EXPECT_EQ(name->AsString(), "A");
}

TEST_F(GuardTest, AnErrorOfTheRestoreReachesTheCallerOnlyWhenNoOtherIsOnItsWay) {
    GoTo("C");
    // Every scroll now throws, so the guard's restore fails.
    table->SetBeforeScroll([](TDataSet*) { throw std::runtime_error("scroll refused"); });
    std::string seen;
    try {
        TBookmarkRestoreGuard guard(*table);
        // The restore fails while this error is unwinding. The caller still sees "first", because
        // the guard's error is not thrown during unwinding.
        throw std::logic_error("first");
    } catch (const std::exception& e) {
        seen = e.what();
    }
    EXPECT_EQ(seen, "first");
    try {
        TBookmarkRestoreGuard guard(*table);
        // Cleared only long enough to move. The handler is set again before the scope ends, so the
        // restore fails with no other error in flight, and that error reaches the catch.
        table->SetBeforeScroll(nullptr);
        table->First();
        table->SetBeforeScroll([](TDataSet*) { throw std::runtime_error("scroll refused"); });
    } catch (const std::exception& e) {
        seen = e.what();
    }
    EXPECT_EQ(seen, "scroll refused");
    table->SetBeforeScroll(nullptr);
}

}  // namespace
