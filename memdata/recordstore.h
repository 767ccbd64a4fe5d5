// The record store: the stored records of an open table, each with its values (one per
// value column), its record identifier and, when the table has blob fields, its blob
// values, kept in step in one place.
//
// A record lives in a slot that never changes while the record is stored. Its values lie
// packed in the record heap, one entry per column after the other (see TdxPackedValues):
// a short value costs its bytes and one byte, a value that many records of its column
// share costs two or three bytes that name it in the column's dictionary. A record is
// written whole and never changed in place; a changed record is written anew.
//
// The physical order is a blocked list of slots, so that inserting, erasing and moving a
// record cost O(log n) and reading the record at a position O(1) for neighbouring
// positions, O(log n) otherwise. An index from identifier to slot and the blocked list's
// own record of which block holds a slot turn a bookmark into a position in O(log n) and
// a scan of one block.
// Where a record's values lie is kept per slot. Each entry of the physical order also
// carries a head of the record's value in one column, the sort column (see HeadForm):
// a bisection on the sort field decides most of its probes from the entries alone.
//
// Beside the physical order the store keeps any number of index orders: each a blocked
// list of the slots in the order of a comparison of two slots that the table gives (a
// total order: records never compare equal). Every insert, rewrite and erase keeps every
// index order current, finding a record's place in it by bisection (O(log n)
// comparisons); a rewrite that leaves an index's columns as they were leaves that index
// alone. One order is the active one, the physical order or one index order: the
// positions that the positional functions below take and give are positions in it. The
// functions named Physical… and the whole-table order functions always work on the
// physical order.
#pragma once

#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <unordered_map>
#include <vector>

#include "memdata/blockedlist.h"
#include "memdata/recordheap.h"
#include "memdata/valuecell.h"
#include "memdata/valuedictionary.h"

// The packed form of a record: one entry per column, in column order. An entry starts
// with a tag byte:
//   below kLong:  a short value: HasValue = tag & 1, tag >> 1 stored bytes follow (0..119);
//   kEntry1:      the column's dictionary entry named by the next byte, HasValue 1;
//   kEntry2:      the same with a two-byte number (low byte first);
//   kLong:        the has-value byte, the stored length (four bytes) and the stored bytes.
namespace TdxPackedValues {
constexpr uint8_t kLong = 0xF0;
constexpr uint8_t kEntry1 = 0xF1;
constexpr uint8_t kEntry2 = 0xF2;
constexpr uint32_t kMaxShort = 119;

// The dictionary entry that the entry at `at` names, or TdxValueDictionary::kNone.
inline int EntryOf(const uint8_t* at) {
    if (at[0] == kEntry1) return at[1];
    if (at[0] == kEntry2) return at[1] | (at[2] << 8);
    return TdxValueDictionary::kNone;
}

// Reads the entry at `at` and returns where the next one starts.
inline const uint8_t* Decode(const uint8_t* at, const TdxValueDictionary& dictionary, TdxStoredValue& value) {
    const uint8_t tag = at[0];
    if (tag < kLong) {
        const uint32_t length = tag >> 1;
        value = TdxStoredValue(tag & 1, at + 1, length);
        return at + 1 + length;
    }
    if (tag == kEntry1 || tag == kEntry2) {
        const int entry = EntryOf(at);
        value = TdxStoredValue(1, dictionary.Bytes(entry), dictionary.Length(entry));
        return at + (tag == kEntry1 ? 2 : 3);
    }
    uint32_t length = 0;
    std::memcpy(&length, at + 2, sizeof length);
    value = TdxStoredValue(at[1], at + 6, length);
    return at + 6 + length;
}

inline const uint8_t* Skip(const uint8_t* at) {
    const uint8_t tag = at[0];
    if (tag < kLong) return at + 1 + (tag >> 1);
    if (tag == kEntry1) return at + 2;
    if (tag == kEntry2) return at + 3;
    uint32_t length = 0;
    std::memcpy(&length, at + 2, sizeof length);
    return at + 6 + length;
}
}  // namespace TdxPackedValues

// The values of one stored record, read in place.
class TdxRecordView {
public:
    TdxRecordView(const uint8_t* bytes, const TdxValueDictionary* dictionaries, int count)
        : FBytes(bytes), FDictionaries(dictionaries), FCount(count) {}
    int Count() const { return FCount; }
    // The value of column `column` (0 .. Count()-1): the entries before it are stepped over.
    TdxStoredValue operator[](int column) const {
        const uint8_t* at = FBytes;
        for (int c = 0; c < column; ++c) at = TdxPackedValues::Skip(at);
        TdxStoredValue value;
        TdxPackedValues::Decode(at, FDictionaries[column], value);
        return value;
    }
    // The record's values as sources for writing them again (see TdxRecordStore::Rewrite),
    // one per column; good while the record keeps its values.
    void SourcesInto(std::vector<TdxValueSource>& sources) const {
        sources.resize(static_cast<size_t>(FCount));
        ForEachValue([&](int c, const TdxStoredValue& value) { sources[static_cast<size_t>(c)] = TdxValueSource::Of(value); });
    }
    // Calls `visit(column, value)` for every column in order.
    template <typename Visit>
    void ForEachValue(Visit&& visit) const {
        const uint8_t* at = FBytes;
        for (int c = 0; c < FCount; ++c) {
            TdxStoredValue value;
            at = TdxPackedValues::Decode(at, FDictionaries[c], value);
            visit(c, value);
        }
    }

private:
    const uint8_t* FBytes;
    const TdxValueDictionary* FDictionaries;
    int FCount;
};

class TdxRecordStore {
public:
    using Slot = uint32_t;
    // A record in the physical order: its slot, and the head of its value in the head
    // column (see HeadForm), so that a bisection over the physical order decides most of
    // its probes from the order's own entries, without reading the records. Two 32-bit
    // halves keep the entry at twelve bytes.
    struct Entry {
        Slot RecordSlot;
        uint32_t HeadHigh = 0;
        uint32_t HeadLow = 0;
        Slot TrackKey() const { return RecordSlot; }
        uint64_t Head() const { return static_cast<uint64_t>(HeadHigh) << 32 | HeadLow; }
        void SetHead(uint64_t head) {
            HeadHigh = static_cast<uint32_t>(head >> 32);
            HeadLow = static_cast<uint32_t>(head);
        }
    };
    // Which column's values the physical entries carry heads of, and how a head is made:
    // a number that orders as the table's comparison orders the values, as far as it
    // goes. Of two values whose heads differ, the one with the smaller head compares
    // smaller; values whose heads are equal may compare either way. Kinds:
    //   kText:        the first eight bytes of a text, up to its zero byte, the first byte
    //                 highest (byte order, as texts compare unfolded);
    //   kFoldedText:  the same with 'a' to 'z' taken as capitals first;
    //   kInt32, kInt16, kUInt16: a whole number of that width, its sign bit turned over;
    //   kByte:        the first byte (a boolean).
    // kNone keeps no heads (every head 0); a table chooses it for kinds whose order a
    // head cannot follow cheaply (numbers with fractions, dates, decimals, texts folded
    // by Unicode case folding).
    struct HeadForm {
        enum Kind : uint8_t { kNone, kText, kFoldedText, kInt32, kInt16, kUInt16, kByte };
        int Column = -1;
        Kind Form = kNone;
        int MaxLength = 0;  // a text's data size
        bool operator==(const HeadForm&) const = default;
    };
    // The head of the stored form at `data`: as many bytes as the form reads (a text up to
    // its zero byte, eight bytes and MaxLength at most; a number's width), none when
    // `data` is null (a form of zeros).
    static uint64_t HeadOf(const HeadForm& form, const uint8_t* data);
    // Whether the head of the stored form at `data` holds the whole value as the table's
    // comparison reads it (a number, a boolean, a text that ends within its head or a text
    // column no wider than a head), so that a value with an equal head compares equal.
    static bool HeadIsWhole(const HeadForm& form, const uint8_t* data);
    // An index order's comparison of the records in two slots: negative, zero (the same
    // slot only) or positive.
    using SlotCompare = std::function<int(Slot first, Slot second)>;
    static constexpr int kPhysicalOrder = -1;

    // Empties the store; from now on every record has `valuesPerRecord` values, and blob
    // values when `withBlobs` is set.
    void Reset(int valuesPerRecord, bool withBlobs);

    // The number of stored records (StoredRecordCount).
    int Count() const { return FOrder.Count(); }
    int ValuesPerRecord() const { return FValuesPerRecord; }
    bool WithBlobs() const { return FWithBlobs; }

    // --- By position in the active order, 0 .. Count()-1 (callers check the position) ----
    // The record's values, ValuesPerRecord() of them in column order; good until the next
    // change of a stored record's values (an insert, an erase or a rewrite).
    TdxRecordView Values(int position) const { return SlotValues(SlotAt(position)); }
    TdxStoredValue Value(int position, int column) const { return Values(position)[column]; }
    int32_t RecordId(int position) const { return FSlotIds[SlotAt(position)]; }
    void SetRecordId(int position, int32_t id);
    // The record's blob array, none when it has no values yet; only with blobs.
    std::unique_ptr<TBlobArray>& BlobEntry(int position) { return FSlotBlobs[SlotAt(position)]; }
    const TBlobArray* Blobs(int position) const { return FSlotBlobs[SlotAt(position)].get(); }

    // The position of the record with this identifier, -1 when none is stored.
    int PositionOfId(int32_t id) const;

    // --- By slot ----------------------------------------------------------------------------
    Slot SlotAt(int position) const {
        return FActive == kPhysicalOrder ? FOrder.At(position).RecordSlot
                                         : FIndexes[static_cast<size_t>(FActive)]->Slots.At(position);
    }
    TdxRecordView SlotValues(Slot slot) const {
        return TdxRecordView(FHeap.At(FLocations[slot]), FDictionaries.data(), FValuesPerRecord);
    }
    int32_t SlotRecordId(Slot slot) const { return FSlotIds[slot]; }
    // The slot's position in the active order.
    int PositionOfSlot(Slot slot) const { return PositionIn(FActive, slot); }
    // Asks the processor to bring a record closer, for a walk that reads the records at
    // neighbouring positions one by one: each read otherwise waits for memory three times
    // (where the values lie and the identifier, then the values). The first step, a few
    // reads ahead, brings where the values lie and the identifier; the second, once those
    // have come, the values. Positions outside 0 .. Count()-1 are left alone.
    void PrefetchPlace(int position) const {
        if (position >= 0 && position < Count()) PrefetchSlotPlace(SlotAt(position));
    }
    void PrefetchValues(int position) const {
        if (position >= 0 && position < Count()) PrefetchSlotValues(SlotAt(position));
    }
    // The same two steps for a record known by its slot.
    void PrefetchSlotPlace(Slot slot) const {
        __builtin_prefetch(&FLocations[slot]);
        __builtin_prefetch(&FSlotIds[slot]);
    }
    void PrefetchSlotValues(Slot slot) const { __builtin_prefetch(FHeap.At(FLocations[slot])); }

    // --- Changing the records --------------------------------------------------------------
    // A new record at physical position `physical` (0 .. Count()) with the values of
    // `sources` (ValuesPerRecord() of them), no blob values yet; the records from there on
    // move back by one. Room is made before anything changes, so a failure changes
    // nothing. Returns the record's position in the active order.
    int Insert(int physical, const TdxValueSource* sources, int32_t id);
    // The record at `position` takes the values of `sources` (which may be its own values
    // as read through Values); a failure of the write changes nothing. Returns the record's
    // position in the active order, where the new values may have moved it.
    int Rewrite(int position, const TdxValueSource* sources);
    // The has-value byte of one value, its stored bytes unchanged; returns as Rewrite.
    int SetHasValue(int position, int column, uint8_t value);
    // Frees the record at `position` with its values and blob values.
    void Erase(int position);

    // --- The physical order -----------------------------------------------------------------
    int PhysicalOf(int position) const {
        return FActive == kPhysicalOrder ? position : FOrder.PositionOf(SlotAt(position));
    }
    int PositionOfPhysical(int physical) const {
        return FActive == kPhysicalOrder ? physical : PositionOfSlot(FOrder.At(physical).RecordSlot);
    }
    TdxRecordView PhysicalValues(int physical) const { return SlotValues(FOrder.At(physical).RecordSlot); }
    // The first physical position whose entry `before` is false for (given the entry with
    // its slot and head, which may decide without the record), given that `before` is true
    // for a leading run of the physical order: a bisection over the blocks and then inside
    // one, O(log n) calls of `before` and no descent of the counted tree per probe.
    template <typename Before>
    int PhysicalLowerBound(Before&& before) const {
        return FOrder.LowerBound(before);
    }
    // The same position asked about one position at a time (see TBlockedList::Bound).
    template <typename Before>
    using PhysicalBound = TBlockedList<Entry, false, true>::Bound<Before>;
    template <typename Before>
    PhysicalBound<Before> PhysicalBoundOf(Before before) const {
        return PhysicalBound<Before>(FOrder, before);
    }
    void Swap(int first, int second) { FOrder.Swap(first, second); }
    // The record at physical `from` goes to `to`; the records in between shift by one
    // towards `from`. The index orders do not change.
    void Move(int from, int to) { FOrder.Move(from, to); }

    // --- Index orders -------------------------------------------------------------------------
    // A new index order, numbered after the others, of the slots in `sorted` (every stored
    // record's, sorted by `compare`), which reads the values of `columns` alone: a rewrite
    // that leaves those as they are leaves the record's place in it.
    void AddIndex(SlotCompare compare, std::vector<int> columns, const std::vector<Slot>& sorted);
    // Removes an index order; the later ones move down by one. The active order becomes
    // the physical one when it was this one.
    void RemoveIndex(int index);
    void RemoveIndexes();
    int IndexCount() const { return static_cast<int>(FIndexes.size()); }
    // The order that positions refer to: an index order's number, or kPhysicalOrder.
    int ActiveOrder() const { return FActive; }
    void SetActiveOrder(int order) { FActive = order; }
    // Calls `visit(position, slot)` for each record of an order (an index order's number
    // or kPhysicalOrder) from position 0 on.
    template <typename Visit>
    void ForEachSlot(int order, Visit&& visit) const {
        if (order == kPhysicalOrder)
            FOrder.ForEachFrom(0, [&](int at, const Entry& entry) { visit(at, entry.RecordSlot); return true; });
        else
            FIndexes[static_cast<size_t>(order)]->Slots.ForEachFrom(0, [&](int at, Slot slot) { visit(at, slot); return true; });
    }
    // The first position of the active index order whose record `before` is false for,
    // given that `before` is true for a leading run of positions: a bisection.
    template <typename Before>
    int LowerBound(Before&& before) const {
        return FIndexes[static_cast<size_t>(FActive)]->Slots.LowerBound(before);
    }

    // --- Whole-table work ------------------------------------------------------------------
    // The records in physical order, and the order given back: a full re-sort permutes a
    // plain array and then rebuilds the order in one pass; the entries given back carry
    // the heads of `form`.
    std::vector<Entry> Order() const { return FOrder.ToVector(); }
    void SetOrder(const std::vector<Entry>& entries, const HeadForm& form);
    TdxStoredValue EntryValue(const Entry& entry, int column) const { return EntryValues(entry)[column]; }
    // The heads the physical entries carry; SetHeadForm makes every entry carry `form`'s
    // heads, reading every record (O(n)).
    const HeadForm& Heads() const { return FHeads; }
    void SetHeadForm(const HeadForm& form);
    // The entry at a physical position, with its head and slot.
    const Entry& PhysicalEntry(int physical) const { return FOrder.At(physical); }
    // Calls `visit(position, record)` for each record from physical position `position` on
    // while it returns true; `record` is the record's TdxRecordView.
    template <typename Visit>
    void ForEachFrom(int position, Visit&& visit) const {
        FOrder.ForEachFrom(position, [&](int at, const Entry& entry) { return visit(at, EntryValues(entry)); });
    }
    // Drops the values of one column in every record (the column left the table).
    void ClearColumn(int column);

    // The bytes the records' values take in the record heap, and the garbage beside them.
    uint64_t LiveBytes() const { return FHeap.LiveBytes(); }
    uint64_t GarbageBytes() const { return FHeap.GarbageBytes(); }
    // Moves the records out of the heap's pages that hold mostly garbage and hands those
    // pages back. Runs by itself once enough garbage has piled up; a shortage of memory
    // only leaves some garbage where it is.
    void Compact();

    // Aborts in a debug build when the order, the slots, the identifier index, the heap
    // and the dictionaries' reference counts disagree.
    void CheckInvariants() const;

private:
    static constexpr Slot kNoSlot = 0xFFFFFFFFu;

    TdxRecordView EntryValues(const Entry& entry) const { return SlotValues(entry.RecordSlot); }
    // The head of the value that `sources` give the head column.
    uint64_t HeadOfSources(const TdxValueSource* sources) const;
    struct Index {
        SlotCompare Compare;
        std::vector<int> Columns;
        TBlockedList<Slot> Slots;
    };
    // The slot's position in an order; an index order finds it by bisection.
    int PositionIn(int order, Slot slot) const;
    // From and into every index order, or those that `only` marks.
    void Unlist(Slot slot, const std::vector<uint8_t>* only = nullptr);
    void List(Slot slot, const std::vector<uint8_t>* only = nullptr);
    Slot TakeSlot();
    void IndexId(int32_t id, Slot slot);
    void UnindexId(int32_t id, Slot slot);
    Slot SlotOfId(int32_t id) const;
    // Writes a record of these values into the heap; a failure changes nothing.
    TdxRecordLocation Pack(const TdxValueSource* sources);
    // The size of the packed record at `location`.
    uint32_t PackedSize(TdxRecordLocation location) const;
    // Lets go of the packed record at `location`: its bytes and its dictionary references.
    void Unpack(TdxRecordLocation location);
    void CompactIfWorthIt() {
        if (FHeap.WantsCompaction()) Compact();
    }

    // One value on its way into a record: its stored bytes, or its dictionary entry.
    struct PendingValue {
        const uint8_t* Bytes;
        uint32_t Length;
        int Entry;
        uint8_t HasValue;
    };

    int FValuesPerRecord = 0;
    bool FWithBlobs = false;
    TdxRecordHeap FHeap;
    std::vector<TdxValueDictionary> FDictionaries;       // one per column
    std::vector<int32_t> FSlotIds;                      // identifier per slot
    std::vector<TdxRecordLocation> FLocations;          // where the values lie, per slot
    std::vector<std::unique_ptr<TBlobArray>> FSlotBlobs;  // blob array per slot (with blobs)
    std::vector<Slot> FFreeSlots;                       // slots of erased records
    TBlockedList<Entry, false, true> FOrder;            // the physical order
    std::vector<std::unique_ptr<Index>> FIndexes;       // the index orders
    int FActive = kPhysicalOrder;                       // the active order
    HeadForm FHeads;                                    // the heads the entries carry
    std::vector<PendingValue> FPending;                 // Pack's working list
    std::vector<uint8_t> FMoving;                       // Rewrite's index orders to change
    // Identifier -> slot: a plain array for the identifiers that the table hands out
    // (1, 2, 3 ...), a map for any other.
    std::vector<Slot> FIdSlots;
    std::unordered_map<int32_t, Slot> FOtherIds;
};
