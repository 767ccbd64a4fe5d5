// Storing changes: starting a new record, posting the active buffer, adding a prepared
// record and deleting the current one. Cell i of every column, RecordIds[i] and (with
// blob fields) BlobRecords[i] always belong to the same record.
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

// Makes room for one more entry, growing geometrically as push_back would, so that the
// insertion that follows cannot fail.
template <typename List>
void ReserveOneMore(List& list) {
    if (list.size() == list.capacity()) list.reserve(std::max<size_t>(8, list.capacity() * 2));
}
}  // namespace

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

    if (!inserting) {
        FMemFields->CopyBufferToRecord(buffer, FCurrentRecord);
    } else {
        const int p = FCurrentRecord == -1 ? 0 : FCurrentRecord;
        const bool blobs = BlobFieldCount() > 0;
        // Room first, so that once the cells are in, the lists cannot fail to follow.
        ReserveOneMore(FRecordIds);
        if (blobs) ReserveOneMore(FBlobRecords);
        FMemFields->InsertRecordFromBuffer(buffer, p, false);
        FLastRecId = nextRecId;
        FRecordIds.insert(FRecordIds.begin() + p, FLastRecId);
        if (blobs) FBlobRecords.insert(FBlobRecords.begin() + p, nullptr);
        FCurrentRecord = p;
        AddToFilterList();
    }
    if (BlobFieldCount() > 0) StoreBlobSlots(buffer);
    RecordStored();
    if (!FBulkUpdate) RepositionCurrentRecord();
    FilterCurrentRecord();
}

void TdxMemData::AddRecordFromBuffer(TRecordBuffer buffer, bool append) {
    // Both forms take the values and the blob values from the buffer given. Without the
    // append flag the record goes in at the cursor (before the current record), in every
    // list alike; with it, at the end.
    int p = 0;
    if (append) {
        MoveAfterLast();
        p = FCurrentRecord;
    } else {
        p = std::clamp(FCurrentRecord, 0, StoredRecordCount());
    }
    const bool blobs = BlobFieldCount() > 0;
    const int32_t nextRecId = NextRecordId(FLastRecId);
    ReserveOneMore(FRecordIds);
    if (blobs) ReserveOneMore(FBlobRecords);
    FMemFields->InsertRecordFromBuffer(buffer, p, append);
    FLastRecId = nextRecId;
    FRecordIds.insert(FRecordIds.begin() + p, FLastRecId);
    if (blobs) FBlobRecords.insert(FBlobRecords.begin() + p, nullptr);
    FCurrentRecord = p;
    if (blobs) StoreBlobSlots(buffer);
    AddToFilterList();
}

void TdxMemData::DeleteCurrentRecord() {
    const int c = FCurrentRecord;
    FMemFields->DeleteStoredRecord(c);  // checks c before anything changes
    FRecordIds.erase(FRecordIds.begin() + c);
    if (BlobFieldCount() > 0 && c < static_cast<int>(FBlobRecords.size()))
        FBlobRecords.erase(FBlobRecords.begin() + c);  // releases the record's blob values
    if (OnFilterRecord()) RemoveFromFilterList(c);

    if (!FFilterActive) {
        // The record that followed the deleted one is now at c; at the end, the one before.
        if (c >= StoredRecordCount()) FCurrentRecord = c - 1;
    } else {
        if (FCurrentFilterPos >= static_cast<int32_t>(FFilterList.size())) --FCurrentFilterPos;
        FCurrentRecord =
            FCurrentFilterPos >= 0 ? FFilterList[static_cast<size_t>(FCurrentFilterPos)] - 1 : -1;
    }
}
