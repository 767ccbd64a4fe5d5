// TDataSet: inserting, editing, posting, cancelling and deleting records.
#include "dataset/dataset.h"

#include <exception>

#include "dataset/datasource.h"

template <typename Operation>
void TDataSet::CheckOperation(Operation&& operation, const TDataSetErrorEvent& errorEvent) {
    for (;;) {
        try {
            operation();
            return;
        } catch (EDatabaseError& error) {
            TDataAction action = daFail;
            if (errorEvent) errorEvent(this, error, action);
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

void TDataSet::CheckBrowseMode() {
    CheckActive();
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

void TDataSet::EndInsertAppend() {
    SetState(dsInsert);
    try {
        InitNewRecord();
    } catch (...) {
        // The new record never existed: show the stored records again.
        FreeFieldBuffers();
        SetState(dsBrowse);
        CursorPosChanged();
        Resync({});
        throw;
    }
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
    if (FBeforeEdit) FBeforeEdit(this);
    CheckOperation([this] { UpdateCursorPos(); }, FOnEditError);
    SetState(dsEdit);
    DataEvent(deRecordChange, 0);
    if (FAfterEdit) FAfterEdit(this);
}

void TDataSet::Post() {
    UpdateRecord();
    if (FState != dsEdit && FState != dsInsert) return;
    DataEvent(deCheckBrowseMode, 0);
    DoBeforePost();
    // An error after the engine has stored the record (its reposition or its filter test)
    // must not leave the record in edit or insert state: posting it again would store it
    // twice. The post then ends as a successful one does before the error goes on.
    std::exception_ptr afterStore;
    CheckOperation(
        [this, &afterStore] {
            CheckRequiredFields();
            CursorPosChanged();
            UpdateCursorPos();
            FRecordStored = false;
            try {
                PostRecord();
            } catch (...) {
                if (!FRecordStored) throw;
                afterStore = std::current_exception();
            }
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
    DataEvent(deCheckBrowseMode, 0);
    if (FBeforeCancel) FBeforeCancel(this);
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
    DataEvent(deCheckBrowseMode, 0);
    if (FBeforeDelete) FBeforeDelete(this);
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
    if (FAfterDelete) FAfterDelete(this);
    DoAfterScroll();
}

void TDataSet::Refresh() {
    CheckBrowseMode();
    UpdateCursorPos();
    RecalcAllRecords();
    CursorPosChanged();
    Resync({});
}
