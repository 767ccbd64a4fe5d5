// The services the table gives its consumers beside the dataset's public surface: the
// observers that follow the operator's posts and deletes, the read of every stored record
// whatever the filter shows, and the changes by record identifier that show another
// source's state of a record without events and without moving the cursor.
#include <algorithm>

#include "dataset/guards.h"
#include "memdata/dxmdaset.h"

namespace {
constexpr const char* kNotBrowsing = "Dataset not in browse mode";
constexpr const char* kRecordIdNotFound = "Record %d not found";
}  // namespace

// --- Observers --------------------------------------------------------------------------

void TdxMemData::AddObserver(TdxMemDataObserver* observer) {
    if (observer && std::find(FObservers.begin(), FObservers.end(), observer) == FObservers.end())
        FObservers.push_back(observer);
}

void TdxMemData::NotifyStoredRecordChanged(int32_t recId) {
    const std::vector<TdxMemDataObserver*> observers = FObservers;
    for (TdxMemDataObserver* observer : observers)
        if (std::find(FObservers.begin(), FObservers.end(), observer) != FObservers.end())
            observer->StoredRecordChanged(*this, recId);
}

void TdxMemData::RemoveObserver(TdxMemDataObserver* observer) {
    FObservers.erase(std::remove(FObservers.begin(), FObservers.end(), observer), FObservers.end());
}

void TdxMemData::NotifyObservers(void (TdxMemDataObserver::*hook)(TdxMemData&)) {
    if (FObservers.empty()) return;
    // An observer may remove itself, or another, while it is told: the ones still listed
    // when their turn comes are told.
    const std::vector<TdxMemDataObserver*> observers = FObservers;
    for (TdxMemDataObserver* observer : observers)
        if (std::find(FObservers.begin(), FObservers.end(), observer) != FObservers.end()) (observer->*hook)(*this);
}

void TdxMemData::DoBeforeDelete() {
    TDataSet::DoBeforeDelete();
    NotifyObservers(&TdxMemDataObserver::BeforeDelete);
}

void TdxMemData::DoAfterDelete() {
    NotifyObservers(&TdxMemDataObserver::AfterDelete);
    TDataSet::DoAfterDelete();
}

// --- Reads of every stored record --------------------------------------------------------

void TdxMemData::ForEachStoredRecord(const std::function<void(const TdxStoredRecord& record)>& visit) const {
    TdxStoredRecord record(*this, 0);
    for (int position = 0; position < StoredRecordCount(); ++position) {
        record.FPosition = position;
        visit(record);
    }
}

bool TdxMemData::WithStoredRecord(int32_t recId, const std::function<void(const TdxStoredRecord& record)>& visit) const {
    const int position = recId > 0 ? IndexOfRecordId(recId) : -1;
    if (position < 0) return false;
    visit(TdxStoredRecord(*this, position));
    return true;
}

// --- Changes by record identifier --------------------------------------------------------

namespace {

// One change by record identifier: the outermost one takes the cursor's record at its
// start and settles the cursor, the filter state and the buffers at its end, also when the
// change fails.
class TStoredChange {
public:
    TStoredChange(TdxMemData& table, int& depth, const std::function<void()>& begin, const std::function<void()>& end)
        : FDepth(depth), FEnd(end) {
        if (!table.Active() || table.State() != dsBrowse) DatabaseError(kNotBrowsing, &table);
        if (FDepth == 0) begin();
        ++FDepth;
    }
    ~TStoredChange() noexcept(false) {
        if (--FDepth != 0) return;
        if (std::uncaught_exceptions() > 0) {
            try {
                FEnd();
            } catch (...) {
            }
        } else {
            FEnd();
        }
    }
    TStoredChange(const TStoredChange&) = delete;
    TStoredChange& operator=(const TStoredChange&) = delete;

private:
    int& FDepth;
    const std::function<void()>& FEnd;
};

}  // namespace

void TdxMemData::ChangeStoredRecords(const std::function<void()>& changes) {
    const std::function<void()> begin = [this] {
        UpdateCursorPos();
        const bool on = FCurrentRecord >= 0 && FCurrentRecord < StoredRecordCount();
        FStoredChangeCursorId = on ? FStore.RecordId(FCurrentRecord) : 0;
        FStoredChangeCursorPosition = FCurrentRecord;
        FStoredChangeRefilter = false;
    };
    const std::function<void()> end = [this] { EndStoredChanges(); };
    TStoredChange change(*this, FStoredChangeDepth, begin, end);
    changes();
}

void TdxMemData::WriteStoredBuffer(const std::function<void(TRecordBuffer)>& prepare, const std::function<void()>& write,
                                   const std::function<void(TRecordBuffer)>& keep) {
    TRecordBuffer buffer = AllocateRecordBuffer();
    const TScopeExitGuard release([this, buffer]() mutable {
        FStoredEditBuffer = nullptr;
        ReleaseRecordBuffer(buffer);
    });
    InitRecordBuffer(buffer);
    prepare(buffer);
    FStoredEditBuffer = buffer;
    {
        const TDataSetState state = SetTempState(dsNewValue);
        const TScopeExitGuard restore([this, state] { RestoreState(state); });
        write();
    }
    FStoredEditBuffer = nullptr;
    keep(buffer);
}

void TdxMemData::EditStoredRecord(int32_t recId, const std::function<void()>& write) {
    ChangeStoredRecords([&] {
        const int position = recId > 0 ? IndexOfRecordId(recId) : -1;
        if (position < 0) DatabaseError(Format(kRecordIdNotFound, {std::to_string(recId)}), this);
        WriteStoredBuffer([&](TRecordBuffer buffer) { FMemFields->CopyRecordToBuffer(buffer, position); }, write,
                          [&](TRecordBuffer buffer) {
                              const bool ordered = FOrderedBySort;
                              FMemFields->CopyBufferToRecord(buffer, position);
                              FOrderedBySort = ordered;
                          });
        NotifyStoredRecordChanged(recId);
        SettleStoredRecord(position);
    });
}

int32_t TdxMemData::AppendStoredRecord(const std::function<void()>& write) {
    int32_t id = 0;
    ChangeStoredRecords([&] {
        const int32_t next = NextRecId();
        int position = -1;
        WriteStoredBuffer([&](TRecordBuffer buffer) { FMemFields->WriteFieldToBuffer(buffer, &next, FRecIdField); }, write,
                          [&](TRecordBuffer buffer) {
                              position = InsertStoredRecord(buffer, StoredRecordCount(), next);
                              FLastRecId = next;
                          });
        id = next;
        NotifyStoredRecordChanged(id);
        SettleStoredRecord(position);
    });
    return id;
}

void TdxMemData::AppendStoredRecords(const std::vector<TField*>& fields,
                                     const std::function<void(const TdxStoredAppend& append)>& fill) {
    ChangeStoredRecords([&] {
        std::vector<const TdxFieldSlot*> slots;
        for (const TField* field : fields) {
            const TdxFieldSlot* slot = field && StoredStraight(field) ? FLayout.Find(field) : nullptr;
            if (!slot) break;
            slots.push_back(slot);
        }
        if (slots.size() != fields.size()) {
            AnsiString value;  // one text for every field, its room reused
            fill([&](const std::string_view* texts) {
                return AppendStoredRecord([&] {
                    for (size_t f = 0; f < fields.size(); ++f) {
                        if (texts[f].empty()) continue;
                        value.assign(texts[f]);
                        fields[f]->SetAsString(value);
                    }
                });
            });
            return;
        }
        // Each record is made in one record buffer and stored, as AppendStoredRecord's
        // write of the texts would store it, without the round trip through the fields.
        // The buffer goes only to the record store, as the data file's direct load's does:
        // each record clears the has-value bytes and writes each text with one zero after
        // it, instead of zeroing the whole buffer.
        TRecordBuffer buffer = AllocateRecordBuffer();
        TScopeExitGuard release([this, &buffer] { ReleaseRecordBuffer(buffer); });
        fill([&](const std::string_view* texts) {
            const int32_t id = NextRecId();
            FLayout.ClearHasValues(buffer);
            FMemFields->WriteFieldToBuffer(buffer, &id, FRecIdField);
            for (size_t f = 0; f < slots.size(); ++f) {
                if (texts[f].empty()) continue;
                // As SetAsString stores it: at most Size characters.
                const size_t size = static_cast<size_t>(std::max(fields[f]->Size(), 0));
                WriteSlotText(buffer, *slots[f], texts[f].data(), CharacterPrefixBytes(texts[f], size, slots[f]->CodePage));
            }
            const int position = InsertStoredRecord(buffer, StoredRecordCount(), id);
            FLastRecId = id;
            NotifyStoredRecordChanged(id);
            SettleStoredRecord(position);
            return id;
        });
    });
}

bool TdxMemData::DeleteStoredRecord(int32_t recId) {
    bool deleted = false;
    ChangeStoredRecords([&] {
        const int position = recId > 0 ? IndexOfRecordId(recId) : -1;
        if (position < 0) return;
        EraseStoredRecord(position);
        deleted = true;
        NotifyStoredRecordChanged(recId);
    });
    return deleted;
}

void TdxMemData::SettleStoredRecord(int position) {
    if (OnFilterRecord()) {
        if (FStoredFilter) {
            FVisible.SetListed(position, FStoredFilter(TdxStoredRecord(*this, position)));
        } else {
            // A handler reads the record through the cursor: it is asked once at the end,
            // for every record.
            FVisible.SetListed(position, true);
            FStoredChangeRefilter = true;
        }
    }
    FCurrentRecord = position;
    RepositionCurrentRecord();
}

void TdxMemData::EndStoredChanges() {
    if (FStoredChangeRefilter) {
        FStoredChangeRefilter = false;
        RebuildFilterList();
    } else if (OnFilterRecord()) {
        FVisible.SetFilterActive(FVisible.Count() != StoredRecordCount());
    }
    // The cursor goes back to its record; when that went, to the one that took its place
    // (the last one at the end); when it is hidden, to the next visible one.
    const int count = StoredRecordCount();
    int position = FStoredChangeCursorId != 0 ? IndexOfRecordId(FStoredChangeCursorId) : -1;
    if (position < 0) position = std::min(std::max(FStoredChangeCursorPosition, 0), count - 1);
    if (FVisible.FilterActive()) {
        const int entry = std::min(FVisible.EntriesBefore(std::max(position, 0)), FVisible.Count() - 1);
        FVisible.SetCurrentFilterPos(entry);
        FCurrentRecord = entry >= 0 ? FVisible.PhysicalOf(entry) : -1;
    } else {
        FCurrentRecord = position;
    }
    CursorPosChanged();
    Resync({});
}
