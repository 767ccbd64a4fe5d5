// The values of one column that many records share, each kept once: a product's name or a
// common first name then costs a record two or three bytes instead of its text.
//
// A value joins when it is seen a third time while the column keeps repeating itself
// (a small table of recent sightings remembers the first two); a column whose values
// hardly repeat, such as e-mail addresses or keys, stops being looked at after a few
// thousand values, so that it costs nothing further. Each entry counts the records that
// refer to it and goes when the last one lets go.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

class TdxValueDictionary {
public:
    static constexpr int kNone = -1;
    // Entries are numbered 0 .. kMaxEntries-1 (two bytes in a record).
    static constexpr int kMaxEntries = 65536;
    // Only values of this many stored bytes are worth an entry.
    static constexpr uint32_t kMinLength = 3;
    static constexpr uint32_t kMaxLength = 64;

    TdxValueDictionary() = default;
    TdxValueDictionary(TdxValueDictionary&&) noexcept = default;
    TdxValueDictionary& operator=(TdxValueDictionary&&) noexcept = default;

    // The entry that holds exactly these bytes, taking them in when they have been seen
    // often enough; kNone when the value stays in the record. A new entry has no
    // references yet: the caller adds its own with AddRef once the record is stored, or
    // drops an unused entry with DropIfUnused when the record is not.
    int Find(const uint8_t* bytes, uint32_t length);
    void AddRef(int entry) { ++FEntries[static_cast<size_t>(entry)].Refs; }
    void Release(int entry);
    void DropIfUnused(int entry);

    const uint8_t* Bytes(int entry) const { return FEntries[static_cast<size_t>(entry)].Bytes.get(); }
    uint32_t Length(int entry) const { return FEntries[static_cast<size_t>(entry)].Length; }
    // The number of records that refer to the entry, for the store's checks.
    uint32_t Refs(int entry) const { return FEntries[static_cast<size_t>(entry)].Refs; }
    // The entry numbers handed out so far (in use or free again), and whether one is in use.
    int Span() const { return static_cast<int>(FEntries.size()); }
    bool InUse(int entry) const { return FEntries[static_cast<size_t>(entry)].Bytes != nullptr; }
    // Entries in use.
    int Count() const { return static_cast<int>(FEntries.size() - FFreeEntries.size()); }

private:
    struct Entry {
        std::unique_ptr<uint8_t[]> Bytes;  // none: a free entry
        uint32_t Length = 0;
        uint32_t Refs = 0;
        uint64_t Hash = 0;
    };
    static uint64_t HashOf(const uint8_t* bytes, uint32_t length);
    // The hash table's bucket of the entry with this hash and these bytes, or of the empty
    // bucket where it would go.
    size_t Probe(uint64_t hash, const uint8_t* bytes, uint32_t length) const;
    int Admit(uint64_t hash, const uint8_t* bytes, uint32_t length, size_t bucket);
    void Unlink(int entry);
    void Grow();
    bool Seen(uint64_t hash);
    void GrowSightings();

    std::vector<Entry> FEntries;
    std::vector<int> FFreeEntries;
    std::vector<uint32_t> FTable;  // entry + 1 per bucket, 0 for an empty bucket; linear probing
    size_t FUsedBuckets = 0;
    // Recent sightings of values not taken in: the hash's upper bits and a count.
    std::vector<uint64_t> FSightings;
    uint64_t FLookups = 0;
    uint64_t FHits = 0;
    bool FGivenUp = false;
};
