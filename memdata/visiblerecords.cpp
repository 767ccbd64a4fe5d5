/*
 * Maps filter-list indexes to physical positions and back through the marks in FMarks, and
 * rebuilds or edits those marks. PhysicalOf caches its last answer. Every upkeep method that
 * changes marks calls Forget first, so the cache never names a moved position.
 */
#include "memdata/visiblerecords.h"

int TdxVisibleRecords::PhysicalOf(int index) const {
    if (FLastIndex >= 0 && index == FLastIndex) return FLastPhysical;
    int found = -1;
    // Stepping forward: with index 2 cached at physical 7, index 3 is the first marked position
    // after 7, found by a short walk.
    if (FLastIndex >= 0 && index == FLastIndex + 1) {
        // The next entry lies after the last one found; a short walk finds it.
        FMarks.ForEachFrom(FLastPhysical + 1, [&](int position, uint8_t mark) {
            if (mark == 0) return true;
            found = position;
            return false;
        });
    } else {
        found = FMarks.PositionOfWeight(index);
    }
    // A miss (-1) leaves the cache as it was.
    if (found >= 0) {
        FLastIndex = index;
        FLastPhysical = found;
    }
    return found;
}

int TdxVisibleRecords::IndexOf(int physical) const {
    if (physical < 0 || physical >= PositionCount() || !Listed(physical)) return -1;
    return EntriesBefore(physical);
}

std::vector<int32_t> TdxVisibleRecords::FilterList() const {
    std::vector<int32_t> list;
    list.reserve(static_cast<size_t>(Count()));
    FMarks.ForEachFrom(0, [&](int position, uint8_t mark) {
        // Physical + 1, as FilterList holds it.
        if (mark) list.push_back(position + 1);
        return true;
    });
    return list;
}

void TdxVisibleRecords::Reset(int count, bool listed) {
    Forget();
    FMarks.Assign(std::vector<uint8_t>(static_cast<size_t>(count), listed ? 1 : 0));
}

void TdxVisibleRecords::Assign(const std::vector<int32_t>& filterList, int count) {
    Forget();
    std::vector<uint8_t> marks(static_cast<size_t>(count), 0);
    // Entries outside 1..count are skipped, and a duplicate only marks its position again.
    for (int32_t entry : filterList)
        if (entry >= 1 && entry <= count) marks[static_cast<size_t>(entry - 1)] = 1;
    FMarks.Assign(marks);
}

void TdxVisibleRecords::SetListed(int physical, bool listed) {
    // An unchanged mark keeps the cache valid.
    if (Listed(physical) == listed) return;
    Forget();
    FMarks.Set(physical, listed ? 1 : 0);
}

void TdxVisibleRecords::InsertPosition(int physical, bool listed) {
    Forget();
    FMarks.Insert(physical, listed ? 1 : 0);
}

void TdxVisibleRecords::ErasePosition(int physical) {
    Forget();
    FMarks.Erase(physical);
}

void TdxVisibleRecords::MovePosition(int from, int to) {
    Forget();
    FMarks.Move(from, to);
}
