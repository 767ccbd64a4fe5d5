#include "memdata/valuedictionary.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr size_t kFirstTableSize = 64;
// The table of sightings starts at the first size and doubles, keeping what it holds,
// while a column has been looked up more often than the table has places, up to the full
// size: a table of a few records does not pay for the full table.
constexpr size_t kFirstSightings = 64;
constexpr size_t kSightings = 4096;
// After every so many look-ups a column whose values were found less than one time in
// eight stops being looked at.
constexpr uint64_t kReviewEvery = 4096;

uint64_t Mix(uint64_t value) {
    value ^= value >> 33;
    value *= 0xFF51AFD7ED558CCDull;
    value ^= value >> 33;
    value *= 0xC4CEB9FE1A85EC53ull;
    return value ^ (value >> 33);
}

}  // namespace

uint64_t TdxValueDictionary::HashOf(const uint8_t* bytes, uint32_t length) {
    uint64_t hash = 0x9E3779B97F4A7C15ull * (length + 1);
    uint32_t at = 0;
    for (; at + 8 <= length; at += 8) {
        uint64_t chunk = 0;
        std::memcpy(&chunk, bytes + at, 8);
        hash = (hash ^ chunk) * 0x100000001B3ull;
        hash ^= hash >> 29;
    }
    if (at < length) {
        uint64_t chunk = 0;
        std::memcpy(&chunk, bytes + at, length - at);
        hash = (hash ^ chunk) * 0x100000001B3ull;
    }
    return Mix(hash);
}

size_t TdxValueDictionary::Probe(uint64_t hash, const uint8_t* bytes, uint32_t length) const {
    const size_t mask = FTable.size() - 1;
    for (size_t bucket = hash & mask;; bucket = (bucket + 1) & mask) {
        const uint32_t held = FTable[bucket];
        if (held == 0) return bucket;
        const Entry& entry = FEntries[held - 1];
        if (entry.Hash == hash && entry.Length == length && std::memcmp(entry.Bytes.get(), bytes, length) == 0)
            return bucket;
    }
}

void TdxValueDictionary::Grow() {
    std::vector<uint32_t> table(std::max(kFirstTableSize, FTable.size() * 2), 0);
    const size_t mask = table.size() - 1;
    for (uint32_t held : FTable) {
        if (held == 0) continue;
        size_t bucket = FEntries[held - 1].Hash & mask;
        while (table[bucket] != 0) bucket = (bucket + 1) & mask;
        table[bucket] = held;
    }
    FTable.swap(table);
}

void TdxValueDictionary::GrowSightings() {
    // A sighting keeps the hash's bits from the eighth on, so it finds its place anew.
    std::vector<uint64_t> sightings(std::max(kFirstSightings, FSightings.size() * 2), 0);
    const size_t mask = sightings.size() - 1;
    for (uint64_t sighting : FSightings)
        if (sighting != 0) sightings[(sighting >> 40) & mask] = sighting;
    FSightings.swap(sightings);
}

bool TdxValueDictionary::Seen(uint64_t hash) {
    if (FSightings.empty() || (FSightings.size() < kSightings && FLookups > FSightings.size())) GrowSightings();
    uint64_t& sighting = FSightings[(hash >> 40) & (FSightings.size() - 1)];
    const uint64_t tag = hash | 0xFF;  // never 0, the mark of an empty place
    if ((sighting | 0xFF) == tag && sighting != 0) {
        if ((sighting & 0xFF) >= 2) {
            sighting = 0;
            return true;
        }
        ++sighting;
        return false;
    }
    sighting = (tag & ~uint64_t{0xFF}) | 1;
    return false;
}

int TdxValueDictionary::Admit(uint64_t hash, const uint8_t* bytes, uint32_t length, size_t bucket) {
    auto copy = std::make_unique_for_overwrite<uint8_t[]>(length);
    std::memcpy(copy.get(), bytes, length);
    int entry = 0;
    if (!FFreeEntries.empty()) {
        entry = FFreeEntries.back();
        FFreeEntries.pop_back();
    } else {
        // Room in the free list for every entry, so that letting one go cannot fail.
        if (FFreeEntries.capacity() < FEntries.size() + 1)
            FFreeEntries.reserve(std::max<size_t>(16, FEntries.size() * 2));
        FEntries.emplace_back();
        entry = static_cast<int>(FEntries.size()) - 1;
    }
    Entry& target = FEntries[static_cast<size_t>(entry)];
    target.Bytes = std::move(copy);
    target.Length = length;
    target.Refs = 0;
    target.Hash = hash;
    FTable[bucket] = static_cast<uint32_t>(entry) + 1;
    ++FUsedBuckets;
    return entry;
}

int TdxValueDictionary::Find(const uint8_t* bytes, uint32_t length) {
    if (FGivenUp || length < kMinLength || length > kMaxLength) return kNone;
    if ((FUsedBuckets + 1) * 2 > FTable.size()) Grow();
    const uint64_t hash = HashOf(bytes, length);
    const size_t bucket = Probe(hash, bytes, length);
    ++FLookups;
    int found = kNone;
    if (FTable[bucket] != 0) {
        found = static_cast<int>(FTable[bucket]) - 1;
    } else if (Seen(hash) && Count() < kMaxEntries) {
        found = Admit(hash, bytes, length, bucket);
    }
    if (found != kNone) ++FHits;
    if (FLookups % kReviewEvery == 0 && FHits * 8 < FLookups) {
        FGivenUp = true;
        FSightings = {};
    }
    return found;
}

void TdxValueDictionary::Unlink(int entry) {
    Entry& doomed = FEntries[static_cast<size_t>(entry)];
    const size_t mask = FTable.size() - 1;
    size_t hole = doomed.Hash & mask;
    while (FTable[hole] != static_cast<uint32_t>(entry) + 1) hole = (hole + 1) & mask;
    // Backward-shift deletion: entries after the hole that may live in it move up, so that
    // every entry stays reachable from its home bucket without markers.
    for (size_t next = (hole + 1) & mask; FTable[next] != 0; next = (next + 1) & mask) {
        const size_t home = FEntries[FTable[next] - 1].Hash & mask;
        const bool staysPut = hole <= next ? (hole < home && home <= next) : (hole < home || home <= next);
        if (staysPut) continue;
        FTable[hole] = FTable[next];
        hole = next;
    }
    FTable[hole] = 0;
    --FUsedBuckets;
    doomed.Bytes.reset();
    doomed.Length = 0;
    doomed.Refs = 0;
    FFreeEntries.push_back(entry);  // room was made when the entry was made
}

void TdxValueDictionary::Release(int entry) {
    Entry& target = FEntries[static_cast<size_t>(entry)];
    if (target.Refs > 0 && --target.Refs == 0) Unlink(entry);
}

void TdxValueDictionary::DropIfUnused(int entry) {
    if (FEntries[static_cast<size_t>(entry)].Refs == 0) Unlink(entry);
}
