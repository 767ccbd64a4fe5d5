// The record layout of an open table, computed once at open: one slot per non-blob field
// in field order (its has-value byte, then its data bytes), the record identifier at
// RecordSize, the bookmark flag at RecordSize + 4, the blob slots from BlobAreaOffset.
// Every reader and writer of a record buffer takes a field's slot from here.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "base/unicodetext.h"

class TField;

struct TdxFieldSlot {
    const TField* Field = nullptr;
    int Column = 0;    // the field's place among a stored record's values
    int Offset = 0;    // the offset of the has-value byte in a record buffer
    int DataSize = 0;  // the data bytes after it
    uint8_t DataType = 0;
    bool IsText = false;
    TCodePage CodePage = cpWindows1252;  // of a text: how its Size counts bytes
};

// The one writer of a value into a field's slot of a record buffer: the has-value byte set,
// `size` bytes (at most the slot's data size) from `source` and zeros after them; without a
// source the slot is cleared, no value.
void WriteSlot(uint8_t* buffer, const TdxFieldSlot& slot, const void* source, size_t size);
// A text into its slot as the stored form keeps it: the has-value byte set, `size` bytes (at
// most the slot's data size) and one zero byte after them when there is room; the bytes
// after that zero are left as they were. Only for a buffer that goes straight to the record
// store, which reads a text up to its zero byte (StoredLengthOf): every other reader of a
// record buffer may read a slot's whole data size and needs WriteSlot.
void WriteSlotText(uint8_t* buffer, const TdxFieldSlot& slot, const void* source, size_t size);

class TdxRecordLayout {
public:
    // Lays out `fields` (the table's fields in field order; blob fields get no slot).
    void Build(const std::vector<TField*>& fields);
    void Clear();
    // The table closed: no field has a slot any more, the sizes stay as they were.
    void ForgetFields();

    // The offset of the record identifier; the sum of (data size + 1) over the slots.
    int32_t RecordSize() const { return FRecordSize; }
    // RecordSize + 5 once laid out; 0 before the first open.
    int32_t BlobAreaOffset() const { return FBlobAreaOffset; }
    // Clears the has-value byte of every slot and leaves the data bytes as they are: what
    // the record store reads of a buffer holding no value yet (it passes over the data of a
    // slot without a value).
    void ClearHasValues(uint8_t* buffer) const;
    // The slots in field order; slot i holds value i of a stored record. A slot whose
    // field has left the table keeps its place with no field.
    const std::vector<TdxFieldSlot>& Slots() const { return FSlots; }
    int Count() const { return static_cast<int>(FSlots.size()); }
    // The field's slot, none when the field has none (a blob field, a field that joined or
    // left the table after open).
    const TdxFieldSlot* Find(const TField* field) const;
    // The field left the table: its slot keeps its place and offset but no longer answers
    // for the field; the other slots keep theirs.
    void Remove(const TField* field);

private:
    std::vector<TdxFieldSlot> FSlots;
    int32_t FRecordSize = 0;
    int32_t FBlobAreaOffset = 0;
    mutable int FLastFound = 0;
};
