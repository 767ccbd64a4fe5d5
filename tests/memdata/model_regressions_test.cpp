// Regression tests of faults that the model-based test found, each in a small table.
#include <gtest/gtest.h>

#include <initializer_list>
#include <string>

#include "dataset/datasource.h"
#include "memdata/dxmdaset.h"
#include "tests/memdata/probe.h"
#include "tests/support.h"

namespace {

using Probe = TdxMemDataProbe;

class ModelRegressionTable : public ::testing::Test {
protected:
    ModelRegressionTable() {
        table = new TdxMemData(&owner);
        table->SetName("Small");
        code = new TStringField(&owner);
        code->SetFieldName("Code");
        code->SetSize(4);
        code->SetDataSet(table);
        length = new TIntegerField(&owner);
        length->SetFieldName("Length");
        length->SetFieldKind(fkCalculated);
        length->SetDataSet(table);
        table->Open();
    }
    ~ModelRegressionTable() override { link.SetDataSource(nullptr); }

    void AppendCodes(std::initializer_list<const char*> codes) {
        for (const char* c : codes) {
            table->Append();
            code->SetAsString(c);
            table->Post();
        }
    }
    // A data link that asks for `count` record buffers, as a grid does.
    void UseRecordBuffers(int count) {
        auto* source = new TDataSource(&owner);
        source->SetDataSet(table);
        link.SetDataSource(source);
        link.SetBufferCount(count);
    }
    void GoTo(const std::string& wanted) {
        for (table->First(); !table->Eof(); table->Next())
            if (code->AsString() == wanted) return;
        FAIL() << "no record " << wanted;
    }

    TComponent owner{nullptr};
    TdxMemData* table = nullptr;
    TStringField* code = nullptr;
    TIntegerField* length = nullptr;
    TDataLink link;
};

// A table that shows no record has no record number, whichever end the cursor went to.
TEST_F(ModelRegressionTable, RecNoIsZeroWhenNoRecordIsVisibleAfterLast) {
    table->Last();
    EXPECT_EQ(table->RecNo(), 0);

    AppendCodes({"a", "b"});
    table->SetOnFilterRecord([](TDataSet*, bool& accept) { accept = false; });
    table->Last();
    EXPECT_EQ(table->RecordCount(), 0);
    EXPECT_EQ(table->RecNo(), 0);
}

// With several record buffers the engine's cursor ends a centred read on the last record
// it read, not on the record made current; a refresh must still come back to its record.
TEST_F(ModelRegressionTable, RefreshKeepsItsRecordWithSeveralRecordBuffers) {
    AppendCodes({"a", "bb", "ccc", "dddd"});
    UseRecordBuffers(3);
    table->SetOnCalcFields([this](TDataSet*) { length->SetAsInteger(static_cast<int>(code->AsString().size())); });
    GoTo("ccc");
    table->Refresh();
    EXPECT_EQ(code->AsString(), "ccc");
    EXPECT_EQ(table->RecNo(), 3);
    EXPECT_EQ(length->AsInteger(), 3);
}

// The same with a filter that hides records: the cursor goes to the first visible record.
TEST_F(ModelRegressionTable, ANewFilterShowsTheFirstVisibleRecordWithSeveralRecordBuffers) {
    AppendCodes({"a", "b", "c", "d", "e"});
    UseRecordBuffers(3);
    table->First();
    table->SetOnFilterRecord([this](TDataSet*, bool& accept) { accept = code->AsString() != "b"; });
    EXPECT_EQ(code->AsString(), "a");
    EXPECT_EQ(table->RecNo(), 1);
    EXPECT_EQ(table->RecordCount(), 4);
}

// A re-sort with a filter handler that hides nothing ends on the first record.
TEST_F(ModelRegressionTable, ASortWithAFilterHandlerShowsTheFirstRecordWithSeveralRecordBuffers) {
    AppendCodes({"c", "a", "b"});
    UseRecordBuffers(3);
    table->SetOnFilterRecord([](TDataSet*, bool& accept) { accept = true; });
    table->Last();
    table->SetSortedField("Code");
    EXPECT_EQ(code->AsString(), "a");
    EXPECT_EQ(table->RecNo(), 1);
}

// Removing a handler that hid records shows them again at once, also inside a window of
// several record buffers.
TEST_F(ModelRegressionTable, RemovingTheFilterShowsTheHiddenRecordsWithSeveralRecordBuffers) {
    AppendCodes({"a", "b", "c"});
    UseRecordBuffers(3);
    table->SetOnFilterRecord([this](TDataSet*, bool& accept) { accept = code->AsString() != "b"; });
    table->Last();
    ASSERT_EQ(code->AsString(), "c");
    table->SetOnFilterRecord(nullptr);
    EXPECT_EQ(code->AsString(), "c");
    EXPECT_EQ(table->RecNo(), 3);
    table->Prior();
    EXPECT_EQ(code->AsString(), "b");
}

// A post that hides the last visible record, then the handler removed: the table shows a
// record again rather than none while it holds one.
TEST_F(ModelRegressionTable, RemovingTheFilterAfterItHidEveryRecordShowsTheFirstRecord) {
    table->SetOnFilterRecord([this](TDataSet*, bool& accept) { accept = code->AsString() != "x"; });
    AppendCodes({"a"});
    table->Edit();
    code->SetAsString("x");
    table->Post();
    ASSERT_TRUE(table->IsEmpty());
    table->SetOnFilterRecord(nullptr);
    EXPECT_FALSE(table->IsEmpty());
    EXPECT_EQ(code->AsString(), "x");
    EXPECT_EQ(table->RecNo(), 1);
}

// A filter handler that fails while a new record is posted: the error reaches the caller,
// the record is stored once and the table is back in browse state, so that it cannot be
// posted a second time.
TEST_F(ModelRegressionTable, ARecordWhoseFilterHandlerFailedIsStoredOnce) {
    bool failing = false;
    table->SetOnFilterRecord([&](TDataSet*, bool& accept) {
        if (failing) throw EDatabaseError("the handler failed");
        accept = true;
    });
    AppendCodes({"a"});
    table->Append();
    code->SetAsString("b");
    failing = true;
    EXPECT_EQ(ErrorOf([&] { table->Post(); }), "the handler failed");
    failing = false;
    EXPECT_EQ(table->State(), dsBrowse);
    EXPECT_EQ(Probe::StoredRecordCount(*table), 2);
    EXPECT_EQ(table->RecordCount(), 2);
    EXPECT_EQ(code->AsString(), "b");
}

}  // namespace
