// Storing changes: starting a new record, posting the active buffer, adding a prepared
// record and deleting the current one. The record store keeps a record's values, its
// identifier and its blob values together, and the view of the visible records follows
// every insert and delete.
#include <algorithm>
#include <limits>
#include <vector>

#include "memdata/dxmdaset.h"

namespace {
constexpr const char* kNoNextRecordId = "No record identifier is left: the table has used them all";
constexpr const char* kNoNextAutoIncValue = "Field '%s' has no next value: its largest value is in use";

// Identifiers and ftAutoInc counters count up by one. At the top of the 32-bit range there
// is no next number: wrapping would make the numbers negative and, for identifiers, repeat
// them, so that a bookmark would land on another record.
bool HasNextNumber(int32_t value) { return value != std::numeric_limits<int32_t>::max(); }

int32_t NextRecordId(int32_t lastRecId) {
    if (!HasNextNumber(lastRecId)) DatabaseError(kNoNextRecordId);
    return lastRecId + 1;
}

}  // namespace

int32_t TdxMemData::NextRecId() const { return NextRecordId(FLastRecId); }

void TdxMemData::InitNewRecord() {
    // Only a proposal: LastRecId itself moves when the record is posted.
    FRecIdField->SetAsInteger(NextRecordId(FLastRecId));
    if (!FBulkUpdate) TDataSet::InitNewRecord();
}

void TdxMemData::PostRecord() {
    TRecordBuffer buffer = ActiveBuffer();

    // ftAutoInc fields: an empty one takes the column's next number, a set one raises the
    // column's counter to its value. Column 0 is RecId's. Every number is found before any
    // counter moves, so a column without a next number leaves the post with nothing changed.
    struct Counter {
        TdxMemField* column;
        int32_t value;
        bool assign;
    };
    std::vector<Counter> counters;
    for (int i = 1; i < FMemFields->Count(); ++i) {
        TdxMemField* column = FMemFields->Column(i);
        if (column->DataType() != ftAutoInc) continue;
        int32_t value = 0;
        if (FMemFields->ReadFieldFromBuffer(buffer, &value, column->Field())) {
            if (value > column->MaxAutoIncValue()) counters.push_back({column, value, false});
        } else {
            if (!HasNextNumber(column->MaxAutoIncValue()))
                DatabaseError(Format(kNoNextAutoIncValue, {column->Field()->DisplayName()}));
            counters.push_back({column, column->MaxAutoIncValue() + 1, true});
        }
    }
    const bool inserting = State() != dsEdit;
    const int32_t nextRecId = inserting ? NextRecordId(FLastRecId) : FLastRecId;
    for (const Counter& counter : counters) {
        counter.column->SetMaxAutoIncValue(counter.value);
        if (counter.assign) FMemFields->WriteFieldToBuffer(buffer, &counter.value, counter.column->Field());
    }

    // The post changes only the current record: whether the others stand in order is
    // as before, and the reposition below puts the current one in its place.
    const bool ordered = FOrderedBySort;
    if (!inserting) {
        FMemFields->CopyBufferToRecord(buffer, FCurrentRecord);
    } else {
        const int position = FCurrentRecord == -1 ? 0 : FCurrentRecord;
        FCurrentRecord = InsertStoredRecord(buffer, position, nextRecId);
        FLastRecId = nextRecId;
        AddToFilterList();
    }
    FOrderedBySort = ordered && !FBulkUpdate;
    if (BlobFieldCount() > 0) StoreBlobSlots(buffer);
    RecordStored();
    if (!FBulkUpdate) RepositionCurrentRecord();
    FilterCurrentRecord();
}

void TdxMemData::AddRecordFromBuffer(TRecordBuffer buffer, bool append) {
    // Both forms take the values and the blob values from the buffer given. Without the
    // append flag the record goes in at the cursor (before the current record), in every
    // list alike; with it, at the end. It is not put in its sorted place.
    int position = 0;
    if (append) {
        MoveAfterLast();
        position = FCurrentRecord;
    } else {
        position = std::clamp(FCurrentRecord, 0, StoredRecordCount());
    }
    const int32_t nextRecId = NextRecordId(FLastRecId);
    FCurrentRecord = InsertStoredRecord(buffer, position, nextRecId);
    FLastRecId = nextRecId;
    FOrderedBySort = false;
    if (BlobFieldCount() > 0) StoreBlobSlots(buffer);
    AddToFilterList();
}

void TdxMemData::DeleteCurrentRecord() {
    const int deleted = FCurrentRecord;
    if (deleted < 0 || deleted >= StoredRecordCount()) ListIndexError(deleted);
    // The deleted record's entry in the filter list, found before the record goes.
    const int entry = OnFilterRecord() ? FVisible.IndexOf(deleted) : -1;
    EraseStoredRecord(deleted);  // its values, identifier and blob values go with it
    if (OnFilterRecord()) RemoveFromFilterList(entry);

    if (!FVisible.FilterActive()) {
        // The record that followed the deleted one is now at its place; at the end, the
        // one before.
        if (deleted >= StoredRecordCount()) FCurrentRecord = deleted - 1;
    } else {
        if (FVisible.CurrentFilterPos() >= FVisible.Count())
            FVisible.SetCurrentFilterPos(FVisible.CurrentFilterPos() - 1);
        FCurrentRecord = FVisible.CurrentFilterPos() >= 0 ? FVisible.PhysicalOf(FVisible.CurrentFilterPos()) : -1;
    }
}
