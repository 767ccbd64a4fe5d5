/*
 * Packs records into the record heap through per-column dictionaries, reaches them by slot through
 * FLocations, FSlotIds and FSlotBlobs, and orders them by the physical blocked list and any index
 * orders. Each change packs the new bytes first, then updates the orders and the slot arrays, and
 * only then lets go of the old bytes, so a failed allocation leaves the store as it was and
 * sources read from the old record stay readable while packing. Identifiers map to slots through
 * an array or a map; erased records leave their slots for reuse, and rewrites and erases trigger
 * compaction once garbage piles up.
 */
#include "memdata/recordstore.h"

#include <algorithm>
#include <cassert>
#include <new>

namespace {

// Makes room for one more entry, growing geometrically as push_back would, so that the
// insertion that follows cannot fail and a run of inserts costs amortised O(1) each.
template <typename List>
void ReserveOneMore(List& list) {
    // With an empty list the first reserve makes room for 16; after that each full list doubles,
    // so 16, 32, 64 entries and so on.
    if (list.size() == list.capacity()) list.reserve(std::max<size_t>(16, list.capacity() * 2));
}

}  // namespace

// A text packs up to min(MaxLength, 8) bytes, stopping at a zero byte, first byte highest, so
// comparing heads as unsigned numbers compares the leading bytes: 'Ab' gives 0x4142000000000000,
// and with kFoldedText 'ab' gives the same. A null pointer reads kStoredZeros instead.
uint64_t TdxRecordStore::HeadOf(const HeadForm& form, const uint8_t* data) {
    if (!data) data = kStoredZeros;
    switch (form.Form) {
        case HeadForm::kText:
        case HeadForm::kFoldedText: {
            uint64_t head = 0;
            const int count = std::min(form.MaxLength, 8);
            for (int i = 0; i < count && data[i] != 0; ++i) {
                uint8_t byte = data[i];
                if (form.Form == HeadForm::kFoldedText && byte >= 'a' && byte <= 'z') byte -= 'a' - 'A';
                head |= static_cast<uint64_t>(byte) << (56 - 8 * i);
            }
            return head;
        }
        // Turning the sign bit over makes the unsigned head order as the signed value: -1
        // (0xFFFFFFFF) becomes 0x7FFFFFFF, 0 becomes 0x80000000, 1 becomes 0x80000001.
        case HeadForm::kInt32: {
            int32_t value = 0;
            std::memcpy(&value, data, sizeof value);
            return static_cast<uint32_t>(value) ^ 0x80000000u;
        }
        case HeadForm::kInt16: {
            int16_t value = 0;
            std::memcpy(&value, data, sizeof value);
            return static_cast<uint16_t>(value) ^ 0x8000u;
        }
        case HeadForm::kUInt16: {
            uint16_t value = 0;
            std::memcpy(&value, data, sizeof value);
            return value;
        }
        case HeadForm::kByte: return data[0];
        default: return 0;
    }
}

// A text's head is whole when the column is at most eight bytes wide, the value is absent, or a
// zero byte ends it within eight bytes; kNone never is, and each number and byte kind always is,
// as its head holds all its bytes.
bool TdxRecordStore::HeadIsWhole(const HeadForm& form, const uint8_t* data) {
    switch (form.Form) {
        case HeadForm::kText:
        case HeadForm::kFoldedText:
            return form.MaxLength <= 8 || !data || std::memchr(data, 0, 8) != nullptr;
        case HeadForm::kNone: return false;
        default: return true;
    }
}

uint64_t TdxRecordStore::HeadOfSources(const TdxValueSource* sources) const {
    if (FHeads.Form == HeadForm::kNone) return 0;
    const TdxValueSource& source = sources[FHeads.Column];
    // A source shorter than the stored form reads as zeros beyond its end.
    if (source.Data && source.DataSize < 8 && source.DataSize < FHeads.MaxLength) {
        uint8_t padded[8] = {};
        std::memcpy(padded, source.Data, static_cast<size_t>(source.DataSize));
        return HeadOf(FHeads, padded);
    }
    return HeadOf(FHeads, source.Data);
}

// Every entry's head is recomputed from its record's stored value, one Update per physical
// position, O(n) record reads; with kNone each head becomes 0, which CheckInvariants expects.
void TdxRecordStore::SetHeadForm(const HeadForm& form) {
    FHeads = form;
    for (int physical = 0; physical < FOrder.Count(); ++physical)
        FOrder.Update(physical, [&](Entry& entry) {
            entry.SetHead(form.Form == HeadForm::kNone ? 0 : HeadOf(form, SlotValues(entry.RecordSlot)[form.Column].Data()));
        });
}

void TdxRecordStore::Reset(int valuesPerRecord, bool withBlobs) {
    FHeads = HeadForm();
    FOrder.Clear();
    FHeap.Clear();
    FDictionaries.clear();
    FDictionaries.resize(static_cast<size_t>(std::max(valuesPerRecord, 0)));
    FPending.clear();
    FIndexes.clear();
    FActive = kPhysicalOrder;
    FSlotIds.clear();
    FSlotIds.shrink_to_fit();
    FLocations.clear();
    FLocations.shrink_to_fit();
    FSlotBlobs.clear();
    FSlotBlobs.shrink_to_fit();
    FFreeSlots.clear();
    FIdSlots.clear();
    FIdSlots.shrink_to_fit();
    FOtherIds.clear();
    FValuesPerRecord = valuesPerRecord;
    FWithBlobs = withBlobs;
}

// A free slot is only looked at, not taken: Insert pops it once every step that can fail has
// passed. A fresh slot gets one more reserved place in each per-slot array, so Insert's push_back
// calls cannot throw.
TdxRecordStore::Slot TdxRecordStore::TakeSlot() {
    if (!FFreeSlots.empty()) return FFreeSlots.back();
    const auto slot = static_cast<Slot>(FSlotIds.size());
    ReserveOneMore(FSlotIds);
    ReserveOneMore(FLocations);
    if (FWithBlobs) ReserveOneMore(FSlotBlobs);
    return slot;
}

// An identifier the table handed out lies within a few times the record count; only such
// identifiers go into the plain array, so that a stray large one costs no memory.
void TdxRecordStore::IndexId(int32_t id, Slot slot) {
    // The limit follows the slot count at the time of the call: with 1000 slots, identifiers 1 ..
    // 5095 go into the array and 10000 into the map; zero and negative identifiers always go into
    // the map. Growth at least doubles the array.
    const auto limit = static_cast<int64_t>(FSlotIds.size()) * 2 + 4096;
    if (id > 0 && id < limit) {
        const auto index = static_cast<size_t>(id);
        if (index >= FIdSlots.size()) FIdSlots.resize(std::max(index + 1, FIdSlots.size() * 2), kNoSlot);
        // Of two records with one identifier, the index keeps the one made first.
        if (FIdSlots[index] == kNoSlot) FIdSlots[index] = slot;
    } else {
        // emplace leaves an existing entry for the identifier in place, so here too the first
        // record keeps it.
        FOtherIds.emplace(id, slot);
    }
}

void TdxRecordStore::UnindexId(int32_t id, Slot slot) {
    // Only an entry naming this very slot is cleared, so erasing the second of two records with
    // one identifier leaves the first indexed.
    if (id > 0 && static_cast<size_t>(id) < FIdSlots.size() && FIdSlots[static_cast<size_t>(id)] == slot) {
        FIdSlots[static_cast<size_t>(id)] = kNoSlot;
        return;
    }
    const auto it = FOtherIds.find(id);
    if (it != FOtherIds.end() && it->second == slot) FOtherIds.erase(it);
}

TdxRecordStore::Slot TdxRecordStore::SlotOfId(int32_t id) const {
    // The map is tried even for an identifier within the array, since one indexed while the slot
    // count was smaller lay beyond the limit then and went into the map.
    if (id > 0 && static_cast<size_t>(id) < FIdSlots.size()) {
        const Slot slot = FIdSlots[static_cast<size_t>(id)];
        if (slot != kNoSlot) return slot;
    }
    const auto it = FOtherIds.find(id);
    return it == FOtherIds.end() ? kNoSlot : it->second;
}

int TdxRecordStore::PositionOfId(int32_t id) const {
    const Slot slot = SlotOfId(id);
    return slot == kNoSlot ? -1 : PositionOfSlot(slot);
}

int TdxRecordStore::PositionIn(int order, Slot slot) const {
    if (order == kPhysicalOrder) return FOrder.PositionOf(slot);
    const Index& index = *FIndexes[static_cast<size_t>(order)];
    // The comparison is a total order, so while the index agrees with it the lower bound of the
    // slot is the slot itself: O(log n) comparisons, against O(n) for the walk below.
    const int first = index.Slots.LowerBound([&](Slot entry) { return index.Compare(entry, slot) < 0; });
    if (first < index.Slots.Count() && index.Slots.At(first) == slot) return first;
    // A comparison that stopped agreeing with the order it built (a sort key that changed
    // its answers) still finds the record, by a walk.
    int found = -1;
    index.Slots.ForEachFrom(0, [&](int at, Slot entry) {
        if (entry != slot) return true;
        found = at;
        return false;
    });
    return found;
}

// Called before a record's values or identifier change, while the comparison still reads the
// values that placed it; an index where the record is not found is passed over.
void TdxRecordStore::Unlist(Slot slot, const std::vector<uint8_t>* only) {
    for (size_t i = 0; i < FIndexes.size(); ++i) {
        if (only && !(*only)[i]) continue;
        const int at = PositionIn(static_cast<int>(i), slot);
        if (at >= 0) FIndexes[i]->Slots.Erase(at);
    }
}

void TdxRecordStore::List(Slot slot, const std::vector<uint8_t>* only) {
    for (size_t i = 0; i < FIndexes.size(); ++i) {
        if (only && !(*only)[i]) continue;
        Index& index = *FIndexes[i];
        // Inserting at the first entry not smaller than the slot keeps the index sorted by its
        // comparison.
        index.Slots.Insert(index.Slots.LowerBound([&](Slot entry) { return index.Compare(entry, slot) < 0; }), slot);
    }
}

void TdxRecordStore::AddIndex(SlotCompare compare, std::vector<int> columns, const std::vector<Slot>& sorted) {
    // The caller's order is taken as it is; only a debug build checks its length, and
    // CheckInvariants its order.
    assert(static_cast<int>(sorted.size()) == Count());
    auto index = std::make_unique<Index>();
    index->Compare = std::move(compare);
    index->Columns = std::move(columns);
    index->Slots.Assign(sorted);
    FIndexes.push_back(std::move(index));
}

// FActive keeps naming the same index: with active 2, removing index 0 makes it 1; removing the
// active index itself falls back to the physical order.
void TdxRecordStore::RemoveIndex(int index) {
    FIndexes.erase(FIndexes.begin() + index);
    if (FActive == index)
        FActive = kPhysicalOrder;
    else if (FActive > index)
        --FActive;
}

void TdxRecordStore::RemoveIndexes() {
    FIndexes.clear();
    FActive = kPhysicalOrder;
}

void TdxRecordStore::SetRecordId(int position, int32_t id) {
    // The identifier breaks ties in the index orders: the record leaves them meanwhile.
    const Slot slot = SlotAt(position);
    Unlist(slot);
    // The old identifier leaves the identifier index before the new one goes in, so SlotOfId stops
    // finding the slot under its old identifier.
    UnindexId(FSlotIds[slot], slot);
    FSlotIds[slot] = id;
    IndexId(id, slot);
    List(slot);
}

// Two passes: the first measures each value and asks its column's dictionary for it, the second
// writes into one heap allocation. References are taken only in the second pass, after Allocate
// has succeeded, so a failed allocation leaves every count as it was.
TdxRecordLocation TdxRecordStore::Pack(const TdxValueSource* sources) {
    using namespace TdxPackedValues;
    FPending.resize(static_cast<size_t>(FValuesPerRecord));
    uint32_t size = 0;
    int looked = 0;  // the values whose dictionary was asked
    try {
        for (int c = 0; c < FValuesPerRecord; ++c, ++looked) {
            const TdxValueSource& source = sources[c];
            const auto length = static_cast<uint32_t>(StoredLengthOf(source.Data, source.DataSize, source.IsText));
            PendingValue& value = FPending[static_cast<size_t>(c)];
            value = {source.Data, length, TdxValueDictionary::kNone, source.HasValue};
            // Only a has-value byte of exactly 1 is looked up, as a dictionary entry always
            // decodes with HasValue 1 (see Decode).
            if (source.HasValue == 1) value.Entry = FDictionaries[static_cast<size_t>(c)].Find(source.Data, length);
            // A dictionary entry below 256 takes 2 bytes, a larger one 3; a short value takes 1 +
            // length, so 5 stored bytes take 6; a long one, or one whose has-value byte is above
            // 1, takes 6 + length (tag, has-value byte, four length bytes).
            if (value.Entry != TdxValueDictionary::kNone)
                size += value.Entry < 256 ? 2 : 3;
            else if (value.HasValue <= 1 && length <= kMaxShort)
                size += 1 + length;
            else
                size += 6 + length;
        }
        const TdxRecordLocation location = FHeap.Allocate(size);
        uint8_t* at = FHeap.At(location);
        for (int c = 0; c < FValuesPerRecord; ++c) {
            const PendingValue& value = FPending[static_cast<size_t>(c)];
            if (value.Entry != TdxValueDictionary::kNone) {
                FDictionaries[static_cast<size_t>(c)].AddRef(value.Entry);
                if (value.Entry < 256) {
                    *at++ = kEntry1;
                    *at++ = static_cast<uint8_t>(value.Entry);
                } else {
                    *at++ = kEntry2;
                    *at++ = static_cast<uint8_t>(value.Entry & 0xFF);
                    *at++ = static_cast<uint8_t>(value.Entry >> 8);
                }
                continue;
            }
            // The short tag holds length and has-value byte: 5 bytes with HasValue 1 give (5 << 1)
            // | 1 = 11; the largest, 119 << 1 | 1 = 239, stays below kLong.
            if (value.HasValue <= 1 && value.Length <= kMaxShort) {
                *at++ = static_cast<uint8_t>(value.Length << 1 | value.HasValue);
            } else {
                *at++ = kLong;
                *at++ = value.HasValue;
                // The length goes in host byte order, which Decode and Skip read back the same
                // way.
                std::memcpy(at, &value.Length, sizeof value.Length);
                at += sizeof value.Length;
            }
            if (value.Length > 0) std::memcpy(at, value.Bytes, value.Length);
            at += value.Length;
        }
        return location;
    } catch (...) {
        // Entries taken in for this record alone go again.
        for (int c = 0; c < looked; ++c)
            if (FPending[static_cast<size_t>(c)].Entry != TdxValueDictionary::kNone)
                FDictionaries[static_cast<size_t>(c)].DropIfUnused(FPending[static_cast<size_t>(c)].Entry);
        // The exception reaches the caller with the heap unchanged, as Allocate changes nothing
        // when it throws.
        throw;
    }
}

uint32_t TdxRecordStore::PackedSize(TdxRecordLocation location) const {
    const uint8_t* start = FHeap.At(location);
    const uint8_t* at = start;
    // Skip steps over each value's entry as Unpack and TdxRecordView do, so no dictionary is
    // needed.
    for (int c = 0; c < FValuesPerRecord; ++c) at = TdxPackedValues::Skip(at);
    return static_cast<uint32_t>(at - start);
}

// Each dictionary entry the record names gives back one reference, then the heap counts the
// record's bytes as garbage.
void TdxRecordStore::Unpack(TdxRecordLocation location) {
    using namespace TdxPackedValues;
    const uint8_t* start = FHeap.At(location);
    const uint8_t* at = start;
    for (int c = 0; c < FValuesPerRecord; ++c) {
        const int entry = EntryOf(at);
        if (entry != TdxValueDictionary::kNone) FDictionaries[static_cast<size_t>(c)].Release(entry);
        at = Skip(at);
    }
    FHeap.Release(location, static_cast<uint32_t>(at - start));
}

int TdxRecordStore::Insert(int physical, const TdxValueSource* sources, int32_t id) {
    const Slot slot = TakeSlot();
    // A slot equal to the array size is one TakeSlot has just made room for; any other came from
    // FFreeSlots.
    const bool fresh = slot == FSlotIds.size();
    const TdxRecordLocation location = Pack(sources);
    // The order may need a new block: the one step left that can fail.
    try {
        Entry entry{slot};
        entry.SetHead(HeadOfSources(sources));
        FOrder.Insert(physical, entry);
    } catch (...) {
        Unpack(location);
        throw;
    }
    // These pushes cannot fail, as TakeSlot reserved the room, and FFreeSlots gives up its slot
    // only now, so a throw above leaves the free list unchanged.
    if (fresh) {
        FSlotIds.push_back(id);
        FLocations.push_back(location);
        if (FWithBlobs) FSlotBlobs.emplace_back();
    } else {
        FFreeSlots.pop_back();
        FSlotIds[slot] = id;
        FLocations[slot] = location;
    }
    IndexId(id, slot);
    // Without index orders the active order is the physical one, so the physical position is the
    // answer; otherwise the record goes into every index and is found again in the active one.
    if (FIndexes.empty()) return physical;
    List(slot);
    return PositionOfSlot(slot);
}

int TdxRecordStore::Rewrite(int position, const TdxValueSource* sources) {
    const Slot slot = SlotAt(position);
    // The index orders whose values change; the others keep the record where it is.
    FMoving.assign(FIndexes.size(), 0);
    bool moves = false;
    const TdxRecordView record = SlotValues(slot);
    for (size_t i = 0; i < FIndexes.size(); ++i)
        for (const int column : FIndexes[i]->Columns) {
            const TdxStoredValue stored = record[column];
            const TdxValueSource& source = sources[column];
            const int length = StoredLengthOf(source.Data, source.DataSize, source.IsText);
            if (stored.HasValue() != source.HasValue || stored.StoredLength() != length ||
                (length > 0 && std::memcmp(stored.Data(), source.Data, static_cast<size_t>(length)) != 0)) {
                FMoving[i] = 1;
                moves = true;
                break;
            }
        }
    const bool withHeads = FHeads.Form != HeadForm::kNone;
    const uint64_t oldHead = withHeads ? HeadOf(FHeads, record[FHeads.Column].Data()) : 0;
    const uint64_t newHead = HeadOfSources(sources);
    // Packing comes before any change, so a throw leaves the record as it was; the old bytes stay
    // alive until Unpack below because sources may point into them, as SetHasValue's and
    // ClearColumn's do.
    const TdxRecordLocation written = Pack(sources);
    // The physical entry's head follows a changed value of the head column.
    if (newHead != oldHead) FOrder.Update(PhysicalOf(position), [&](Entry& entry) { entry.SetHead(newHead); });
    // The record leaves the changed indexes before FLocations points at its new bytes, so the
    // bisection in PositionIn compares it by the values that placed it.
    if (moves) Unlist(slot, &FMoving);  // by the values it leaves
    const TdxRecordLocation old = FLocations[slot];
    FLocations[slot] = written;
    Unpack(old);
    // Compaction may move records, but it runs after the old bytes are released and before List,
    // which reads records through FLocations and so sees their new places.
    CompactIfWorthIt();
    if (moves) List(slot, &FMoving);
    // The position stands when the active order is physical or its index kept the record;
    // otherwise the record is found again by bisection.
    if (FActive == kPhysicalOrder || !FMoving[static_cast<size_t>(FActive)]) return position;
    return PositionOfSlot(slot);
}

int TdxRecordStore::SetHasValue(int position, int column, uint8_t value) {
    std::vector<TdxValueSource> sources;
    // The sources point into the record's own packed bytes, which Rewrite keeps readable until the
    // new record is written.
    Values(position).SourcesInto(sources);
    sources[static_cast<size_t>(column)].HasValue = value;
    return Rewrite(position, sources.data());
}

void TdxRecordStore::Erase(int position) {
    // Room in the free list comes first, so the push_back at the end cannot fail after the record
    // has left the orders and the heap.
    ReserveOneMore(FFreeSlots);
    const Slot slot = SlotAt(position);
    const int physical = PhysicalOf(position);
    // Unlist runs while the record's values and identifier are still in place, as the index
    // comparisons read them.
    Unlist(slot);
    FOrder.Erase(physical);
    Unpack(FLocations[slot]);
    FLocations[slot] = TdxRecordLocation();
    UnindexId(FSlotIds[slot], slot);
    FSlotIds[slot] = 0;
    if (FWithBlobs) FSlotBlobs[slot].reset();
    FFreeSlots.push_back(slot);
    CompactIfWorthIt();
}

void TdxRecordStore::Compact() {
    // With no page marked the walk is skipped, but ReleaseMarked still runs and sets the next
    // threshold.
    if (FHeap.MarkSparsePages()) {
        try {
            // Walks the locations in slot order; erased slots hold none. The packed bytes are
            // copied as they are, so their dictionary entry numbers and reference counts stay
            // right.
            for (TdxRecordLocation& location : FLocations) {
                if (!location.Valid() || !FHeap.Marked(location.Page)) continue;
                const uint32_t size = PackedSize(location);
                const TdxRecordLocation moved = FHeap.Allocate(size);
                std::memcpy(FHeap.At(moved), FHeap.At(location), size);
                FHeap.Release(location, size);
                location = moved;
            }
        } catch (const std::bad_alloc&) {
            // The records not moved yet stay where they are, garbage and all.
        }
    }
    FHeap.ReleaseMarked();
}

void TdxRecordStore::SetOrder(const std::vector<Entry>& entries, const HeadForm& form) {
    assert(static_cast<int>(entries.size()) == FOrder.Count());
    // The entries are taken as given, heads included: they must carry `form`'s heads, as
    // CheckInvariants compares each head with HeadOf.
    FOrder.Assign(entries);
    FHeads = form;
}

void TdxRecordStore::ClearColumn(int column) {
    std::vector<TdxValueSource> sources;
    for (int position = 0; position < Count(); ++position) {
        // The sources are read anew for each record, as they point into bytes that the previous
        // Rewrite released.
        Values(position).SourcesInto(sources);
        sources[static_cast<size_t>(column)] = TdxValueSource();
        Rewrite(position, sources.data());
    }
}

void TdxRecordStore::CheckInvariants() const {
#ifndef NDEBUG
    // Does nothing in a release build. One walk of the physical order tallies dictionary
    // references and packed sizes; then each index order is checked for strict ascent under its
    // comparison.
    FOrder.CheckInvariants();
    FHeap.CheckInvariants();
    // Each slot is either in the physical order or in the free list.
    assert(FOrder.Count() + static_cast<int>(FFreeSlots.size()) == static_cast<int>(FSlotIds.size()));
    // Every dictionary entry is referred to by as many records as it counts, and the
    // records' sizes add up to the heap's live bytes.
    std::vector<std::vector<uint32_t>> refs(FDictionaries.size());
    for (size_t c = 0; c < FDictionaries.size(); ++c) refs[c].assign(static_cast<size_t>(FDictionaries[c].Span()), 0);
    uint64_t live = 0;
    assert(!FWithBlobs || FSlotBlobs.size() == FSlotIds.size());
    FOrder.ForEachFrom(0, [&](int position, const Entry& entry) {
        const Slot slot = entry.RecordSlot;
        const TdxRecordLocation location = FLocations[slot];
        assert(location.Valid());
        live += PackedSize(location);
        const uint8_t* at = FHeap.At(location);
        for (size_t c = 0; c < FDictionaries.size(); ++c) {
            const int entry = TdxPackedValues::EntryOf(at);
            if (entry != TdxValueDictionary::kNone) ++refs[c][static_cast<size_t>(entry)];
            at = TdxPackedValues::Skip(at);
        }
        assert(entry.Head() ==
               (FHeads.Form == HeadForm::kNone ? 0 : HeadOf(FHeads, SlotValues(slot)[FHeads.Column].Data())));
        const int32_t id = FSlotIds[slot];
        const Slot indexed = SlotOfId(id);
        assert(indexed != kNoSlot);
        // With unique identifiers the index leads back to the record itself.
        if (indexed == slot) assert(FOrder.PositionOf(slot) == position);
        return true;
    });
    // Every index order holds every record once, in the order of its comparison.
    for (const std::unique_ptr<Index>& index : FIndexes) {
        assert(index->Slots.Count() == FOrder.Count());
        index->Slots.CheckInvariants();
        Slot previous = kNoSlot;
        index->Slots.ForEachFrom(0, [&](int, Slot slot) {
            assert(FLocations[slot].Valid());
            if (previous != kNoSlot) assert(index->Compare(previous, slot) < 0);
            previous = slot;
            return true;
        });
    }
    assert(live == FHeap.LiveBytes());
    for (size_t c = 0; c < FDictionaries.size(); ++c)
        for (int entry = 0; entry < FDictionaries[c].Span(); ++entry)
            assert(FDictionaries[c].InUse(entry) ? FDictionaries[c].Refs(entry) == refs[c][static_cast<size_t>(entry)]
                                                 : refs[c][static_cast<size_t>(entry)] == 0);
#endif
}
