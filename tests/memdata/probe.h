// Test-only inspection of the engine's private state. The one definition of the friend
// class for the memdata test program; add accessors, do not remove any.
#pragma once

#include <vector>

#include "memdata/dxmdaset.h"

// Every member is static and takes the table by reference, reading or writing one private member
// of TdxMemData or calling one private method, so a test can inspect or bend the engine between
// public calls; the probe keeps no state of its own.
class TdxMemDataProbe {
public:
    // --- Layout -------------------------------------------------------------------------
    static int RecordSize(const TdxMemData& t) { return t.FLayout.RecordSize(); }
    // The offset of the blob area inside a record buffer, as the layout reports it.
    static int BlobAreaOffset(const TdxMemData& t) { return t.FLayout.BlobAreaOffset(); }
    static size_t BufferSize(const TdxMemData& t) { return t.RecordBufferSize(); }
    static uint16_t RecordDataSize(TdxMemData& t) { return t.RecordDataSize(); }
    static TdxMemFields& MemFields(TdxMemData& t) { return *t.FMemFields; }
    static int SlotOffset(const TdxMemData& t, const TField* field) {
        return t.FMemFields->SlotOffset(field);
    }

    // --- Physical lists and the cursor ---------------------------------------------------
    static int CurrentRecord(const TdxMemData& t) { return t.FCurrentRecord; }
    // Writes the cursor field and nothing else: the record buffers, the view and the bookmarks are
    // left as they were.
    static void SetCurrentRecord(TdxMemData& t, int value) { t.FCurrentRecord = value; }
    static int CurrentFilterPos(const TdxMemData& t) { return t.FVisible.CurrentFilterPos(); }
    static void SetCurrentFilterPos(TdxMemData& t, int value) { t.FVisible.SetCurrentFilterPos(value); }
    // RecordIds, FilterList and BlobRecords as the engine speaks of them, read out of the
    // record store and the view of the visible records. They are copies: the setters
    // below change the table.
    static const std::vector<int32_t> RecordIds(const TdxMemData& t) {
        // One identifier per stored record, read by store position 0 to Count() - 1, so the vector
        // follows whatever order the store holds now.
        std::vector<int32_t> ids;
        for (int i = 0; i < t.FStore.Count(); ++i) ids.push_back(t.FStore.RecordId(i));
        return ids;
    }
    // Changes the identifier of the record at a store position in place.
    static void SetRecordId(TdxMemData& t, int position, int32_t id) { t.FStore.SetRecordId(position, id); }
    // The identifiers in the physical order, whichever order is active.
    static std::vector<int32_t> PhysicalRecordIds(const TdxMemData& t) {
        std::vector<int32_t> ids;
        // Unlike RecordIds, this walks the slots with ForEachSlot in kPhysicalOrder and reads each
        // slot's own identifier; the position argument of the callback is unused.
        t.FStore.ForEachSlot(TdxRecordStore::kPhysicalOrder,
                             [&](int, TdxRecordStore::Slot slot) { ids.push_back(t.FStore.SlotRecordId(slot)); });
        return ids;
    }
    static const std::vector<int32_t> FilterList(const TdxMemData& t) { return t.FVisible.FilterList(); }
    static void SetFilterList(TdxMemData& t, const std::vector<int32_t>& list) {
        // The view is rebuilt from the list together with the store's current record count, so the
        // list must fit that count.
        t.FVisible.Assign(list, t.FStore.Count());
    }
    // One entry per stored record while the table has blob fields, none otherwise.
    class BlobEntry {
    public:
        // A non-owning view of one record's blob array; it holds null for a record that has none,
        // and it stays tied to the store that handed out the pointer.
        explicit BlobEntry(const TBlobArray* values) : FValues(values) {}
        const TBlobArray* get() const { return FValues; }
        explicit operator bool() const { return FValues != nullptr; }
        const TBlobArray& operator*() const { return *FValues; }
        const TBlobArray* operator->() const { return FValues; }

    private:
        const TBlobArray* FValues;
    };
    static const std::vector<BlobEntry> BlobRecords(const TdxMemData& t) {
        std::vector<BlobEntry> entries;
        // Empty when the store keeps no blobs; otherwise exactly Count() entries, some of which
        // may be null.
        if (t.FStore.WithBlobs())
            for (int i = 0; i < t.FStore.Count(); ++i) entries.emplace_back(t.FStore.Blobs(i));
        return entries;
    }
    // BlobEntry(position) yields the owning pointer of that record's blob array; resetting it
    // frees the array and leaves the record with no blobs.
    static void ResetBlobRecord(TdxMemData& t, int position) { t.FStore.BlobEntry(position).reset(); }
    static bool FilterActive(const TdxMemData& t) { return t.FVisible.FilterActive(); }
    static void SetFilterActive(TdxMemData& t, bool value) { t.FVisible.SetFilterActive(value); }
    static int LastRecId(const TdxMemData& t) { return t.FLastRecId; }
    static void SetLastRecId(TdxMemData& t, int32_t value) { t.FLastRecId = value; }
    static int StoredRecordCount(const TdxMemData& t) { return t.StoredRecordCount(); }
    static bool LoadsDirectly(const TdxMemData& t) { return t.LoadsDirectly(); }
    // SavesDirectly is asked with every field that is neither calculated, lookup nor blob, in the
    // order Fields() yields them.
    static bool SavesDirectly(const TdxMemData& t) {
        std::vector<TField*> fields;
        for (TField* field : t.Fields())
            if (!field->Calculated() && !field->Lookup() && !field->IsBlob()) fields.push_back(field);
        return t.SavesDirectly(fields);
    }
    // Sets the flag directly, bypassing whatever the table does when bulk updating starts or ends.
    static void SetBulkUpdate(TdxMemData& t, bool value) { t.FBulkUpdate = value; }
    // Two records trade places behind the table's back.
    static void SwapStoredRecords(TdxMemData& t, int first, int second) {
        // After the swap the stored order may no longer match the sort, so the flag that claims it
        // does is cleared.
        t.FStore.Swap(first, second);
        t.FOrderedBySort = false;
    }

    // --- Engine slots, called directly --------------------------------------------------
    static TGetResult Fetch(TdxMemData& t, TRecordBuffer buffer, TGetMode mode, bool check) {
        return t.FetchRecord(buffer, mode, check);
    }
    static void MoveBeforeFirst(TdxMemData& t) { t.MoveBeforeFirst(); }
    static void MoveAfterLast(TdxMemData& t) { t.MoveAfterLast(); }
    // The bookmark handed over is the address of a local copy of the 32-bit record identifier.
    static void MoveToBookmark(TdxMemData& t, int32_t id) { t.MoveToBookmark(&id); }
    static void MoveToRecordNumber(TdxMemData& t, int number) { t.MoveToRecordNumber(number); }
    static int ReadRecordNumber(TdxMemData& t) { return t.ReadRecordNumber(); }
    static int CountRecords(TdxMemData& t) { return t.CountRecords(); }
    static TRecordBuffer Allocate(TdxMemData& t) { return t.AllocateRecordBuffer(); }
    static void Release(TdxMemData& t, TRecordBuffer& buffer) { t.ReleaseRecordBuffer(buffer); }
    static void InitBuffer(TdxMemData& t, TRecordBuffer buffer) { t.InitRecordBuffer(buffer); }
    static int32_t BufferRecordId(const TdxMemData& t, TRecordBuffer buffer) {
        return t.BufferRecordId(buffer);
    }
    static TBookmarkFlag ReadBookmarkFlag(TdxMemData& t, TRecordBuffer buffer) {
        return t.ReadBookmarkFlag(buffer);
    }
    static TBlobValue* BlobSlots(const TdxMemData& t, TRecordBuffer buffer) {
        return t.BlobSlots(buffer);
    }
    static TRecordBuffer ActiveBuffer(const TdxMemData& t) { return t.ActiveBuffer(); }
    static TRecordBuffer StateRecordBuffer(const TdxMemData& t) { return t.StateRecordBuffer(); }
    static bool ReadFieldValue(TdxMemData& t, TField* field, void* destination) {
        return t.ReadFieldValue(field, destination);
    }
    static void WriteFieldValue(TdxMemData& t, TField* field, const void* source) {
        t.WriteFieldValue(field, source);
    }
    static void ClearCalculatedFields(TdxMemData& t, TRecordBuffer buffer) {
        t.ClearCalculatedFields(buffer);
    }
    static void AddRecordFromBuffer(TdxMemData& t, TRecordBuffer buffer, bool append) {
        t.AddRecordFromBuffer(buffer, append);
    }
    static void NotifyComponent(TdxMemData& t, TComponent* component, TOperation operation) {
        t.NotifyComponent(component, operation);
    }
    static TBlobValue ReadStoredBlob(const TdxMemData& t, TField* field) {
        return t.ReadStoredBlob(field);
    }
    static void DeleteCurrentRecord(TdxMemData& t) { t.DeleteCurrentRecord(); }

    // --- Searches -----------------------------------------------------------------------
    static int LookupTarget(const TdxMemData& t) { return t.FLookupTarget; }
    static bool VariantToStoredValue(TdxMemData& t, const Variant& value, uint8_t* destination,
                                     TField* field) {
        return t.VariantToStoredValue(value, destination, field);
    }
    static void DateTimeToStoredValue(uint8_t* destination, TField* field, TDateTime value) {
        // Static: it converts a date into a field's stored form with no table involved.
        TdxMemData::DateTimeToStoredValue(destination, field, value);
    }

    // Runs `body` in a temporary dataset state, restoring the old one afterwards.
    template <typename Body>
    static void InState(TdxMemData& t, TDataSetState state, Body&& body) {
        // SetTempState returns the state in force before the switch; that saved value is what both
        // exits restore.
        const TDataSetState saved = t.SetTempState(state);
        try {
            body();
        } catch (...) {
            t.RestoreState(saved);
            throw;
        }
        t.RestoreState(saved);
    }
};
