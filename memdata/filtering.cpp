// Filtering by the OnFilterRecord handler. FilterList holds physical index + 1 of every
// visible record, ascending; while FilterActive is set, navigation, counts, record numbers
// and bookmarks go through it. With a handler assigned and FilterActive clear it lists
// every stored record; without a handler it is empty. The list lives in the view of the
// visible records (FVisible), which keeps it as one mark per physical position, so that
// records stored, deleted and moved take their entries along.
#include <algorithm>
#include <cstring>

#include "dataset/guards.h"
#include "memdata/dxmdaset.h"

void TdxMemData::SetFilterHandler(TFilterRecordEvent handler) {
    // A pending edit is posted (or cancelled) under the old handler and the list that
    // matches it; the rebuild below would otherwise end it with the list half made.
    if (Active() && (State() == dsEdit || State() == dsInsert)) CheckBrowseMode();
    const bool wasHiding = FVisible.FilterActive();
    ++FFilterGeneration;
    FStoredFilter = nullptr;
    TDataSet::SetFilterHandler(std::move(handler));
    RebuildFilterList();
    // Without a handler the records it hid are visible again, and the framework's buffers
    // are read again around the current record: a window of several buffers would
    // otherwise skip them, and a table whose last visible record was hidden would show
    // none although it holds some.
    if (wasHiding && !OnFilterRecord() && Active() && State() == dsBrowse) {
        UpdateCursorPos();
        Resync({});
    }
}

void TdxMemData::SetOnFilterRecord(TFilterRecordEvent handler, TdxStoredRecordFilter stored) {
    if (Active() && (State() == dsEdit || State() == dsInsert)) CheckBrowseMode();
    ++FFilterGeneration;
    FStoredFilter = handler ? std::move(stored) : nullptr;
    TDataSet::SetFilterHandler(std::move(handler));
    RebuildFilterList();
}

void TdxMemData::RebuildFilterList() {
    // The evaluation moves through the records; a pending edit ends first, while the list
    // still matches the stored records.
    if (OnFilterRecord() && Active() && (State() == dsEdit || State() == dsInsert)) CheckBrowseMode();
    FVisible.Reset(StoredRecordCount(), false);
    FVisible.SetFilterActive(false);
    if (!OnFilterRecord() || !Active()) return;

    TControlsDisabledGuard held(*this, !ControlsDisabled());

    if (FStoredFilter && !MovesAreObserved()) {
        // Moving to each record would show nobody anything: the stored values are asked.
        const TdxStoredRecordFilter stored = FStoredFilter;
        RebuildFromStoredValues(stored);
        return;
    }
    // The handler is called through a copy, and a handler set while the walk runs (by the
    // handler itself, or by a scroll handler) ends this walk: the new handler's own
    // rebuild has already made the list.
    const TFilterRecordEvent filter = OnFilterRecord();
    const uint32_t generation = FFilterGeneration;
    int32_t asked = 0;  // records whose answer FilterList already reflects
    try {
        First();
        while (!Eof() && generation == FFilterGeneration) {
            bool accept = true;
            filter(this, accept);
            if (generation != FFilterGeneration) break;
            // A handler that deleted records meanwhile leaves fewer positions to mark.
            if (accept && asked < FVisible.PositionCount()) FVisible.SetListed(asked, true);
            ++asked;
            Next();
        }
        if (generation != FFilterGeneration) return;
        SettleRebuiltFilter();
    } catch (...) {
        RecoverFromFailedRebuild(asked);
        throw;
    }
}

bool TdxMemData::ReadVisibleRecord(int recNo, const std::function<void(const TdxStoredRecord& record)>& read) const {
    if (!FOpened || recNo < 1 || recNo > FVisible.VisibleCount()) return false;
    read(TdxStoredRecord(*this, FVisible.PhysicalOfVisible(recNo - 1)));
    return true;
}

void TdxMemData::RebuildFromStoredValues(const TdxStoredRecordFilter& stored) {
    const uint32_t generation = FFilterGeneration;
    int asked = 0;
    TdxStoredRecord record(*this, 0);
    try {
        for (; asked < StoredRecordCount(); ++asked) {
            record.FPosition = asked;
            const bool accept = stored(record);
            if (generation != FFilterGeneration) return;
            if (accept) FVisible.SetListed(asked, true);
        }
        SettleRebuiltFilter();
    } catch (...) {
        RecoverFromFailedRebuild(asked);
        throw;
    }
}

void TdxMemData::SettleRebuiltFilter() {
    FVisible.SetFilterActive(FVisible.Count() != StoredRecordCount());
    if (FVisible.FilterActive()) {
        // The cursor positions meant nothing while every record was visible.
        const bool any = FVisible.Count() > 0;
        FVisible.SetCurrentFilterPos(any ? 0 : -1);
        FCurrentRecord = any ? FVisible.PhysicalOf(0) : -1;
        if (any) MoveToRecordNumber(1);
        Resync({});
    } else {
        First();
    }
    // A read of several record buffers leaves the cursor on the last record it read;
    // whoever goes on from here (the re-sort) starts from the first visible record.
    UpdateCursorPos();
}

void TdxMemData::RecoverFromFailedRebuild(int asked) {
    // The records not yet asked count as accepted, so the list again holds exactly the
    // records that are visible; the cursor stays on its record, or on the next visible one
    // when that record is hidden.
    const int stored = StoredRecordCount();
    if (asked < stored) {
        try {
            UpdateCursorPos();  // while every record is visible, by physical position
        } catch (...) {
        }
        for (int position = asked; position < stored; ++position) FVisible.SetListed(position, true);
        FVisible.SetFilterActive(FVisible.Count() != stored);
    }
    if (FVisible.FilterActive()) {
        // The first entry at or after the cursor's record, or the last entry.
        const int count = FVisible.Count();
        const int from = std::clamp(FCurrentRecord, 0, FVisible.PositionCount());
        FVisible.SetCurrentFilterPos(std::min(FVisible.EntriesBefore(from), count - 1));
        FCurrentRecord = FVisible.CurrentFilterPos() >= 0 ? FVisible.PhysicalOf(FVisible.CurrentFilterPos()) : -1;
        try {
            CursorPosChanged();
            Resync({});
        } catch (...) {
        }
    }
}

// ---------------------------------------------------------------------------------------
// TdxStoredRecord

int32_t TdxStoredRecord::RecordId() const { return FTable.FStore.RecordId(FPosition); }

const TdxStoredRecord::TFoundSlot* TdxStoredRecord::TextSlot(const TField* field) const {
    for (int i = 0; i < FFoundCount; ++i)
        if (FFound[i].Field == field) return &FFound[i];
    const TdxFieldSlot* slot = field && field->DataType() == ftString ? FTable.FLayout.Find(field) : nullptr;
    // The bytes a search reads: Size of them in Windows-1252; in UTF-8 every stored byte, as
    // Size characters may take up to four bytes each.
    const int limit = !slot                        ? 0
                      : slot->CodePage == cpUtf8 ? slot->DataSize - 1
                                                 : std::clamp(field->Size(), 0, slot->DataSize);
    const TFoundSlot found{field, slot, static_cast<size_t>(std::max(limit, 0))};
    if (FFoundCount == kFoundSlots) FFoundCount = 0;  // a filter of many fields: found afresh
    FFound[FFoundCount] = found;
    return &FFound[FFoundCount++];
}

bool TdxStoredRecord::Text(const TField* field, std::string_view& text) const {
    text = {};
    const TFoundSlot* found = TextSlot(field);
    if (!found->Slot) return false;
    return TdxMemData::StoredText(FTable.FStore.Value(FPosition, found->Slot->Column), *found->Slot, field->Size(), text);
}

namespace {

// Whether the text of a stored string value whose text has at most `limit` bytes holds the search's
// text, which holds no zero byte. The text is the stored bytes up to the first zero byte: a
// place found after one lies outside it, and so does every later one. Most records hold no
// place at all, and for them the end of the text is never looked for.
bool ValueHolds(const TdxStoredValue& value, size_t limit, const TFoldedSearch& search) {
    if (!value.HasValue()) return false;
    const auto* data = reinterpret_cast<const char*>(value.Data());
    const size_t at = search.FindIn(data, std::min(static_cast<size_t>(std::max(value.StoredLength(), 0)), limit));
    return at != TFoldedSearch::npos && std::memchr(data, 0, at) == nullptr;
}

bool HoldsZeroByte(const TFoldedSearch& search) { return search.Folded().find('\0') != AnsiString::npos; }

}  // namespace

bool TdxStoredRecord::Holds(const TField* field, const TFoldedSearch& search) const {
    const TFoundSlot* found = TextSlot(field);
    if (!found->Slot) return false;
    if (HoldsZeroByte(search)) {
        std::string_view text;
        return Text(field, text) && search.In(text);
    }
    return ValueHolds(FTable.FStore.Value(FPosition, found->Slot->Column), found->Limit, search);
}

bool TdxStoredRecord::AnyHolds(const std::vector<TField*>& fields, const TFoldedSearch& search) const {
    if (HoldsZeroByte(search))
        return std::any_of(fields.begin(), fields.end(), [&](const TField* field) { return Holds(field, search); });
    if (fields.empty()) return false;
    const TdxRecordView record = FTable.FStore.Values(FPosition);
    const auto holds = [&](const TField* field, const auto& valueOf) {
        const TFoundSlot* found = TextSlot(field);
        return found->Slot && ValueHolds(valueOf(found->Slot->Column), found->Limit, search);
    };
    const auto others = [&](const auto& valueOf) {
        return std::any_of(fields.begin() + 1, fields.end(), [&](const TField* field) { return holds(field, valueOf); });
    };
    const auto byColumn = [&](int column) { return record[column]; };
    // A record's values lie packed one after the other, each found by stepping over the
    // ones before it. The first field often holds the text alone; past it, the values are
    // read in one pass and looked at in the order of `fields`.
    if (holds(fields.front(), byColumn)) return true;
    constexpr int kValues = 16;
    if (record.Count() > kValues) return others(byColumn);
    TdxStoredValue values[kValues];
    record.ForEachValue([&](int column, const TdxStoredValue& value) { values[column] = value; });
    return others([&](int column) { return values[column]; });
}

int TdxMemData::FilterInsertIndex(int physical) const {
    // Entries up to the new record's position belong to the records before it; those after
    // it moved back with their records when it was stored.
    return FVisible.EntriesBefore(physical);
}

void TdxMemData::AddToFilterList() {
    if (!OnFilterRecord()) return;
    const int index = FilterInsertIndex(FCurrentRecord);
    FVisible.SetListed(FCurrentRecord, true);
    FVisible.SetCurrentFilterPos(index);
}

void TdxMemData::FilterCurrentRecord() {
    if (!OnFilterRecord()) return;
    bool accept = true;
    const uint32_t generation = FFilterGeneration;
    CallEvent(OnFilterRecord(), this, accept);
    // A handler set meanwhile has made its own list.
    if (accept || generation != FFilterGeneration) return;
    const int count = FVisible.Count();
    if (FVisible.FilterActive()) {
        const int32_t position = FVisible.CurrentFilterPos();
        if (position >= 0 && position < count) FVisible.SetListed(FVisible.PhysicalOf(position), false);
    } else {
        const int entry = FVisible.IndexOf(FCurrentRecord);
        // The position now designates the entry that followed the hidden record.
        FVisible.SetCurrentFilterPos(entry >= 0 ? entry : count);
        if (entry >= 0) FVisible.SetListed(FCurrentRecord, false);
    }
    FVisible.SetFilterActive(true);
}

void TdxMemData::RemoveFromFilterList(int entry) {
    if (!OnFilterRecord() || !FVisible.FilterActive()) return;
    // The deleted record took its entry along; the cursor keeps designating the entry that
    // followed it, or the last one.
    const int count = FVisible.Count();
    if (entry >= 0 && entry < FVisible.CurrentFilterPos()) FVisible.SetCurrentFilterPos(FVisible.CurrentFilterPos() - 1);
    if (FVisible.CurrentFilterPos() >= count) FVisible.SetCurrentFilterPos(count - 1);
}
