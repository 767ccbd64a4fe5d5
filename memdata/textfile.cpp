// The delimited text data file: a header line of field names, then one line per record
// of the fields' edit texts, joined by the table's delimiter. The save walks the table with
// ordinary navigation; the load replaces every record by appending and posting one record
// per line with BulkUpdate set, and sorts once at the end. Where nothing could tell the
// difference (plain string fields without hooks, no handler that navigation or a post
// would call), the load stores each line's record directly and the save reads the stored
// records directly, with the same result.
#include <algorithm>
#include <cstring>
#include <map>
#include <string_view>
#include <typeinfo>
#include <vector>

#include "dataset/guards.h"
#include "memdata/dxmdaset.h"

namespace {

// Characters that the saved line of a record may not hold in a value: the delimiter
// would split the value into two pieces, a line end would start a new line and a NUL
// would end the text for the reader.
class TLineBreakers {
public:
    explicit TLineBreakers(char delimiter) {
        for (char c : {delimiter, '\r', '\n', '\0'}) FBreaks[static_cast<unsigned char>(c)] = true;
    }
    bool In(std::string_view value) const {
        for (char c : value)
            if (FBreaks[static_cast<unsigned char>(c)]) return true;
        return false;
    }

private:
    bool FBreaks[256] = {};
};

// A field the file holds: not calculated, not a lookup, not a blob. The table's own RecId
// field is calculated, so it is never among them.
bool IsWrittenField(const TField* field) {
    return !field->Calculated() && !field->Lookup() && !field->IsBlob();
}

// Only this many characters after a line's first delimiter are read back.
constexpr size_t kRestLimit = 1000;

// The byte-order mark that begins a data file of UTF-8 text.
constexpr std::string_view kUtf8Bom = "\xEF\xBB\xBF";

// Whether the text after a line's first delimiter, `rest`, is longer than the reader reads.
bool PastRestLimit(std::string_view rest, TCodePage codePage) {
    return rest.size() > kRestLimit && CharacterCount(rest, codePage) > kRestLimit;
}

// Splits one line into its pieces. A piece ends at the next delimiter; after the first
// delimiter only the next 1000 characters of the line are read. A trailing delimiter
// gives no empty piece after it; an empty line gives no piece at all. `pieces` is emptied
// first; the load keeps one list for all its lines, so that it is not made anew per line.
void SplitPieces(std::string_view line, char delimiter, TCodePage codePage, std::vector<std::string_view>& pieces) {
    pieces.clear();
    std::string_view rest = line;
    bool foundDelimiter = true;
    while (!rest.empty() && foundDelimiter) {
        const size_t at = rest.find(delimiter);
        if (at == std::string_view::npos) {
            pieces.push_back(rest);
            foundDelimiter = false;
        } else {
            pieces.push_back(rest.substr(0, at));
            rest = rest.substr(at + 1);
            rest = rest.substr(0, CharacterPrefixBytes(rest, kRestLimit, codePage));
        }
    }
}

// A field whose edit text is its stored text: a plain string field without a text hook.
// Its value can be read straight from the record into the file's text, with no string made
// per value; every other field gives its text through Text().
constexpr size_t kStoredTextOnStack = 1024;
bool TextIsStoredText(const TField* field) {
    return typeid(*field) == typeid(TStringField) && !field->OnGetText() &&
           static_cast<size_t>(field->DataSize()) <= kStoredTextOnStack;
}

// Takes the columns marked in `drop` out of every line of a saved file's text, in place.
// No value holds the delimiter or a line end, so the pieces of each line are its columns;
// a line with fewer pieces (none is) keeps what it has.
void DropColumns(std::string& text, char delimiter, const std::vector<bool>& drop) {
    // The kept bytes move towards the front, never past where they are read from.
    char* const data = text.data();
    const size_t size = text.size();
    // A byte-order mark stays in front of the first line's first kept column.
    const size_t start = std::string_view(text).starts_with(kUtf8Bom) ? kUtf8Bom.size() : 0;
    size_t to = start, from = start;
    while (from < size) {
        const char* lineEnd = static_cast<const char*>(std::memchr(data + from, '\n', size - from));
        size_t end = lineEnd ? static_cast<size_t>(lineEnd - data) : size;
        if (end > from && data[end - 1] == '\r') --end;
        bool first = true;
        for (size_t column = 0;; ++column) {
            const char* found = static_cast<const char*>(std::memchr(data + from, delimiter, end - from));
            const size_t at = found ? static_cast<size_t>(found - data) : end;
            if (column >= drop.size() || !drop[column]) {
                if (!first) data[to++] = delimiter;
                std::memmove(data + to, data + from, at - from);
                to += at - from;
                first = false;
            }
            from = at + 1;
            if (at == end) break;
        }
        // The line's end as it was.
        from = end;
        while (from < size && (data[from] == '\r' || data[from] == '\n')) {
            const bool lf = data[from] == '\n';
            data[to++] = data[from++];
            if (lf) break;
        }
    }
    text.resize(to);
}

// Clears the ReadOnly mark of the fields a load fills, and sets it again afterwards.
class ReadOnlyLift {
public:
    void Lift(const std::vector<TField*>& fields) {
        for (TField* field : fields)
            if (field && field->ReadOnly()) {
                field->SetReadOnly(false);
                FLifted.push_back(field);
            }
    }
    void Restore() {
        for (TField* field : FLifted) field->SetReadOnly(true);
        FLifted.clear();
    }
    ~ReadOnlyLift() { Restore(); }

private:
    std::vector<TField*> FLifted;
};

}  // namespace

bool TdxMemData::SavesDirectly(const std::vector<TField*>& fields) const {
    // A walk through the framework would end a pending edit and call the scroll and
    // calculation handlers; without them, reading the stored records gives the same text.
    if (State() != dsBrowse || MovesAreObserved()) return false;
    for (const TField* field : Fields())
        if (field->Lookup()) return false;
    for (const TField* field : fields)
        if (!TextIsStoredText(field) || !FLayout.Find(field)) return false;
    return true;
}

void TdxMemData::SaveToDelimitedFile(const std::string& fileName) { SaveDelimited(fileName, nullptr); }

std::string TdxMemData::SaveToDelimitedText() {
    std::string text;
    SaveDelimited({}, &text);
    return text;
}

void TdxMemData::SaveDelimited(const std::string& fileName, std::string* textOut) {
    if (!Active()) return;

    // The file keeps the physical order whichever index is active; the active order
    // comes back however the save ends, with the current record current.
    struct PhysicalOrderWhileSaving {
        TdxMemData& table;
        int saved;
        explicit PhysicalOrderWhileSaving(TdxMemData& t) : table(t), saved(t.FStore.ActiveOrder()) {
            if (saved == TdxRecordStore::kPhysicalOrder) return;
            // A pending edit ends first, so that a new record takes its place by the
            // index's rules.
            if (table.State() == dsEdit || table.State() == dsInsert) table.CheckBrowseMode();
            if (table.State() == dsBrowse) table.UpdateCursorPos();
            table.ActivateOrder(TdxRecordStore::kPhysicalOrder);
        }
        ~PhysicalOrderWhileSaving() {
            if (saved == TdxRecordStore::kPhysicalOrder) return;
            if (table.State() == dsBrowse) table.UpdateCursorPos();
            table.ActivateOrder(saved);
            try {
                table.ResyncAfterOrderChange();
            } catch (...) {
                // The records are where they were; the buffers are read again on the next move.
            }
        }
    } physicalOrder(*this);

    std::vector<TField*> fields;
    for (TField* field : Fields())
        if (IsWrittenField(field)) fields.push_back(field);
    std::vector<bool> storedText;
    for (const TField* field : fields) storedText.push_back(TextIsStoredText(field));
    // The optional fields go together: when the file last read had none of their columns,
    // their columns are left out unless some record gives one of them a value (see
    // SetOptionalFileFields).
    std::vector<bool> optional(fields.size(), false), holdsValue(fields.size(), false);
    bool mayDrop = false;
    for (size_t i = 0; i < fields.size(); ++i) {
        const std::string& name = fields[i]->FieldName();
        const auto named = [&name](const std::string& other) { return SameText(name, other); };
        optional[i] = std::any_of(FOptionalFileFields.begin(), FOptionalFileFields.end(), named);
        if (!optional[i]) continue;
        if (std::any_of(FLastFileColumns.begin(), FLastFileColumns.end(), named)) {
            mayDrop = false;
            break;
        }
        mayDrop = true;
    }
    const auto dropEmptyOptionalColumns = [&](std::string& saved) {
        if (!mayDrop) return;
        for (size_t i = 0; i < fields.size(); ++i)
            if (optional[i] && holdsValue[i]) return;
        DropColumns(saved, FDelimiter, optional);
    };

    // The whole file's text, every line followed by CR LF, built in place: the lines are
    // not kept one by one and joined again.
    std::string text;
    size_t restStart = 0;  // where the text after the line's first delimiter begins
    // A UTF-8 table writes the file in Windows-1252, byte for byte as a Windows-1252 table
    // would, while every character fits it, so that older versions read it as before: each
    // value goes in converted. At the first value that does not fit, what is written so far
    // turns back into UTF-8 after a byte-order mark, and the rest goes in as it is.
    // (The delimiter, TAB, and the line ends are ASCII, the same byte in either form.)
    bool asCp1252 = CodePage() == cpUtf8;
    const auto append = [&](std::string_view value) {
        if (!asCp1252) {
            text += value;
            return;
        }
        if (AppendUtf8ToCp1252(text, value)) return;
        std::string utf8(kUtf8Bom);
        utf8.reserve(text.size() + text.size() / 8 + value.size() + kUtf8Bom.size());
        AppendCp1252AsUtf8(utf8, std::string_view(text).substr(0, restStart));
        const size_t utf8RestStart = utf8.size();
        AppendCp1252AsUtf8(utf8, std::string_view(text).substr(restStart));
        text.swap(utf8);
        restStart = utf8RestStart;
        asCp1252 = false;
        text += value;
    };
    for (size_t i = 0; i < fields.size(); ++i) {
        if (i > 0) text += FDelimiter;
        append(fields[i]->FieldName());
    }
    text += "\r\n";

    // The first value that cannot be written as it is; the save fails once the table has
    // its current record back.
    std::string badValueError;
    const TLineBreakers breakers(FDelimiter);
    // Appends the value of field `i` to the line of record `recordNumber`; false when it
    // cannot be written.
    const auto writeValue = [&](size_t i, std::string_view value, int recordNumber) {
        if (breakers.In(value)) {
            badValueError = "Field '" + fields[i]->DisplayName() + "' of record " + IntToStr(recordNumber) +
                            " holds a delimiter or line break and cannot be saved";
            return false;
        }
        if (i > 0) text += FDelimiter;
        if (i == 1) restStart = text.size();
        if (!value.empty()) holdsValue[i] = true;
        append(value);
        // A value that ends past the reader's cut would load back cut, and the values after
        // it not at all. Text converted to Windows-1252 holds a character a byte.
        if (i > 0 && !value.empty() &&
            PastRestLimit(std::string_view(text).substr(restStart), asCp1252 ? cpWindows1252 : CodePage())) {
            badValueError = "Field '" + fields[i]->DisplayName() + "' of record " + IntToStr(recordNumber) +
                            " makes its line too long to be read back and cannot be saved";
            return false;
        }
        return true;
    };

    if (SavesDirectly(fields)) {
        // The visible records in their order, each value read from the record store as the field's
        // text would give it: the stored bytes up to the zero byte, at most Size characters,
        // none without a value.
        std::vector<const TdxFieldSlot*> slots;
        for (const TField* field : fields) slots.push_back(FLayout.Find(field));
        text.reserve(text.size() + static_cast<size_t>(FVisible.VisibleCount()) * 96);
        int recordNumber = 0;
        // Each record's values are read in one pass, then written in the fields' order.
        std::vector<TdxStoredValue> values(static_cast<size_t>(FStore.ValuesPerRecord()));
        const auto writeRecord = [&](const TdxRecordView& record) {
            ++recordNumber;
            record.ForEachValue([&](int c, const TdxStoredValue& value) { values[static_cast<size_t>(c)] = value; });
            for (size_t i = 0; i < fields.size(); ++i) {
                std::string_view value;
                StoredText(values[static_cast<size_t>(slots[i]->Column)], *slots[i], fields[i]->Size(), value);
                if (!writeValue(i, value, recordNumber)) break;
            }
            text += "\r\n";
            return badValueError.empty();
        };
        if (FVisible.FilterActive()) {
            for (int visible = 0; visible < FVisible.Count(); ++visible)
                if (!writeRecord(FStore.Values(FVisible.PhysicalOf(visible)))) break;
        } else {
            FStore.ForEachFrom(0, [&](int, const TdxRecordView& record) { return writeRecord(record); });
        }
        if (!badValueError.empty()) DatabaseError(badValueError, this);
        dropEmptyOptionalColumns(text);
        WriteDelimitedText(fileName, text, CodePage() == cpUtf8 && !asCp1252, textOut);
        return;
    }

    {
        // The controls follow the table again and it goes back to its record (which may
        // have left the visible ones when its pending edit was posted) however the walk ends.
        TControlsDisabledGuard held(*this);
        TBookmarkRestoreGuard back(*this);
        // Moving first ends a pending edit or insert (posted when changed).
        First();
        int recordNumber = 0;
        while (!Eof() && badValueError.empty()) {
            ++recordNumber;
            for (size_t i = 0; i < fields.size(); ++i) {
                // The text as Text() gives it: for a string field the stored bytes up
                // to the zero byte, at most Size characters, and none without a value.
                std::string_view value;
                AnsiString converted;
                char stored[kStoredTextOnStack];
                if (storedText[i]) {
                    const TField* field = fields[i];
                    if (field->GetData(stored)) {
                        const auto size = static_cast<size_t>(field->DataSize());
                        const size_t length = static_cast<size_t>(std::find(stored, stored + size, '\0') - stored);
                        value = std::string_view(stored, CharacterPrefixBytes(std::string_view(stored, length),
                                                                              static_cast<size_t>(std::max(field->Size(), 0)),
                                                                              CodePage()));
                    }
                } else {
                    converted = fields[i]->Text();
                    value = converted;
                }
                if (!writeValue(i, value, recordNumber)) break;
            }
            text += "\r\n";
            Next();
        }
    }

    if (!badValueError.empty()) DatabaseError(badValueError, this);
    dropEmptyOptionalColumns(text);
    WriteDelimitedText(fileName, text, CodePage() == cpUtf8 && !asCp1252, textOut);
}

void TdxMemData::WriteDelimitedText(const std::string& fileName, std::string& text, bool utf8, std::string* textOut) {
    if (textOut) {
        // A save to memory: the file's bytes, and no file told of.
        *textOut = std::move(text);
        return;
    }
    WriteFileAtomically(fileName, text);
    FLastFileUtf8 = utf8;
}

namespace {

// Fills a load report while the load reads the lines; it looks at nothing for a caller
// that asked for no report.
class TLoadWatch {
public:
    explicit TLoadWatch(TdxLoadReport* report) : FReport(report) {
        if (FReport) *FReport = TdxLoadReport{};
    }

    // `textCodePage` is the code page of the file's text, whose pieces the watch is shown.
    void Header(TdxMemData& table, TCodePage textCodePage, const std::vector<std::string_view>& names,
                const std::vector<TField*>& columns, bool hasRecordLines) {
        FCodePage = textCodePage;
        if (!FReport) return;
        // A header of names alone, with no record line, names what the file is: one that
        // names none of the fields is no data file of this table.
        FReport->NoFieldMatched = (hasRecordLines || !names.empty()) &&
                                  std::all_of(columns.begin(), columns.end(), [](const TField* f) { return !f; });
        for (size_t i = 0; i < columns.size(); ++i) {
            Column column;
            if (const TField* field = columns[i]) {
                if (dynamic_cast<const TStringField*>(field)) column = {&FReport->CutValues, field->FieldName(), field->Size()};
            } else if (names[i].empty() || !table.FindField(std::string(names[i]))) {
                // A column of a field that the file never holds (calculated, lookup, blob)
                // loses nothing; one that names no field at all loses its values.
                column = {&FReport->UnmatchedColumns, std::string(names[i]), -1};
            }
            FColumns.push_back(std::move(column));
        }
    }

    void Line(std::string_view line, char delimiter, int record) {
        FRecord = record;
        if (!FReport) return;
        const size_t first = line.find(delimiter);
        if (first != std::string_view::npos && PastRestLimit(line.substr(first + 1), FCodePage))
            Note(&FReport->CutLines, FReport->CutLines);
    }

    void Piece(size_t column, std::string_view piece) {
        if (!FReport || piece.empty() || column >= FColumns.size()) return;
        Column& c = FColumns[column];
        if (!c.list || (c.size >= 0 && static_cast<int64_t>(piece.size()) <= c.size)) return;
        if (c.size >= 0 && static_cast<int64_t>(CharacterCount(piece, FCodePage)) <= c.size) return;
        // Two columns of one field share its entry.
        auto entry = std::find_if(c.list->begin(), c.list->end(), [&](const auto& d) { return d.Name == c.name; });
        if (entry == c.list->end()) entry = c.list->insert(entry, {c.name, 0, {}});
        Note(c.list, *entry);
    }

private:
    struct Column {
        std::vector<TdxLoadReport::TDropped>* list = nullptr;  // where its losses go; none
        std::string name;
        int size = -1;  // the string field's size; -1 when every value is lost
    };
    // `kind` is the list the entry belongs to, or the entry itself when it is alone.
    void Note(const void* kind, TdxLoadReport::TDropped& dropped) {
        // A record counts once in an entry, though two columns of one field lose values.
        int& last = FLastRecord[{kind, dropped.Name}];
        if (last == FRecord) return;
        last = FRecord;
        ++dropped.Count;
        if (dropped.FirstRecords.size() < TdxLoadReport::kFirstRecords) dropped.FirstRecords.push_back(FRecord);
    }
    TdxLoadReport* FReport;
    TCodePage FCodePage = cpWindows1252;
    std::vector<Column> FColumns;
    int FRecord = 0;
    std::map<std::pair<const void*, std::string>, int> FLastRecord;
};

}  // namespace

void TdxMemData::LoadFromDelimitedFile(const std::string& fileName) { LoadDelimited(ReadWholeFile(fileName), nullptr); }

void TdxMemData::LoadFromDelimitedFile(const std::string& fileName, TdxLoadReport& report) {
    report = TdxLoadReport{};  // also when the file cannot be read
    LoadDelimited(ReadWholeFile(fileName), &report);
}

void TdxMemData::LoadFromDelimitedText(std::string text) { LoadDelimited(std::move(text), nullptr); }

bool TdxMemData::StoredStraight(const TField* field) {
    return typeid(*field) == typeid(TStringField) && field->FieldKind() == fkData && !field->OnSetText() &&
           !field->OnValidate() && !field->OnChange() && !field->Required();
}

bool TdxMemData::LoadsDirectly() const {
    // What the append and post of each line could show anyone: the moves, the filter, the
    // cancel of a line that fails. The insert and post events are silent during a load
    // either way, and the controls are held.
    if (MovesAreObserved() || OnFilterRecord() || BeforeCancel() || OnPostError() || BlobFieldCount() > 0)
        return false;
    for (const TField* field : Fields()) {
        if (field == FRecIdField) {
            // Each record's identifier goes in through the field, as a post's would.
            if (field->OnChange() || field->OnValidate() || field->ReadOnly()) return false;
        } else if (!StoredStraight(field)) {
            return false;
        }
    }
    return true;
}

void TdxMemData::LoadDelimited(std::string text, TdxLoadReport* report) {
    TLoadWatch watch(report);
    // A UTF-8 table reads a file that begins with the UTF-8 byte-order mark as UTF-8, and
    // any other as Windows-1252, the form every earlier version wrote. A Windows-1252 table
    // reads every file as it is. A Windows-1252 file is split as it is (its delimiter and
    // line ends are the ASCII bytes of UTF-8, a character is a byte) and each value is
    // converted as it goes in, with no second copy of the whole file.
    std::string_view content = text;
    bool utf8File = false, convert = false;
    if (CodePage() == cpUtf8) {
        if (content.starts_with(kUtf8Bom)) {
            content.remove_prefix(kUtf8Bom.size());
            utf8File = true;
        } else {
            convert = true;
        }
    }
    const TCodePage textCodePage = convert ? cpWindows1252 : CodePage();
    std::string converted;  // one value's UTF-8 form, its room reused
    const auto asStored = [&](std::string_view piece) -> std::string_view {
        if (!convert || IsAscii(piece)) return piece;
        converted.clear();
        AppendCp1252AsUtf8(converted, piece);
        return converted;
    };
    FLastFileColumns.clear();
    TLineSplitter lines(content);
    // Known before any line is read: a load that fails later still tells it.
    if (report) report->StoppedAtLine = lines.NulLine();
    if (lines.AtEnd()) return;
    FLastFileUtf8 = utf8File;

    FBulkUpdate = true;
    TControlsDisabledGuard held(*this);
    ReadOnlyLift readOnly;
    try {
        Close();
        Open();

        // One entry per header piece: the field that takes the column's values, or none.
        std::vector<TField*> columns;
        std::vector<std::string_view> pieces;
        std::string_view line;
        lines.Next(line);
        SplitPieces(line, FDelimiter, textCodePage, pieces);
        std::vector<std::string> names;
        for (std::string_view name : pieces) names.emplace_back(asStored(name));
        FLastFileColumns = names;
        for (const std::string& name : names) {
            TField* field = name.empty() ? nullptr : FindField(name);
            if (field && !IsWrittenField(field)) field = nullptr;
            columns.push_back(field);
        }
        // The load fills read-only fields as it fills a read-only table: what the save
        // wrote must load back.
        readOnly.Lift(columns);
        watch.Header(*this, textCodePage, std::vector<std::string_view>(names.begin(), names.end()), columns,
                     !lines.AtEnd());

        if (LoadsDirectly()) {
            // Each line's record is made in one record buffer and stored, as its append
            // and post would store it, without the round trip through the framework. The
            // buffer goes only to the record store, which reads a slot's data only with its
            // has-value byte set and a text up to its zero byte: each record clears the
            // has-value bytes and writes each text with one zero after it, instead of
            // zeroing the whole buffer (a UTF-8 table's slots are four times as wide).
            std::vector<const TdxFieldSlot*> slots;
            for (const TField* field : columns) slots.push_back(field ? FLayout.Find(field) : nullptr);
            const TdxFieldSlot* recIdSlot = FLayout.Find(FRecIdField);
            TRecordBuffer buffer = AllocateRecordBuffer();
            TScopeExitGuard release([this, &buffer] { ReleaseRecordBuffer(buffer); });
            FOrderedBySort = false;
            for (int record = 1; lines.Next(line); ++record) {
                const int32_t id = NextRecId();
                FLayout.ClearHasValues(buffer);
                if (recIdSlot) WriteSlot(buffer, *recIdSlot, &id, sizeof id);
                watch.Line(line, FDelimiter, record);
                SplitPieces(line, FDelimiter, textCodePage, pieces);
                for (size_t column = 0; column < pieces.size(); ++column) {
                    if (column >= columns.size()) ListIndexError(static_cast<int64_t>(columns.size()));
                    watch.Piece(column, pieces[column]);
                    const TdxFieldSlot* slot = slots[column];
                    if (!slot || pieces[column].empty()) continue;
                    // As SetAsString stores it: at most Size characters, zeros after them.
                    const size_t size = static_cast<size_t>(std::max(columns[column]->Size(), 0));
                    const std::string_view value =
                        asStored(pieces[column].substr(0, CharacterPrefixBytes(pieces[column], size, textCodePage)));
                    if (slot->IsText)
                        WriteSlotText(buffer, *slot, value.data(), value.size());
                    else
                        WriteSlot(buffer, *slot, value.data(), value.size());
                }
                FCurrentRecord = InsertStoredRecord(buffer, StoredRecordCount(), id);
                FLastRecId = id;
            }
        } else {
            AnsiString value;  // one text for every piece, its room reused
            for (int record = 1; lines.Next(line); ++record) {
                Append();
                watch.Line(line, FDelimiter, record);
                SplitPieces(line, FDelimiter, textCodePage, pieces);
                for (size_t column = 0; column < pieces.size(); ++column) {
                    if (column >= columns.size()) ListIndexError(static_cast<int64_t>(columns.size()));
                    watch.Piece(column, pieces[column]);
                    if (columns[column] && !pieces[column].empty()) {
                        value.assign(asStored(pieces[column]));
                        columns[column]->SetText(value);
                    }
                }
                Post();
            }
        }
        // The file's text is no longer needed; the re-sort below may need the room.
        std::string().swap(text);
        readOnly.Restore();
        FBulkUpdate = false;
        First();
        Resort();
    } catch (...) {
        // Stop at the failing line but leave a usable table: the half-made record is
        // dropped, the records of the earlier lines stay, in sort order when the table is
        // sorted, and the controls follow the table again. The load's own error is the
        // one that reaches the caller.
        try {
            if (State() == dsInsert || State() == dsEdit) Cancel();
        } catch (...) {
        }
        readOnly.Restore();
        FBulkUpdate = false;
        if (Active()) {
            // Each step on its own: a failing scroll handler must not keep the re-sort from
            // running, or a bisecting Locate would miss stored keys.
            try {
                First();
            } catch (...) {
            }
            try {
                Resort();
            } catch (...) {
            }
        }
        throw;
    }
}
