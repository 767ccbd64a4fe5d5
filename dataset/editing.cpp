// TDataSet: inserting, editing, posting, cancelling and deleting records.
#include "dataset/dataset.h"

#include <algorithm>
#include <exception>
#include <vector>

#include "dataset/datasource.h"

template <typename Operation>
void TDataSet::CheckOperation(Operation&& operation, const TDataSetErrorEvent& errorEvent) {
    for (;;) {
        try {
            operation();
            return;
        } catch (EDatabaseError& error) {
            TDataAction action = daFail;
            CallEvent(errorEvent, this, error, action);
            if (action == daFail) throw;
            if (action == daAbort) Abort();
            // daRetry: run the operation again.
        }
    }
}

void TDataSet::CheckCanModify() {
    if (!IsModifiable()) DatabaseError(DbMsg::DataSetReadOnly, this);
}

void TDataSet::CheckRequiredFields() {
    for (TField* field : FFields.FList) {
        if (field->Required() && !field->ReadOnly() && field->FieldKind() == fkData &&
            field->IsNull())
            DatabaseError(Format(DbMsg::FieldRequired, {field->DisplayName()}));
    }
}

void TDataSet::CheckNotBusy() {
    if (FValidating > 0 || FPostPhase == TPostPhase::Storing) DatabaseError(DbMsg::RecordBusy, this);
}

void TDataSet::WriteValidatedValue(TField* field, const void* source) {
    std::vector<uint8_t> old(static_cast<size_t>(std::max(field->DataSize(), 1)));
    const bool hadValue = ReadFieldValue(field, old.data());
    // A check inside a check (the handler assigns another validated field) keeps the
    // outer field's notice waiting.
    TField* const outerField = FHeldChangeField;
    const bool outerCame = FHeldChangeCame;
    FHeldChangeField = field;
    FHeldChangeCame = false;
    const auto restoreOuter = [&] {
        FHeldChangeField = outerField;
        FHeldChangeCame = outerCame;
    };
    try {
        WriteFieldValue(field, source);
        ++FValidating;
        try {
            CallEvent(field->FOnValidate, field);
        } catch (...) {
            --FValidating;
            WriteFieldValue(field, hadValue ? old.data() : nullptr);
            throw;
        }
        --FValidating;
    } catch (...) {
        restoreOuter();
        throw;
    }
    const bool came = FHeldChangeCame;
    restoreOuter();
    if (came) DataEvent(deFieldChange, reinterpret_cast<intptr_t>(field));
}

void TDataSet::CheckBrowseMode() {
    CheckActive();
    // Ending the record from inside its own post or field check would post it again.
    if ((FState == dsEdit || FState == dsInsert) && PendingRecordHeld())
        DatabaseError(DbMsg::RecordBusy, this);
    DataEvent(deCheckBrowseMode, 0);
    switch (FState) {
        case dsEdit:
        case dsInsert:
            UpdateRecord();
            if (FModified)
                Post();
            else
                Cancel();
            break;
        case dsSetKey: Post(); break;
        default: break;
    }
}

void TDataSet::BeginInsertAppend() {
    CheckBrowseMode();
    CheckCanModify();
    DoBeforeInsert();
    DoBeforeScroll();
}

void TDataSet::NoteInsertReturn() {
    FInsertReturn = GetBookmark();
    FInsertReturnActive = FActiveRecord;
}

void TDataSet::ReturnAfterFailedInsert() {
    // The engine's cursor is wherever filling the ring around the new record left it; the
    // stored records are read again around the record that was active before.
    if (!FInsertReturn.Empty() && IsBookmarkUsable(FInsertReturn.Data())) {
        MoveToBookmark(FInsertReturn.Data());
        FActiveRecord = std::min(FInsertReturnActive, std::max(FBufferCount - 1, 0));
    }
    FInsertReturn = TBookmark();
    Resync({});
}

void TDataSet::EndInsertAppend() {
    SetState(dsInsert);
    try {
        InitNewRecord();
    } catch (...) {
        // The new record never existed: show the stored records again.
        FreeFieldBuffers();
        SetState(dsBrowse);
        CursorPosChanged();
        ReturnAfterFailedInsert();
        throw;
    }
    FInsertReturn = TBookmark();
    FModified = false;
    DataEvent(deDataSetChange, 0);
    DoAfterInsert();
    DoAfterScroll();
}

void TDataSet::StartLoneNewRecord(TBookmarkFlag flag) {
    ClearBuffers();
    TRecordBuffer buffer = FBuffers[0];
    InitRecord(buffer);
    WriteBookmarkFlag(buffer, flag);
    FRecordCount = 1;
    FBOF = false;
    FEOF = false;
}

void TDataSet::Insert() {
    BeginInsertAppend();
    NoteInsertReturn();
    // The new buffer takes the active record's place; the records from there move down.
    if (FRecordCount == 0) {
        StartLoneNewRecord(bfBOF);
    } else {
        UpdateCursorPos();
        MoveBuffer(FRecordCount, FActiveRecord);
        TRecordBuffer buffer = ActiveBuffer();
        InitRecord(buffer);
        uint8_t bookmark[4] = {};
        ReadBufferBookmark(FBuffers[static_cast<size_t>(FActiveRecord + 1)], bookmark);
        if (ReadBookmarkFlag(FBuffers[static_cast<size_t>(FActiveRecord + 1)]) == bfCurrent) {
            WriteBufferBookmark(buffer, bookmark);
        } else {
            WriteBookmarkFlag(buffer, bfBOF);
        }
        if (FRecordCount < FBufferCount) ++FRecordCount;
        // The engine's cursor stays on the record the new one precedes.
        FCurrentRecord = FActiveRecord + 1 < FRecordCount ? FActiveRecord + 1 : -1;
    }
    EndInsertAppend();
}

void TDataSet::Append() {
    BeginInsertAppend();
    NoteInsertReturn();
    StartLoneNewRecord(bfEOF);
    GetPriorRecords();
    EndInsertAppend();
}

void TDataSet::Edit() {
    if (FState == dsEdit || FState == dsInsert) return;
    if (FRecordCount == 0) {
        Insert();
        return;
    }
    CheckBrowseMode();
    CheckCanModify();
    CallEvent(FBeforeEdit, this);
    CheckOperation([this] { UpdateCursorPos(); }, FOnEditError);
    SetState(dsEdit);
    DataEvent(deRecordChange, 0);
    CallEvent(FAfterEdit, this);
}

void TDataSet::Post() {
    UpdateRecord();
    if (FState != dsEdit && FState != dsInsert) return;
    CheckNotBusy();
    DataEvent(deCheckBrowseMode, 0);
    // A post that BeforePost itself starts stores the record without asking BeforePost
    // again; the outer post then finds the record posted.
    const TPostPhase outer = FPostPhase;
    if (outer == TPostPhase::None) {
        FPostPhase = TPostPhase::BeforePost;
        try {
            DoBeforePost();
        } catch (...) {
            FPostPhase = outer;
            throw;
        }
        FPostPhase = outer;
        // The handler may have cancelled the record, or posted it.
        if (FState != dsEdit && FState != dsInsert) return;
    }
    // An error after the engine has stored the record (its reposition or its filter test)
    // must not leave the record in edit or insert state: posting it again would store it
    // twice. The post then ends as a successful one does before the error goes on.
    std::exception_ptr afterStore;
    CheckOperation(
        [this, &afterStore, outer] {
            CheckRequiredFields();
            CursorPosChanged();
            UpdateCursorPos();
            FRecordStored = false;
            FPostPhase = TPostPhase::Storing;
            try {
                PostRecord();
            } catch (...) {
                FPostPhase = outer;
                if (!FRecordStored) throw;
                afterStore = std::current_exception();
            }
            FPostPhase = outer;
        },
        FOnPostError);
    FRecordStored = false;
    FreeFieldBuffers();
    SetState(dsBrowse);
    CursorPosChanged();
    Resync({});
    if (afterStore) std::rethrow_exception(afterStore);
    DoAfterPost();
}

void TDataSet::Cancel() {
    if (FState != dsEdit && FState != dsInsert) return;
    CheckNotBusy();
    DataEvent(deCheckBrowseMode, 0);
    CallEvent(FBeforeCancel, this);
    CursorPosChanged();
    UpdateCursorPos();
    FreeFieldBuffers();
    SetState(dsBrowse);
    Resync({});
    DoAfterCancel();
}

void TDataSet::Delete() {
    CheckActive();
    if (FState == dsInsert || FState == dsSetKey) {
        Cancel();
        return;
    }
    if (FRecordCount == 0) DatabaseError(DbMsg::DataSetEmpty, this);
    CheckNotBusy();
    DataEvent(deCheckBrowseMode, 0);
    DoBeforeDelete();
    DoBeforeScroll();
    CheckOperation(
        [this] {
            CursorPosChanged();
            UpdateCursorPos();
            DeleteCurrentRecord();
        },
        FOnDeleteError);
    FreeFieldBuffers();
    SetState(dsBrowse);
    CursorPosChanged();
    Resync({});
    DoAfterDelete();
    DoAfterScroll();
}

void TDataSet::Refresh() {
    CheckBrowseMode();
    UpdateCursorPos();
    RecalcAllRecords();
    CursorPosChanged();
    Resync({});
}
