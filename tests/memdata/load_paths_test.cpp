// The two ways a load fills the table and a save reads it: through the framework, record by
// record, whenever a hook or handler could see the difference, and directly otherwise. Both
// must give the same table, the same file, the same report, the same errors and the same
// notices to a bound control.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "tests/memdata/probe.h"
#include "tests/memdata/stringfields.h"
#include "tests/support.h"

namespace {

using Probe = TdxMemDataProbe;

// The header naming all six registration fields in Desk's order, tab-separated and ending in CRLF.
constexpr const char* kHeader = "ProductID\tProductName\tFirstName\tSurname\tEmailAddress\tRegKey\r\n";

// A bound control that writes down what it is told.
class NoticeLog : public TDataLink {
public:
    // The notices in the order the link received them, compared between the two load paths.
    std::vector<std::string> notices;

protected:
    void ActiveChanged() override { notices.push_back(Active() ? "active" : "inactive"); }
    void DataSetChanged() override { notices.push_back("changed"); }
    void DataSetScrolled(int distance) override { notices.push_back("scrolled " + std::to_string(distance)); }
    void EditingChanged() override { notices.push_back(Editing() ? "editing" : "browsing"); }
    // A null field means the whole record changed; otherwise the changed field is named.
    void RecordChanged(TField* field) override { notices.push_back(field ? "field " + field->FieldName() : "record"); }
};

// The registration table with a bound control of three buffers.
struct Desk {
    // The owner frees the table, the fields and the source. The link is a plain member and is not
    // owned by it.
    TComponent owner{nullptr};
    TdxMemData* table = new TdxMemData(&owner);
    std::vector<TStringField*> fields;
    TDataSource* source = new TDataSource(&owner);
    NoticeLog link;

    Desk() {
        table->SetName("dxMemData1");
        // The sizes decide where loaded values are cut. For example, the 26 letters given as
        // ProductID below are kept as their first 15.
        fields = AddStringFields(owner, table,
                                 {{"ProductID", 15}, {"ProductName", 25}, {"FirstName", 25},
                                  {"Surname", 25}, {"EmailAddress", 40}, {"RegKey", 20}});
        source->SetDataSet(table);
        // Three buffers give the link a window larger than one record, so its scroll notices carry
        // distances.
        link.SetBufferCount(3);
        link.SetDataSource(source);
    }
    // The destructor body runs before the members are destroyed. The link therefore detaches while
    // the source still exists.
    ~Desk() { link.SetDataSource(nullptr); }
    TField* Field(const std::string& name) { return table->FieldByName(name); }
};

// Everything a caller can tell about the table after a load, and the stored form of every
// cell in physical order.
struct Outcome {
    std::string error;
    std::vector<std::string> visible;  // the records in navigation order, one text each
    std::vector<std::string> stored;   // per physical position: each cell's has-value and bytes
    std::vector<int32_t> ids;
    int recNo = 0, recordCount = 0, lastRecId = 0;
    TDataSetState state = dsInactive;
    bool bulk = true, held = true;
    std::vector<std::string> notices;
    TdxLoadReport report;

    // Every member takes part in the comparison, including the four report counters, so EXPECT_EQ
    // fails on any difference between the two load paths.
    bool operator==(const Outcome& other) const {
        return error == other.error && visible == other.visible && stored == other.stored && ids == other.ids &&
               recNo == other.recNo && recordCount == other.recordCount && lastRecId == other.lastRecId &&
               state == other.state && bulk == other.bulk && held == other.held && notices == other.notices &&
               report.CutValues == other.report.CutValues &&
               report.UnmatchedColumns == other.report.UnmatchedColumns &&
               report.CutLines == other.report.CutLines && report.NoFieldMatched == other.report.NoFieldMatched;
    }
};

// Printed by gtest when a comparison fails. The report and the identifiers are left out of the
// text.
std::ostream& operator<<(std::ostream& out, const Outcome& o) {
    out << "error '" << o.error << "', recNo " << o.recNo << ", count " << o.recordCount << ", last id "
        << o.lastRecId << "\n";
    for (const std::string& r : o.visible) out << "  visible " << r << "\n";
    for (const std::string& r : o.stored) out << "  stored " << r << "\n";
    for (const std::string& n : o.notices) out << "  notice " << n << "\n";
    return out;
}

// Reads one physical position straight from storage. Each cell gives "+" or "-" for has-value,
// then its text or its decoded integer, then "|". Bytes left in a null cell also show up, so the
// two paths must agree byte for byte.
std::string StoredRecord(TdxMemData& table, int position) {
    std::string text;
    TdxMemFields& columns = Probe::MemFields(table);
    for (int c = 0; c < columns.Count(); ++c) {
        TdxMemField* column = columns.Column(c);
        text += column->StoredHasValue(position) ? "+" : "-";
        if (column->IsText())
            text += reinterpret_cast<const char*>(column->StoredData(position));
        else
            text += std::to_string(TdxMemData::DecodeInteger(column->StoredData(position), column->DataType()));
        text += "|";
    }
    return text;
}

Outcome Take(Desk& desk, const std::string& error) {
    Outcome o;
    TdxMemData& t = *desk.table;
    o.error = error;
    o.state = t.State();
    o.bulk = t.BulkUpdate();
    o.held = t.ControlsDisabled();
    o.notices = desk.link.notices;
    // An inactive table has no records or position, so only the state, the flags and the notices
    // are taken.
    if (!t.Active()) return o;
    o.recNo = t.RecNo();
    o.recordCount = t.RecordCount();
    o.lastRecId = Probe::LastRecId(t);
    o.ids = Probe::RecordIds(t);
    for (int p = 0; p < Probe::StoredRecordCount(t); ++p) o.stored.push_back(StoredRecord(t, p));
    // The walk moves the cursor, so RecNo is taken before it. Null cells show as <null>, so they
    // differ from empty text.
    for (t.First(); !t.Eof(); t.Next()) {
        std::string row;
        for (TStringField* f : desk.fields) row += (f->IsNull() ? "<null>" : f->AsString()) + "|";
        o.visible.push_back(row);
    }
    return o;
}

// Loads `bytes` into a fresh desk prepared by `prepare` and tells what came of it; `direct`
// is whether the load stored the lines directly.
Outcome Load(const std::string& bytes, const std::function<void(Desk&)>& prepare, bool& direct) {
    // Each call gets its own folder and desk, so the two paths share no file, table or notices.
    TempFolder folder;
    const std::string file = (folder.Path() / "Quillmar.DAT").string();
    WriteBytes(file, bytes);
    Desk desk;
    // prepare runs before Open, so the sort and the hooks are in place when the table opens.
    prepare(desk);
    desk.table->Open();
    // Notices from Open are dropped, so only those caused by the load are compared.
    desk.link.notices.clear();
    direct = Probe::LoadsDirectly(*desk.table);
    Outcome o;
    const std::string error = ErrorOf([&] { desk.table->LoadFromDelimitedFile(file, o.report); });
    // Take returns a new Outcome without a report. The report is therefore copied out before the
    // assignment and put back afterwards.
    const TdxLoadReport report = o.report;
    o = Take(desk, error);
    o.report = report;
    return o;
}

struct LoadCase {
    const char* name;
    std::string bytes;
    const char* sortedField;  // "" for none
};

const std::vector<LoadCase>& LoadCases() {
    // The cases cover line ends, NUL bytes, cut values, reordered, repeated and unmatched columns,
    // a line cut after 1000 characters, a line whose extra piece stops the load, and sorted
    // tables.
    static const std::vector<LoadCase> cases = {
        {"registrations", std::string(kHeader) + "P1\tDesk\tAnna\tMüller\ta@x.de\tK-1\r\nP2\tDesk Pro\tBo\tØst\tb@y.no\tK-2\r\n", ""},
        {"every kind of line end, an empty line, no end at the end",
         std::string(kHeader) + "A\t\t\tOne\n\rB\t\t\tTwo\r\r\nC\t\t\tThree", ""},
        {"a NUL ends the text", std::string(kHeader) + "A\t\t\tOne\r\nB\t\t" + std::string(1, '\0') + "\tlost\r\n", ""},
        {"values cut to their field's size, empty and missing pieces",
         std::string(kHeader) + "ABCDEFGHIJKLMNOPQRSTUVWXYZ\t\tx\r\n\t\t\t\t\t\r\nonly\r\n", ""},
        {"shorter values after longer ones, no value after a value",
         std::string(kHeader) + "P-long\tDesk Professional\tAnnabelle\tvan Straaten\tannabelle@x.de\tK-1000\r\n"
                                "P2\tDesk\tBo\tØ\tb@y\tK\r\nP3\r\n\t\t\t\t\tK-9\r\n",
         ""},
        {"columns in another order, one twice, one naming no field",
         "Surname\tNoSuchField\tProductID\tSurname\r\nS1\tlost\tP1\tS2\r\nS3\tlost\tP3\t\r\n", ""},
        {"a header naming no field", "Nothing\tHere\r\na\tb\r\n", ""},
        {"a header alone", std::string(kHeader), ""},
        {"a line cut after the first thousand characters",
         std::string(kHeader) + "A\t" + std::string(995, 'n') + "\tlost\tlost\r\nB\tshort\r\n", ""},
        {"a line with more pieces than the header stops the load",
         "ProductID\tSurname\r\nA\tOne\r\nB\tTwo\tThree\r\nC\tFour\r\n", ""},
        {"a sorted table", std::string(kHeader) + "C\t\t\tb\r\nA\t\t\tc\r\nB\t\t\ta\r\n", "Surname"},
        {"a sorted table whose load stops", "ProductID\tSurname\r\nC\tb\r\nA\ta\r\nB\tc\textra\r\n", "ProductID"},
    };
    return cases;
}

TEST(LoadPaths, TheDirectLoadAndTheRecordByRecordLoadMakeTheSameTable) {
    for (const LoadCase& c : LoadCases()) {
        SCOPED_TRACE(c.name);
        // The starting values are opposite to the expected ones, so the checks pass only if Load
        // really sets both flags.
        bool wentDirect = false, walkedDirect = true;
        const Outcome direct = Load(c.bytes, [&](Desk& d) { d.table->SetSortedField(c.sortedField); }, wentDirect);
        // The same bytes are loaded with an OnChange hook that does nothing. The hook alone must
        // force the record-by-record path, and the outcome must still equal the direct one in
        // every member.
        const Outcome walked = Load(c.bytes, [&](Desk& d) {
            d.table->SetSortedField(c.sortedField);
            // A field hook that changes nothing but must be called for every value.
            d.Field("ProductID")->SetOnChange([](TField*) {});
        }, walkedDirect);
        EXPECT_TRUE(wentDirect);
        EXPECT_FALSE(walkedDirect);
        EXPECT_EQ(direct, walked);
    }
}

TEST(LoadPaths, EveryHookAndHandlerALineCouldReachIsCalled) {
    // Two lines of six values each. Every hook must run at least once per line, hence the check of
    // at least two calls.
    const std::string bytes = std::string(kHeader) + "a\tb\tc\td\te\tf\r\ng\th\ti\tj\tk\tl\r\n";
    // The field hooks and the filter are called for every line while the lines go in; the
    // scroll and calculation handlers also by the walk that reads the result.
    struct HookCase {
        const char* name;
        std::function<void(Desk&, int&)> set;
    };
    const HookCase cases[] = {
        {"OnSetText", [](Desk& d, int& calls) {
             d.Field("Surname")->SetOnSetText([&calls](TField* f, const AnsiString& text) {
                 ++calls;
                 // The handler stores the text itself. Without that, Surname would stay empty and
                 // the check of visible rows would fail.
                 f->SetAsString(text);
             });
         }},
        {"OnValidate", [](Desk& d, int& calls) { d.Field("RegKey")->SetOnValidate([&calls](TField*) { ++calls; }); }},
        {"OnChange", [](Desk& d, int& calls) { d.Field("FirstName")->SetOnChange([&calls](TField*) { ++calls; }); }},
        {"OnChange of RecId", [](Desk& d, int& calls) { d.table->RecIdField()->SetOnChange([&calls](TField*) { ++calls; }); }},
        {"BeforeScroll", [](Desk& d, int& calls) { d.table->SetBeforeScroll([&calls](TDataSet*) { ++calls; }); }},
        {"AfterScroll", [](Desk& d, int& calls) { d.table->SetAfterScroll([&calls](TDataSet*) { ++calls; }); }},
        {"OnCalcFields", [](Desk& d, int& calls) { d.table->SetOnCalcFields([&calls](TDataSet*) { ++calls; }); }},
        {"OnFilterRecord", [](Desk& d, int& calls) {
             d.table->SetOnFilterRecord([&calls](TDataSet*, bool& accept) {
                 ++calls;
                 // The filter keeps every record, so both lines stay visible.
                 accept = true;
             });
         }},
    };
    for (const HookCase& c : cases) {
        SCOPED_TRACE(c.name);
        int calls = 0;
        bool direct = true;
        const Outcome o = Load(bytes, [&](Desk& d) { c.set(d, calls); }, direct);
        EXPECT_FALSE(direct);
        EXPECT_EQ(o.error, "");
        EXPECT_EQ(o.visible, (std::vector<std::string>{"a|b|c|d|e|f|", "g|h|i|j|k|l|"}));
        EXPECT_GE(calls, 2);
    }
}

TEST(LoadPaths, ARequiredFieldStopsTheLoadAtItsFirstEmptyValue) {
    // The second line leaves Surname empty. The load must stop there, so only A remains and C is
    // never read.
    const std::string bytes = "ProductID\tSurname\r\nA\tOne\r\nB\t\r\nC\tThree\r\n";
    bool direct = true;
    const Outcome o = Load(bytes, [](Desk& d) { d.Field("Surname")->SetRequired(true); }, direct);
    EXPECT_FALSE(direct);
    EXPECT_EQ(o.error, "Field 'Surname' must have a value");
    // The columns the header does not name stay null, not empty.
    EXPECT_EQ(o.visible, (std::vector<std::string>{"A|<null>|<null>|One|<null>|<null>|"}));
}

// Saves the desk's table after `prepare` and gives the file's bytes, or the error.
std::string Save(const std::string& bytes, const std::function<void(Desk&)>& prepare, bool& direct) {
    TempFolder folder;
    // The table is filled from in.DAT first, so every case saves the same three records.
    const std::string in = (folder.Path() / "in.DAT").string(), out = (folder.Path() / "out.DAT").string();
    WriteBytes(in, bytes);
    Desk desk;
    desk.table->LoadFromDelimitedFile(in);
    prepare(desk);
    const int recNo = desk.table->RecNo();
    direct = Probe::SavesDirectly(*desk.table);
    const std::string error = ErrorOf([&] { desk.table->SaveToDelimitedFile(out); });
    // The save must not move the cursor, whichever path it took.
    EXPECT_EQ(desk.table->RecNo(), recNo);
    // The prefix lets two errors compare equal as text, just like two files.
    return error.empty() ? ReadBytes(out) : "error: " + error;
}

TEST(LoadPaths, TheDirectSaveWritesWhatTheWalkThroughTheTableWrites) {
    const std::string records = std::string(kHeader) +
                                "P2\tDesk\tAnna\tMüller\ta@x.de\tK-1\r\nP1\t\t\tØst\t\t\r\nP3\tDesk Pro\tBo\tAbel\tb@y.no\tK-3\r\n";
    struct SaveCase {
        const char* name;
        std::function<void(Desk&)> prepare;
    };
    const SaveCase cases[] = {
        {"as loaded", [](Desk&) {}},
        {"sorted descending", [](Desk& d) {
             d.table->SetSortOptions({soDesc});
             d.table->SetSortedField("Surname");
         }},
        {"filtered, on the second record", [](Desk& d) {
             d.table->SetOnFilterRecord(
                 [&d](TDataSet*, bool& accept) { accept = d.Field("ProductName")->AsString() != ""; });
             d.table->Last();
         }},
        {"a value with a delimiter", [](Desk& d) {
             d.table->First();
             d.table->Edit();
             // The value holds the delimiter, so both paths must write it the same way.
             d.Field("Surname")->SetAsString("Tab\there");
             d.table->Post();
         }},
        {"a line too long to read back", [](Desk& d) {
             // The table is closed while the two fields are added and reopened after them. Only
             // the appended record fills the notes, with 500 + 1 + 500 characters after them
             // alone, so both paths must give the same error.
             d.table->Close();
             for (const char* name : {"Note1", "Note2"}) {
                 auto* note = new TStringField(&d.owner);
                 note->SetFieldName(name);
                 note->SetSize(500);
                 note->SetDataSet(d.table);
             }
             d.table->Open();
             d.table->Append();
             d.Field("Note1")->SetAsString(std::string(500, 'n'));
             d.Field("Note2")->SetAsString(std::string(500, 'n'));
             d.table->Post();
         }},
    };
    for (const SaveCase& c : cases) {
        SCOPED_TRACE(c.name);
        bool wentDirect = false, walkedDirect = true;
        const std::string direct = Save(records, c.prepare, wentDirect);
        const std::string walked = Save(records, [&](Desk& d) {
            c.prepare(d);
            // An AfterScroll handler that does nothing is enough to force the save to walk the
            // table.
            d.table->SetAfterScroll([](TDataSet*) {});
        }, walkedDirect);
        EXPECT_TRUE(wentDirect);
        EXPECT_FALSE(walkedDirect);
        EXPECT_EQ(direct, walked);
    }
}

}  // namespace
