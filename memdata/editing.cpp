// Storing changes: starting a new record, posting the active buffer, adding a prepared
// record and deleting the current one. Cell i of every column, RecordIds[i] and (with
// blob fields) BlobRecords[i] always belong to the same record.
#include <algorithm>

#include "memdata/dxmdaset.h"

namespace {
// Identifiers and ftAutoInc counters count up by one; past the top of the 32-bit range
// they wrap instead of overflowing.
int32_t NextNumber(int32_t value) {
    return static_cast<int32_t>(static_cast<uint32_t>(value) + 1u);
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
    FRecIdField->SetAsInteger(NextNumber(FLastRecId));
    if (!FBulkUpdate) TDataSet::InitNewRecord();
}

void TdxMemData::PostRecord() {
    TRecordBuffer buffer = ActiveBuffer();

    // ftAutoInc fields: an empty one takes the column's next number, a set one raises the
    // column's counter to its value. Column 0 is RecId's.
    for (int i = 1; i < FMemFields->Count(); ++i) {
        TdxMemField* column = FMemFields->Column(i);
        if (column->DataType() != ftAutoInc) continue;
        int32_t value = 0;
        if (FMemFields->ReadFieldFromBuffer(buffer, &value, column->Field())) {
            if (value > column->MaxAutoIncValue()) column->SetMaxAutoIncValue(value);
        } else {
            column->SetMaxAutoIncValue(NextNumber(column->MaxAutoIncValue()));
            const int32_t next = column->MaxAutoIncValue();
            FMemFields->WriteFieldToBuffer(buffer, &next, column->Field());
        }
    }

    if (State() == dsEdit) {
        FMemFields->CopyBufferToRecord(buffer, FCurrentRecord);
    } else {
        const int p = FCurrentRecord == -1 ? 0 : FCurrentRecord;
        const bool blobs = BlobFieldCount() > 0;
        // Room first, so that once the cells are in, the lists cannot fail to follow.
        ReserveOneMore(FRecordIds);
        if (blobs) ReserveOneMore(FBlobRecords);
        FMemFields->InsertRecordFromBuffer(buffer, p, false);
        FLastRecId = NextNumber(FLastRecId);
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
    ReserveOneMore(FRecordIds);
    if (blobs) ReserveOneMore(FBlobRecords);
    FMemFields->InsertRecordFromBuffer(buffer, p, append);
    FLastRecId = NextNumber(FLastRecId);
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
