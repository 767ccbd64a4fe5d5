// The bytes of the stored records, packed one after the other in pages of up to 256 kB; a
// record larger than a sixteenth of that gets a page of its own. The first page to fill is
// small and each next one twice as large up to the full size, so that a table of a few
// records holds a few kilobytes, not a full page. A record's bytes never change:
// a changed record is written anew and its old bytes become garbage. A page whose records
// are all gone is handed back at once; when garbage has piled up the record store moves
// the records out of the pages that hold mostly garbage (see TdxRecordStore::Compact).
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

struct TdxRecordLocation {
    static constexpr uint32_t kNoPage = 0xFFFFFFFFu;
    uint32_t Page = kNoPage;
    uint32_t Offset = 0;
    bool Valid() const { return Page != kNoPage; }
};

class TdxRecordHeap {
public:
    static constexpr uint32_t kPageSize = 256 * 1024;
    static constexpr uint32_t kOwnPageFrom = kPageSize / 16;
    static constexpr uint32_t kFirstPageSize = 4 * 1024;

    void Clear();
    // Room for `size` bytes, to be filled by the caller. Throws std::bad_alloc with
    // nothing changed.
    TdxRecordLocation Allocate(uint32_t size);
    uint8_t* At(TdxRecordLocation location) const {
        return FPages[location.Page].Bytes.get() + location.Offset;
    }
    // The `size` bytes at `location` are no longer a record's.
    void Release(TdxRecordLocation location, uint32_t size);

    // Bytes held by records, and bytes of pages in use that records no longer hold.
    uint64_t LiveBytes() const { return FLiveBytes; }
    uint64_t GarbageBytes() const { return FGarbageBytes; }
    // Enough garbage to be worth a look at every record (see TdxRecordStore::Compact).
    bool WantsCompaction() const { return FGarbageBytes > FCompactFrom; }

    // For the compaction: marks the pages worth emptying (mostly garbage, not the page
    // being filled) and says whether there are any; `Marked` tells whether a page is one
    // of them; `ReleaseMarked` hands back those that are empty now and sets the next
    // threshold.
    bool MarkSparsePages();
    bool Marked(uint32_t page) const { return page < FMarked.size() && FMarked[page]; }
    void ReleaseMarked();

    // Aborts in a debug build when the pages' counts disagree with the heap's totals.
    void CheckInvariants() const;

private:
    struct Page {
        std::unique_ptr<uint8_t[]> Bytes;  // none: a free page
        uint32_t Size = 0;
        uint32_t Used = 0;
        uint32_t Live = 0;
    };
    uint32_t NewPage(uint32_t size);
    void FreePage(uint32_t page);

    std::vector<Page> FPages;
    std::vector<uint32_t> FFreePages;
    uint32_t FCurrent = TdxRecordLocation::kNoPage;  // the page being filled
    uint32_t FNextPageSize = kFirstPageSize;           // of the next page to fill
    uint64_t FLiveBytes = 0;
    uint64_t FGarbageBytes = 0;
    uint64_t FCompactFrom = 0;
    std::vector<bool> FMarked;
};
