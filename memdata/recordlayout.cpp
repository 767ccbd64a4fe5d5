/*
 * Lays out a table's non-blob fields as consecutive slots of one has-value byte plus data bytes,
 * writes values into a record buffer by those slots, and maps a field back to its slot; Remove and
 * ForgetFields detach fields while every slot keeps its offset.
 */
#include "memdata/recordlayout.h"

#include <cstring>

#include "dataset/fields.h"

void WriteSlot(uint8_t* buffer, const TdxFieldSlot& slot, const void* source, size_t size) {
    uint8_t* at = buffer + slot.Offset;
    const auto room = static_cast<size_t>(slot.DataSize);
    if (!source) {
        std::memset(at, 0, room + 1);
        return;
    }
    if (size > room) size = room;
    at[0] = 1;
    std::memcpy(at + 1, source, size);
    // Zero-filling the rest means a reader of the whole data size sees no old bytes: with DataSize
    // 10 and size 4, the slot holds 1, four bytes and six zeros.
    std::memset(at + 1 + size, 0, room - size);
}

void WriteSlotText(uint8_t* buffer, const TdxFieldSlot& slot, const void* source, size_t size) {
    uint8_t* at = buffer + slot.Offset;
    const auto room = static_cast<size_t>(slot.DataSize);
    if (size > room) size = room;
    at[0] = 1;
    std::memcpy(at + 1, source, size);
    if (size < room) at[1 + size] = 0;
}

void TdxRecordLayout::ClearHasValues(uint8_t* buffer) const {
    for (const TdxFieldSlot& slot : FSlots) buffer[slot.Offset] = 0;
}

void TdxRecordLayout::Build(const std::vector<TField*>& fields) {
    Clear();
    int64_t offset = 0;
    for (const TField* field : fields) {
        if (field->IsBlob()) continue;
        TdxFieldSlot slot;
        slot.Field = field;
        slot.Column = static_cast<int>(FSlots.size());
        // Offsets accumulate data size + 1 per slot: data sizes 4 and 21 give offsets 0 and 5,
        // RecordSize 27 and BlobAreaOffset 32.
        slot.Offset = static_cast<int>(offset);
        slot.DataSize = field->DataSize();
        slot.DataType = static_cast<uint8_t>(field->DataType());
        slot.IsText = field->DataType() == ftString;
        if (const auto* text = dynamic_cast<const TStringField*>(field)) slot.CodePage = text->CodePage();
        FSlots.push_back(slot);
        offset += field->DataSize() + 1;
    }
    FRecordSize = static_cast<int32_t>(offset);
    FBlobAreaOffset = FRecordSize + 5;
}

void TdxRecordLayout::Clear() {
    FSlots.clear();
    FRecordSize = 0;
    FBlobAreaOffset = 0;
    FLastFound = 0;
}

void TdxRecordLayout::ForgetFields() {
    for (TdxFieldSlot& slot : FSlots) slot.Field = nullptr;
}

const TdxFieldSlot* TdxRecordLayout::Find(const TField* field) const {
    // A table has few fields: the slots are one small contiguous array, and the slot found
    // last is tried first, as fields are mostly read one after the other.
    const int count = Count();
    // The `&& field` keeps a null field from matching a slot whose field was removed.
    if (FLastFound < count && FSlots[static_cast<size_t>(FLastFound)].Field == field && field)
        return &FSlots[static_cast<size_t>(FLastFound)];
    for (int i = 0; i < count; ++i) {
        if (FSlots[static_cast<size_t>(i)].Field == field && field) {
            FLastFound = i;
            return &FSlots[static_cast<size_t>(i)];
        }
    }
    return nullptr;
}

void TdxRecordLayout::Remove(const TField* field) {
    for (TdxFieldSlot& slot : FSlots)
        if (slot.Field == field) slot.Field = nullptr;
}
