// Scope guards for the dataset's paired calls: the suspended display of the bound
// controls, the return to a bookmarked record, and any other step that undoes a change for
// the length of a scope (a mark set, a buffer taken). Each undoes its call however the scope
// ends. On the normal way out an error of the undoing step reaches the caller; while an
// exception is already on its way, the undoing step's own error is dropped so that the
// first one goes on.
#pragma once

#include <exception>
#include <utility>

#include "dataset/dataset.h"

// Runs a guard's undoing step from its destructor: the step's error goes on when the scope
// ended normally (no more exceptions on their way than `exceptionsAtStart`, counted when the
// guard was made), and is dropped while another exception is on its way.
template <typename Undo>
void RunUndoStep(int exceptionsAtStart, Undo&& undo) {
    if (std::uncaught_exceptions() > exceptionsAtStart) {
        try {
            undo();
        } catch (...) {
        }
    } else {
        undo();
    }
}

// DisableControls now, EnableControls when the guard ends (or at Enable()).
class TControlsDisabledGuard {
public:
    explicit TControlsDisabledGuard(TDataSet& dataSet, bool disable = true)
        : FDataSet(dataSet), FActive(disable), FExceptions(std::uncaught_exceptions()) {
        if (FActive) FDataSet.DisableControls();
    }
    TControlsDisabledGuard(const TControlsDisabledGuard&) = delete;
    TControlsDisabledGuard& operator=(const TControlsDisabledGuard&) = delete;
    ~TControlsDisabledGuard() noexcept(false) {
        if (!FActive) return;
        FActive = false;
        RunUndoStep(FExceptions, [this] { FDataSet.EnableControls(); });
    }
    // Resumes the display before the scope ends.
    void Enable() {
        if (!FActive) return;
        FActive = false;
        FDataSet.EnableControls();
    }

private:
    TDataSet& FDataSet;
    bool FActive;
    int FExceptions;
};

// Takes a bookmark of the current record now and goes back to it when the guard ends, when
// the record can still be reached; without a bookmark (no current record) nothing happens.
class TBookmarkRestoreGuard {
public:
    explicit TBookmarkRestoreGuard(TDataSet& dataSet)
        : FDataSet(dataSet), FBookmark(dataSet.GetBookmark()), FExceptions(std::uncaught_exceptions()) {}
    TBookmarkRestoreGuard(const TBookmarkRestoreGuard&) = delete;
    TBookmarkRestoreGuard& operator=(const TBookmarkRestoreGuard&) = delete;
    ~TBookmarkRestoreGuard() noexcept(false) { RunUndoStep(FExceptions, [this] { Restore(); }); }
    const TBookmark& Bookmark() const { return FBookmark; }
    // Goes back now; the guard then has nothing left to do.
    void Restore() {
        TBookmark bookmark = FBookmark;
        FDataSet.FreeBookmark(FBookmark);
        if (!bookmark.Empty() && FDataSet.BookmarkValid(bookmark)) FDataSet.GotoBookmark(bookmark);
    }

private:
    TDataSet& FDataSet;
    TBookmark FBookmark;
    int FExceptions;
};

// Runs `undo` when the guard ends: the step that puts back what the scope changed.
template <typename Undo>
class TScopeExitGuard {
public:
    explicit TScopeExitGuard(Undo undo) : FUndo(std::move(undo)), FExceptions(std::uncaught_exceptions()) {}
    TScopeExitGuard(const TScopeExitGuard&) = delete;
    TScopeExitGuard& operator=(const TScopeExitGuard&) = delete;
    ~TScopeExitGuard() noexcept(false) { RunUndoStep(FExceptions, FUndo); }

private:
    Undo FUndo;
    int FExceptions;
};
