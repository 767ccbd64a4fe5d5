/*
 * Hands out byte ranges for records from a list of pages: small records are cut one after another
 * from the current page, and records of kOwnPageFrom bytes or more get a page of their own. Each
 * page counts the bytes handed out (Used) and those still held (Live); Release moves bytes from
 * live to garbage, and a page left with no live bytes, other than the current one, is freed and
 * its slot kept for reuse. MarkSparsePages flags pages under half live, and ReleaseMarked, called
 * after it, frees those of them that have emptied by then. CheckInvariants checks the running
 * totals against the pages in debug builds.
 */
#include "memdata/recordheap.h"

#include <algorithm>
#include <cassert>

namespace {

// Garbage below this much is never worth a look at every record.
constexpr uint64_t kMinCompaction = 1u << 20;

}  // namespace

void TdxRecordHeap::Clear() {
    FPages.clear();
    FPages.shrink_to_fit();
    FFreePages.clear();
    FFreePages.shrink_to_fit();
    FMarked.clear();
    FCurrent = TdxRecordLocation::kNoPage;
    FNextPageSize = kFirstPageSize;
    FLiveBytes = 0;
    FGarbageBytes = 0;
    FCompactFrom = kMinCompaction;
}

uint32_t TdxRecordHeap::NewPage(uint32_t size) {
    // The bytes are allocated before any list changes, so a failed allocation leaves the page
    // lists as they were.
    auto bytes = std::make_unique_for_overwrite<uint8_t[]>(size);
    uint32_t page = 0;
    if (!FFreePages.empty()) {
        page = FFreePages.back();
        FFreePages.pop_back();
    } else {
        // Room in the free list for every page, so that handing one back cannot fail.
        if (FFreePages.capacity() < FPages.size() + 1) FFreePages.reserve(std::max<size_t>(16, FPages.size() * 2));
        FPages.emplace_back();
        page = static_cast<uint32_t>(FPages.size()) - 1;
    }
    Page& target = FPages[page];
    target.Bytes = std::move(bytes);
    target.Size = size;
    target.Used = 0;
    target.Live = 0;
    return page;
}

void TdxRecordHeap::FreePage(uint32_t page) {
    Page& target = FPages[page];
    // Dead bytes leave the garbage total and any still live bytes leave the live total, so both
    // totals keep matching the pages.
    FGarbageBytes -= target.Used - target.Live;
    FLiveBytes -= target.Live;
    target = Page();
    // FMarked may be shorter than FPages, or empty, outside a marking pass.
    if (page < FMarked.size()) FMarked[page] = false;
    FFreePages.push_back(page);
}

TdxRecordLocation TdxRecordHeap::Allocate(uint32_t size) {
    uint32_t page = 0;
    if (size >= kOwnPageFrom) {
        page = NewPage(size);
    } else if (FCurrent != TdxRecordLocation::kNoPage && FPages[FCurrent].Size - FPages[FCurrent].Used >= size) {
        page = FCurrent;
    } else {
        // A record smaller than kOwnPageFrom fits the full size, so the doubling ends.
        uint32_t pageSize = FNextPageSize;
        while (pageSize < size) pageSize *= 2;
        page = NewPage(pageSize);
        // Example with a next size of 64 and a record of 200: 64, then 128, then 256, so the page
        // is 256 bytes and the next one 512, capped at kPageSize.
        FNextPageSize = std::min(pageSize * 2, kPageSize);
        const uint32_t previous = FCurrent;
        FCurrent = page;
        // Release keeps the current page even when empty; once it is replaced, it is freed if
        // nothing on it is live.
        if (previous != TdxRecordLocation::kNoPage && FPages[previous].Live == 0) FreePage(previous);
    }
    Page& target = FPages[page];
    const TdxRecordLocation location{page, target.Used};
    target.Used += size;
    target.Live += size;
    FLiveBytes += size;
    return location;
}

void TdxRecordHeap::Release(TdxRecordLocation location, uint32_t size) {
    Page& page = FPages[location.Page];
    assert(page.Live >= size);
    page.Live -= size;
    FLiveBytes -= size;
    FGarbageBytes += size;
    if (page.Live == 0 && location.Page != FCurrent) FreePage(location.Page);
}

bool TdxRecordHeap::MarkSparsePages() {
    FMarked.assign(FPages.size(), false);
    bool any = false;
    for (uint32_t p = 0; p < FPages.size(); ++p) {
        const Page& page = FPages[p];
        // Example: Used 1000 with Live 400 is marked (800 < 1000), while Live 500 is not; empty
        // slots and the current page are skipped.
        if (!page.Bytes || p == FCurrent || static_cast<uint64_t>(page.Live) * 2 >= page.Used) continue;
        FMarked[p] = true;
        any = true;
    }
    return any;
}

void TdxRecordHeap::ReleaseMarked() {
    for (uint32_t p = 0; p < FMarked.size(); ++p)
        if (FMarked[p] && FPages[p].Bytes && FPages[p].Live == 0) FreePage(p);
    FMarked.clear();
    // The threshold is the present garbage plus half the live bytes, at least kMinCompaction; e.g.
    // no garbage and 4 MiB live gives 2 MiB.
    FCompactFrom = FGarbageBytes + std::max(kMinCompaction, FLiveBytes / 2);
}

void TdxRecordHeap::CheckInvariants() const {
#ifndef NDEBUG
    uint64_t live = 0, garbage = 0;
    for (const Page& page : FPages) {
        assert(page.Bytes || (page.Used == 0 && page.Live == 0));
        assert(page.Live <= page.Used && page.Used <= page.Size);
        live += page.Live;
        garbage += page.Used - page.Live;
    }
    assert(live == FLiveBytes && garbage == FGarbageBytes);
#endif
}
