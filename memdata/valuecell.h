// The stored values of one record: its value cells (16 bytes each) and its blob values.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// A blob value: shared, immutable bytes; none (or an empty string) means no value. A writer
// makes its private copy first, so bytes that another holder sees never change.
using TBlobValue = std::shared_ptr<const std::string>;
// One stored record's blob values, in blob-index order.
using TBlobArray = std::vector<TBlobValue>;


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
    static const uint8_t* DataOfRaw(const uint8_t* raw);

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
