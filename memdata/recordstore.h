// The record store: the stored records of an open table, each with its value cells (one
// per value column), its record identifier and, when the table has blob fields, its blob
// values, kept in step in one place.
//
// A record lives in a slot that never moves while the record is stored: its cells lie
// together in a chunk of slots, its identifier and blob values in per-slot lists. The
// physical order is a blocked list of slots, so that inserting, erasing and moving a
// record cost O(√n) and reading the record at a position O(1) for neighbouring positions,
// O(log n) otherwise. An index from identifier to slot and the blocked list's own record
// of which block holds a slot turn a bookmark into a position in O(√n) without a scan.
#pragma once

#include <cstdint>
#include <memory>
#include <unordered_map>
#include <vector>

#include "memdata/blockedlist.h"
#include "memdata/valuecell.h"

class TdxRecordStore {
public:
    using Slot = uint32_t;

    // Empties the store; from now on every record has `cellsPerRecord` cells, and blob
    // values when `withBlobs` is set.
    void Reset(int cellsPerRecord, bool withBlobs);

    // The number of stored records (StoredRecordCount).
    int Count() const { return FOrder.Count(); }
    int CellsPerRecord() const { return FCellsPerRecord; }
    bool WithBlobs() const { return FWithBlobs; }

    // --- By physical position, 0 .. Count()-1 (callers check the position) --------------
    // The record's cells, CellsPerRecord() of them in column order.
    TdxMemFieldRec* Cells(int position) { return SlotCells(FOrder.At(position)); }
    const TdxMemFieldRec* Cells(int position) const { return SlotCells(FOrder.At(position)); }
    TdxMemFieldRec& Cell(int position, int column) { return Cells(position)[column]; }
    const TdxMemFieldRec& Cell(int position, int column) const { return Cells(position)[column]; }
    int32_t RecordId(int position) const { return FSlotIds[FOrder.At(position)]; }
    void SetRecordId(int position, int32_t id);
    // The record's blob array, none when it has no values yet; only with blobs.
    std::unique_ptr<TBlobArray>& BlobEntry(int position) { return FSlotBlobs[FOrder.At(position)]; }
    const TBlobArray* Blobs(int position) const { return FSlotBlobs[FOrder.At(position)].get(); }

    // The position of the record with this identifier, -1 when none is stored.
    int PositionOfId(int32_t id) const;

    // --- Changing the order ----------------------------------------------------------------
    // A new record at `position` (0 .. Count()): its cells are moved out of `cells`
    // (CellsPerRecord() of them), no blob values yet. The records from `position` on move
    // back by one. Room is made before anything changes, so a failure changes nothing.
    void Insert(int position, TdxMemFieldRec* cells, int32_t id);
    // Frees the record at `position` with its cells and blob values.
    void Erase(int position);
    void Swap(int first, int second) { FOrder.Swap(first, second); }
    // The record at `from` goes to `to`; the records in between shift by one towards `from`.
    void Move(int from, int to) { FOrder.Move(from, to); }

    // --- Whole-table work ------------------------------------------------------------------
    // The slots in physical order, and the order given back as slots: a full re-sort
    // permutes a plain array and then rebuilds the order in one pass.
    std::vector<Slot> Order() const { return FOrder.ToVector(); }
    void SetOrder(const std::vector<Slot>& slots);
    const TdxMemFieldRec& SlotCell(Slot slot, int column) const { return SlotCells(slot)[column]; }
    // Calls `visit(position, cells)` for each record from `position` on while it returns true.
    template <typename Visit>
    void ForEachFrom(int position, Visit&& visit) const {
        FOrder.ForEachFrom(position, [&](int at, Slot slot) { return visit(at, SlotCells(slot)); });
    }
    // Drops the values of one column in every record (the column left the table).
    void ClearColumn(int column);

    // Aborts in a debug build when the order, the slots and the identifier index disagree.
    void CheckInvariants() const;

private:
    static constexpr Slot kNoSlot = 0xFFFFFFFFu;
    static constexpr int kChunkSlots = 4096;

    TdxMemFieldRec* SlotCells(Slot slot) const {
        return FChunks[slot / kChunkSlots].get() + static_cast<size_t>(slot % kChunkSlots) * FCellsPerRecord;
    }
    Slot TakeSlot();
    void IndexId(int32_t id, Slot slot);
    void UnindexId(int32_t id, Slot slot);
    Slot SlotOfId(int32_t id) const;

    int FCellsPerRecord = 0;
    bool FWithBlobs = false;
    std::vector<std::unique_ptr<TdxMemFieldRec[]>> FChunks;  // kChunkSlots records each
    std::vector<int32_t> FSlotIds;                          // identifier per slot
    std::vector<std::unique_ptr<TBlobArray>> FSlotBlobs;    // blob array per slot (with blobs)
    std::vector<Slot> FFreeSlots;                           // slots of erased records
    TBlockedList<Slot, false, true> FOrder;                 // the physical order
    // Identifier -> slot: a plain array for the identifiers that the table hands out
    // (1, 2, 3 ...), a map for any other.
    std::vector<Slot> FIdSlots;
    std::unordered_map<int32_t, Slot> FOtherIds;
};
