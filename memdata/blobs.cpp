// Blob values and blob streams.
//
// A blob field has no value column. Its value lives in two places: in the blob slot of each
// record buffer (where the framework and the streams see it) and in BlobRecords, one entry
// per stored record, parallel to the value columns. A fetch shares the stored strings into
// the buffer's slots, a post shares the active buffer's slots into the record's array, and
// nothing is copied on the way: every holder refers to the same immutable string. A stream
// that writes builds a new string from the old one, so bytes that BlobRecords or another
// buffer still hold never change; until the post the new value exists only in the buffer.
#include <algorithm>
#include <cstring>
#include <limits>

#include "memdata/dxmdaset.h"

namespace {

int32_t ValueLength(const TBlobValue& value) {
    return value ? static_cast<int32_t>(value->size()) : 0;
}

int BlobIndexOf(const TField* field) {
    return static_cast<const TBlobField*>(field)->BlobIndex();
}

}  // namespace

// --- Slots and BlobRecords ---------------------------------------------------------------

TBlobValue TdxMemData::GetBlobSlot(TField* field, TRecordBuffer buffer) const {
    const int index = BlobIndexOf(field);
    if (!buffer || index < 0 || index >= BlobFieldCount()) return nullptr;
    return BlobSlots(buffer)[index];
}

void TdxMemData::PutBlobSlot(TField* field, TRecordBuffer buffer, TBlobValue value) {
    // Only the active buffer takes a value, and not while a filter handler looks at it.
    if (!buffer || buffer != ActiveBuffer() || State() == dsFilter) return;
    const int index = BlobIndexOf(field);
    if (index < 0 || index >= BlobFieldCount()) return;
    BlobSlots(buffer)[index] = std::move(value);
}

TBlobValue TdxMemData::ReadStoredBlob(TField* field) const {
    int p = FCurrentRecord;
    const int c = FVisible.VisibleCount();
    if (p < 0 && c > 0) p = 0;
    if (p >= c) p = c - 1;
    if (p < 0 || p >= c) return nullptr;
    if (FVisible.FilterActive()) {
        if (FVisible.CurrentFilterPos() < 0 || FVisible.CurrentFilterPos() >= FVisible.Count())
            ListIndexError(FVisible.CurrentFilterPos());
        p = FVisible.PhysicalOf(FVisible.CurrentFilterPos());
    }
    if (p < 0 || p >= StoredRecordCount() || !FStore.WithBlobs()) return nullptr;
    const TBlobArray* values = FStore.Blobs(p);
    const int index = BlobIndexOf(field);
    if (!values || index < 0 || index >= static_cast<int>(values->size())) return nullptr;
    return (*values)[static_cast<size_t>(index)];
}

void TdxMemData::LoadBlobSlots(TRecordBuffer buffer) {
    const int b = BlobFieldCount();
    if (b <= 0 || FCurrentRecord < 0 || FCurrentRecord >= StoredRecordCount() ||
        !FStore.WithBlobs())
        return;
    const TBlobArray* values = FStore.Blobs(FCurrentRecord);
    TBlobValue* slots = BlobSlots(buffer);
    for (int i = 0; i < b; ++i)
        slots[i] = values && i < static_cast<int>(values->size()) ? (*values)[static_cast<size_t>(i)]
                                                                   : nullptr;
}

void TdxMemData::StoreBlobSlots(TRecordBuffer buffer) {
    const int b = BlobFieldCount();
    if (b <= 0) return;
    const int n = StoredRecordCount();
    int p = FCurrentRecord;
    if (p < 0 && n > 0) p = 0;
    if (p >= n) p = n - 1;
    if (p < 0 || p >= n || !FStore.WithBlobs()) return;
    std::unique_ptr<TBlobArray>& entry = FStore.BlobEntry(p);
    const TBlobValue* slots = BlobSlots(buffer);
    // A record without blob values keeps no array, which every reader takes as all values
    // missing: a table whose records mostly leave their blobs empty spends no two
    // allocations on each.
    if (std::none_of(slots, slots + b, [](const TBlobValue& value) { return value != nullptr; })) {
        entry.reset();
        return;
    }
    // The new array is complete before it replaces the old one.
    auto values = std::make_unique<TBlobArray>(static_cast<size_t>(b));
    for (int i = 0; i < b; ++i) (*values)[static_cast<size_t>(i)] = slots[i];
    entry = std::move(values);
}

void TdxMemData::ForgetBlobStream(TMemBlobStream* stream) {
    FBlobStreams.erase(std::remove(FBlobStreams.begin(), FBlobStreams.end(), stream), FBlobStreams.end());
}

void TdxMemData::DetachBlobStreams(TRecordBuffer buffer) {
    for (TMemBlobStream* stream : FBlobStreams)
        if (stream->FBuffer == buffer) stream->Detach(false);
}

void TdxMemData::ClearBlobRecords() {
    // Each array releases its strings as it goes; a string that a buffer still shares
    // lives on there.
    if (!FStore.WithBlobs()) return;
    const int stored = StoredRecordCount();
    for (int p = 0; p < stored; ++p) FStore.BlobEntry(p).reset();
}

// --- Operations the framework calls ------------------------------------------------------

void TdxMemData::CloseBlobValue(TField* field) {
    TRecordBuffer buffer = ActiveBuffer();
    const int index = BlobIndexOf(field);
    if (!buffer || index < 0 || index >= BlobFieldCount()) return;
    TBlobValue stored;
    if (State() == dsEdit && FCurrentRecord >= 0 && FCurrentRecord < StoredRecordCount() &&
        FStore.WithBlobs()) {
        const TBlobArray* values = FStore.Blobs(FCurrentRecord);
        if (values && index < static_cast<int>(values->size()))
            stored = (*values)[static_cast<size_t>(index)];
    }
    BlobSlots(buffer)[index] = std::move(stored);
}

std::unique_ptr<TStream> TdxMemData::OpenBlobStream(TField* field, TBlobStreamMode mode) {
    auto* blob = dynamic_cast<TBlobField*>(field);
    if (!blob) DatabaseError(Format(DbMsg::FieldTypeMismatch, {field ? field->DisplayName() : ""}));
    return std::make_unique<TMemBlobStream>(blob, mode);
}

// --- TMemBlobStream ----------------------------------------------------------------------

TMemBlobStream::TMemBlobStream(TBlobField* field, TBlobStreamMode mode)
    : FField(field), FTable(dynamic_cast<TdxMemData*>(field->DataSet())), FMode(mode) {
    if (!FTable) return;
    FBuffer = FTable->StateRecordBuffer();
    if (!FBuffer) {
        FTable = nullptr;  // a stream without a buffer reads and writes nothing
        return;
    }
    if (!FField->Modified() && mode != bmRead) {
        FWorksOnBuffer = true;
        if (FField->ReadOnly()) DatabaseError(Format(DbMsg::FieldReadOnly, {FField->DisplayName()}));
        if (FTable->State() != dsEdit && FTable->State() != dsInsert) DatabaseError(DbMsg::NotEditing);
    } else {
        FWorksOnBuffer = FBuffer == FTable->ActiveBuffer();
    }
    FHasBuffer = true;
    // Known to the table once nothing can fail any more: a stream that failed to open has
    // no destructor to forget it again.
    FTable->FBlobStreams.push_back(this);
    if (mode == bmWrite) Truncate();
}

TMemBlobStream::~TMemBlobStream() {
    if (!FTable) return;
    FTable->ForgetBlobStream(this);
    // The value counts as changed only while its record is still being edited: after the
    // record's post or cancel the mark would outlive the edit, and a later stream would
    // take it for a change of the browsed record.
    if (!FModified || !CanWrite()) return;
    FField->SetModified(true);
    // A failing change handler is reported and goes no further: a destructor cannot pass
    // it on, and the value stays written.
    try {
        FTable->DataEvent(deFieldChange, reinterpret_cast<intptr_t>(static_cast<TField*>(FField)));
    } catch (const std::exception& error) {
        ApplicationHandleException(error);
    } catch (...) {
        ApplicationHandleException(Exception("Unknown error"));
    }
}

void TMemBlobStream::Detach(bool tableGone) {
    FHasBuffer = false;
    FBuffer = nullptr;
    FModified = false;
    if (tableGone) FTable = nullptr;
}

bool TMemBlobStream::CanWrite() const {
    if (!FHasBuffer || !FTable) return false;
    const TDataSetState state = FTable->State();
    return (state == dsEdit || state == dsInsert) && FBuffer == FTable->ActiveBuffer();
}

int32_t TMemBlobStream::BlobSize() const {
    if (!FHasBuffer) return 0;
    return ValueLength(FWorksOnBuffer ? FTable->GetBlobSlot(FField, FBuffer)
                                      : FTable->ReadStoredBlob(FField));
}

int32_t TMemBlobStream::Read(void* buffer, int32_t count) {
    if (!FHasBuffer || FPosition < 0) return 0;
    const TBlobValue source =
        FWorksOnBuffer ? FTable->GetBlobSlot(FField, FBuffer) : FTable->ReadStoredBlob(FField);
    const int32_t k = std::min(count, ValueLength(source) - FPosition);
    if (k <= 0) return 0;
    std::memcpy(buffer, source->data() + FPosition, static_cast<size_t>(k));
    FPosition += k;
    return k;
}

int32_t TMemBlobStream::Write(const void* buffer, int32_t count) {
    // A stream opened for reading changes nothing, whatever buffer it reads from: the
    // edit-state and read-only checks are made only for write streams.
    if (!FHasBuffer || !FWorksOnBuffer || FMode == bmRead || !CanWrite()) return 0;
    // A position before the start, or an end past the largest length, has nowhere to go.
    if (FPosition < 0 || count < 0 ||
        static_cast<int64_t>(FPosition) + count > std::numeric_limits<int32_t>::max())
        return 0;
    const TBlobValue old = FTable->GetBlobSlot(FField, FBuffer);
    // The private copy; a gap between the old end and the position reads as zero bytes.
    std::string value = old ? *old : std::string();
    const size_t end = static_cast<size_t>(FPosition) + static_cast<size_t>(count);
    if (value.size() < end) value.resize(end, '\0');
    if (count > 0) std::memcpy(value.data() + FPosition, buffer, static_cast<size_t>(count));
    FTable->PutBlobSlot(FField, FBuffer, std::make_shared<const std::string>(std::move(value)));
    FPosition += count;
    FModified = true;
    return count;
}

int64_t TMemBlobStream::Seek(int64_t offset, int origin) {
    switch (origin) {
        case soFromBeginning: FPosition = static_cast<int32_t>(offset); break;
        case soFromCurrent: FPosition = static_cast<int32_t>(FPosition + offset); break;
        case soFromEnd: FPosition = static_cast<int32_t>(BlobSize() + offset); break;
        default: break;
    }
    return FPosition;
}

void TMemBlobStream::Truncate() {
    if (!FHasBuffer || !CanWrite()) return;
    FTable->PutBlobSlot(FField, FBuffer, nullptr);
    FModified = true;
}
