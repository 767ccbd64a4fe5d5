// The stored values of one record: the value cell (a value on its own, 16 bytes), the view
// of a stored value that the record store holds packed (TdxStoredValue), the source of a value to be stored, and
// the blob values.
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

// A blob value: shared, immutable bytes; none (or an empty string) means no value. A writer
// makes its private copy first, so bytes that another holder sees never change.
using TBlobValue = std::shared_ptr<const std::string>;
// One stored record's blob values, in blob-index order.
using TBlobArray = std::vector<TBlobValue>;


// Values with no bytes of their own read from here: the widest fixed-width stored form is
// the decimal record, and texts stop at their first zero byte.
alignas(8) inline constexpr uint8_t kStoredZeros[64] = {};

// One value cell: the value in its stored form and whether the cell holds a value.
// Text cells keep only the text and its zero byte; the bytes after the zero byte of a
// stored text have no meaning and read back as zeros. Small values live inside the cell.
class TdxMemFieldRec {
public:
    TdxMemFieldRec() = default;
    // With a source: a copy of the source's stored form and HasValue 1. Without one:
    // zero data and HasValue 0.
    TdxMemFieldRec(int dataSize, const uint8_t* source, bool isText);
    TdxMemFieldRec(TdxMemFieldRec&& other) noexcept;
    TdxMemFieldRec& operator=(TdxMemFieldRec&& other) noexcept;
    TdxMemFieldRec(const TdxMemFieldRec&) = delete;
    TdxMemFieldRec& operator=(const TdxMemFieldRec&) = delete;
    ~TdxMemFieldRec();

    uint8_t HasValue() const { return FBytes[kHasValueAt]; }
    void SetHasValue(uint8_t value) { FBytes[kHasValueAt] = value; }
    // The stored bytes: the whole data size for fixed-width kinds; for text, the text and
    // its zero byte (or the whole data size when it holds no zero byte).
    const uint8_t* Data() const;
    int StoredLength() const;
    // Writes the full data size of the stored form into `destination`.
    void CopyTo(uint8_t* destination, int dataSize) const;
    // Replaces the value bytes with the data size bytes at `source` (HasValue unchanged).
    void Assign(const uint8_t* source, int dataSize, bool isText);

    // The cell's bytes as they are, and the stored bytes that such a copy designates: a
    // sort reads its keys from copies lying one after the other. A copy owns nothing and
    // stays good while the cell keeps its value.
    static constexpr int kRawSize = 16;
    void CopyRaw(uint8_t* destination) const;
    static const uint8_t* DataOfRaw(const uint8_t* raw) {
        if (raw[kLengthAt] == kOnHeap) {
            const uint8_t* pointer = nullptr;
            std::memcpy(&pointer, raw, sizeof pointer);
            return pointer;
        }
        return raw[kLengthAt] == 0 ? kStoredZeros : raw;
    }
    // The raw form of `length` stored bytes at `data` (none: length 0) held elsewhere: the
    // bytes themselves when they fit, else their address, good while they stay put.
    static void MakeRaw(const uint8_t* data, int length, uint8_t* destination);

private:
    static constexpr int kInline = 13;
    static constexpr int kLengthAt = 13;   // inline length, or kOnHeap
    static constexpr int kHasValueAt = 14;
    static constexpr uint8_t kOnHeap = 0xFF;
    void Release();
    bool OnHeap() const { return FBytes[kLengthAt] == kOnHeap; }
    uint8_t* HeapPointer() const;
    uint32_t HeapLength() const;
    alignas(8) uint8_t FBytes[16] = {};
};


// A stored value as the record store hands it out: its has-value byte and its stored bytes
// (the whole data size for fixed-width kinds, the text and its zero byte for texts, none
// for a form of zeros). The bytes stay good while the record keeps its values; they may
// lie anywhere, unaligned.
class TdxStoredValue {
public:
    TdxStoredValue() = default;
    TdxStoredValue(uint8_t hasValue, const uint8_t* data, uint32_t length)
        : FData(data), FLength(length), FHasValue(hasValue) {}

    uint8_t HasValue() const { return FHasValue; }
    // The stored bytes; a value of no stored bytes reads as zeros.
    const uint8_t* Data() const { return FLength != 0 ? FData : kStoredZeros; }
    int StoredLength() const { return static_cast<int>(FLength); }
    // Writes the full data size of the stored form into `destination`.
    void CopyTo(uint8_t* destination, int dataSize) const;
    // The raw form of the value, for a sort's keys (see TdxMemFieldRec::CopyRaw).
    void CopyRaw(uint8_t* destination) const { TdxMemFieldRec::MakeRaw(FData, StoredLength(), destination); }

private:
    const uint8_t* FData = nullptr;
    uint32_t FLength = 0;
    uint8_t FHasValue = 0;
};

// A value to be stored: its has-value byte and its data size bytes (none: zeros). A text
// is kept up to and including its zero byte, any other kind whole; a form of zeros keeps
// no bytes.
struct TdxValueSource {
    const uint8_t* Data = nullptr;
    int DataSize = 0;
    uint8_t HasValue = 0;
    bool IsText = false;

    // A stored value, to be stored again as it is.
    static TdxValueSource Of(const TdxStoredValue& value) {
        return {value.StoredLength() > 0 ? value.Data() : nullptr, value.StoredLength(), value.HasValue(), false};
    }
};

// How many bytes of a stored form a record keeps: texts end at their zero byte (the bytes
// after it mean nothing), other kinds keep the whole data size. A form of zeros keeps
// nothing, as it reads back the same from kStoredZeros.
int StoredLengthOf(const uint8_t* source, int dataSize, bool isText);
