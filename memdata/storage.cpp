// Value cells, value columns, the column collection, and the table's record buffers and
// field values.
#include <algorithm>
#include <cstring>
#include <new>

#include "memdata/dxmdaset.h"

namespace {

// Cells without bytes of their own read from here. The widest fixed-width stored form is
// the decimal record; texts stop at their first zero byte.
alignas(8) constexpr uint8_t kZeros[64] = {};
static_assert(sizeof(TBcd) <= sizeof kZeros, "the zero block must cover every fixed-width form");

// The column of `field` and the offset of its has-value byte; none without a column.
const TdxMemField* FindSlot(const TdxMemFields& fields, const TField* field, int& offset) {
    offset = 0;
    for (int i = 0; i < fields.Count(); ++i) {
        const TdxMemField* column = fields.Column(i);
        if (column->Field() == field) return column;
        offset += column->DataSize() + 1;
    }
    offset = -1;
    return nullptr;
}

// Makes room for one more entry, growing geometrically as push_back would, so that the
// insertion that follows cannot fail.
template <typename List>
void ReserveOneMore(List& list) {
    if (list.size() == list.capacity()) list.reserve(std::max<size_t>(8, list.capacity() * 2));
}

bool AllZero(const uint8_t* bytes, int count) {
    for (int i = 0; i < count; ++i)
        if (bytes[i] != 0) return false;
    return true;
}

// How many bytes of a stored form a cell keeps: texts end at their zero byte (the bytes
// after it mean nothing), other kinds keep the whole data size. A form of zeros keeps
// nothing, as it reads back the same from the zero block.
int StoredLengthOf(const uint8_t* source, int dataSize, bool isText) {
    int length = dataSize;
    if (isText) {
        const void* end = std::memchr(source, 0, static_cast<size_t>(dataSize));
        if (end) length = static_cast<int>(static_cast<const uint8_t*>(end) - source) + 1;
    }
    return AllZero(source, length) ? 0 : length;
}

}  // namespace

// ---------------------------------------------------------------------------------------
// TdxMemFieldRec: 16 bytes. Up to kInline value bytes live in FBytes[0..12] with their
// count in FBytes[13]; a longer value lives in one heap block whose address fills
// FBytes[0..7] and whose length fills FBytes[8..11], with kOnHeap in FBytes[13].
// FBytes[14] is HasValue.

static_assert(sizeof(TdxMemFieldRec) == 16, "a value cell is 16 bytes");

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

const uint8_t* TdxMemFieldRec::Data() const {
    if (OnHeap()) return HeapPointer();
    return FBytes[kLengthAt] == 0 ? kZeros : FBytes;
}

int TdxMemFieldRec::StoredLength() const {
    return OnHeap() ? static_cast<int>(HeapLength()) : FBytes[kLengthAt];
}

void TdxMemFieldRec::CopyTo(uint8_t* destination, int dataSize) const {
    const int length = std::min(StoredLength(), dataSize);
    if (length > 0) std::memcpy(destination, Data(), static_cast<size_t>(length));
    if (dataSize > length) std::memset(destination + length, 0, static_cast<size_t>(dataSize - length));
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

TdxMemField::~TdxMemField() {
    FCells.clear();
    FCells.shrink_to_fit();
}

void TdxMemField::InitField(TField* field) {
    FField = field;
    FDataType = field->DataType();
    FDataSize = field->DataSize();
    FCells.clear();
    FMaxAutoIncValue = 0;
    // Column 0 counts its own cells, which are none now.
    const auto* fields = static_cast<const TdxMemFields*>(Collection());
    const int stored = fields ? fields->StoredRecordCount() : 0;
    FCells.resize(static_cast<size_t>(stored));
}

void TdxMemField::CheckIndex(int index) const {
    if (index < 0 || index >= static_cast<int>(FCells.size())) ListIndexError(index);
}

const uint8_t* TdxMemField::CellData(int index) const {
    CheckIndex(index);
    return FCells[static_cast<size_t>(index)].Data();
}

uint8_t TdxMemField::CellHasValue(int index) const {
    CheckIndex(index);
    return FCells[static_cast<size_t>(index)].HasValue();
}

void TdxMemField::SetCellHasValue(int index, uint8_t value) {
    CheckIndex(index);
    FCells[static_cast<size_t>(index)].SetHasValue(value);
}

TdxMemData* TdxMemField::Table() const {
    const auto* fields = static_cast<const TdxMemFields*>(Collection());
    return fields ? fields->Table() : nullptr;
}

// ---------------------------------------------------------------------------------------
// TdxMemFields

TdxMemField* TdxMemFields::AddColumn(TField* field) {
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

int TdxMemFields::StoredRecordCount() const {
    return Count() == 0 ? 0 : static_cast<int>(Column(0)->Cells().size());
}

int TdxMemFields::SlotOffset(const TField* field) const {
    int offset = -1;
    FindSlot(*this, field, offset);
    return offset;
}

void TdxMemFields::CopyRecordToBuffer(TRecordBuffer buffer, int index) const {
    if (index < 0 || index >= StoredRecordCount()) ListIndexError(index);
    uint8_t* slot = buffer;
    for (int i = 0; i < Count(); ++i) {
        const TdxMemField* column = Column(i);
        const TdxMemFieldRec& cell = column->Cells()[static_cast<size_t>(index)];
        slot[0] = cell.HasValue();
        cell.CopyTo(slot + 1, column->DataSize());
        slot += column->DataSize() + 1;
    }
}

void TdxMemFields::CopyBufferToRecord(TRecordBuffer buffer, int index) {
    if (index == -1) return;
    if (index < 0 || index >= StoredRecordCount()) ListIndexError(index);
    const uint8_t* slot = buffer;
    for (int i = 0; i < Count(); ++i) {
        TdxMemField* column = Column(i);
        TdxMemFieldRec& cell = column->Cells()[static_cast<size_t>(index)];
        cell.SetHasValue(slot[0]);
        cell.Assign(slot + 1, column->DataSize(), column->IsText());
        slot += column->DataSize() + 1;
    }
}

void TdxMemFields::InsertRecordFromBuffer(TRecordBuffer buffer, int index, bool append) {
    if (index == -1) index = 0;
    const int stored = StoredRecordCount();
    if (!append && (index < 0 || index > stored)) ListIndexError(index);
    // Make every cell and room for it first: once the cells go in nothing can fail, so the
    // columns never end up with different lengths.
    std::vector<TdxMemFieldRec> cells;
    cells.reserve(static_cast<size_t>(Count()));
    const uint8_t* slot = buffer;
    for (int i = 0; i < Count(); ++i) {
        const TdxMemField* column = Column(i);
        cells.emplace_back(column->DataSize(), slot[0] != 0 ? slot + 1 : nullptr, column->IsText());
        slot += column->DataSize() + 1;
    }
    for (int i = 0; i < Count(); ++i) ReserveOneMore(Column(i)->Cells());
    for (int i = 0; i < Count(); ++i) {
        auto& list = Column(i)->Cells();
        if (append)
            list.push_back(std::move(cells[static_cast<size_t>(i)]));
        else
            list.insert(list.begin() + index, std::move(cells[static_cast<size_t>(i)]));
    }
}

void TdxMemFields::DeleteStoredRecord(int index) {
    if (index < 0 || index >= StoredRecordCount()) ListIndexError(index);
    for (int i = 0; i < Count(); ++i) {
        auto& list = Column(i)->Cells();
        list.erase(list.begin() + index);
    }
}

bool TdxMemFields::ReadFieldFromBuffer(TRecordBuffer buffer, void* destination,
                                       const TField* field) const {
    int offset = -1;
    const TdxMemField* column = FindSlot(*this, field, offset);
    if (!column) return false;
    std::memcpy(destination, buffer + offset + 1, static_cast<size_t>(column->DataSize()));
    return buffer[offset] != 0;
}

void TdxMemFields::WriteFieldToBuffer(TRecordBuffer buffer, const void* source,
                                      const TField* field) {
    // The framework's own calculation pass cannot change calculated or lookup values.
    if ((field->Calculated() || field->Lookup()) && FTable->State() == dsCalcFields) return;
    int offset = -1;
    const TdxMemField* column = FindSlot(*this, field, offset);
    if (!column) return;
    const auto size = static_cast<size_t>(column->DataSize());
    if (source) {
        buffer[offset] = 1;
        std::memcpy(buffer + offset + 1, source, size);
    } else {
        std::memset(buffer + offset, 0, size + 1);
    }
}

void TdxMemFields::EnsureColumn(TField* field) {
    if (!FindColumn(field)) AddColumn(field);
}

void TdxMemFields::RemoveColumn(TField* field) {
    if (TdxMemField* column = FindColumn(field)) {
        std::unique_ptr<TdxMemField> doomed(column);  // leaves the collection as it goes
    }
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
    return *reinterpret_cast<int32_t*>(buffer + FRecordSize);
}

TBlobValue* TdxMemData::BlobSlots(TRecordBuffer buffer) const {
    return std::launder(reinterpret_cast<TBlobValue*>(buffer + BlobSlotsOffset(FRecordSize)));
}

size_t TdxMemData::RecordBufferSize() const {
    const int blobs = BlobFieldCount();
    if (blobs == 0) return static_cast<size_t>(FBlobAreaOffset);
    return BlobSlotsOffset(FRecordSize) + static_cast<size_t>(blobs) * sizeof(TBlobValue);
}

TRecordBuffer TdxMemData::AllocateRecordBuffer() {
    const auto blobs = static_cast<uint32_t>(std::max(BlobFieldCount(), 0));
    TRecordBuffer buffer = AllocateBlock(FRecordSize, blobs);
    TBlobValue* slots = reinterpret_cast<TBlobValue*>(buffer + BlobSlotsOffset(FRecordSize));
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
    std::memset(buffer, 0, static_cast<size_t>(FBlobAreaOffset));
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
    // Column 0 is RecId's, calculated but never cleared.
    uint8_t* slot = buffer + FMemFields->Column(0)->DataSize() + 1;
    for (int i = 1; i < FMemFields->Count(); ++i) {
        const TdxMemField* column = FMemFields->Column(i);
        if (column->Field()->FieldKind() == fkCalculated)
            std::memset(slot, 0, static_cast<size_t>(column->DataSize()) + 1);
        slot += column->DataSize() + 1;
    }
}
