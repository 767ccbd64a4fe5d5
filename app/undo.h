// The operator's posts and deletes of a session on the registration table, taken back one
// by one and done again. Taking back is itself a write through the table: the store keeps
// it as it keeps every post and delete (on a shared store it meets another operator's
// change as any write does), so an undo that fails leaves its step where it was.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "memdata/dxmdaset.h"
#include "store/registration.h"

class TUndoHistory {
public:
    explicit TUndoHistory(TdxMemData& table);
    ~TUndoHistory();
    TUndoHistory(const TUndoHistory&) = delete;
    TUndoHistory& operator=(const TUndoHistory&) = delete;

    // Follows the table's posts and deletes from now on, around the handlers set so far
    // (the store's): a post or delete that those handlers make themselves, or that happens
    // between BeginOutside and EndOutside (another operator's change coming in, an import),
    // is no step of the operator's.
    void Attach();
    void Detach();
    void BeginOutside() { ++FOutside; }
    void EndOutside() { --FOutside; }

    bool CanUndo() const { return !FUndo.empty(); }
    bool CanRedo() const { return !FRedo.empty(); }
    // "Undo the new registration P1 Ann Adams", "Redo the edit of ...", "Undo the delete of ...".
    AnsiString UndoText() const;
    AnsiString RedoText() const;
    // Takes back the last step (or does again the last one taken back) and makes its record
    // current. Raises, leaving the step in place, when the table or its store refuses, or
    // with "The registration is no longer there" when someone deleted it meanwhile (that
    // step is then dropped).
    void Undo();
    void Redo();
    // Forgets every step (the table was filled anew).
    void Clear();

    // Makes the record with this identifier current, also when the search hides it; false
    // when the table holds no such record. The window sets it.
    std::function<bool(int32_t Id)> OnReach;
    // Around each post of the operator's (also an undo's): before it the table may be
    // asked whether the record is to be shown; after it, with the record's identifier.
    std::function<void()> BeforeOperatorPost;
    std::function<void(int32_t Id)> AfterOperatorPost;
    // The steps changed: buttons follow.
    std::function<void()> OnChange;
    // After every post and delete of a record, the operator's or not (a load's silent
    // posts excepted), with its identifier.
    std::function<void(int32_t Id)> OnRecordChanged;

private:
    enum class TKind : uint8_t { Insert, Edit, Delete };
    struct TStep {
        TKind Kind;
        int32_t Id = 0;       // the record's identifier while it is in the table
        int32_t NextId = 0;   // while it is not: the record it stood before; 0 for the end
        TRegistrationValues Before, After;  // Before: as it was; After: as the step left it
    };
    // Whether an event now is the operator's own.
    bool Operators() const { return FOutside == 0 && FInside == 0 && !FTable.BulkUpdate(); }
    AnsiString Text(const char* verb, const std::vector<TStep>& steps) const;
    // The step's record out of the table / back into it (a new identifier, which every step
    // then names); `values` are the ones it gets back.
    void Remove(TStep& step);
    void Restore(TStep& step, const TRegistrationValues& values);
    void Reach(int32_t id);
    void Rename(int32_t from, int32_t to);
    // Runs `work` as a step of the history's own, then moves the step to `to`.
    void Replay(std::vector<TStep>& from, std::vector<TStep>& to, bool undo);
    void Changed();

    TdxMemData& FTable;
    std::vector<TStep> FUndo, FRedo;
    TDataSetNotifyEvent FPreviousAfterEdit, FPreviousBeforePost, FPreviousAfterPost, FPreviousBeforeDelete,
        FPreviousAfterDelete;
    bool FAttached = false;
    int FOutside = 0;
    int FInside = 0;  // inside the handlers set before ours
    bool FReplaying = false;
    // The operator's edit or post in progress.
    int32_t FEditId = 0;
    TRegistrationValues FEditBefore;
    bool FPostingInsert = false, FPosting = false;
    // The operator's delete in progress.
    TStep FDeleting{};
    int FDeletingRecNo = 0;
    bool FDeletePending = false;
    int32_t FDeletingAnyId = 0;
};
