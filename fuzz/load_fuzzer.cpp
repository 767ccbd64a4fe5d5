// Coverage-guided fuzzing of LoadFromDelimitedFile on arbitrary bytes.
//
// The first byte of an input chooses the table's settings: its sort field and sort options
// and its filter handler, and whether a record is being edited when the load starts. The
// remaining bytes are the file. The table has text, integer, small integer, ftAutoInc,
// float, date, date-time, Boolean and memo fields and holds two records (with blob values)
// before the load.
//
// Every input must either load or stop with one of the load's documented errors; anything
// else, and any inconsistency of the table afterwards, aborts. Afterwards every value
// column, RecordIds, BlobRecords and FilterList must agree, the sort order must hold, the
// filter list must hold exactly the records the handler accepts, and a save of what was
// loaded must load back into a fresh table as the same records.
//
// The loads and saves go through memory (LoadFromDelimitedText, SaveToDelimitedText), which
// take and give the file's bytes as the file would hold them: no file is written per input.
// The four tables are made once per process and opened and closed by each input, which
// drops everything a previous input stored in them.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "dataset/guards.h"
#include "fuzz/fuzzcheck.h"
#include "memdata/dxmdaset.h"
#include "tests/memdata/probe.h"
#include "tests/memdata/stringfields.h"
#include "tests/support.h"

namespace {

using Probe = TdxMemDataProbe;

constexpr char kFuzzerName[] = "load fuzzer";

const char* const kSortFields[] = {"", "Text", "Number", "Amount", "Day", "Yes", "Stamp", "recid"};

// Which records a handler hides; it reads the fields the usual way.
enum Handler { hNone, hOddNumber, hTextStartsWithA, hYes, hAll, kHandlerCount };

struct Settings {
    std::string sortedField;
    TdxSortOptions sortOptions;
    Handler handler = hNone;
    bool editing = false;  // a record is being edited when the load starts
};

Settings SettingsOf(uint8_t byte) {
    Settings s;
    s.sortedField = kSortFields[byte & 7];
    if (byte & 8) s.sortOptions.Include(soDesc);
    if (byte & 16) s.sortOptions.Include(soCaseInsensitive);
    const int h = byte >> 5;  // 0..7
    s.handler = static_cast<Handler>(h < kHandlerCount ? h : h - kHandlerCount + 1);
    s.editing = h >= kHandlerCount;
    return s;
}

// The text field's size; longer pieces are cut to it.
constexpr int kTextSize = 12;

class FuzzTable {
public:
    FuzzTable() {
        table = new TdxMemData(&owner);
        table->SetName("Fuzzed");
        text = Add(ftString, "Text", kTextSize);
        number = Add(ftInteger, "Number");
        amount = Add(ftFloat, "Amount");
        day = Add(ftDate, "Day");
        yes = Add(ftBoolean, "Yes");
        small = Add(ftSmallint, "Small");
        serial = Add(ftAutoInc, "Serial");
        stamp = Add(ftDateTime, "Stamp");
        blob = static_cast<TBlobField*>(Add(ftMemo, "Blob"));
    }

    // Opens the closed table empty under the input's settings. A table serves every input of
    // the process: closing it drops its records, columns, identifiers and automatic numbers,
    // as every load does with the table it fills, so that it opens as a new one would.
    void Start(const Settings& input) {
        settings = input;
        table->SetSortedField(settings.sortedField);
        table->SetSortOptions(settings.sortOptions);
        if (settings.handler != hNone)
            table->SetOnFilterRecord([this](TDataSet*, bool& accept) { accept = Accepts(Read()); });
        else
            table->SetOnFilterRecord(nullptr);
        table->Open();
    }

    struct Row {
        std::string text;
        int32_t number = 0;
        bool yes = false;
    };

    // The values the handler looks at, from the fields.
    Row Read() const { return {text->AsString(), number->AsInteger(), yes->AsBoolean()}; }

    bool Accepts(const Row& r) const {
        switch (settings.handler) {
            case hOddNumber: return r.number % 2 == 0;
            case hTextStartsWithA: return r.text.empty() || (r.text[0] != 'a' && r.text[0] != 'A');
            case hYes: return !r.yes;
            default: return true;
        }
    }

    TField* Add(TFieldType type, const char* name, int size = 0) {
        TField* f = CreateFieldOfType(&owner, type, size);
        f->SetFieldName(name);
        f->SetDataSet(table);
        return f;
    }

    void Prefill() {
        for (const char* t : {"before", "a-record"}) {
            table->Append();
            text->SetAsString(t);
            number->SetAsInteger(7);
            blob->SetAsString(std::string(40, 'b'));
            table->Post();
        }
        if (settings.editing) {
            table->First();
            table->Edit();
            text->SetAsString("pending");
        }
    }

    Settings settings;
    TComponent owner{nullptr};
    TdxMemData* table = nullptr;
    TField *text, *number, *amount, *day, *yes, *small, *serial, *stamp;
    TBlobField* blob;
};

// Loads the file's bytes; returns the documented error it stopped with, empty when it loaded.
// A caller that compares the message with one already checked passes `documented` false.
std::string Load(TdxMemData* table, const std::string& bytes, bool documented = true) {
    try {
        table->LoadFromDelimitedText(bytes);
    } catch (const EListError& e) {
        FUZZ_CHECK(!documented || IsDocumentedLoadError(e.Message()), "undocumented list error: " + e.Message());
        return e.Message();
    } catch (const EConvertError& e) {
        FUZZ_CHECK(!documented || IsDocumentedLoadError(e.Message()), "undocumented conversion error: " + e.Message());
        return e.Message();
    } catch (const EDatabaseError& e) {
        FUZZ_CHECK(!documented || IsDocumentedLoadError(e.Message()),
                   "undocumented data-access error: " + e.Message());
        return e.Message();
    } catch (const std::exception& e) {
        FuzzFail(kFuzzerName, std::string("the load raised an error it does not document: ") + e.what());
    }
    return {};
}

bool IsNaN(const TdxMemField* column, int i) {
    const uint8_t type = column->DataType();
    if (type != ftFloat) return false;
    double v = 0;
    std::memcpy(&v, column->StoredData(i), sizeof v);
    return std::isnan(v);
}

// Every invariant of the stored records, read from the engine's own lists and columns.
void CheckConsistent(FuzzTable& t) {
    TdxMemData& table = *t.table;
    FUZZ_CHECK(table.Active(), "the table is closed");
    FUZZ_CHECK(!table.BulkUpdate(), "BulkUpdate stays set");
    FUZZ_CHECK(!table.ControlsDisabled(), "the controls stay disabled");

    const int n = Probe::StoredRecordCount(table);
    TdxMemFields& columns = Probe::MemFields(table);
    FUZZ_CHECK(columns.Count() == 9, "the table has " + std::to_string(columns.Count()) + " columns");
    for (int c = 0; c < columns.Count(); ++c) {
        const TdxMemField* column = columns.Column(c);
        FUZZ_CHECK(static_cast<int>(column->Values().size()) == n, "a column's length differs");
        for (int i = 0; i < n; ++i) {
            const uint8_t* data = column->StoredData(i);
            if (!column->StoredHasValue(i)) {
                for (int k = 0; k < column->DataSize(); ++k)
                    FUZZ_CHECK(data[k] == 0, "a cell without a value holds bytes");
            } else if (column->IsText()) {
                FUZZ_CHECK(std::memchr(data, 0, static_cast<size_t>(column->DataSize())) != nullptr,
                           "a text cell has no end");
                FUZZ_CHECK(std::strlen(reinterpret_cast<const char*>(data)) <= static_cast<size_t>(kTextSize),
                           "a text is longer than its field");
            }
        }
    }
    const auto& ids = Probe::RecordIds(table);
    FUZZ_CHECK(static_cast<int>(ids.size()) == n, "RecordIds and the columns differ in length");
    FUZZ_CHECK(static_cast<int>(Probe::BlobRecords(table).size()) == n,
               "BlobRecords and the columns differ in length");
    std::vector<int32_t> sorted(ids);
    std::sort(sorted.begin(), sorted.end());
    FUZZ_CHECK(std::adjacent_find(sorted.begin(), sorted.end()) == sorted.end(), "two records share an identifier");
    FUZZ_CHECK(sorted.empty() || (sorted.front() >= 1 && sorted.back() <= Probe::LastRecId(table)),
               "an identifier outside 1..LastRecId");
    // Every record stored by the load carries its identifier as its RecId.
    const TdxMemField* recIds = columns.Column(0);
    for (int i = 0; i < n; ++i) {
        int32_t recId = 0;
        std::memcpy(&recId, recIds->StoredData(i), sizeof recId);
        FUZZ_CHECK(recId == ids[static_cast<size_t>(i)], "a RecId differs from the record's identifier");
    }

    // The sort order. A NaN compares below everything, itself included, so a column that
    // holds one has no order to keep.
    const TField* sortField = table.FindField(table.SortedField());
    const TdxMemField* sortColumn = sortField ? columns.FindColumn(sortField) : nullptr;
    bool ordered = sortColumn != nullptr;
    for (int i = 0; ordered && i < n; ++i) ordered = !IsNaN(sortColumn, i);
    if (ordered) {
        const bool desc = table.SortOptions().Contains(soDesc);
        for (int i = 0; i + 1 < n; ++i) {
            const int c = table.CompareValues(sortColumn->StoredData(i), sortColumn->StoredData(i + 1),
                                              sortColumn->DataType(), sortColumn->DataSize());
            FUZZ_CHECK(desc ? c >= 0 : c <= 0, "records " + std::to_string(i) + " and " +
                                                   std::to_string(i + 1) + " are out of sort order");
        }
    }

    // The filter list holds exactly the records the handler accepts.
    const auto& list = Probe::FilterList(table);
    if (t.settings.handler == hNone) {
        FUZZ_CHECK(list.empty() && !Probe::FilterActive(table), "a filter list without a handler");
    } else {
        std::vector<int32_t> accepted;
        const TdxMemField* c1 = columns.FindColumn(t.text);
        const TdxMemField* c2 = columns.FindColumn(t.number);
        const TdxMemField* c5 = columns.FindColumn(t.yes);
        for (int i = 0; i < n; ++i) {
            FuzzTable::Row r;
            r.text = reinterpret_cast<const char*>(c1->StoredData(i));
            std::memcpy(&r.number, c2->StoredData(i), sizeof r.number);
            int16_t y = 0;
            std::memcpy(&y, c5->StoredData(i), sizeof y);
            r.yes = y != 0;
            if (t.Accepts(r)) accepted.push_back(i + 1);
        }
        FUZZ_CHECK(list == accepted, "the filter list is not the accepted records");
        FUZZ_CHECK(Probe::FilterActive(table) || static_cast<int>(accepted.size()) == n,
                   "records are hidden while the filter is not in force");
    }
}

// The visible records in order, each as its fields' edit texts; walks the table. Records
// made by a load have no blob values.
std::vector<std::string> VisibleRows(FuzzTable& t, bool loaded) {
    std::vector<std::string> rows;
    rows.reserve(static_cast<size_t>(t.table->RecordCount()));
    int number = 0;
    for (t.table->First(); !t.table->Eof(); t.table->Next()) {
        ++number;
        FUZZ_CHECK(t.table->RecNo() == number, "RecNo differs from the position in the walk");
        std::string& row = rows.emplace_back(t.text->AsString());
        for (const TField* field : {t.number, t.amount, t.day, t.yes, t.small, t.serial, t.stamp})
            (row += '\t') += field->Text();
        FUZZ_CHECK(!t.serial->IsNull(), "a posted record has no ftAutoInc number");
        if (loaded) FUZZ_CHECK(t.blob->AsString().empty(), "a loaded record has a blob value");
    }
    FUZZ_CHECK(static_cast<int>(rows.size()) == t.table->RecordCount(), "the walk and RecordCount differ");
    return rows;
}

// A table of plain string fields under the fuzzed names, which a load fills directly; with
// `walked` a field hook that changes nothing makes the load go record by record instead.
struct PlainTable {
    explicit PlainTable(bool walked) : walked(walked) {
        table = new TdxMemData(&owner);
        fields = AddStringFields(owner, table,
                                 {{"Text", kTextSize}, {"Number", 4}, {"Amount", 8}, {"Day", 10}, {"Yes", 3}, {"Stamp", 20}});
        if (walked) fields[0]->SetOnChange([](TField*) {});
    }

    // Opens the closed table empty under the input's settings, as FuzzTable::Start does.
    void Start(const Settings& settings) {
        table->SetAfterScroll(nullptr);
        table->SetSortedField(settings.sortedField);
        table->SetSortOptions(settings.sortOptions);
        table->Open();
    }

    bool walked;
    TComponent owner{nullptr};
    TdxMemData* table = nullptr;
    std::vector<TStringField*> fields;
};

// Both tables hold the same records: the same identifiers and stored values in physical
// order, the same last identifier, and, walked side by side, the same visible records field
// by field.
void CheckSameTables(PlainTable& direct, PlainTable& walked) {
    TdxMemData& a = *direct.table;
    TdxMemData& b = *walked.table;
    const int n = Probe::StoredRecordCount(a);
    FUZZ_CHECK(Probe::StoredRecordCount(b) == n && Probe::LastRecId(a) == Probe::LastRecId(b) &&
                   Probe::RecordIds(a) == Probe::RecordIds(b),
               "the two loads make different tables: the records differ");
    TdxMemFields& columnsA = Probe::MemFields(a);
    TdxMemFields& columnsB = Probe::MemFields(b);
    FUZZ_CHECK(columnsA.Count() == columnsB.Count(), "the two loads make different tables: the columns differ");
    for (int c = 1; c < columnsA.Count(); ++c) {
        const TdxMemField* x = columnsA.Column(c);
        const TdxMemField* y = columnsB.Column(c);
        for (int i = 0; i < n; ++i)
            FUZZ_CHECK((x->StoredHasValue(i) != 0) == (y->StoredHasValue(i) != 0) &&
                           std::strcmp(reinterpret_cast<const char*>(x->StoredData(i)),
                                       reinterpret_cast<const char*>(y->StoredData(i))) == 0,
                       "the two loads make different tables: record " + std::to_string(i) + " differs");
    }
    a.First();
    b.First();
    for (; !a.Eof() && !b.Eof(); a.Next(), b.Next())
        for (size_t k = 0; k < direct.fields.size(); ++k)
            FUZZ_CHECK(direct.fields[k]->AsString() == walked.fields[k]->AsString(),
                       "the two loads show different records");
    FUZZ_CHECK(a.Eof() && b.Eof(), "the two loads show different numbers of records");
}

// The direct load and the record-by-record load make the same table and save the same file.
void CheckLoadPaths(PlainTable& direct, PlainTable& walked, const Settings& settings, const std::string& input) {
    direct.Start(settings);
    walked.Start(settings);
    FUZZ_CHECK(Probe::LoadsDirectly(*direct.table) && !Probe::LoadsDirectly(*walked.table),
               "the plain tables do not take the two ways");
    const std::string directError = Load(direct.table, input);
    // The same message as the direct load's, which was checked, is a documented one.
    const std::string walkedError = Load(walked.table, input, false);
    FUZZ_CHECK(directError == walkedError, "the two loads stop differently: " + directError + " / " + walkedError);
    CheckSameTables(direct, walked);
    std::string saved[2];
    int i = 0;
    for (PlainTable* t : {&direct, &walked}) {
        // A scroll handler makes the second save walk through the table.
        if (t->walked) t->table->SetAfterScroll([](TDataSet*) {});
        try {
            saved[i] = t->table->SaveToDelimitedText();
        } catch (const EDatabaseError& e) {
            saved[i] = "error: " + e.Message();
        }
        ++i;
    }
    FUZZ_CHECK(saved[0] == saved[1], "the direct save and the walked save write different files");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const Settings settings = SettingsOf(data[0]);
    const std::string input(reinterpret_cast<const char*>(data) + 1, size - 1);

    static FuzzTable first, second;
    static PlainTable direct(false), walked(true);
    // The run closes the tables it opened, and so frees what it made: libFuzzer takes a run
    // that leaves more allocations than frees for a possible leak and runs it once more.
    const TScopeExitGuard closed([] {
        for (TdxMemData* table : {first.table, second.table, direct.table, walked.table}) table->Close();
    });
    first.Start(settings);
    first.Prefill();
    const TDataSetState before = first.table->State();
    Load(first.table, input);
    // A file of no lines (empty up to its first NUL) leaves the table as it was.
    const bool noLines = size == 1 || data[1] == 0;
    if (noLines) {
        FUZZ_CHECK(first.table->State() == before, "a file of no lines changed the table's state");
        std::vector<int32_t> ids = Probe::RecordIds(*first.table);
        std::sort(ids.begin(), ids.end());
        FUZZ_CHECK(ids == (std::vector<int32_t>{1, 2}), "a file of no lines changed the records");
    }
    CheckConsistent(first);
    std::vector<std::string> rows = VisibleRows(first, !noLines);

    // What was loaded saves and loads back as the same records, in sort order again.
    const std::string saved = first.table->SaveToDelimitedText();
    second.Start(settings);
    const std::string error = Load(second.table, saved);
    FUZZ_CHECK(error.empty(), "the saved file does not load: " + error);
    CheckConsistent(second);
    std::vector<std::string> again = VisibleRows(second, true);
    std::sort(rows.begin(), rows.end());
    std::sort(again.begin(), again.end());
    FUZZ_CHECK(again == rows, "the saved records load back differently");

    CheckLoadPaths(direct, walked, settings, input);
    return 0;
}
