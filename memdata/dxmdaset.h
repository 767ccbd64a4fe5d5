// The in-memory table engine: a dataset that keeps its records in memory, in a record
// store of packed records, and hands them to the framework through record buffers.
//
// The words the engine's code uses, each for one thing:
//   stored record   one record as the record store keeps it (TdxRecordStore): its values,
//                   its identifier (RecId) and its blob values; TdxRecordView reads one.
//   stored value    one field's value in a stored record: a has-value byte and the stored
//                   form's bytes (TdxStoredValue to read it, TdxValueSource to write it).
//   stored form     the bytes of a value as kept: the whole data size for fixed-width kinds,
//                   a text up to its zero byte; a form of zeros keeps no bytes.
//   column          the values of one non-blob field across the stored records; a field's
//                   column index is its value's place within each stored record
//                   (TdxFieldSlot::Column, TdxMemField::ColumnIndex). TdxMemField is the
//                   column's handle, TdxColumnValues its values in physical order.
//   record buffer   the framework's copy of one record: a slot per field, the identifier,
//                   the bookmark flag and the blob slots (TdxRecordLayout).
//   slot            a field's place in a record buffer: its has-value byte, then its data
//                   bytes (TdxFieldSlot).
//   value cell      a value on its own, 16 bytes, small values inline (TdxMemFieldRec);
//                   its raw form is what a sort holds as a record's key.
//   physical order  the order of the stored records: the order of entry, or SortedField's
//                   order while one is set; what SaveToDelimitedFile writes.
//   index           another order of the stored records kept beside the physical one.
//   visible records the records the filter lets through, in the active order
//                   (TdxVisibleRecords); record numbers count these.
//   bucket          a place in a hash table (the value dictionaries).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/ansistring.h"
#include "dataset/db.h"
#include "memdata/recordlayout.h"
#include "memdata/recordstore.h"
#include "memdata/valuecell.h"
#include "memdata/visiblerecords.h"

class TdxMemData;
class TdxMemFields;
class TMemBlobStream;

enum TdxSortOption : uint8_t { soDesc, soCaseInsensitive };
using TdxSortOptions = TSet<TdxSortOption>;

// Indexes: orders of the records kept beside the physical order.
//
// A table may hold any number of indexes, each named and made of one or more fields. At
// most one is active: with none, the records stand in the physical order (the order of
// entry, or of SortedField while one is set), which is also the order SaveToDelimitedFile
// writes. With one active, navigation, record numbers, bookmarks' order, Locate, the
// filter's visible records and the framework's buffers follow the index, while the
// physical order stays as it is. Every insert, edit and delete keeps every index current,
// at O(log n) comparisons each; a new record goes to the end of the physical order while
// an index is active, and to the cursor's place otherwise.
//
//   table.AddIndex("ByName", {{"Surname"}, {"Forename", {soCaseInsensitive}}});
//   table.AddIndex("Newest", "Date", {soDesc});      // fields named "A;B", one option set
//   table.SetIndexName("ByName");                    // "" : the physical order again
//   table.SetIndexFieldNames("Surname;Forename");    // an index of these fields, ascending,
//                                                    // named "Surname;Forename", made once
//   TdxIndexField byCollation{"Surname"};
//   byCollation.SortKey = [&](std::string_view text) { return collationKey(text); };
//
// Records that compare equal on every field of an index stand in the order of their
// record identifiers (the order of entry). A string field compares as SortedField's does
// (CompareValues), case-insensitive with soCaseInsensitive, or by its SortKey: the key of
// each text, compared byte by byte. A sort key function must give the same key for the
// same text for as long as the index lives (a collation fixed when the index is made).
// Indexes belong to the table, open or closed: an index added to a closed table is built
// when it opens; a field that leaves the open table takes the indexes naming it along, and
// so does a field that is gone (or is a blob field) when the table opens.
// Memory: four bytes per record and index, and the blocks' few bytes.
// The caller's sort key of a string field's text.
using TdxSortKeyFunction = std::function<std::string(std::string_view text)>;

struct TdxIndexField {
    TdxIndexField(std::string fieldName, TdxSortOptions options = {}, TdxSortKeyFunction sortKey = nullptr)
        : FieldName(std::move(fieldName)), Options(options), SortKey(std::move(sortKey)) {}
    std::string FieldName;
    TdxSortOptions Options;  // soDesc; soCaseInsensitive for a string field
    // For a string field: the texts in the order of their keys (soCaseInsensitive is
    // then not looked at).
    TdxSortKeyFunction SortKey;
};

// The stored values of one column in physical order: a view into the record store, value
// `index` belonging to the record at physical index `index`.
class TdxColumnValues {
public:
    TdxColumnValues(const TdxRecordStore* store, int column) : FStore(store), FColumn(column) {}
    size_t size() const { return FStore && FColumn >= 0 ? static_cast<size_t>(FStore->Count()) : 0; }
    bool empty() const { return size() == 0; }
    // 0 <= index < size(); unchecked, as a vector's subscript is.
    TdxStoredValue operator[](size_t index) const { return FStore->Value(static_cast<int>(index), FColumn); }

private:
    const TdxRecordStore* FStore;
    int FColumn;
};

// The value column of one non-blob field: its field, type and size, its slot in the
// record layout, and through the table's record store one stored value per stored record,
// value i belonging to the record at physical index i.
class TdxMemField : public TCollectionItem {
public:
    explicit TdxMemField(TdxMemFields* collection);
    ~TdxMemField() override;

    // Takes the field, its type and data size and its slot in the table's record layout.
    virtual void InitField(TField* field);

    TField* Field() const { return FField; }
    uint8_t DataType() const { return FDataType; }
    int32_t DataSize() const { return FDataSize; }
    bool IsText() const { return FDataType == ftString; }
    int32_t MaxAutoIncValue() const { return FMaxAutoIncValue; }
    void SetMaxAutoIncValue(int32_t value) { FMaxAutoIncValue = value; }
    // The column's place among a stored record's values, and the offset of its has-value byte
    // in a record buffer; -1 for a field without a slot in the layout.
    int ColumnIndex() const { return FColumnIndex; }
    int SlotOffset() const { return FSlotOffset; }

    // A stored value by physical index; outside 0..count-1 raises the list's index error.
    const uint8_t* StoredData(int index) const;
    uint8_t StoredHasValue(int index) const;
    void SetStoredHasValue(int index, uint8_t value);
    // The column's values in physical order, read through the record store.
    TdxColumnValues Values() const;
    TdxMemData* Table() const;

private:
    void CheckIndex(int index) const;
    const TdxRecordStore* Store() const;
    TField* FField = nullptr;
    uint8_t FDataType = ftUnknown;
    int32_t FDataSize = 0;
    int32_t FMaxAutoIncValue = 0;
    int FColumnIndex = -1;
    int FSlotOffset = -1;
};

// The table's value columns, in field order; column 0 belongs to the hidden RecId field.
// The record operations work on the table's record store and keep the view of the
// visible records in step with it.
class TdxMemFields : public TCollection {
public:
    explicit TdxMemFields(TdxMemData* table) : FTable(table) {}
    TdxMemData* Table() const { return FTable; }

    // A column for a field that has a slot in the record layout; none for any other.
    TdxMemField* AddColumn(TField* field);
    TdxMemField* Column(int index) const;
    TdxMemField* FindColumn(const TField* field) const;
    int StoredRecordCount() const;

    void CopyRecordToBuffer(TRecordBuffer buffer, int index) const;
    void CopyBufferToRecord(TRecordBuffer buffer, int index);
    // A new record without an identifier (0) until the caller gives it one.
    void InsertRecordFromBuffer(TRecordBuffer buffer, int index, bool append);
    void DeleteStoredRecord(int index);
    bool ReadFieldFromBuffer(TRecordBuffer buffer, void* destination, const TField* field) const;
    void WriteFieldToBuffer(TRecordBuffer buffer, const void* source, const TField* field);
    void EnsureColumn(TField* field);
    void RemoveColumn(TField* field);
    // Offset of the field's has-value byte in a record buffer; -1 without a column.
    int SlotOffset(const TField* field) const;

private:
    TdxMemData* FTable;
};

// What a load of the delimited text file left out of the table, for callers that must keep
// the file whenever the table holds less than it: values cut to their string field's size,
// values under header columns that name no field, and lines cut after the 1000 characters
// that follow their first delimiter. Record numbers count the record lines from 1.
struct TdxLoadReport {
    struct TDropped {
        std::string Name;            // the field, or the header column's name
        int Count = 0;               // how many records lost something here
        std::vector<int> FirstRecords;  // the first few of them, ascending
        bool operator==(const TDropped&) const = default;
    };
    std::vector<TDropped> CutValues;         // one entry per field with cut values
    std::vector<TDropped> UnmatchedColumns;  // one entry per header column naming no field
    TDropped CutLines;                       // Name empty
    // The header names none of the table's fields, and holds a name or record lines follow it.
    bool NoFieldMatched = false;
    // The line of the file (from 1) in which a NUL byte ended the reading: nothing from it
    // on was read. 0 when the reading reached the end of the file.
    int StoppedAtLine = 0;
    bool Empty() const {
        return CutValues.empty() && UnmatchedColumns.empty() && CutLines.Count == 0 && !NoFieldMatched &&
               StoppedAtLine == 0;
    }
    static constexpr size_t kFirstRecords = 5;
};

// One stored record as a filter that answers from stored values alone sees it: read in
// place, with no record buffer filled and no move of the table's cursor.
class TdxStoredRecord {
public:
    int32_t RecordId() const;
    // The text of one of the table's string fields as AsString gives it (the stored bytes up
    // to the zero byte, at most Size characters); false, and no text, when the record holds
    // no value for it or the field is no string field of the table.
    bool Text(const TField* field, std::string_view& text) const;
    // Whether that text holds the search's text in some case; false without a value. The
    // same answer as search.In(text), without first finding where the text ends.
    bool Holds(const TField* field, const TFoldedSearch& search) const;
    // Whether the text of one of `fields` holds it: Holds for each field in turn, with the
    // record's values found once.
    bool AnyHolds(const std::vector<TField*>& fields, const TFoldedSearch& search) const;

private:
    friend class TdxMemData;
    TdxStoredRecord(const TdxMemData& table, int position) : FTable(table), FPosition(position) {}
    // A rebuild reads the same few fields of every record: their slots are looked up once.
    struct TFoundSlot {
        const TField* Field;
        const TdxFieldSlot* Slot;  // none for a field that is no string field of the table
        size_t Limit;              // the most bytes of the field's text
    };
    const TFoundSlot* TextSlot(const TField* field) const;
    const TdxMemData& FTable;
    int FPosition;
    static constexpr int kFoundSlots = 8;
    mutable TFoundSlot FFound[kFoundSlots];
    mutable int FFoundCount = 0;
};

// The answer of a filter for one stored record.
using TdxStoredRecordFilter = std::function<bool(const TdxStoredRecord& record)>;

// The services the table gives its consumers (memdata/consumers.cpp). A store that keeps
// the records elsewhere follows the operator's changes as an observer, apart from the
// table's public events, which stay the operator's own: a handler set later never drops
// the store's write-through, and the store never swaps the handlers. It changes records to
// show its own state by record identifier (EditStoredRecord and the like), which fires no
// event and tells no observer, lifts no filter and leaves the cursor on its record; and it
// reads every stored record, whatever the filter shows, with ForEachStoredRecord.
//
// Before-hooks run after the table's own BeforePost or BeforeDelete handler, so that the
// operator's handler decides first whether the change goes ahead; an observer that raises
// stops it as the handler would. After-hooks run before the table's own AfterX handler.
// None of them is called during a text load (BulkUpdate). Observers are called in the order
// they were added; the table does not own them, and one must be removed before it goes.
class TdxMemDataObserver {
public:
    virtual ~TdxMemDataObserver() = default;
    virtual void BeforePost(TdxMemData& /*table*/) {}
    virtual void AfterPost(TdxMemData& /*table*/) {}
    virtual void AfterCancel(TdxMemData& /*table*/) {}
    virtual void BeforeDelete(TdxMemData& /*table*/) {}
    virtual void AfterDelete(TdxMemData& /*table*/) {}
    // A record was changed, added or deleted by record identifier (EditStoredRecord and the
    // like), before the filter is asked about it: a consumer that keeps something per record
    // (a search's keys) forgets it here. The one that made the change is told as well.
    virtual void StoredRecordChanged(TdxMemData& /*table*/, int32_t /*recId*/) {}
};

class TdxMemData : public TDataSet {
public:
    explicit TdxMemData(TComponent* owner);
    ~TdxMemData() override;

    bool ReadOnly() const { return FReadOnly; }
    void SetReadOnly(bool value) { FReadOnly = value; }
    TdxSortOptions SortOptions() const { return FSortFlags; }
    void SetSortOptions(TdxSortOptions options);
    const std::string& SortedField() const { return FSortedField; }
    void SetSortedField(const std::string& fieldName);
    char Delimiter() const { return FDelimiter; }
    bool BulkUpdate() const { return FBulkUpdate; }
    TIntegerField* RecIdField() const { return FRecIdField; }
    // Every record the table holds, whether its filter lets it through or not (RecordCount
    // counts only those it does).
    int StoredRecordCount() const { return FStore.Count(); }

    // Indexes (see TdxIndexField above). AddIndex raises for a name already in use, for a
    // field the table does not have and for a blob field; SetIndexName and DeleteIndex for
    // a name no index has. Changing the active index ends a pending edit first and keeps
    // the current record current.
    void AddIndex(const std::string& name, const std::vector<TdxIndexField>& fields);
    void AddIndex(const std::string& name, const std::string& fieldNames, TdxSortOptions options = {});
    void DeleteIndex(const std::string& name);
    std::vector<std::string> IndexNames() const;
    // The active index's name; empty for the physical order.
    const std::string& IndexName() const { return FIndexName; }
    void SetIndexName(const std::string& name);
    // The active index's fields as "A;B"; empty for the physical order.
    std::string IndexFieldNames() const;
    void SetIndexFieldNames(const std::string& fieldNames);

    // The delimited text data file. A Windows-1252 table reads and writes the bytes as they
    // are. A UTF-8 table (CodePage cpUtf8) reads a file that begins with the UTF-8
    // byte-order mark as UTF-8 and any other as Windows-1252; it writes Windows-1252 while
    // every value fits that code page and otherwise UTF-8 after a byte-order mark.
    void SaveToDelimitedFile(const std::string& fileName);
    void LoadFromDelimitedFile(const std::string& fileName);
    // The same load, telling in `report` what it left out (also when it stops on an error).
    void LoadFromDelimitedFile(const std::string& fileName, TdxLoadReport& report);
    // The same save and load with the file's bytes in memory: no file is read or written,
    // and LastFileUtf8 is left as it is by the save.
    std::string SaveToDelimitedText();
    void LoadFromDelimitedText(std::string text);
    // Whether the file the table last read (when it held a line) or wrote was UTF-8 after
    // a byte-order mark; false before either.
    bool LastFileUtf8() const { return FLastFileUtf8; }
    // Fields whose columns the delimited file holds only where it must, all of them or none:
    // a save writes their columns when the file the table last read had one of them, or
    // when some record written holds a value in one of them, and leaves them out otherwise.
    // A file of an earlier layout, without the newer fields, is then written back as it was
    // read. None by default: every field the file holds is written.
    void SetOptionalFileFields(std::vector<std::string> fieldNames) { FOptionalFileFields = std::move(fieldNames); }
    const std::vector<std::string>& OptionalFileFields() const { return FOptionalFileFields; }

    using TDataSet::SetOnFilterRecord;
    // Sets OnFilterRecord together with the same filter in a form that reads the stored
    // values directly (`stored` must give the handler's answer for every record). A filter
    // rebuild then asks `stored` about each record instead of moving to it, unless a scroll
    // or calculation handler would see the moves; a single record (a post) is still asked
    // through the handler. Setting OnFilterRecord alone drops `stored`.
    void SetOnFilterRecord(TFilterRecordEvent handler, TdxStoredRecordFilter stored);
    // Reads the visible record at record number `recNo` (1 .. RecordCount) in place, as a
    // stored-values filter sees it, without moving the cursor or filling a buffer: a list
    // shows its rows this way while a record is edited or inserted. False outside that range.
    bool ReadVisibleRecord(int recNo, const std::function<void(const TdxStoredRecord& record)>& read) const;

    // --- Services for consumers (see TdxMemDataObserver) -----------------------------
    void AddObserver(TdxMemDataObserver* observer);
    void RemoveObserver(TdxMemDataObserver* observer);
    // Every stored record in physical order, the ones the filter hides too; the cursor
    // does not move. `visit` must not change the table.
    void ForEachStoredRecord(const std::function<void(const TdxStoredRecord& record)>& visit) const;
    // The stored record with this identifier, hidden or not; false when none is stored.
    bool WithStoredRecord(int32_t recId, const std::function<void(const TdxStoredRecord& record)>& visit) const;
    // Edit by record identifier, for a browsing table: `write` sets fields as in an edit
    // (TField setters; blob fields keep their values), on a copy of the record that no
    // control sees; the record then takes the values, is tested by the filter again and
    // moves to its sorted place. No event fires, observers are told only through
    // StoredRecordChanged, ReadOnly does not
    // apply (the change is the consumer's, not the operator's), and the cursor stays on
    // its record (on the next one when that was deleted or became hidden). An error in
    // `write` leaves the record as it was.
    void EditStoredRecord(int32_t recId, const std::function<void()>& write);
    // A new record made likewise from empty values (ftAutoInc fields take no number);
    // returns its identifier.
    int32_t AppendStoredRecord(const std::function<void()>& write);
    // Many new records likewise in one change, for a store's load: `fill` calls `append`
    // once per record with one text for each of `fields` (an empty text leaves its field
    // null), and `append` returns the record's identifier. The records are what
    // AppendStoredRecord with SetAsString of each text makes; where the fields are plain
    // string fields without hooks, each text goes straight into the record instead.
    using TdxStoredAppend = std::function<int32_t(const std::string_view* texts)>;
    void AppendStoredRecords(const std::vector<TField*>& fields, const std::function<void(const TdxStoredAppend& append)>& fill);
    // Deletes the stored record with this identifier likewise; false when none is stored.
    bool DeleteStoredRecord(int32_t recId);
    // Runs `changes` (calls of the three above) with the controls and the cursor settled
    // once at the end instead of after each call.
    void ChangeStoredRecords(const std::function<void()>& changes);

    // The four operations the engine adds.
    virtual void FilterCurrentRecord();
    virtual int32_t PositionOfValue(const std::string& fieldName, const Variant& value);
    virtual bool SupportsFieldType(TFieldType type) const;
    virtual void RebuildFilterList();

    // Stored values, decoded and compared.
    static AnsiString DecodeString(const uint8_t* value, int maxLength);
    static int32_t DecodeInteger(const uint8_t* value, uint8_t dataType);
    static double DecodeFloat(const uint8_t* value);
    static TDateTime DecodeDateTime(const uint8_t* value, uint8_t dataType);
    static bool DecodeBoolean(const uint8_t* value);
    // -1, 0 or +1; text comparison follows soCaseInsensitive of SortOptions.
    int CompareValues(const uint8_t* first, const uint8_t* second, uint8_t dataType,
                      int maxLength = 0x7FFFFFFF) const;
    // The same comparison with the text folding given: the one place where stored values
    // are compared, for SortedField, Locate and the indexes alike.
    // `utf8`: texts of a UTF-8 table, folded by Unicode case folding.
    static int CompareStored(const uint8_t* first, const uint8_t* second, uint8_t dataType, int maxLength,
                             bool caseInsensitive, bool utf8 = false);
    static Variant ValueToVariant(const uint8_t* value, uint8_t dataType, int maxLength = 0x7FFFFFFF);

protected:
    void NotifyComponent(TComponent* component, TOperation operation) override;
    void ClearCalculatedFields(TRecordBuffer buffer) override;
    void CloseBlobValue(TField* field) override;

    void DoAfterCancel() override;
    void DoAfterClose() override;
    void DoAfterInsert() override;
    void DoAfterOpen() override;
    void DoAfterPost() override;
    void DoBeforeClose() override;
    void DoBeforeInsert() override;
    void DoBeforeOpen() override;
    void DoBeforePost() override;
    void DoBeforeDelete() override;
    void DoAfterDelete() override;
    void InitNewRecord() override;

    bool IsModifiable() override;
    int CountRecords() override;
    int ReadRecordNumber() override;
    void RecalcAllRecords() override;
    void SetFilterHandler(TFilterRecordEvent handler) override;
    void MoveToRecordNumber(int recordNumber) override;

    TRecordBuffer AllocateRecordBuffer() override;
    void ReleaseRecordBuffer(TRecordBuffer& buffer) override;
    void ReadBufferBookmark(TRecordBuffer buffer, void* destination) override;
    TBookmarkFlag ReadBookmarkFlag(TRecordBuffer buffer) override;
    TGetResult FetchRecord(TRecordBuffer buffer, TGetMode mode, bool check) override;
    uint16_t RecordDataSize() override;

    void AddRecordFromBuffer(TRecordBuffer buffer, bool append) override;
    void CloseStorage() override;
    void DeleteCurrentRecord() override;
    void MoveBeforeFirst() override;
    void MoveToBookmark(const void* bookmark) override;
    void ReportException() override;
    void DefsFromFields() override;
    void InitRecordBuffer(TRecordBuffer buffer) override;
    void MoveAfterLast() override;
    void OpenStorage() override;
    void PostRecord() override;
    void MoveToBufferRecord(TRecordBuffer buffer) override;
    bool IsStorageOpen() override { return FOpened; }
    void WriteBookmarkFlag(TRecordBuffer buffer, TBookmarkFlag flag) override;
    void WriteBufferBookmark(TRecordBuffer buffer, const void* source) override;
    void WriteFieldValue(TField* field, const void* source) override;

    bool IsBookmarkUsable(const void* bookmark) override;
    int OrderBookmarks(const void* first, const void* second) override;
    std::unique_ptr<TStream> OpenBlobStream(TField* field, TBlobStreamMode mode) override;
    bool ReadFieldValue(TField* field, void* destination) override;
    bool LocateRecord(const std::string& keyFields, const Variant& keyValues,
                      TLocateOptions options) override;
    Variant LookupValue(const std::string& keyFields, const Variant& keyValues,
                        const std::string& resultFields) override;

private:
    friend class TdxMemField;
    void LoadDelimited(std::string text, TdxLoadReport* report);
    // The save; with `textOut` the file's bytes go there instead of to `fileName`.
    void SaveDelimited(const std::string& fileName, std::string* textOut);
    // Whether a load may store each line's record directly: nothing that a per-line append
    // and post would call is set, and the table's fields are plain string fields.
    bool LoadsDirectly() const;
    // A plain string field whose value may be stored straight into its slot: no hook sees
    // its values go in, and its text is its stored form.
    static bool StoredStraight(const TField* field);
    // Whether a save may read the stored records of these fields directly: no pending edit,
    // no handler that a walk through the table would call, stored-text fields alone.
    // Writes the text of a save (SaveToDelimitedFile), `utf8` when it is UTF-8 after its
    // byte-order mark rather than Windows-1252; to `textOut` instead of the file when given.
    void WriteDelimitedText(const std::string& fileName, std::string& text, bool utf8, std::string* textOut);
    bool SavesDirectly(const std::vector<TField*>& fields) const;
    // The text of a stored string value as AsString reads it from a record buffer; false without a value.
    static bool StoredText(const TdxStoredValue& value, const TdxFieldSlot& slot, int size, std::string_view& text);
    // The identifier the next stored record takes; raises when none is left.
    int32_t NextRecId() const;
    friend class TdxMemFields;
    friend class TMemBlobStream;
    friend class TdxStoredRecord;
    friend class TdxMemDataProbe;  // test-only inspection of the private state

    // Record buffer layout: field slots, then the identifier at RecordSize, the bookmark
    // flag at RecordSize + 4 and the blob slots from BlobAreaOffset.
    int32_t& BufferRecordId(TRecordBuffer buffer) const;
    TBlobValue* BlobSlots(TRecordBuffer buffer) const;
    size_t RecordBufferSize() const;

    TRecordBuffer StateRecordBuffer() const;
    void RenumberRecords();
    // The physical index of the record with this identifier, -1 when none is stored.
    int IndexOfRecordId(int32_t id) const;

    // The record store and the view of the visible records change together, in these three
    // places only: the view follows every physical position of the store.
    // A new record at `position` (-1 counts as 0; 0 .. StoredRecordCount()) from the buffer's
    // slots, unlisted in the view; returns its position.
    int InsertStoredRecord(TRecordBuffer buffer, int position, int32_t id);
    // The values of a record buffer's slots, one per column, for the store to keep: with
    // `onlyValues`, a slot whose has-value byte is 0 gives no value and zeros; otherwise
    // every slot gives its has-value byte and its data bytes as they are. The list is
    // the table's own, good until the next call.
    std::vector<TdxValueSource>& SourcesOf(TRecordBuffer buffer, bool onlyValues) const;
    void EraseStoredRecord(int position);
    // The record at `position` takes the values of `sources`; returns its position, which
    // changes with the values while an index is active (the cursor follows it when it was
    // on the record).
    int RewriteStoredRecord(int position, const TdxValueSource* sources);
    // By physical positions: the view follows only while the physical order is active.
    void MoveStoredRecord(int from, int to);
    // Aborts in a debug build when the store, the view and the layout disagree.
    void CheckStorage() const;

    // Sorting.
    void Resort();
    // One record in the sort: a raw copy of its sort value (its key), so that the keys lie one after the
    // other as the quicksort reads them, and the record's entry in the order.
    struct TdxSortKey {
        alignas(8) uint8_t Key[TdxMemFieldRec::kRawSize];
        TdxRecordStore::Slot RecordSlot;
    };
    // The heads that the physical entries carry for the sort column under the present
    // sort options and code page (none where a head cannot follow the comparison).
    TdxRecordStore::HeadForm SortHeadForm(const TdxMemField& column) const;
    // The documented quicksort, run on a plain array of the records' sort keys in physical
    // order; Resort gives the permuted order back to the store.
    void SortRange(std::vector<TdxSortKey>& keys, int left, int right, uint8_t dataType, int maxLength,
                   bool descending, bool fold) const;
    // Replaces the keys' texts (UTF-8, at most `maxLength` bytes) by their folded sort keys,
    // kept in `folded`, and returns the longest key's length with its zero byte: the
    // keys' plain byte order is the texts' case-insensitive order.
    static int FoldedSortKeys(std::vector<TdxSortKey>& keys, int maxLength, std::string& folded);
    void SwapRecords(int i, int j);
    void RepositionCurrentRecord();
    void MoveCurrentRecord(int target);
    TdxMemField* SortColumn() const;
    // Finishes a pending edit before the records move under it.
    void EndPendingEditForSort();

    // Indexes.
    struct TdxIndexDef {
        std::string Name;
        std::vector<TdxIndexField> Fields;
    };
    // One field of an index as its comparison reads it.
    struct TdxIndexPart {
        int Column;
        uint8_t DataType;
        int DataSize;
        bool Descending;
        bool CaseInsensitive;
        bool Utf8;  // the table's texts are UTF-8
        TdxSortKeyFunction SortKey;
    };
    using TdxIndexParts = std::vector<TdxIndexPart>;
    TdxIndexParts IndexParts(const TdxIndexDef& def);
    // Two values of one index field: by stored value alone, and in the index's order
    // (the value's absence breaking ties, the direction applied).
    static int CompareStoredPart(const TdxIndexPart& part, const TdxStoredValue& first, const TdxStoredValue& second);
    static int ComparePart(const TdxIndexPart& part, const TdxStoredValue& first, const TdxStoredValue& second);
    // Builds the store's order for `def`, numbered after the others.
    void BuildIndex(const TdxIndexDef& def);
    void BuildIndexes();
    int FindIndexDef(const std::string& name) const;
    // Makes `order` (a definition's number, or -1 for the physical order) the active
    // order: the cursor stays on its record, the filter's marks follow their records.
    void ActivateOrder(int order);
    // Re-reads the framework's buffers around the current record after the order changed.
    void ResyncAfterOrderChange();
    // The indexes that name a field of `column` go (the column is leaving).
    void DropIndexesOn(const TdxMemField* column);
    // Locate on the active index's first field: the first record in index order whose
    // value matches; -1 when none. Used without a filter and without options.
    int LocateInIndex(const TdxMemField& column, const uint8_t* key, bool& usable);
    // The definitions, in the store's numbering of its index orders; while open, the
    // comparison's fields of each.
    std::vector<TdxIndexDef> FIndexDefs;
    std::vector<std::shared_ptr<const TdxIndexParts>> FIndexParts;
    std::string FIndexName;

    // Searching.
    bool VariantToStoredValue(const Variant& value, uint8_t* destination, TField* field);
    static void DateTimeToStoredValue(uint8_t* destination, TField* field, TDateTime value);
    // 0 when the stored text matches the key (equal, or beginning with it when partial),
    // ignoring case when asked; non-zero otherwise.
    static int MatchString(const AnsiString& key, const uint8_t* stored, int storedMax,
                           int keyLength, bool partial, bool caseInsensitive, TCodePage codePage);
    // Whether a key holds more characters than the string field can.
    bool KeyTooLong(const TField* field, const Variant& key) const;
    // Bisection over the sort column's stored values. Returns the index found, -1 when the key sorts
    // before every value; `found` tells whether the value there equals the key.
    int FindSortedPosition(const uint8_t* key, bool descending, bool& found) const;
    // Where the bisection found a text equal to the key: among the equal neighbours of
    // `index` (other spellings under a case-insensitive sort), the first identical to the
    // key, else `index` itself.
    int IdenticalNeighbour(const TdxMemField& column, const uint8_t* key, int index) const;

    // Filtering.
    // The filter list from the answers of `stored` for every record.
    void RebuildFromStoredValues(const TdxStoredRecordFilter& stored);
    // After every record was asked: the cursor on the first visible record.
    void SettleRebuiltFilter();
    // After a rebuild stopped on an error once `asked` records were asked: the others count
    // as accepted, the cursor stays on its record or the next visible one.
    void RecoverFromFailedRebuild(int asked);
    void AddToFilterList();
    // The index in FilterList at which the entry of the record just stored at `physical`
    // goes: the number of entries of the records before it.
    int FilterInsertIndex(int physical) const;
    // The cursor's filter position after a delete whose record held entry `entry` (-1 for
    // none) in FilterList.
    void RemoveFromFilterList(int entry);

    // Blobs.
    TBlobValue GetBlobSlot(TField* field, TRecordBuffer buffer) const;
    void PutBlobSlot(TField* field, TRecordBuffer buffer, TBlobValue value);
    TBlobValue ReadStoredBlob(TField* field) const;
    void LoadBlobSlots(TRecordBuffer buffer);
    void StoreBlobSlots(TRecordBuffer buffer);
    void ClearBlobRecords();
    // The open blob streams: a stream whose record buffer is released, or whose table goes,
    // is told so and reads and writes nothing from then on.
    void ForgetBlobStream(TMemBlobStream* stream);
    void DetachBlobStreams(TRecordBuffer buffer);
    std::vector<TMemBlobStream*> FBlobStreams;

    // Consumers' services.
    void NotifyObservers(void (TdxMemDataObserver::*hook)(TdxMemData&));
    void NotifyStoredRecordChanged(int32_t recId);
    // The stored-record change at `position` is made: the filter's answer and the sort
    // place of that record (the cursor moves along while the change runs).
    void SettleStoredRecord(int position);
    // The end of the outermost stored-record change: cursor, filter state, buffers.
    void EndStoredChanges();
    // The write of a change by record identifier: a fresh record buffer that `prepare`
    // fills, `write` run with the fields writing into it (state dsNewValue), then `keep`
    // handed the written buffer. The buffer and the state are given back however it ends.
    void WriteStoredBuffer(const std::function<void(TRecordBuffer)>& prepare, const std::function<void()>& write,
                           const std::function<void(TRecordBuffer)>& keep);
    std::vector<TdxMemDataObserver*> FObservers;
    // The copy of a record that EditStoredRecord's and AppendStoredRecord's writes go to,
    // as the buffer of the dsNewValue state.
    TRecordBuffer FStoredEditBuffer = nullptr;
    int FStoredChangeDepth = 0;
    int32_t FStoredChangeCursorId = 0;    // the cursor's record when the changes began
    int FStoredChangeCursorPosition = -1;  // and its physical index then
    bool FStoredChangeRefilter = false;   // a filter without a stored form must be asked again

    // --- State --------------------------------------------------------------------------
    // Physical indexes run from 0; -1 means none. Record numbers and FilterList entries are
    // 1-based (FilterList holds physical index + 1).
    std::unique_ptr<TdxMemFields> FMemFields;
    // The slot offsets, RecordSize and BlobAreaOffset, computed at open.
    TdxRecordLayout FLayout;
    // The stored records: values, identifiers (RecordIds) and blob values (BlobRecords),
    // and their physical order, which is the sort order while a sort field is in force.
    TdxRecordStore FStore;
    // FilterList, FilterActive and CurrentFilterPos (-1 before the first entry, the list's
    // count after the last).
    TdxVisibleRecords FVisible;
    // The cursor as a physical index: -1 before the first record, StoredRecordCount()
    // after the last, otherwise the current record.
    int32_t FCurrentRecord = -1;
    // The last record identifier handed out; 0 after open and after close.
    int32_t FLastRecId = 0;
    bool FOpened = false;
    bool FReadOnly = false;
    TIntegerField* FRecIdField = nullptr;
    TdxSortOptions FSortFlags;
    std::string FSortedField;
    // A text load or a refresh is running: posts skip the reposition, some events are silent.
    bool FBulkUpdate = false;
    // The records other than the current one are known to stand in the order of the sort
    // column, as the last full re-sort left them; a reposition may then bisect instead of
    // walking past every neighbour.
    bool FOrderedBySort = false;
    char FDelimiter = '\t';
    bool FLastFileUtf8 = false;
    std::vector<std::string> FOptionalFileFields;
    // The column names of the header that the last load read (its text as stored).
    std::vector<std::string> FLastFileColumns;
    mutable std::vector<TdxValueSource> FSources;  // SourcesOf's list
    // OnFilterRecord's answers read from the stored values, when its setter gave them.
    TdxStoredRecordFilter FStoredFilter;
    // Counts the filter handlers set; a walk that sees it change knows its handler is gone.
    uint32_t FFilterGeneration = 0;
    // -1 at rest; -100 while LookupValue runs, then the physical index of its match.
    int32_t FLookupTarget = -1;
    // Where the records last read into a buffer stood, by identifier: the framework goes
    // back to a buffer's record by its bookmark right after reading the buffers around the
    // cursor. A position is a hint only; IndexOfRecordId checks that the record is still
    // there. Slots by identifier modulo kRecentPositions.
    struct TdxRecentPosition {
        int32_t Id = 0;
        int32_t Position = -1;
    };
    static constexpr uint32_t kRecentPositions = 64;
    TdxRecentPosition FRecentPositions[kRecentPositions];
};

// A stream over one blob field's value in the record buffer that the table's state names.
class TMemBlobStream : public TStream {
public:
    TMemBlobStream(TBlobField* field, TBlobStreamMode mode);
    ~TMemBlobStream() override;
    int32_t Read(void* buffer, int32_t count) override;
    int32_t Write(const void* buffer, int32_t count) override;
    int64_t Seek(int64_t offset, int origin) override;
    int32_t BlobSize() const;
    void Truncate();

private:
    friend class TdxMemData;
    // The buffer is gone (or, with the table, everything): nothing is read or written.
    void Detach(bool tableGone);
    // Writes land only in the active buffer of a record being edited or inserted.
    bool CanWrite() const;
    TBlobField* FField;
    TdxMemData* FTable;
    TRecordBuffer FBuffer = nullptr;
    TBlobStreamMode FMode;
    bool FHasBuffer = false;
    bool FModified = false;
    int32_t FPosition = 0;
    bool FWorksOnBuffer = false;
};
