// The view of the visible records: which stored records the filter list holds, the
// cursor's place among them, and the mapping between visible and physical positions.
//
// FilterList, as the engine speaks of it, is the ascending list of physical index + 1 of
// the listed records. The view keeps it as one mark per physical position instead, in a
// blocked list that counts the marks per block: a record inserted, erased or moved takes
// its mark along, so the entries behind it need no renumbering, and every change costs
// O(log n). The k-th entry and the index of a position are found through the block counts.
#pragma once

#include <cstdint>
#include <vector>

#include "memdata/blockedlist.h"

class TdxVisibleRecords {
public:
    // --- The filter list -------------------------------------------------------------------
    // FilterList's count: the number of listed records.
    int Count() const { return static_cast<int>(FMarks.TotalWeight()); }
    // The number of physical positions the view follows; the stored record count.
    int PositionCount() const { return FMarks.Count(); }
    bool Listed(int physical) const { return FMarks.At(physical) != 0; }
    // FilterList[index] - 1: the physical position of the entry at `index` (0 .. Count()-1).
    int PhysicalOf(int index) const;
    // The index of the position's entry, -1 when the position is not listed.
    int IndexOf(int physical) const;
    // The number of entries for positions before `physical` (0 .. PositionCount()): the
    // index of the first entry greater than `physical`, FilterList holding position + 1.
    int EntriesBefore(int physical) const { return static_cast<int>(FMarks.WeightBefore(physical)); }
    // FilterList as the engine speaks of it.
    std::vector<int32_t> FilterList() const;

    // --- Upkeep --------------------------------------------------------------------------
    // Follows `count` positions, all listed or none.
    void Reset(int count, bool listed);
    // Follows `count` positions of which exactly those in `filterList` (physical + 1,
    // ascending, each 1 .. count) are listed.
    void Assign(const std::vector<int32_t>& filterList, int count);
    void SetListed(int physical, bool listed);
    // A record stored at `physical` (0 .. PositionCount()); the positions behind it move back.
    void InsertPosition(int physical, bool listed);
    void ErasePosition(int physical);
    // The record at `from` goes to `to`, taking its entry along.
    void MovePosition(int from, int to);

    // --- The cursor and the filter's state ---------------------------------------------
    // FilterActive: navigation goes through the filter list.
    bool FilterActive() const { return FFilterActive; }
    void SetFilterActive(bool value) { FFilterActive = value; }
    // CurrentFilterPos: the cursor as an index in the filter list, -1 before the first
    // entry, Count() after the last; meaningful while FilterActive is set.
    int32_t CurrentFilterPos() const { return FCurrentFilterPos; }
    void SetCurrentFilterPos(int32_t value) { FCurrentFilterPos = value; }
    int32_t& CurrentFilterPosRef() { return FCurrentFilterPos; }

    // The visible record count: the filter list's count while FilterActive is set, every
    // position otherwise.
    int VisibleCount() const { return FFilterActive ? Count() : PositionCount(); }
    // The physical position of visible position `visible` (0 .. VisibleCount()-1).
    int PhysicalOfVisible(int visible) const { return FFilterActive ? PhysicalOf(visible) : visible; }

    // Aborts in a debug build when the marks and their counts disagree.
    void CheckInvariants() const { FMarks.CheckInvariants(); }

private:
    void Forget() const { FLastIndex = -1; }

    TBlockedList<uint8_t, true, false> FMarks;  // 1 for a listed position
    bool FFilterActive = false;
    int32_t FCurrentFilterPos = -1;
    // The last entry found by PhysicalOf: the next one is found from there by a short
    // walk, which makes stepping through the visible records O(1) per step.
    mutable int FLastIndex = -1;
    mutable int FLastPhysical = -1;
};
