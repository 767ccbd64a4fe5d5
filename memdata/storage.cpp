// Value cells (TdxMemFieldRec), value columns, the column collection, and the table's record buffers and
// field values.
#include <algorithm>
#include <cassert>
#include <cstring>
#include <new>
#include <vector>

#include "memdata/dxmdaset.h"

static_assert(sizeof(TBcd) <= sizeof kStoredZeros, "the zero block must cover every fixed-width form");

namespace {

bool AllZero(const uint8_t* bytes, int count) {
    for (int i = 0; i < count; ++i)
        if (bytes[i] != 0) return false;
    return true;
}

}  // namespace

int StoredLengthOf(const uint8_t* source, int dataSize, bool isText) {
    if (!source || dataSize <= 0) return 0;
    int length = dataSize;
    if (isText) {
        const void* end = std::memchr(source, 0, static_cast<size_t>(dataSize));
        if (end) length = static_cast<int>(static_cast<const uint8_t*>(end) - source) + 1;
    }
    return AllZero(source, length) ? 0 : length;
}

void TdxStoredValue::CopyTo(uint8_t* destination, int dataSize) const {
    const int length = std::min(StoredLength(), dataSize);
    if (length > 0) std::memcpy(destination, FData, static_cast<size_t>(length));
    if (dataSize > length) std::memset(destination + length, 0, static_cast<size_t>(dataSize - length));
}

// ---------------------------------------------------------------------------------------
// TdxMemFieldRec: a value on its own, and the raw form in which a sort holds its keys; the
// record store keeps its values packed instead (memdata/recordstore.h). 16 bytes: up to kInline value bytes live in FBytes[0..12] with their
// count in FBytes[13]; a longer value lives in one heap block whose address fills
// FBytes[0..7] and whose length fills FBytes[8..11], with kOnHeap in FBytes[13].
// FBytes[14] is HasValue.

static_assert(sizeof(TdxMemFieldRec) == 16 && TdxMemFieldRec::kRawSize == 16, "a value cell is 16 bytes");

TdxMemFieldRec::TdxMemFieldRec(int dataSize, const uint8_t* source, bool isText) {
    if (source) {
        Assign(source, dataSize, isText);
        SetHasValue(1);
    }
}

TdxMemFieldRec::TdxMemFieldRec(TdxMemFieldRec&& other) noexcept {
    std::memcpy(FBytes, other.FBytes, sizeof FBytes);
    std::memset(other.FBytes, 0, sizeof other.FBytes);
}

TdxMemFieldRec& TdxMemFieldRec::operator=(TdxMemFieldRec&& other) noexcept {
    if (this != &other) {
        Release();
        std::memcpy(FBytes, other.FBytes, sizeof FBytes);
        std::memset(other.FBytes, 0, sizeof other.FBytes);
    }
    return *this;
}

TdxMemFieldRec::~TdxMemFieldRec() { Release(); }

uint8_t* TdxMemFieldRec::HeapPointer() const {
    uint8_t* pointer = nullptr;
    std::memcpy(&pointer, FBytes, sizeof pointer);
    return pointer;
}

uint32_t TdxMemFieldRec::HeapLength() const {
    uint32_t length = 0;
    std::memcpy(&length, FBytes + 8, sizeof length);
    return length;
}

void TdxMemFieldRec::Release() {
    if (OnHeap()) {
        std::unique_ptr<uint8_t[]> block(HeapPointer());  // the cell's one heap block
        std::memset(FBytes, 0, kInline);
    }
    FBytes[kLengthAt] = 0;
}

const uint8_t* TdxMemFieldRec::Data() const { return DataOfRaw(FBytes); }

void TdxMemFieldRec::CopyRaw(uint8_t* destination) const { std::memcpy(destination, FBytes, sizeof FBytes); }

void TdxMemFieldRec::MakeRaw(const uint8_t* data, int length, uint8_t* destination) {
    std::memset(destination, 0, kRawSize);
    if (length <= 0) return;
    if (length <= kInline) {
        std::memcpy(destination, data, static_cast<size_t>(length));
        destination[kLengthAt] = static_cast<uint8_t>(length);
    } else {
        const auto length32 = static_cast<uint32_t>(length);
        std::memcpy(destination, &data, sizeof data);
        std::memcpy(destination + 8, &length32, sizeof length32);
        destination[kLengthAt] = kOnHeap;
    }
}

int TdxMemFieldRec::StoredLength() const {
    return OnHeap() ? static_cast<int>(HeapLength()) : FBytes[kLengthAt];
}

void TdxMemFieldRec::CopyTo(uint8_t* destination, int dataSize) const {
    TdxStoredValue(HasValue(), Data(), static_cast<uint32_t>(StoredLength())).CopyTo(destination, dataSize);
}

void TdxMemFieldRec::Assign(const uint8_t* source, int dataSize, bool isText) {
    const int length = StoredLengthOf(source, dataSize, isText);
    if (length > kInline) {
        // Allocate before letting go of the old value, so a failure changes nothing.
        auto block = std::make_unique_for_overwrite<uint8_t[]>(static_cast<size_t>(length));
        std::memcpy(block.get(), source, static_cast<size_t>(length));
        Release();
        uint8_t* pointer = block.release();
        const auto length32 = static_cast<uint32_t>(length);
        std::memcpy(FBytes, &pointer, sizeof pointer);
        std::memcpy(FBytes + 8, &length32, sizeof length32);
        FBytes[kLengthAt] = kOnHeap;
    } else {
        Release();
        if (length > 0) std::memcpy(FBytes, source, static_cast<size_t>(length));
        FBytes[kLengthAt] = static_cast<uint8_t>(length);
    }
}

// ---------------------------------------------------------------------------------------
// TdxMemField

TdxMemField::TdxMemField(TdxMemFields* collection) : TCollectionItem(collection) {}

TdxMemField::~TdxMemField() = default;

void TdxMemField::InitField(TField* field) {
    FField = field;
    FDataType = field->DataType();
    FDataSize = field->DataSize();
    FMaxAutoIncValue = 0;
    const TdxMemData* table = Table();
    const TdxFieldSlot* slot = table ? table->FLayout.Find(field) : nullptr;
    FColumnIndex = slot ? slot->Column : -1;
    FSlotOffset = slot ? slot->Offset : -1;
}

const TdxRecordStore* TdxMemField::Store() const {
    const TdxMemData* table = Table();
    return table ? &table->FStore : nullptr;
}

void TdxMemField::CheckIndex(int index) const {
    const TdxRecordStore* store = Store();
    if (!store || FColumnIndex < 0 || index < 0 || index >= store->Count()) ListIndexError(index);
}

const uint8_t* TdxMemField::StoredData(int index) const {
    CheckIndex(index);
    return Store()->Value(index, FColumnIndex).Data();
}

uint8_t TdxMemField::StoredHasValue(int index) const {
    CheckIndex(index);
    return Store()->Value(index, FColumnIndex).HasValue();
}

void TdxMemField::SetStoredHasValue(int index, uint8_t value) {
    CheckIndex(index);
    std::vector<TdxValueSource> sources;
    Store()->Values(index).SourcesInto(sources);
    sources[static_cast<size_t>(FColumnIndex)].HasValue = value;
    Table()->RewriteStoredRecord(index, sources.data());
}

TdxColumnValues TdxMemField::Values() const { return TdxColumnValues(Store(), FColumnIndex); }

TdxMemData* TdxMemField::Table() const {
    const auto* fields = static_cast<const TdxMemFields*>(Collection());
    return fields ? fields->Table() : nullptr;
}

// ---------------------------------------------------------------------------------------
// TdxMemFields

TdxMemField* TdxMemFields::AddColumn(TField* field) {
    // Only a field laid out at open has room in the record buffers and the stored records.
    if (!FTable->FLayout.Find(field)) return nullptr;
    auto column = std::make_unique<TdxMemField>(this);  // joins the collection
    column->InitField(field);
    return column.release();  // the collection owns it from here
}

TdxMemField* TdxMemFields::Column(int index) const {
    return static_cast<TdxMemField*>(Items(index));
}

TdxMemField* TdxMemFields::FindColumn(const TField* field) const {
    for (int i = 0; i < Count(); ++i) {
        TdxMemField* column = Column(i);
        if (column->Field() == field) return column;
    }
    return nullptr;
}

int TdxMemFields::StoredRecordCount() const { return FTable->FStore.Count(); }

int TdxMemFields::SlotOffset(const TField* field) const {
    const TdxFieldSlot* slot = FTable->FLayout.Find(field);
    return slot ? slot->Offset : -1;
}

void TdxMemFields::CopyRecordToBuffer(TRecordBuffer buffer, int index) const {
    const TdxRecordStore& store = FTable->FStore;
    if (index < 0 || index >= store.Count()) ListIndexError(index);
    const std::vector<TdxFieldSlot>& slots = FTable->FLayout.Slots();
    // Slot i holds the record's value i.
    store.Values(index).ForEachValue([&](int c, const TdxStoredValue& value) {
        const TdxFieldSlot& slot = slots[static_cast<size_t>(c)];
        if (!slot.Field) return;  // a column that left the table
        buffer[slot.Offset] = value.HasValue();
        value.CopyTo(buffer + slot.Offset + 1, slot.DataSize);
    });
}

void TdxMemFields::CopyBufferToRecord(TRecordBuffer buffer, int index) {
    if (index == -1) return;
    TdxRecordStore& store = FTable->FStore;
    if (index < 0 || index >= store.Count()) ListIndexError(index);
    // The record's value may move it out of its place in the sort order.
    FTable->FOrderedBySort = false;
    // Every value comes from the buffer, whatever its has-value byte says; a column that
    // left the table keeps no value.
    FTable->RewriteStoredRecord(index, FTable->SourcesOf(buffer, false).data());
}

void TdxMemFields::InsertRecordFromBuffer(TRecordBuffer buffer, int index, bool append) {
    if (index == -1) index = 0;
    const int stored = StoredRecordCount();
    if (!append && (index < 0 || index > stored)) ListIndexError(index);
    FTable->FOrderedBySort = false;
    FTable->InsertStoredRecord(buffer, append ? stored : index, 0);
}

void TdxMemFields::DeleteStoredRecord(int index) {
    if (index < 0 || index >= StoredRecordCount()) ListIndexError(index);
    FTable->EraseStoredRecord(index);
}

bool TdxMemFields::ReadFieldFromBuffer(TRecordBuffer buffer, void* destination,
                                       const TField* field) const {
    const TdxFieldSlot* slot = FTable->FLayout.Find(field);
    if (!slot) return false;
    std::memcpy(destination, buffer + slot->Offset + 1, static_cast<size_t>(slot->DataSize));
    return buffer[slot->Offset] != 0;
}

void TdxMemFields::WriteFieldToBuffer(TRecordBuffer buffer, const void* source,
                                      const TField* field) {
    // The framework's own calculation pass cannot change calculated or lookup values.
    if ((field->Calculated() || field->Lookup()) && FTable->State() == dsCalcFields) return;
    const TdxFieldSlot* slot = FTable->FLayout.Find(field);
    if (slot) WriteSlot(buffer, *slot, source, static_cast<size_t>(slot->DataSize));
}

void TdxMemFields::EnsureColumn(TField* field) {
    if (!FindColumn(field)) AddColumn(field);
}

void TdxMemFields::RemoveColumn(TField* field) {
    if (TdxMemField* column = FindColumn(field)) {
        // The column's values go with it; the other columns keep their slots.
        FTable->DropIndexesOn(column);
        if (column->ColumnIndex() >= 0) FTable->FStore.ClearColumn(column->ColumnIndex());
        FTable->FLayout.Remove(field);
        std::unique_ptr<TdxMemField> doomed(column);  // leaves the collection as it goes
    }
}

bool TdxMemData::StoredText(const TdxStoredValue& value, const TdxFieldSlot& slot, int size, std::string_view& text) {
    text = {};
    if (!value.HasValue()) return false;
    // A record buffer holds the first DataSize stored bytes; the text ends at its zero byte.
    const auto stored = static_cast<size_t>(std::min(value.StoredLength(), slot.DataSize));
    const auto* data = reinterpret_cast<const char*>(value.Data());
    const size_t length = static_cast<size_t>(std::find(data, data + stored, '\0') - data);
    text = std::string_view(data, CharacterPrefixBytes(std::string_view(data, length),
                                                       static_cast<size_t>(std::max(size, 0)), slot.CodePage));
    return true;
}

// ---------------------------------------------------------------------------------------
// TdxMemData: the record store and the view of the visible records, changed together.

std::vector<TdxValueSource>& TdxMemData::SourcesOf(TRecordBuffer buffer, bool onlyValues) const {
    FSources.assign(static_cast<size_t>(FStore.ValuesPerRecord()), TdxValueSource());
    for (const TdxFieldSlot& slot : FLayout.Slots()) {
        if (!slot.Field) continue;
        const uint8_t* at = buffer + slot.Offset;
        const bool withData = !onlyValues || at[0] != 0;
        FSources[static_cast<size_t>(slot.Column)] = {withData ? at + 1 : nullptr, slot.DataSize, onlyValues ? uint8_t{at[0] != 0} : at[0], slot.IsText};
    }
    return FSources;
}

int TdxMemData::InsertStoredRecord(TRecordBuffer buffer, int position, int32_t id) {
    if (position == -1) position = 0;
    // A value goes in only with its has-value byte set: zeros and no value otherwise,
    // whatever the data bytes hold. The store makes the record before anything changes,
    // so the store and the view never disagree.
    const std::vector<TdxValueSource>& sources = SourcesOf(buffer, true);
    if (FStore.ActiveOrder() != TdxRecordStore::kPhysicalOrder) {
        // Under an index the record's place follows from its values; it joins the
        // physical order at the end, in the order of entry.
        const int placed = FStore.Insert(StoredRecordCount(), sources.data(), id);
        try {
            FVisible.InsertPosition(placed, false);
        } catch (...) {
            FStore.Erase(placed);
            throw;
        }
        CheckStorage();
        return placed;
    }
    FVisible.InsertPosition(position, false);
    try {
        FStore.Insert(position, sources.data(), id);
    } catch (...) {
        FVisible.ErasePosition(position);
        throw;
    }
    CheckStorage();
    return position;
}

void TdxMemData::EraseStoredRecord(int position) {
    FStore.Erase(position);
    FVisible.ErasePosition(position);
    CheckStorage();
}

int TdxMemData::RewriteStoredRecord(int position, const TdxValueSource* sources) {
    const int placed = FStore.Rewrite(position, sources);
    if (placed != position) {
        FVisible.MovePosition(position, placed);
        if (FCurrentRecord == position) {
            FCurrentRecord = placed;
            const int entry = FVisible.IndexOf(placed);
            if (FVisible.FilterActive() && entry >= 0) FVisible.SetCurrentFilterPos(entry);
        }
    }
    CheckStorage();
    return placed;
}

void TdxMemData::MoveStoredRecord(int from, int to) {
    FStore.Move(from, to);
    if (FStore.ActiveOrder() == TdxRecordStore::kPhysicalOrder) FVisible.MovePosition(from, to);
    CheckStorage();
}

void TdxMemData::CheckStorage() const {
#ifndef NDEBUG
    assert(FStore.Count() == FVisible.PositionCount());
    assert(!FOpened || FStore.ValuesPerRecord() == FLayout.Count());
    assert(FVisible.Count() <= FVisible.PositionCount());
    // The full checks walk every record: small tables only, so that debug runs stay quick.
    if (FStore.Count() <= 300) {
        FStore.CheckInvariants();
        FVisible.CheckInvariants();
    }
#endif
}

// ---------------------------------------------------------------------------------------
// TdxMemData: record buffers and field values.
//
// A record buffer is one raw block. In front of the buffer's first byte lies a small
// header: the number of blob slots the block holds (so that it is released with the same
// count it was made with) and, in the byte just before the buffer, the distance back to
// the block's start. The buffer is placed so that the record identifier at RecordSize is
// 8-byte aligned; the blob slots are TBlobValue objects, and an object of that kind needs
// an aligned address, so they start at RecordSize + 8, three bytes after BlobAreaOffset.
// Nothing else lies in those three bytes.

namespace {

constexpr size_t kBlockAlign = 16;
constexpr size_t kHeader = 16;  // the slot count lives in the block's first 4 bytes
constexpr int kBlobSlotsAfterRecordSize = 8;

size_t BlobSlotsOffset(int32_t recordSize) {
    return static_cast<size_t>(recordSize) + kBlobSlotsAfterRecordSize;
}

// The one place record buffer blocks are made and freed.
TRecordBuffer AllocateBlock(int32_t recordSize, uint32_t blobCount) {
    const size_t lead = kHeader + (8 - static_cast<size_t>(recordSize) % 8) % 8;
    const size_t span = BlobSlotsOffset(recordSize) + blobCount * sizeof(TBlobValue);
    auto* block = static_cast<uint8_t*>(::operator new(lead + span, std::align_val_t{kBlockAlign}));
    std::memcpy(block, &blobCount, sizeof blobCount);
    TRecordBuffer buffer = block + lead;
    buffer[-1] = static_cast<uint8_t>(lead);
    return buffer;
}

uint32_t BlockBlobCount(TRecordBuffer buffer) {
    uint32_t count = 0;
    std::memcpy(&count, buffer - buffer[-1], sizeof count);
    return count;
}

void FreeBlock(TRecordBuffer buffer) {
    ::operator delete(buffer - buffer[-1], std::align_val_t{kBlockAlign});
}

}  // namespace

int32_t& TdxMemData::BufferRecordId(TRecordBuffer buffer) const {
    return *reinterpret_cast<int32_t*>(buffer + FLayout.RecordSize());
}

TBlobValue* TdxMemData::BlobSlots(TRecordBuffer buffer) const {
    return std::launder(reinterpret_cast<TBlobValue*>(buffer + BlobSlotsOffset(FLayout.RecordSize())));
}

size_t TdxMemData::RecordBufferSize() const {
    const int blobs = BlobFieldCount();
    if (blobs == 0) return static_cast<size_t>(FLayout.BlobAreaOffset());
    return BlobSlotsOffset(FLayout.RecordSize()) + static_cast<size_t>(blobs) * sizeof(TBlobValue);
}

TRecordBuffer TdxMemData::AllocateRecordBuffer() {
    const auto blobs = static_cast<uint32_t>(std::max(BlobFieldCount(), 0));
    TRecordBuffer buffer = AllocateBlock(FLayout.RecordSize(), blobs);
    TBlobValue* slots = reinterpret_cast<TBlobValue*>(buffer + BlobSlotsOffset(FLayout.RecordSize()));
    for (uint32_t i = 0; i < blobs; ++i) new (slots + i) TBlobValue();  // noexcept
    return buffer;
}

void TdxMemData::ReleaseRecordBuffer(TRecordBuffer& buffer) {
    if (!buffer) return;
    DetachBlobStreams(buffer);
    const uint32_t blobs = BlockBlobCount(buffer);
    if (blobs > 0) {
        TBlobValue* slots = BlobSlots(buffer);
        for (uint32_t i = 0; i < blobs; ++i) slots[i].~TBlobValue();
    }
    FreeBlock(buffer);
    buffer = nullptr;
}

void TdxMemData::InitRecordBuffer(TRecordBuffer buffer) {
    std::memset(buffer, 0, static_cast<size_t>(FLayout.BlobAreaOffset()));
    const uint32_t blobs = BlockBlobCount(buffer);
    TBlobValue* slots = blobs > 0 ? BlobSlots(buffer) : nullptr;
    for (uint32_t i = 0; i < blobs; ++i) slots[i].reset();
}

TRecordBuffer TdxMemData::StateRecordBuffer() const {
    switch (State()) {
        case dsBrowse: return IsEmpty() ? nullptr : ActiveBuffer();
        case dsEdit:
        case dsInsert: return ActiveBuffer();
        case dsCalcFields: return CalcBuffer();
        case dsNewValue: return FStoredEditBuffer;
        default: return nullptr;
    }
}

bool TdxMemData::ReadFieldValue(TField* field, void* destination) {
    TRecordBuffer buffer = StateRecordBuffer();
    if (!buffer) return false;
    if (field->IsBlob()) {
        const int index = static_cast<const TBlobField*>(field)->BlobIndex();
        if (index < 0 || static_cast<uint32_t>(index) >= BlockBlobCount(buffer)) return false;
        const TBlobValue& value = BlobSlots(buffer)[index];
        return value && !value->empty();
    }
    if (!destination) {
        // Only the has-value byte is asked for.
        const int offset = FMemFields->SlotOffset(field);
        return offset >= 0 && buffer[offset] != 0;
    }
    return FMemFields->ReadFieldFromBuffer(buffer, destination, field);
}

void TdxMemData::WriteFieldValue(TField* field, const void* source) {
    const TDataSetState state = State();
    if (!((state >= dsEdit && state <= dsNewValue) || state == dsInternalCalc))
        DatabaseError(DbMsg::NotEditing, this);
    TRecordBuffer buffer = StateRecordBuffer();
    if (!buffer) return;
    FMemFields->WriteFieldToBuffer(buffer, source, field);
    if (state != dsCalcFields && state != dsFilter && state != dsNewValue)
        DataEvent(deFieldChange, reinterpret_cast<intptr_t>(field));
}

void TdxMemData::ClearCalculatedFields(TRecordBuffer buffer) {
    if (FMemFields->Count() < 2 || State() == dsCalcFields) return;
    // Slot 0 is RecId's, calculated but never cleared.
    const std::vector<TdxFieldSlot>& slots = FLayout.Slots();
    for (size_t i = 1; i < slots.size(); ++i) {
        const TdxFieldSlot& slot = slots[i];
        if (slot.Field && slot.Field->FieldKind() == fkCalculated)
            std::memset(buffer + slot.Offset, 0, static_cast<size_t>(slot.DataSize) + 1);
    }
}
