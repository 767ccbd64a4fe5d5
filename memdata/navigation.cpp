// The table's lifecycle (construction, open, close, destruction), the cursor, fetching,
// bookmarks, record numbers and the refresh of calculated values.
#include <algorithm>
#include <cstring>
#include <exception>
#include <limits>

#include "dataset/guards.h"
#include "memdata/dxmdaset.h"

namespace {
constexpr const char* kUnsupportedFieldType = "Unsupported field type: %s";
constexpr const char* kBookmarkNotFound = "Bookmark not found";
constexpr const char* kNoRecords = "No Records";
constexpr const char* kRecordTooLarge = "Field '%s' makes the record too large to be stored";
// Room below the 32-bit limit for the identifier, the bookmark flag and the buffer header.
constexpr int64_t kMaxRecordSize = std::numeric_limits<int32_t>::max() - 4096;

int32_t ReadId(const void* bookmark) {
    int32_t id = 0;
    std::memcpy(&id, bookmark, sizeof id);
    return id;
}
}  // namespace

// --- Construction and destruction ------------------------------------------------------

TdxMemData::TdxMemData(TComponent* owner) : TDataSet(owner) {
    FMemFields = std::make_unique<TdxMemFields>(this);
    // The hidden RecId field joins first, so its column is always column 0.
    FRecIdField = new TIntegerField(this);  // owned by the table
    FRecIdField->SetFieldName("RecId");
    FRecIdField->SetDataSet(this);
    FRecIdField->SetName(Name() + FRecIdField->FieldName());
    FRecIdField->SetFieldKind(fkCalculated);
    FRecIdField->SetVisible(false);
}

TdxMemData::~TdxMemData() {
    // Closes without events while our slots still work; CloseStorage stands aside.
    DestroyingDataSet();
    // Streams that outlive the table read and write nothing.
    for (TMemBlobStream* stream : FBlobStreams) stream->Detach(true);
    FBlobStreams.clear();
    ClearBlobRecords();
    FStore.Reset(0, false);
    FVisible.Reset(0, false);
    FMemFields.reset();
    FOpened = false;
}

void TdxMemData::NotifyComponent(TComponent* component, TOperation operation) {
    // A field that joins the open table gets no column: it had no slot when the record
    // buffers were laid out at open, so there is no room for one. It reads as no value
    // and ignores writes until the table is opened again. A field that leaves takes its
    // column with it.
    if (operation == opRemove && Active() && FMemFields &&
        !ComponentState().Contains(csLoading) && !ComponentState().Contains(csDestroying)) {
        // By identity: a field being destroyed is no longer a TField when its owner
        // reports it, and its column must not outlive it.
        for (int i = 0; i < FMemFields->Count(); ++i) {
            TField* field = FMemFields->Column(i)->Field();
            if (static_cast<TComponent*>(field) == component) {
                FMemFields->RemoveColumn(field);
                break;
            }
        }
    }
    TDataSet::NotifyComponent(component, operation);
}

bool TdxMemData::SupportsFieldType(TFieldType type) const {
    return (type >= ftString && type <= ftDateTime) || (type >= ftAutoInc && type <= ftTypedBinary);
}

// --- Open and close --------------------------------------------------------------------

void TdxMemData::OpenStorage() {
    for (TField* field : Fields())
        if (!SupportsFieldType(field->DataType()))
            DatabaseError(Format(kUnsupportedFieldType, {field->FieldName()}));

    RenumberRecords();
    FCurrentRecord = -1;
    FVisible.SetCurrentFilterPos(-1);
    SetBookmarkSize(4);
    DefsFromFields();
    if (DefaultFields()) CreateFields();

    // The layout comes from exactly the fields that get columns below. It is summed wide
    // and refused when a record buffer could not be addressed with 32-bit offsets.
    int64_t recordSize = 0;
    for (TField* field : Fields()) {
        if (field->IsBlob()) continue;
        recordSize += static_cast<int64_t>(field->DataSize()) + 1;
        if (field->DataSize() < 0 || recordSize > kMaxRecordSize)
            DatabaseError(Format(kRecordTooLarge, {field->DisplayName()}), this);
    }
    // The layout is computed once here and serves every reader and writer of a record
    // buffer for as long as the table stays open.
    std::vector<TField*> fields;
    fields.reserve(static_cast<size_t>(Fields().Count()));
    for (TField* field : Fields()) fields.push_back(field);
    FLayout.Build(fields);

    for (TField* field : fields)
        if (!field->IsBlob()) FMemFields->AddColumn(field);
    BindFields(true);
    FStore.Reset(FLayout.Count(), BlobFieldCount() > 0);
    FVisible.Reset(0, false);
    FOrderedBySort = true;  // nothing stored, nothing out of order
    FOpened = true;
    BuildIndexes();
    Resort();
}

void TdxMemData::CloseStorage() {
    if (ComponentState().Contains(csDestroying)) return;
    FMemFields->Clear();
    ClearBlobRecords();
    FStore.Reset(0, false);
    FIndexParts.clear();
    FVisible.Reset(0, false);
    FLayout.ForgetFields();
    if (DefaultFields()) DestroyFields();
    FLastRecId = 0;
    FCurrentRecord = -1;
    FVisible.SetCurrentFilterPos(-1);
    FOpened = false;
}

void TdxMemData::DefsFromFields() {
    FieldDefs().Clear();
    for (TField* field : Fields())
        if (!field->Calculated() && !field->Lookup())
            FieldDefs().Add(field->FieldName(), field->DataType(), field->Size(), field->Required());
}

void TdxMemData::ReportException() {
    const std::exception_ptr pending = std::current_exception();
    if (!pending) return;
    try {
        std::rethrow_exception(pending);
    } catch (const std::exception& error) {
        ApplicationHandleException(error);
    }
}

void TdxMemData::RenumberRecords() {
    const int stored = StoredRecordCount();
    for (int i = 0; i < stored; ++i) FStore.SetRecordId(i, i + 1);
    FLastRecId = stored;
}

// --- Fetching and the cursor -----------------------------------------------------------

TGetResult TdxMemData::FetchRecord(TRecordBuffer buffer, TGetMode mode, bool check) {
    if (!FMemFields) return grError;
    if (StoredRecordCount() == 0) return grEOF;

    const bool filtered = FVisible.FilterActive();
    int32_t& cursor = filtered ? FVisible.CurrentFilterPosRef() : FCurrentRecord;
    const int count = CountRecords();
    TGetResult result = grOK;
    switch (mode) {
        case gmCurrent:
            if (cursor < 0 || cursor >= count) result = grError;
            break;
        case gmNext:
            if (cursor < count - 1)
                ++cursor;
            else
                result = grEOF;
            break;
        case gmPrior:
            if (cursor > 0)
                --cursor;
            else
                result = grBOF;
            break;
    }
    if (filtered) FCurrentRecord = result == grOK ? FVisible.PhysicalOf(FVisible.CurrentFilterPos()) : -1;

    if (result == grOK) {
        // The framework reads the records around the cursor one after the other: the next
        // ones in the direction of this read are brought closer meanwhile.
        if (!filtered && mode != gmCurrent) {
            const int step = mode == gmPrior ? -1 : 1;
            FStore.PrefetchPlace(FCurrentRecord + 4 * step);
            FStore.PrefetchValues(FCurrentRecord + 2 * step);
        } else if (!filtered) {
            // The first read of a walk either way; the neighbours' values are asked for
            // once this record is read, when where they lie has come (asking sooner waits
            // for it, which a read of this record alone, after a Locate, pays for nothing).
            for (int d = 1; d <= 4; ++d) {
                FStore.PrefetchPlace(FCurrentRecord + d);
                FStore.PrefetchPlace(FCurrentRecord - d);
            }
        }
        FMemFields->CopyRecordToBuffer(buffer, FCurrentRecord);
        WriteBookmarkFlag(buffer, bfCurrent);
        const int32_t id = FStore.RecordId(FCurrentRecord);
        BufferRecordId(buffer) = id;
        FRecentPositions[static_cast<uint32_t>(id) % kRecentPositions] = {id, FCurrentRecord};
        LoadBlobSlots(buffer);
        if (!filtered && mode == gmCurrent)
            for (int d = 1; d <= 2; ++d) {
                FStore.PrefetchValues(FCurrentRecord + d);
                FStore.PrefetchValues(FCurrentRecord - d);
            }
    } else if (result == grError && check) {
        DatabaseError(kNoRecords);
    }
    return result;
}

void TdxMemData::MoveBeforeFirst() {
    FCurrentRecord = -1;
    FVisible.SetCurrentFilterPos(-1);
}

void TdxMemData::MoveAfterLast() {
    if (FVisible.FilterActive()) FVisible.SetCurrentFilterPos(FVisible.Count());
    FCurrentRecord = StoredRecordCount();
}

int TdxMemData::IndexOfRecordId(int32_t id) const {
    // Identifiers are unique, so trying the cursor, its neighbours and where the record was
    // last read first finds the same index as the store's index of identifiers, only
    // sooner for the common cases.
    const int count = StoredRecordCount();
    const TdxRecentPosition& recent = FRecentPositions[static_cast<uint32_t>(id) % kRecentPositions];
    for (int p : {FCurrentRecord, FCurrentRecord + 1, FCurrentRecord - 1, recent.Id == id ? recent.Position : -1})
        if (p >= 0 && p < count && FStore.RecordId(p) == id) return p;
    return FStore.PositionOfId(id);
}

void TdxMemData::MoveToBookmark(const void* bookmark) {
    const int p = IndexOfRecordId(ReadId(bookmark));
    if (p < 0) DatabaseError(kBookmarkNotFound);
    if (!FVisible.FilterActive()) {
        FCurrentRecord = p;
        return;
    }
    const int entry = FVisible.IndexOf(p);
    if (entry >= 0) {
        // A filtered-out record leaves the cursor where it was.
        FVisible.SetCurrentFilterPos(entry);
        FCurrentRecord = p;
    }
}

void TdxMemData::MoveToBufferRecord(TRecordBuffer buffer) { MoveToBookmark(buffer + FLayout.RecordSize()); }

// --- Bookmarks -------------------------------------------------------------------------

void TdxMemData::ReadBufferBookmark(TRecordBuffer buffer, void* destination) {
    std::memcpy(destination, buffer + FLayout.RecordSize(), sizeof(int32_t));
}

void TdxMemData::WriteBufferBookmark(TRecordBuffer buffer, const void* source) {
    std::memcpy(buffer + FLayout.RecordSize(), source, sizeof(int32_t));
}

TBookmarkFlag TdxMemData::ReadBookmarkFlag(TRecordBuffer buffer) {
    return static_cast<TBookmarkFlag>(buffer[FLayout.RecordSize() + 4]);
}

void TdxMemData::WriteBookmarkFlag(TRecordBuffer buffer, TBookmarkFlag flag) {
    buffer[FLayout.RecordSize() + 4] = flag;
}

uint16_t TdxMemData::RecordDataSize() { return static_cast<uint16_t>(FLayout.RecordSize() & 0xFFFF); }

bool TdxMemData::IsBookmarkUsable(const void* bookmark) {
    if (!bookmark) return false;
    const int p = IndexOfRecordId(ReadId(bookmark));
    if (FVisible.FilterActive()) return p >= 0 && FVisible.Listed(p);
    return p >= 0 && p < StoredRecordCount();
}

int TdxMemData::OrderBookmarks(const void* first, const void* second) {
    if (!first) return second ? 1 : 0;
    if (!second) return -1;
    const int32_t a = ReadId(first), b = ReadId(second);
    if (a == b) return 0;
    return IndexOfRecordId(b) < IndexOfRecordId(a) ? 1 : -1;
}

// --- Counts and record numbers ---------------------------------------------------------

int TdxMemData::CountRecords() { return FVisible.VisibleCount(); }

int TdxMemData::ReadRecordNumber() {
    UpdateCursorPos();
    // Without a visible record there is no record number, wherever the cursor went; a
    // record being inserted still has the place it will take.
    if (CountRecords() <= 0 && State() != dsInsert) return 0;
    if (FCurrentRecord == -1 && CountRecords() > 0) return 1;
    return (FVisible.FilterActive() ? FVisible.CurrentFilterPos() : FCurrentRecord) + 1;
}

void TdxMemData::MoveToRecordNumber(int recordNumber) {
    if (Active()) CheckBrowseMode();
    if (recordNumber < 1 || recordNumber > CountRecords()) return;
    DoBeforeScroll();
    if (FVisible.FilterActive()) {
        FVisible.SetCurrentFilterPos(recordNumber - 1);
        FCurrentRecord = FVisible.PhysicalOf(recordNumber - 1);
    } else {
        FCurrentRecord = recordNumber - 1;
    }
    Resync({rmCenter});
    // The centred read leaves the cursor on the last record it read, which with several
    // record buffers is not the one made current; callers go on from that one.
    UpdateCursorPos();
    DoAfterScroll();
}

bool TdxMemData::IsModifiable() { return !FReadOnly || FBulkUpdate; }

void TdxMemData::RecalcAllRecords() {
    if (CalcFieldsSize() == 0 || CountRecords() <= 0 || !OnCalcFields()) return;
    // The bulk mark and the disabled controls are undone however the pass ends.
    FBulkUpdate = true;
    TScopeExitGuard bulkEnds([this] { FBulkUpdate = false; });
    const int startRecord = ReadRecordNumber();
    TControlsDisabledGuard held(*this);
    // The walk goes by the identifiers of the records visible at its start: a record that
    // its new values hide (a filter reading the calculated field) moves the record numbers
    // of those after it, and a walk by number would skip one and calculate another twice.
    std::vector<int32_t> ids;
    ids.reserve(static_cast<size_t>(CountRecords()));
    for (int k = 0; k < CountRecords(); ++k)
        ids.push_back(FStore.RecordId(FVisible.PhysicalOfVisible(k)));
    for (const int32_t id : ids) {
        if (!IsBookmarkUsable(&id)) continue;
        GotoBookmark(TBookmark::FromInt(id));
        Edit();
        DoOnCalcFields();
        Post();
    }
    MoveToRecordNumber(startRecord);
}

// --- Event hooks: silent during a bulk load or a refresh -------------------------------

void TdxMemData::DoAfterCancel() {
    if (FBulkUpdate) return;
    NotifyObservers(&TdxMemDataObserver::AfterCancel);
    TDataSet::DoAfterCancel();
}
void TdxMemData::DoAfterClose() {
    if (!FBulkUpdate) TDataSet::DoAfterClose();
}
void TdxMemData::DoAfterInsert() {
    if (!FBulkUpdate) TDataSet::DoAfterInsert();
}
void TdxMemData::DoAfterOpen() {
    if (!FBulkUpdate) TDataSet::DoAfterOpen();
}
void TdxMemData::DoAfterPost() {
    if (FBulkUpdate) return;
    NotifyObservers(&TdxMemDataObserver::AfterPost);
    TDataSet::DoAfterPost();
}
void TdxMemData::DoBeforeClose() {
    if (!FBulkUpdate) TDataSet::DoBeforeClose();
}
void TdxMemData::DoBeforeInsert() {
    if (!FBulkUpdate) TDataSet::DoBeforeInsert();
}
void TdxMemData::DoBeforeOpen() {
    if (!FBulkUpdate) TDataSet::DoBeforeOpen();
}
void TdxMemData::DoBeforePost() {
    if (FBulkUpdate) return;
    TDataSet::DoBeforePost();
    NotifyObservers(&TdxMemDataObserver::BeforePost);
}
