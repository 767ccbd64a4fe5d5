#include "memdata/recordstore.h"

#include <algorithm>
#include <cassert>

namespace {

// Makes room for one more entry, growing geometrically as push_back would, so that the
// insertion that follows cannot fail and a run of inserts costs amortised O(1) each.
template <typename List>
void ReserveOneMore(List& list) {
    if (list.size() == list.capacity()) list.reserve(std::max<size_t>(16, list.capacity() * 2));
}

}  // namespace

void TdxRecordStore::Reset(int cellsPerRecord, bool withBlobs) {
    FOrder.Clear();
    FChunks.clear();
    FSlotIds.clear();
    FSlotIds.shrink_to_fit();
    FSlotBlobs.clear();
    FSlotBlobs.shrink_to_fit();
    FFreeSlots.clear();
    FIdSlots.clear();
    FIdSlots.shrink_to_fit();
    FOtherIds.clear();
    FCellsPerRecord = cellsPerRecord;
    FWithBlobs = withBlobs;
}

TdxRecordStore::Slot TdxRecordStore::TakeSlot() {
    if (!FFreeSlots.empty()) return FFreeSlots.back();
    const auto slot = static_cast<Slot>(FSlotIds.size());
    if (slot % kChunkSlots == 0 && slot / kChunkSlots == FChunks.size())
        FChunks.push_back(std::make_unique<TdxMemFieldRec[]>(static_cast<size_t>(kChunkSlots) *
                                                            static_cast<size_t>(std::max(FCellsPerRecord, 1))));
    ReserveOneMore(FSlotIds);
    if (FWithBlobs) ReserveOneMore(FSlotBlobs);
    return slot;
}

// An identifier the table handed out lies within a few times the record count; only such
// identifiers go into the plain array, so that a stray large one costs no memory.
void TdxRecordStore::IndexId(int32_t id, Slot slot) {
    const auto limit = static_cast<int64_t>(FSlotIds.size()) * 2 + 4096;
    if (id > 0 && id < limit) {
        const auto index = static_cast<size_t>(id);
        if (index >= FIdSlots.size()) FIdSlots.resize(std::max(index + 1, FIdSlots.size() * 2), kNoSlot);
        // Of two records with one identifier, the index keeps the one made first.
        if (FIdSlots[index] == kNoSlot) FIdSlots[index] = slot;
    } else {
        FOtherIds.emplace(id, slot);
    }
}

void TdxRecordStore::UnindexId(int32_t id, Slot slot) {
    if (id > 0 && static_cast<size_t>(id) < FIdSlots.size() && FIdSlots[static_cast<size_t>(id)] == slot) {
        FIdSlots[static_cast<size_t>(id)] = kNoSlot;
        return;
    }
    const auto it = FOtherIds.find(id);
    if (it != FOtherIds.end() && it->second == slot) FOtherIds.erase(it);
}

TdxRecordStore::Slot TdxRecordStore::SlotOfId(int32_t id) const {
    if (id > 0 && static_cast<size_t>(id) < FIdSlots.size()) {
        const Slot slot = FIdSlots[static_cast<size_t>(id)];
        if (slot != kNoSlot) return slot;
    }
    const auto it = FOtherIds.find(id);
    return it == FOtherIds.end() ? kNoSlot : it->second;
}

int TdxRecordStore::PositionOfId(int32_t id) const {
    const Slot slot = SlotOfId(id);
    return slot == kNoSlot ? -1 : FOrder.PositionOf(slot);
}

void TdxRecordStore::SetRecordId(int position, int32_t id) {
    const Slot slot = FOrder.At(position);
    UnindexId(FSlotIds[slot], slot);
    FSlotIds[slot] = id;
    IndexId(id, slot);
}

void TdxRecordStore::Insert(int position, TdxMemFieldRec* cells, int32_t id) {
    const Slot slot = TakeSlot();
    const bool fresh = slot == FSlotIds.size();
    // The order may need a new block: the one step left that can fail comes first.
    FOrder.Insert(position, slot);
    if (fresh) {
        FSlotIds.push_back(id);
        if (FWithBlobs) FSlotBlobs.emplace_back();
    } else {
        FFreeSlots.pop_back();
        FSlotIds[slot] = id;
    }
    TdxMemFieldRec* target = SlotCells(slot);
    for (int c = 0; c < FCellsPerRecord; ++c) target[c] = std::move(cells[c]);
    IndexId(id, slot);
}

void TdxRecordStore::Erase(int position) {
    ReserveOneMore(FFreeSlots);
    const Slot slot = FOrder.Erase(position);
    TdxMemFieldRec* cells = SlotCells(slot);
    for (int c = 0; c < FCellsPerRecord; ++c) cells[c] = TdxMemFieldRec();
    UnindexId(FSlotIds[slot], slot);
    FSlotIds[slot] = 0;
    if (FWithBlobs) FSlotBlobs[slot].reset();
    FFreeSlots.push_back(slot);
}

void TdxRecordStore::SetOrder(const std::vector<Slot>& slots) {
    assert(static_cast<int>(slots.size()) == FOrder.Count());
    FOrder.Assign(slots);
}

void TdxRecordStore::ClearColumn(int column) {
    FOrder.ForEachFrom(0, [&](int, Slot slot) {
        SlotCells(slot)[column] = TdxMemFieldRec();
        return true;
    });
}

void TdxRecordStore::CheckInvariants() const {
#ifndef NDEBUG
    FOrder.CheckInvariants();
    assert(FOrder.Count() + static_cast<int>(FFreeSlots.size()) == static_cast<int>(FSlotIds.size()));
    assert(!FWithBlobs || FSlotBlobs.size() == FSlotIds.size());
    FOrder.ForEachFrom(0, [&](int position, Slot slot) {
        const int32_t id = FSlotIds[slot];
        const Slot indexed = SlotOfId(id);
        assert(indexed != kNoSlot);
        // With unique identifiers the index leads back to the record itself.
        if (indexed == slot) assert(FOrder.PositionOf(slot) == position);
        return true;
    });
#endif
}
