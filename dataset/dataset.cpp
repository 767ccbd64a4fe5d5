// TDataSet: lifecycle, the ring of record buffers and navigation.
#include "dataset/dataset.h"

#include <algorithm>

#include "dataset/datasource.h"

TDataSet::TDataSet(TComponent* owner) : TComponent(owner) {}

// Walks a copy of FDataSources, so detaching each source may edit the list without disturbing the
// loop.
TDataSet::~TDataSet() {
    // An engine closes us in its own destructor (DestroyingDataSet); here only the links
    // and the fields' back references remain to be cut.
    for (TDataSource* source : std::vector<TDataSource*>(FDataSources)) source->SetDataSet(nullptr);
    // The fields are not deleted here. Each one only loses its pointer to this dataset.
    for (TField* field : FFields.FList) field->FDataSet = nullptr;
    FFields.FList.clear();
}

// Closes with destroying set, which skips the state event and the destruction of default fields.
void TDataSet::DestroyingDataSet() {
    Destroying();
    if (FState != dsInactive) CloseCursor(true);
}

void TDataSet::Notification(TComponent* component, TOperation operation) {
    TComponent::Notification(component, operation);
    NotifyComponent(component, operation);
}

// Empty defaults that storage engines may override.
void TDataSet::NotifyComponent(TComponent* /*component*/, TOperation /*operation*/) {}
void TDataSet::ClearCalculatedFields(TRecordBuffer /*buffer*/) {}
void TDataSet::CloseBlobValue(TField* /*field*/) {}

// --- Event hooks ------------------------------------------------------------------------

namespace {
// Every Do hook below routes through CallEvent.
void Fire(const TDataSetNotifyEvent& event, TDataSet* dataSet) { CallEvent(event, dataSet); }
}  // namespace

void TDataSet::DoAfterCancel() { Fire(FAfterCancel, this); }
void TDataSet::DoAfterClose() { Fire(FAfterClose, this); }
void TDataSet::DoAfterInsert() { Fire(FAfterInsert, this); }
void TDataSet::DoAfterOpen() { Fire(FAfterOpen, this); }
void TDataSet::DoAfterPost() { Fire(FAfterPost, this); }
void TDataSet::DoBeforeClose() { Fire(FBeforeClose, this); }
void TDataSet::DoBeforeInsert() { Fire(FBeforeInsert, this); }
void TDataSet::DoBeforeOpen() { Fire(FBeforeOpen, this); }
void TDataSet::DoBeforePost() { Fire(FBeforePost, this); }
void TDataSet::DoBeforeDelete() { Fire(FBeforeDelete, this); }
void TDataSet::DoAfterDelete() { Fire(FAfterDelete, this); }
void TDataSet::InitNewRecord() { Fire(FOnNewRecord, this); }
void TDataSet::DoBeforeScroll() { Fire(FBeforeScroll, this); }
void TDataSet::DoAfterScroll() { Fire(FAfterScroll, this); }
void TDataSet::DoOnCalcFields() { Fire(FOnCalcFields, this); }

// Must be called inside a catch handler: it rethrows the active exception. Only std::exception
// reaches ApplicationHandleException, and anything else propagates.
void TDataSet::ReportException() {
    try {
        throw;
    } catch (const std::exception& e) {
        ApplicationHandleException(e);
    }
}

// Rebuilds the definitions in field order from data and internal calculated fields only.
void TDataSet::DefsFromFields() {
    FFieldDefs.Clear();
    for (TField* field : FFields.FList)
        if (field->FieldKind() == fkData || field->FieldKind() == fkInternalCalc)
            FFieldDefs.Add(field->FieldName(), field->DataType(), field->Size(), field->Required());
}

// Defaults for a dataset without storage support: no usable bookmarks, all bookmarks equal, no
// blob stream, locate fails and lookup yields Null.
bool TDataSet::IsBookmarkUsable(const void* /*bookmark*/) { return false; }
int TDataSet::OrderBookmarks(const void* /*first*/, const void* /*second*/) { return 0; }
std::unique_ptr<TStream> TDataSet::OpenBlobStream(TField* /*field*/, TBlobStreamMode /*mode*/) {
    return nullptr;
}
bool TDataSet::LocateRecord(const std::string&, const Variant&, TLocateOptions) { return false; }
Variant TDataSet::LookupValue(const std::string&, const Variant&, const std::string&) {
    return Null();
}

// --- Fields -----------------------------------------------------------------------------

void TDataSet::GetFieldList(std::vector<TField*>& list, const std::string& fieldNames) const {
    // Names are separated by ';' and trimmed, and empty pieces are skipped: "A; ;B" yields A and
    // B. The <= bound also reads the piece after the last separator.
    size_t pos = 0;
    while (pos <= fieldNames.size()) {
        size_t end = fieldNames.find(';', pos);
        if (end == std::string::npos) end = fieldNames.size();
        const std::string name = Trim(fieldNames.substr(pos, end - pos));
        if (!name.empty()) list.push_back(FieldByName(name));
        pos = end + 1;
    }
}

Variant TDataSet::FieldValues(const std::string& fieldNames) const {
    std::vector<TField*> fields;
    GetFieldList(fields, fieldNames);
    // One name gives the bare value. Any other count, including none, gives an array.
    if (fields.size() == 1) return fields[0]->AsVariant();
    std::vector<Variant> values;
    values.reserve(fields.size());
    for (TField* f : fields) values.push_back(f->AsVariant());
    return VarArrayOf(std::move(values));
}

void TDataSet::CreateFields() {
    for (int i = 0; i < FFieldDefs.Count(); ++i) {
        const TFieldDef& def = FFieldDefs.Items(i);
        // One field per definition, each bound to this dataset.
        TField* field = def.CreateField(this);
        field->SetDataSet(this);
    }
}

void TDataSet::DestroyFields() {
    // Walks a copy because Remove edits FFields.FList.
    std::vector<TField*> fields = FFields.FList;
    for (TField* field : fields) {
        // Only the fields this dataset made for itself go; persistent fields stay.
        if (field->Owner() == this && FDefaultFields) {
            FFields.Remove(field);
            field->FDataSet = nullptr;
            RemoveComponent(field);
            delete field;  // a default field is owned by its dataset
        }
    }
}

// Recounts the blob fields and the calculated-field space from scratch on every call.
void TDataSet::BindFields(bool binding) {
    FBlobFieldCount = 0;
    FCalcFieldsSize = 0;
    for (TField* field : FFields.FList) {
        if (binding) {
            const int def = FFieldDefs.IndexOf(field->FieldName());
            // FieldNo is the 1-based position of the matching definition for data fields, and 0
            // for the rest or when unbound.
            field->FFieldNo = (field->FieldKind() == fkData && def >= 0) ? def + 1 : 0;
        } else {
            field->FFieldNo = 0;
        }
        // Each calculated or lookup field takes its DataSize plus one byte.
        if (field->Calculated() || field->Lookup()) FCalcFieldsSize += field->DataSize() + 1;
        if (auto* blob = dynamic_cast<TBlobField*>(field)) {
            // Bound blob fields get consecutive indexes in field order, and unbound ones get -1.
            blob->FBlobIndex = binding ? FBlobFieldCount : -1;
            if (binding) ++FBlobFieldCount;
        }
    }
    if (!binding) FBlobFieldCount = 0;
}

std::unique_ptr<TStream> TDataSet::CreateBlobStream(TField* field, TBlobStreamMode mode) {
    CheckActive();
    return OpenBlobStream(field, mode);
}

// --- States and events --------------------------------------------------------------------

void TDataSet::CheckActive() const {
    if (!Active()) DatabaseError(DbMsg::DataSetClosed, this);
}

void TDataSet::CheckInactive() const {
    if (Active()) DatabaseError(DbMsg::DataSetOpen, this);
}

void TDataSet::SetCodePage(TCodePage codePage) {
    // Setting the same code page is a no-op even while open.
    if (codePage == FCodePage) return;
    // The string fields' stored form, and so the record layout, depends on it.
    if (FState != dsInactive) DatabaseError(DbMsg::DataSetOpen, this);
    FCodePage = codePage;
}

// Changes the state without any event and keeps FModified. The returned old state is what
// RestoreState expects.
TDataSetState TDataSet::SetTempState(TDataSetState state) {
    const TDataSetState old = FState;
    FState = state;
    return old;
}

void TDataSet::RestoreState(TDataSetState state) { FState = state; }

// Unlike SetTempState, this clears FModified and tells the sources.
void TDataSet::SetState(TDataSetState state) {
    if (FState == state) return;
    FState = state;
    FModified = false;
    DataEvent(deUpdateState, 0);
}

void TDataSet::DataEvent(TDataEvent event, intptr_t info) {
    // A change of the held field is swallowed and only remembered.
    if (event == deFieldChange && FHeldChangeField &&
        reinterpret_cast<TField*>(info) == FHeldChangeField) {
        FHeldChangeCame = true;  // told once the field's OnValidate handler accepts the value
        return;
    }
    if (event == deFieldChange) {
        auto* field = reinterpret_cast<TField*>(info);
        if (field && (field->FieldKind() == fkData || field->FieldKind() == fkInternalCalc)) {
            FModified = true;
            // Skipped in the set-key and calc-field states. The latter prevents recalculating from
            // inside GetCalcFields.
            if (FState != dsSetKey && FState != dsCalcFields && FCalcFieldsSize > 0 &&
                FOnCalcFields && FRecordCount > 0)
                GetCalcFields(ActiveBuffer());
        }
        // The field's Change runs for every field change, even when the controls are disabled.
        if (field) field->Change();
    }
    if (FDisableCount > 0) {
        // While disabled, a field change is dropped silently unless the dataset was inactive at
        // disable time. Every other event marks a pending change.
        if (event != deFieldChange || FDisableState == dsInactive) FPendingChange = true;
        return;
    }
    // Walks a copy, so a source that detaches during its event does not break the loop.
    for (TDataSource* source : std::vector<TDataSource*>(FDataSources)) source->DataEvent(event, info);
}

void TDataSet::DisableControls() {
    // Only the outermost call records the state and clears the pending flag.
    if (FDisableCount == 0) {
        FDisableState = FState;
        FPendingChange = false;
    }
    ++FDisableCount;
}

// An unbalanced call is ignored. Only the outermost call sends the catch-up events: a state update
// if the state moved, and one dataset change if anything was dropped.
void TDataSet::EnableControls() {
    if (FDisableCount == 0) return;
    if (--FDisableCount > 0) return;
    if (FState != FDisableState) DataEvent(deUpdateState, 0);
    if (FState != dsInactive && FPendingChange) DataEvent(deDataSetChange, 0);
    FPendingChange = false;
}

void TDataSet::UpdateRecord() {
    if (FState != dsEdit && FState != dsInsert && FState != dsSetKey)
        DatabaseError(DbMsg::NotEditing, this);
    // Broadcast to the sources before a post, so they can supply their pending values.
    DataEvent(deUpdateRecord, 0);
}

void TDataSet::AddDataSource(TDataSource* source) {
    FDataSources.push_back(source);
    // The links decide the ring size, so any change to the sources recomputes it.
    UpdateBufferCount();
}

void TDataSet::RemoveDataSource(TDataSource* source) {
    FDataSources.erase(std::remove(FDataSources.begin(), FDataSources.end(), source),
                       FDataSources.end());
    UpdateBufferCount();
}

// --- Open and close -----------------------------------------------------------------------

void TDataSet::SetActive(bool value) {
    if (value == Active()) return;
    // A dataset being destroyed can still close but never reopen.
    if (ComponentState().Contains(csDestroying) && value) return;
    if (value) {
        DoBeforeOpen();
        // Fields are made by default only when none existed before opening, and only those are
        // destroyed on close.
        FDefaultFields = FFields.Count() == 0;
        FState = dsOpening;
        try {
            OpenStorage();
        } catch (...) {
            // Cleanup errors are swallowed so that the original open error is the one rethrown.
            FState = dsInactive;
            try {
                CloseStorage();
            } catch (...) {
            }
            if (FDefaultFields) DestroyFields();
            BindFields(false);
            throw;
        }
        // The state stays inactive while the ring is sized and emptied, and becomes browse just
        // before the first fetch.
        FState = dsInactive;
        UpdateBufferCount();
        // Allocates the ring when UpdateBufferCount returned without making one.
        if (FBuffers.empty()) SetBufListSize(std::max(FBufferCount, 1));
        ClearBuffers();
        FState = dsBrowse;
        FModified = false;
        // Fills the ring from the start. BOF is set because the first record is active.
        GetNextRecords();
        FBOF = true;
        FEOF = FRecordCount == 0;
        DataEvent(deUpdateState, 0);
        DataEvent(deDataSetChange, 0);
        DoAfterOpen();
        // AfterScroll fires only when a record exists.
        if (!IsEmpty()) DoAfterScroll();
    } else {
        DoBeforeClose();
        CloseCursor(false);
        DoAfterClose();
    }
}

void TDataSet::CloseCursor(bool destroying) {
    // Modified blob values are closed first, while the storage is still open.
    FreeFieldBuffers();
    if (!destroying) {
        SetState(dsInactive);
    } else {
        FState = dsInactive;
    }
    ClearBuffers();
    SetBufListSize(0);
    CloseStorage();
    if (FDefaultFields && !destroying) DestroyFields();
    BindFields(false);
    FModified = false;
}

void TDataSet::FreeFieldBuffers() {
    for (TField* field : FFields.FList) {
        // IsBlob is true exactly for the blob field classes; it spares every post a
        // dynamic_cast per field.
        if (!field->IsBlob()) continue;
        if (auto* blob = static_cast<TBlobField*>(field); blob->Modified()) {
            CloseBlobValue(blob);
            blob->SetModified(false);
        }
    }
}

// --- The buffer ring ----------------------------------------------------------------------

void TDataSet::UpdateBufferCount() {
    int wanted = 1;
    for (TDataSource* source : FDataSources)
        for (TDataLink* link : source->FDataLinks) wanted = std::max(wanted, link->BufferCount());
    // The wanted size is the largest BufferCount among the links, at least 1. It is returned early
    // when unchanged and the ring exists.
    if (wanted == FBufferCount && !FBuffers.empty()) return;
    FBufferCount = wanted;
    if (!Active()) return;
    // Keep the active record while the ring changes size.
    const bool browsing = FState == dsBrowse;
    // Syncs the storage cursor to the active record so Resync re-reads the same one.
    if (browsing) UpdateCursorPos();
    SetBufListSize(FBufferCount);
    if (browsing) {
        Resync({});
    } else {
        // A pending edit is not read again (its controls keep what they show); the links'
        // windows only follow the active buffer to its new place.
        for (TDataSource* source : FDataSources)
            for (TDataLink* link : source->FDataLinks) link->FollowActiveRecord();
    }
}

void TDataSet::SetBufListSize(int count) {
    // The ring holds count+1 buffers. The spare at index FRecordCount is the scratch slot that
    // fetches fill: count 3 allocates 4.
    const size_t wanted = count > 0 ? static_cast<size_t>(count) + 1 : 0;
    // A smaller ring gives up records from its front until the active one fits, then from
    // its back: the active buffer, which holds a pending edit or insert, is never freed,
    // and the records kept stay in order around it.
    while (count > 0 && FActiveRecord >= count && FRecordCount > 0) {
        TRecordBuffer buffer = FBuffers.front();
        FBuffers.erase(FBuffers.begin());
        ReleaseRecordBuffer(buffer);
        --FActiveRecord;
        --FRecordCount;
    }
    while (FBuffers.size() > wanted) {
        TRecordBuffer buffer = FBuffers.back();
        FBuffers.pop_back();
        ReleaseRecordBuffer(buffer);
    }
    while (FBuffers.size() < wanted) FBuffers.push_back(AllocateRecordBuffer());
    FBufferCount = count;
    // Clamps the counters so the active index stays within the records kept.
    if (FRecordCount > FBufferCount) FRecordCount = FBufferCount;
    if (FActiveRecord >= std::max(FRecordCount, 1)) FActiveRecord = std::max(FRecordCount - 1, 0);
    CursorPosChanged();
}

void TDataSet::ClearBuffers() {
    FRecordCount = 0;
    FActiveRecord = 0;
    FCurrentRecord = -1;
    FBOF = true;
    FEOF = true;
}

// Exactly one record, in slot 0, is active and current.
void TDataSet::ActivateBuffers() {
    FRecordCount = 1;
    FActiveRecord = 0;
    FCurrentRecord = 0;
    FBOF = false;
    FEOF = false;
}

// Moves one buffer by erase and insert, shifting the ones between. MoveBuffer(0, 3) sends the
// oldest slot to index 3.
void TDataSet::MoveBuffer(int curIndex, int newIndex) {
    if (curIndex == newIndex) return;
    TRecordBuffer buffer = FBuffers[static_cast<size_t>(curIndex)];
    FBuffers.erase(FBuffers.begin() + curIndex);
    FBuffers.insert(FBuffers.begin() + newIndex, buffer);
}

TRecordBuffer TDataSet::ActiveBuffer() const {
    // Null until the ring is allocated.
    if (FBuffers.empty()) return nullptr;
    return FBuffers[static_cast<size_t>(FActiveRecord)];
}

// Puts the storage cursor on the record in slot index, using its bookmark flag. BOF and EOF
// buffers move it to the ends instead. FCurrentRecord caches which slot the storage matches.
void TDataSet::SetCurrentRecord(int index) {
    if (FCurrentRecord == index) return;
    TRecordBuffer buffer = FBuffers[static_cast<size_t>(index)];
    switch (ReadBookmarkFlag(buffer)) {
        case bfCurrent:
        case bfInserted: MoveToBufferRecord(buffer); break;
        case bfBOF: MoveBeforeFirst(); break;
        case bfEOF: MoveAfterLast(); break;
    }
    FCurrentRecord = index;
}

void TDataSet::UpdateCursorPos() {
    if (FRecordCount > 0) SetCurrentRecord(FActiveRecord);
}

TGetResult TDataSet::FetchInto(TRecordBuffer buffer, TGetMode mode, bool check) {
    const TGetResult result = FetchRecord(buffer, mode, check);
    // Calculated fields are filled only for a successful fetch.
    if (result == grOK) GetCalcFields(buffer);
    return result;
}

void TDataSet::GetCalcFields(TRecordBuffer buffer) {
    if (FCalcFieldsSize <= 0) return;
    // The state and FCalcBuffer are swapped so that field access in the hooks targets buffer. Both
    // are restored even on exceptions, so nested calls restore the outer values.
    const TDataSetState saved = SetTempState(dsCalcFields);
    TRecordBuffer savedBuffer = FCalcBuffer;
    FCalcBuffer = buffer;
    try {
        ClearCalculatedFields(buffer);
        CalculateLookupFields();
        DoOnCalcFields();
    } catch (...) {
        FCalcBuffer = savedBuffer;
        RestoreState(saved);
        throw;
    }
    FCalcBuffer = savedBuffer;
    RestoreState(saved);
}

void TDataSet::CalculateLookupFields() {
    for (TField* field : FFields.FList) {
        if (!field->Lookup()) continue;
        TDataSet* source = field->LookupDataSet();
        // Skipped when there is no open lookup dataset or no key fields.
        if (!source || !source->Active() || field->KeyFields.empty()) continue;
        const Variant key = FieldValues(field->KeyFields);
        field->SetAsVariant(source->Lookup(field->LookupKeyFields, key, field->LookupResultField));
    }
}

bool TDataSet::GetNextRecord() {
    TGetMode mode = gmNext;
    if (FRecordCount > 0) {
        SetCurrentRecord(FRecordCount - 1);
        // In insert state, when the active record is the last one and holds a stored record, the
        // current record is fetched instead of the next.
        if (FState == dsInsert && FCurrentRecord == FActiveRecord &&
            ReadBookmarkFlag(ActiveBuffer()) == bfCurrent)
            mode = gmCurrent;
    }
    // Fetches into the scratch slot.
    const bool ok = FetchInto(FBuffers[static_cast<size_t>(FRecordCount)], mode, true) == grOK;
    if (ok) {
        if (FRecordCount == 0) {
            ActivateBuffers();
        } else if (FRecordCount < FBufferCount) {
            ++FRecordCount;
        } else {
            // With a full ring, [A B C S] becomes [B C S A]: the oldest record turns into the
            // scratch slot. FActiveRecord is left for the caller to adjust.
            MoveBuffer(0, FRecordCount);
        }
        FCurrentRecord = FRecordCount - 1;
    } else {
        // The storage cursor has moved, so the cached slot no longer matches.
        CursorPosChanged();
    }
    return ok;
}

bool TDataSet::GetPriorRecord() {
    if (FRecordCount > 0) SetCurrentRecord(0);
    const bool ok = FetchInto(FBuffers[static_cast<size_t>(FRecordCount)], gmPrior, true) == grOK;
    if (ok) {
        if (FRecordCount == 0) {
            ActivateBuffers();
        } else {
            // The fetched scratch slot moves to the front. Growing shifts the active index with
            // it. On a full ring the last record falls into the scratch slot and the index is left
            // as is.
            MoveBuffer(FRecordCount, 0);
            if (FRecordCount < FBufferCount) {
                ++FRecordCount;
                ++FActiveRecord;
            }
        }
        FCurrentRecord = 0;
    } else {
        CursorPosChanged();
    }
    return ok;
}

int TDataSet::GetNextRecords() {
    int fetched = 0;
    while (FRecordCount < FBufferCount && GetNextRecord()) ++fetched;
    return fetched;
}

int TDataSet::GetPriorRecords() {
    int fetched = 0;
    while (FRecordCount < FBufferCount && GetPriorRecord()) ++fetched;
    return fetched;
}

void TDataSet::Resync(TResyncMode mode) {
    // The scratch slot re-reads the current record.
    TRecordBuffer scratch = FBuffers[static_cast<size_t>(FRecordCount)];
    // rmExact demands that exact record. Otherwise the current, next or prior record is tried in
    // turn, and the ring empties when none exists.
    if (mode.Contains(rmExact)) {
        CursorPosChanged();
        if (FetchInto(scratch, gmCurrent, true) != grOK) DatabaseError(DbMsg::RecordNotFound, this);
    } else if (FetchInto(scratch, gmCurrent, false) != grOK &&
               FetchInto(scratch, gmNext, false) != grOK &&
               FetchInto(scratch, gmPrior, false) != grOK) {
        ClearBuffers();
        DataEvent(deDataSetChange, 0);
        return;
    }
    // The number of prior records to fetch, so the active record keeps its row, or sits mid-ring
    // with rmCenter: 5 buffers gives 2.
    int before = mode.Contains(rmCenter) ? (FBufferCount - 1) / 2 : FActiveRecord;
    MoveBuffer(FRecordCount, 0);
    ActivateBuffers();
    try {
        while (before > 0 && GetPriorRecord()) --before;
        GetNextRecords();
        // Backfills earlier records when the end was reached before the ring filled.
        GetPriorRecords();
    } catch (...) {
        // The sources hear of the change even when fetching fails.
        DataEvent(deDataSetChange, 0);
        throw;
    }
    DataEvent(deDataSetChange, 0);
}

void TDataSet::InitRecord(TRecordBuffer buffer) {
    InitRecordBuffer(buffer);
    ClearCalculatedFields(buffer);
    // The bfInserted flag keeps the buffer out of GetBookmark.
    WriteBookmarkFlag(buffer, bfInserted);
}

// --- Navigation -------------------------------------------------------------------------

bool TDataSet::IsEmpty() const { return !Active() || FRecordCount == 0; }

void TDataSet::First() {
    CheckBrowseMode();
    DoBeforeScroll();
    ClearBuffers();
    try {
        MoveBeforeFirst();
        // The single GetNextRecord makes the first record active, and the rest fill behind it.
        GetNextRecord();
        GetNextRecords();
    } catch (...) {
        // BOF is set on failure too, and the sources still hear of the change.
        FBOF = true;
        DataEvent(deDataSetChange, 0);
        throw;
    }
    FBOF = true;
    FEOF = FRecordCount == 0;
    DataEvent(deDataSetChange, 0);
    DoAfterScroll();
}

void TDataSet::Last() {
    CheckBrowseMode();
    DoBeforeScroll();
    ClearBuffers();
    try {
        // Mirror of First: fills backwards from the end, so the last record stays active at the
        // end of the ring.
        MoveAfterLast();
        GetPriorRecord();
        GetPriorRecords();
    } catch (...) {
        FEOF = true;
        DataEvent(deDataSetChange, 0);
        throw;
    }
    FEOF = true;
    FBOF = FRecordCount == 0;
    DataEvent(deDataSetChange, 0);
    DoAfterScroll();
}

int TDataSet::MoveBy(int distance) {
    CheckBrowseMode();
    int moved = 0;
    // Moving toward an end already reached does nothing and fires no hooks.
    if ((distance > 0 && !FEOF) || (distance < 0 && !FBOF)) {
        DoBeforeScroll();
        FBOF = false;
        FEOF = false;
        try {
            while (distance > 0) {
                // Moves inside the ring first and fetches only at its edges. With 3 records, 1
                // active, MoveBy(3) steps to 2, then fetches twice. If the second fetch fails it
                // sets EOF and returns 2.
                if (FActiveRecord < FRecordCount - 1) {
                    ++FActiveRecord;
                } else if (GetNextRecord()) {
                    FActiveRecord = FRecordCount - 1;
                } else {
                    FEOF = true;
                    break;
                }
                --distance;
                ++moved;
            }
            while (distance < 0) {
                if (FActiveRecord > 0) {
                    --FActiveRecord;
                } else if (GetPriorRecord()) {
                    FActiveRecord = 0;
                } else {
                    FBOF = true;
                    break;
                }
                ++distance;
                --moved;
            }
        } catch (...) {
            // The distance actually moved is reported even on failure.
            DataEvent(deDataSetScroll, moved);
            throw;
        }
        DataEvent(deDataSetScroll, moved);
        DoAfterScroll();
    }
    return moved;
}

int TDataSet::RecNo() {
    CheckActive();
    return ReadRecordNumber();
}

void TDataSet::SetRecNo(int value) {
    CheckActive();
    MoveToRecordNumber(value);
}

int TDataSet::RecordCount() {
    CheckActive();
    return CountRecords();
}

// --- Bookmarks ----------------------------------------------------------------------------

TBookmark TDataSet::GetBookmark() {
    // Empty unless browsing or editing, and the active buffer holds a stored record, not one that
    // is inserted or at BOF or EOF.
    if (!Active() || FRecordCount == 0 || (FState != dsBrowse && FState != dsEdit)) return {};
    TRecordBuffer buffer = ActiveBuffer();
    if (ReadBookmarkFlag(buffer) != bfCurrent) return {};
    uint8_t bytes[4] = {};
    ReadBufferBookmark(buffer, bytes);
    return TBookmark::FromBytes(bytes);
}

void TDataSet::GotoBookmark(const TBookmark& bookmark) {
    if (bookmark.Empty()) return;
    CheckBrowseMode();
    DoBeforeScroll();
    // Puts the storage cursor back on the active record before the move.
    UpdateCursorPos();
    MoveToBookmark(bookmark.Data());
    // A record the filter hides leaves the cursor where it was; with no record visible at
    // all there is none to read back exactly, and the move changes nothing.
    if (IsEmpty())
        Resync({});
    else
        Resync({rmExact, rmCenter});
    DoAfterScroll();
}

bool TDataSet::BookmarkValid(const TBookmark& bookmark) {
    // A closed dataset has no valid bookmarks.
    if (!Active()) return false;
    return IsBookmarkUsable(bookmark.Data());
}

int TDataSet::CompareBookmarks(const TBookmark& a, const TBookmark& b) {
    // No active check: both bookmarks go straight to the storage.
    return OrderBookmarks(a.Data(), b.Data());
}

// --- Searches -----------------------------------------------------------------------------

bool TDataSet::Locate(const std::string& keyFields, const Variant& keyValues,
                      TLocateOptions options) {
    // Public searches delegate to the storage's overrides.
    return LocateRecord(keyFields, keyValues, options);
}

Variant TDataSet::Lookup(const std::string& keyFields, const Variant& keyValues,
                         const std::string& resultFields) {
    return LookupValue(keyFields, keyValues, resultFields);
}
