// Filtering by the OnFilterRecord handler. FilterList holds physical index + 1 of every
// visible record, ascending; while FilterActive is set, navigation, counts, record numbers
// and bookmarks go through it. With a handler assigned and FilterActive clear it lists
// every stored record; without a handler it is empty.
#include <algorithm>

#include "memdata/dxmdaset.h"

namespace {

// Subtracts 1 from every entry greater than `entry`.
void CloseGapAfter(std::vector<int32_t>& list, int32_t entry) {
    for (int32_t& e : list)
        if (e > entry) --e;
}

}  // namespace

void TdxMemData::SetFilterHandler(TFilterRecordEvent handler) {
    // A pending edit is posted (or cancelled) under the old handler and the list that
    // matches it; the rebuild below would otherwise end it with the list half made.
    if (Active() && (State() == dsEdit || State() == dsInsert)) CheckBrowseMode();
    const bool wasHiding = FFilterActive;
    ++FFilterGeneration;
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

void TdxMemData::RebuildFilterList() {
    // The evaluation moves through the records; a pending edit ends first, while the list
    // still matches the stored records.
    if (OnFilterRecord() && Active() && (State() == dsEdit || State() == dsInsert)) CheckBrowseMode();
    FFilterList.clear();
    FFilterActive = false;
    if (!OnFilterRecord() || !Active()) return;

    const bool suspend = !ControlsDisabled();
    if (suspend) DisableControls();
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
            if (accept) FFilterList.push_back(asked + 1);
            ++asked;
            Next();
        }
        if (generation != FFilterGeneration) {
            if (suspend) EnableControls();
            return;
        }
        FFilterActive = static_cast<int>(FFilterList.size()) != StoredRecordCount();
        if (FFilterActive) {
            // The cursor positions meant nothing while every record was visible.
            FCurrentFilterPos = FFilterList.empty() ? -1 : 0;
            FCurrentRecord = FFilterList.empty() ? -1 : FFilterList.front() - 1;
            if (!FFilterList.empty()) MoveToRecordNumber(1);
            Resync({});
        } else {
            First();
        }
        // A read of several record buffers leaves the cursor on the last record it read;
        // whoever goes on from here (the re-sort) starts from the first visible record.
        UpdateCursorPos();
    } catch (...) {
        // The records not yet asked count as accepted, so the list again holds exactly
        // the records that are visible; the cursor stays on its record, or on the next
        // visible one when that record is hidden.
        const int stored = StoredRecordCount();
        if (asked < stored) {
            try {
                UpdateCursorPos();  // while every record is visible, by physical position
            } catch (...) {
            }
            for (int32_t e = asked + 1; e <= stored; ++e) FFilterList.push_back(e);
            FFilterActive = static_cast<int>(FFilterList.size()) != stored;
        }
        if (FFilterActive) {
            const auto count = static_cast<int32_t>(FFilterList.size());
            const auto at = std::lower_bound(FFilterList.begin(), FFilterList.end(),
                                             std::max(FCurrentRecord, 0) + 1);
            FCurrentFilterPos = std::min(static_cast<int32_t>(at - FFilterList.begin()), count - 1);
            FCurrentRecord =
                FCurrentFilterPos >= 0 ? FFilterList[static_cast<size_t>(FCurrentFilterPos)] - 1 : -1;
            try {
                CursorPosChanged();
                Resync({});
            } catch (...) {
            }
        }
        if (suspend) EnableControls();
        throw;
    }
    if (suspend) EnableControls();
}

int TdxMemData::FilterInsertIndex(int c) const {
    const auto count = static_cast<int>(FFilterList.size());
    if (c == StoredRecordCount() - 1) return count;
    const auto at = std::upper_bound(FFilterList.begin(), FFilterList.end(), c);
    return static_cast<int>(at - FFilterList.begin());
}

void TdxMemData::AddToFilterList() {
    if (!OnFilterRecord()) return;
    const int c = FCurrentRecord;
    const int k = FilterInsertIndex(c);
    if (k == static_cast<int>(FFilterList.size())) {
        FFilterList.push_back(c + 1);
        FCurrentFilterPos = static_cast<int32_t>(FFilterList.size()) - 1;
    } else {
        FFilterList.insert(FFilterList.begin() + k, c + 1);
        FCurrentFilterPos = k;
        for (size_t i = static_cast<size_t>(k) + 1; i < FFilterList.size(); ++i) ++FFilterList[i];
    }
}

void TdxMemData::FilterCurrentRecord() {
    if (!OnFilterRecord()) return;
    bool accept = true;
    const uint32_t generation = FFilterGeneration;
    CallEvent(OnFilterRecord(), this, accept);
    // A handler set meanwhile has made its own list.
    if (accept || generation != FFilterGeneration) return;
    const auto count = static_cast<int32_t>(FFilterList.size());
    if (FFilterActive) {
        if (FCurrentFilterPos >= 0 && FCurrentFilterPos < count)
            FFilterList.erase(FFilterList.begin() + FCurrentFilterPos);
    } else {
        const auto at = std::find(FFilterList.begin(), FFilterList.end(), FCurrentRecord + 1);
        // The position now designates the entry that followed the hidden record.
        FCurrentFilterPos = static_cast<int32_t>(at - FFilterList.begin());
        if (at != FFilterList.end()) FFilterList.erase(at);
    }
    FFilterActive = true;
}

void TdxMemData::RemoveFromFilterList(int c) {
    if (!OnFilterRecord()) return;
    const int32_t entry = c + 1;
    auto count = static_cast<int32_t>(FFilterList.size());
    int32_t at = -1;
    if (FFilterActive && FCurrentFilterPos >= 0 && FCurrentFilterPos < count &&
        FFilterList[static_cast<size_t>(FCurrentFilterPos)] == entry) {
        at = FCurrentFilterPos;
    } else {
        const auto it = std::lower_bound(FFilterList.begin(), FFilterList.end(), entry);
        if (it != FFilterList.end() && *it == entry) at = static_cast<int32_t>(it - FFilterList.begin());
    }
    if (at >= 0) {
        FFilterList.erase(FFilterList.begin() + at);
        --count;
        if (FFilterActive && at < FCurrentFilterPos) --FCurrentFilterPos;
    }
    CloseGapAfter(FFilterList, entry);
    if (FFilterActive && FCurrentFilterPos >= count) FCurrentFilterPos = count - 1;
}
