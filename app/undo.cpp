/*
 * Records the operator's posts and deletes on one table as undo steps and plays them back or
 * forward. Attach saves the table's handlers and installs its own, which call the saved ones
 * first, and Detach puts the saved ones back. AfterEdit takes a snapshot of the record, and the
 * post handlers turn a post into an Insert or Edit step. The delete handlers turn a delete into a
 * Delete step that also notes the record that followed. Undo and Redo move the last step between
 * the two stacks through Replay, whose FReplaying flag keeps the replay itself from being
 * recorded.
 */
#include "app/undo.h"

#include "store/store.h"

namespace {

// The registration in a few words: its product, first name and surname, as far as given.
AnsiString Described(const TRegistrationValues& values) {
    AnsiString text;
    // Fields 0, 2 and 3 are joined with single spaces and empty ones are skipped. For example,
    // "P", "", "Ann", "Lee" gives "P Ann Lee".
    for (const size_t f : {size_t{0}, size_t{2}, size_t{3}})
        if (!values[f].empty()) text += (text.empty() ? "" : " ") + values[f];
    return text.empty() ? AnsiString("(empty)") : text;
}

}  // namespace

TUndoHistory::TUndoHistory(TdxMemData& table) : FTable(table) {}

// Putting the saved handlers back means the table stops calling into this object once it is gone.
TUndoHistory::~TUndoHistory() { Detach(); }

void TUndoHistory::Attach() {
    // Without this flag, a second Attach would save this object's own handlers as the previous
    // ones.
    if (FAttached) return;
    FAttached = true;
    FPreviousAfterEdit = FTable.AfterEdit();
    FPreviousBeforePost = FTable.BeforePost();
    FPreviousAfterPost = FTable.AfterPost();
    FPreviousBeforeDelete = FTable.BeforeDelete();
    FPreviousAfterDelete = FTable.AfterDelete();
    // The handlers set before ours run first; what they post or delete themselves (the
    // store showing another operator's values after a conflict) is theirs, not a step.
    auto previous = [this](const TDataSetNotifyEvent& handler, TDataSet* dataSet) {
        // FInside is decremented on the throwing path too, so the count stays balanced when a
        // saved handler fails.
        if (!handler) return;
        ++FInside;
        try {
            handler(dataSet);
        } catch (...) {
            --FInside;
            throw;
        }
        --FInside;
    };
    FTable.SetAfterEdit([this, previous](TDataSet* dataSet) {
        previous(FPreviousAfterEdit, dataSet);
        if (!Operators()) return;
        FEditId = FTable.GetBookmark().AsInt();
        // The snapshot is compared at post time to tell a real edit apart from a post that changed
        // nothing.
        FEditBefore = CurrentValues(FTable);
    });
    FTable.SetBeforePost([this, previous](TDataSet* dataSet) {
        previous(FPreviousBeforePost, dataSet);
        if (!Operators()) return;
        FPosting = true;
        // Whether this is an insert has to be read before the post, because the state no longer
        // shows it afterwards.
        FPostingInsert = FTable.State() == dsInsert;
        if (BeforeOperatorPost) BeforeOperatorPost();
    });
    FTable.SetAfterPost([this, previous](TDataSet* dataSet) {
        previous(FPreviousAfterPost, dataSet);
        // This runs for every post outside a bulk update, whether it is the operator's, another
        // handler's or a replay.
        if (OnRecordChanged && !FTable.BulkUpdate()) OnRecordChanged(FTable.GetBookmark().AsInt());
        if (!Operators() || !FPosting) return;
        FPosting = false;
        const int32_t id = FTable.GetBookmark().AsInt();
        // A replayed post is not recorded as a new step, but AfterOperatorPost still runs for it
        // below.
        if (!FReplaying) {
            const TRegistrationValues values = CurrentValues(FTable);
            if (FPostingInsert) {
                FUndo.push_back({TKind::Insert, id, 0, {}, values});
            } else if (FEditId == id && FEditBefore != values) {
                FUndo.push_back({TKind::Edit, id, 0, FEditBefore, values});
            } else {
                // A post that changed nothing (a send's, say) is no step.
                if (AfterOperatorPost) AfterOperatorPost(id);
                return;
            }
            // Any new step makes the redo stack meaningless, so it is emptied.
            FRedo.clear();
            Changed();
        }
        if (AfterOperatorPost) AfterOperatorPost(id);
    });
    FTable.SetBeforeDelete([this, previous](TDataSet* dataSet) {
        previous(FPreviousBeforeDelete, dataSet);
        // The identifier is kept for every delete, not just the operator's, because after the
        // delete the bookmark names a different record.
        FDeletingAnyId = FTable.GetBookmark().AsInt();
        if (!Operators()) return;
        FDeleting = {TKind::Delete, FTable.GetBookmark().AsInt(), 0, CurrentValues(FTable), {}};
        FDeletingRecNo = FTable.RecNo();
        FDeletePending = true;
    });
    FTable.SetAfterDelete([this, previous](TDataSet* dataSet) {
        previous(FPreviousAfterDelete, dataSet);
        if (OnRecordChanged && FDeletingAnyId > 0) OnRecordChanged(FDeletingAnyId);
        FDeletingAnyId = 0;
        if (!Operators() || !FDeletePending) return;
        FDeletePending = false;
        // The record that followed is current now, unless the last one went.
        FDeleting.NextId =
            !FTable.IsEmpty() && FDeletingRecNo <= FTable.RecordCount() ? FTable.GetBookmark().AsInt() : 0;
        if (FReplaying) return;
        FUndo.push_back(FDeleting);
        FRedo.clear();
        Changed();
    });
}

void TUndoHistory::Detach() {
    if (!FAttached) return;
    FAttached = false;
    FTable.SetAfterEdit(FPreviousAfterEdit);
    FTable.SetBeforePost(FPreviousBeforePost);
    FTable.SetAfterPost(FPreviousAfterPost);
    FTable.SetBeforeDelete(FPreviousBeforeDelete);
    FTable.SetAfterDelete(FPreviousAfterDelete);
}

AnsiString TUndoHistory::Text(const char* verb, const std::vector<TStep>& steps) const {
    if (steps.empty()) return verb;
    const TStep& step = steps.back();
    switch (step.Kind) {
        case TKind::Insert: return std::string(verb) + " the new registration " + Described(step.After);
        case TKind::Edit: return std::string(verb) + " the edit of " + Described(step.Before);
        case TKind::Delete: return std::string(verb) + " the delete of " + Described(step.Before);
    }
    return verb;
}

AnsiString TUndoHistory::UndoText() const { return Text("Undo", FUndo); }
AnsiString TUndoHistory::RedoText() const { return Text("Redo", FRedo); }

void TUndoHistory::Clear() {
    FUndo.clear();
    FRedo.clear();
    FEditId = 0;
    Changed();
}

void TUndoHistory::Changed() {
    if (OnChange) OnChange();
}

void TUndoHistory::Reach(int32_t id) {
    // An id of 0, or a record that OnReach cannot make current, ends in the exception.
    if (id > 0 && OnReach && OnReach(id)) return;
    throw EDatabaseError("The registration is no longer there: someone deleted it meanwhile");
}

// A restored record gets a new bookmark, so every step and FEditId that named the old id follows
// it. For example, if a deleted record 7 comes back as 12, an older Edit step on 7 then edits 12.
void TUndoHistory::Rename(int32_t from, int32_t to) {
    for (std::vector<TStep>* steps : {&FUndo, &FRedo})
        for (TStep& step : *steps) {
            if (step.Id == from) step.Id = to;
            if (step.NextId == from) step.NextId = to;
        }
    if (FEditId == from) FEditId = to;
}

void TUndoHistory::Remove(TStep& step) {
    Reach(step.Id);
    FDeletePending = false;
    FTable.Delete();
    // The delete's AfterDelete handler stored the following record in FDeleting, and copying it
    // here lets a later Restore put the record back in the same place.
    step.NextId = FDeleting.NextId;
}

void TUndoHistory::Restore(TStep& step, const TRegistrationValues& values) {
    // Back before the record it stood before, when that is still there; else at the end.
    bool before = false;
    // Insert places the record before the one reached through NextId. Append adds it at the end.
    if (step.NextId > 0 && OnReach) before = OnReach(step.NextId);
    if (before) FTable.Insert();
    else FTable.Append();
    SetCurrentValues(FTable, values);
    FTable.Post();
    const int32_t id = FTable.GetBookmark().AsInt();
    // The renaming runs before step.Id changes, because step is a copy and the stacks still hold
    // the old id.
    Rename(step.Id, id);
    step.Id = id;
}

void TUndoHistory::Replay(std::vector<TStep>& from, std::vector<TStep>& to, bool undo) {
    if (from.empty()) return;
    FTable.CheckBrowseMode();
    // The step is copied so that the stacks stay unchanged when the replay fails, apart from the
    // dropped step handled below.
    TStep step = from.back();
    FReplaying = true;
    try {
        switch (step.Kind) {
            case TKind::Insert:
                if (undo) Remove(step);
                else Restore(step, step.After);
                break;
            case TKind::Delete:
                if (undo) Restore(step, step.Before);
                else Remove(step);
                break;
            case TKind::Edit:
                Reach(step.Id);
                FTable.Edit();
                SetCurrentValues(FTable, undo ? step.Before : step.After);
                FTable.Post();
                break;
        }
    } catch (const EDatabaseError&) {
        FReplaying = false;
        // A record that is gone cannot be taken back: its step goes with it.
        if (step.Kind == TKind::Edit || (undo ? step.Kind == TKind::Insert : step.Kind == TKind::Delete)) {
            if (!FTable.BookmarkValid(TBookmark::FromInt(step.Id))) {
                from.pop_back();
                Changed();
            }
        }
        throw;
    } catch (...) {
        FReplaying = false;
        throw;
    }
    FReplaying = false;
    // The record's identifier may have changed meanwhile for every step; `step` has it.
    from.pop_back();
    to.push_back(step);
    Changed();
}

void TUndoHistory::Undo() { Replay(FUndo, FRedo, true); }
void TUndoHistory::Redo() { Replay(FRedo, FUndo, false); }
