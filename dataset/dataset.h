// The dataset: states, the ring of record buffers, navigation, editing and events. An
// engine derives from TDataSet and fills its storage slots; the dataset drives it.
#pragma once

#include <array>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "base/unicodetext.h"
#include "dataset/fields.h"

class TDataSource;

// A 4-byte bookmark, or none.
class TBookmark {
public:
    TBookmark() = default;
    static TBookmark FromBytes(const void* bytes) {
        TBookmark b;
        std::memcpy(b.FBytes.data(), bytes, b.FBytes.size());
        b.FAssigned = true;
        return b;
    }
    static TBookmark FromInt(int32_t value) { return FromBytes(&value); }
    bool Empty() const { return !FAssigned; }
    const uint8_t* Data() const { return FAssigned ? FBytes.data() : nullptr; }
    int32_t AsInt() const {
        int32_t v = 0;
        std::memcpy(&v, FBytes.data(), sizeof v);
        return v;
    }
    bool operator==(const TBookmark& o) const { return FAssigned == o.FAssigned && FBytes == o.FBytes; }

private:
    std::array<uint8_t, 4> FBytes{};
    bool FAssigned = false;
};

class TDataSet : public TComponent {
public:
    explicit TDataSet(TComponent* owner);
    ~TDataSet() override;

    // --- Lifecycle --------------------------------------------------------------------
    void Open() { SetActive(true); }
    void Close() { SetActive(false); }
    bool Active() const { return FState != dsInactive && FState != dsOpening; }
    void SetActive(bool value);
    TDataSetState State() const { return FState; }

    // --- Navigation -------------------------------------------------------------------
    void First();
    void Last();
    void Next() { MoveBy(1); }
    void Prior() { MoveBy(-1); }
    int MoveBy(int distance);
    bool Bof() const { return FBOF; }
    bool Eof() const { return FEOF; }
    bool IsEmpty() const;
    // The engine's record number of the active record, and its move to a record number.
    int RecNo();
    void SetRecNo(int value);
    int RecordCount();

    // --- Editing ----------------------------------------------------------------------
    void Insert();
    void Append();
    void Edit();
    void Post();
    void Cancel();
    void Delete();
    // Ends a pending edit or insert: posted when changed, cancelled when not.
    void CheckBrowseMode();
    void Refresh();
    // Reads the buffers again around the engine's cursor.
    void Resync(TResyncMode mode);
    // Puts the engine's cursor on the active record, by its bookmark flag.
    void UpdateCursorPos();
    // Forgets where the engine's cursor is; the next UpdateCursorPos places it again.
    void CursorPosChanged() { FCurrentRecord = -1; }
    // Asks the bound controls to store their pending text into the fields.
    void UpdateRecord();
    bool Modified() const { return FModified; }
    bool CanModify() { return IsModifiable(); }
    void CheckActive() const;
    void CheckInactive() const;

    // --- Bookmarks --------------------------------------------------------------------
    // The active record's bookmark; none without a current record (an empty dataset, a
    // record being inserted).
    TBookmark GetBookmark();
    void GotoBookmark(const TBookmark& bookmark);
    bool BookmarkValid(const TBookmark& bookmark);
    int CompareBookmarks(const TBookmark& a, const TBookmark& b);
    void FreeBookmark(TBookmark& bookmark) { bookmark = TBookmark(); }
    int BookmarkSize() const { return FBookmarkSize; }

    // --- Searches ---------------------------------------------------------------------
    bool Locate(const std::string& keyFields, const Variant& keyValues, TLocateOptions options);
    Variant Lookup(const std::string& keyFields, const Variant& keyValues,
                   const std::string& resultFields);

    // --- Bound controls ---------------------------------------------------------------
    void DisableControls();
    void EnableControls();
    bool ControlsDisabled() const { return FDisableCount != 0; }

    // --- Fields -----------------------------------------------------------------------
    TFields& Fields() { return FFields; }
    const TFields& Fields() const { return FFields; }
    int FieldCount() const { return FFields.Count(); }
    TField* FieldByName(const std::string& name) const { return FFields.FieldByName(name); }
    TField* FindField(const std::string& name) const { return FFields.FindField(name); }
    // Fields named in a ';'-separated list, blanks around each name ignored; a name that
    // matches no field fails with "Field '%s' not found".
    void GetFieldList(std::vector<TField*>& list, const std::string& fieldNames) const;
    // The values of the named fields: one value, or an array for several names.
    Variant FieldValues(const std::string& fieldNames) const;
    TFieldDefs& FieldDefs() { return FFieldDefs; }
    bool DefaultFields() const { return FDefaultFields; }
    // The code page of the dataset's text, Windows-1252 unless set otherwise; its string
    // fields size their stored form by it. Set only while the dataset is closed ("Cannot
    // perform this operation on an open dataset").
    TCodePage CodePage() const { return FCodePage; }
    void SetCodePage(TCodePage codePage);
    int BlobFieldCount() const { return FBlobFieldCount; }
    int CalcFieldsSize() const { return FCalcFieldsSize; }
    std::unique_ptr<TStream> CreateBlobStream(TField* field, TBlobStreamMode mode);

    // --- Buffers the engine reads -----------------------------------------------------
    TRecordBuffer ActiveBuffer() const;
    TRecordBuffer CalcBuffer() const { return FCalcBuffer; }

    // --- Events -----------------------------------------------------------------------
#define QM_DATASET_EVENT(Name)                                                   \
    const TDataSetNotifyEvent& Name() const { return F##Name; }                 \
    void Set##Name(TDataSetNotifyEvent handler) { F##Name = std::move(handler); }
    QM_DATASET_EVENT(BeforeOpen)
    QM_DATASET_EVENT(AfterOpen)
    QM_DATASET_EVENT(BeforeClose)
    QM_DATASET_EVENT(AfterClose)
    QM_DATASET_EVENT(BeforeInsert)
    QM_DATASET_EVENT(AfterInsert)
    QM_DATASET_EVENT(BeforeEdit)
    QM_DATASET_EVENT(AfterEdit)
    QM_DATASET_EVENT(BeforePost)
    QM_DATASET_EVENT(AfterPost)
    QM_DATASET_EVENT(BeforeCancel)
    QM_DATASET_EVENT(AfterCancel)
    QM_DATASET_EVENT(BeforeDelete)
    QM_DATASET_EVENT(AfterDelete)
    QM_DATASET_EVENT(BeforeScroll)
    QM_DATASET_EVENT(AfterScroll)
    QM_DATASET_EVENT(OnCalcFields)
    QM_DATASET_EVENT(OnNewRecord)
#undef QM_DATASET_EVENT
    // A move to a record would be seen: a scroll event or the calculation handler runs at
    // each move. A pass over many records may skip the moves (read or write the stored
    // records directly) only while this is false.
    bool MovesAreObserved() const { return FBeforeScroll || FAfterScroll || FOnCalcFields; }
    const TDataSetErrorEvent& OnPostError() const { return FOnPostError; }
    void SetOnPostError(TDataSetErrorEvent handler) { FOnPostError = std::move(handler); }
    const TDataSetErrorEvent& OnEditError() const { return FOnEditError; }
    void SetOnEditError(TDataSetErrorEvent handler) { FOnEditError = std::move(handler); }
    const TDataSetErrorEvent& OnDeleteError() const { return FOnDeleteError; }
    void SetOnDeleteError(TDataSetErrorEvent handler) { FOnDeleteError = std::move(handler); }
    const TFilterRecordEvent& OnFilterRecord() const { return FOnFilterRecord; }
    // The engine's SetFilterHandler decides what a new handler means.
    void SetOnFilterRecord(TFilterRecordEvent handler) { SetFilterHandler(std::move(handler)); }

protected:
    // --- Engine slots, in the order the framework calls them --------------------------
    virtual void NotifyComponent(TComponent* component, TOperation operation);
    virtual void ClearCalculatedFields(TRecordBuffer buffer);
    virtual void CloseBlobValue(TField* field);

    // Event hooks: the default fires the event when a handler is set.
    virtual void DoAfterCancel();
    virtual void DoAfterClose();
    virtual void DoAfterInsert();
    virtual void DoAfterOpen();
    virtual void DoAfterPost();
    virtual void DoBeforeClose();
    virtual void DoBeforeInsert();
    virtual void DoBeforeOpen();
    virtual void DoBeforePost();
    virtual void DoBeforeDelete();
    virtual void DoAfterDelete();
    // The new-record hook: the buffer is blank and the state is insert. Fires OnNewRecord.
    virtual void InitNewRecord();

    virtual bool IsModifiable() { return true; }
    virtual int CountRecords() { return -1; }
    virtual int ReadRecordNumber() { return -1; }
    virtual void RecalcAllRecords() {}
    // Stores the handler; an engine that filters re-evaluates here.
    virtual void SetFilterHandler(TFilterRecordEvent handler) { FOnFilterRecord = std::move(handler); }
    virtual void MoveToRecordNumber(int /*recordNumber*/) {}

    virtual TRecordBuffer AllocateRecordBuffer() = 0;
    virtual void ReleaseRecordBuffer(TRecordBuffer& buffer) = 0;
    virtual void ReadBufferBookmark(TRecordBuffer buffer, void* destination) = 0;
    virtual TBookmarkFlag ReadBookmarkFlag(TRecordBuffer buffer) = 0;
    virtual TGetResult FetchRecord(TRecordBuffer buffer, TGetMode mode, bool check) = 0;
    virtual uint16_t RecordDataSize() = 0;

    virtual void AddRecordFromBuffer(TRecordBuffer buffer, bool append) = 0;
    virtual void CloseStorage() = 0;
    virtual void DeleteCurrentRecord() = 0;
    virtual void MoveBeforeFirst() = 0;
    virtual void MoveToBookmark(const void* bookmark) = 0;
    virtual void ReportException();
    virtual void DefsFromFields();
    virtual void InitRecordBuffer(TRecordBuffer buffer) = 0;
    virtual void MoveAfterLast() = 0;
    virtual void OpenStorage() = 0;
    virtual void PostRecord() = 0;
    virtual void MoveToBufferRecord(TRecordBuffer buffer) = 0;
    virtual bool IsStorageOpen() = 0;
    virtual void WriteBookmarkFlag(TRecordBuffer buffer, TBookmarkFlag flag) = 0;
    virtual void WriteBufferBookmark(TRecordBuffer buffer, const void* source) = 0;
    virtual void WriteFieldValue(TField* field, const void* source) = 0;

    virtual bool IsBookmarkUsable(const void* bookmark);
    virtual int OrderBookmarks(const void* first, const void* second);
    virtual std::unique_ptr<TStream> OpenBlobStream(TField* field, TBlobStreamMode mode);
    virtual bool ReadFieldValue(TField* field, void* destination) = 0;
    virtual bool LocateRecord(const std::string& keyFields, const Variant& keyValues,
                              TLocateOptions options);
    virtual Variant LookupValue(const std::string& keyFields, const Variant& keyValues,
                                const std::string& resultFields);

    // --- Framework services the engine calls ------------------------------------------
    void SetBookmarkSize(int size) { FBookmarkSize = size; }
    // Makes fields from the field definitions (default fields) and frees them again.
    void CreateFields();
    void DestroyFields();
    // Gives the fields their definition numbers, the blob fields their blob indexes, and
    // counts the blob fields and the calculated fields' size.
    void BindFields(bool binding);
    // Tells the bound controls; deFieldChange also marks the record modified and fires
    // the field's OnChange.
    void DataEvent(TDataEvent event, intptr_t info);
    TDataSetState SetTempState(TDataSetState state);
    void RestoreState(TDataSetState state);
    void DoBeforeScroll();
    void DoAfterScroll();
    // Computes the calculated fields of a fetched buffer in the calculating-fields state.
    void GetCalcFields(TRecordBuffer buffer);
    void DoOnCalcFields();
    // The engine tells that a post has stored the record's values; an error after this
    // point ends the post in browse state instead of leaving the record to be posted again.
    void RecordStored() { FRecordStored = true; }
    // True while the pending record cannot be ended: its BeforePost handler, the engine's
    // store or a field's OnValidate handler runs. Moving off the record (navigation,
    // Locate, CheckBrowseMode) is refused then; a lookup searches the stored records only.
    bool PendingRecordHeld() const {
        return FValidating > 0 || FPostPhase != TPostPhase::None;
    }
    // Call first in the engine's destructor: closes the dataset without events while the
    // engine's slots still work.
    void DestroyingDataSet();

private:
    friend class TDataSource;
    friend class TDataLink;
    friend class TField;
    friend class TFields;

    void Notification(TComponent* component, TOperation operation) final;

    // Buffer ring.
    void SetBufListSize(int count);
    void UpdateBufferCount();
    void ClearBuffers();
    void ActivateBuffers();
    void MoveBuffer(int curIndex, int newIndex);
    void SetCurrentRecord(int index);
    TGetResult FetchInto(TRecordBuffer buffer, TGetMode mode, bool check);
    bool GetNextRecord();
    bool GetPriorRecord();
    int GetNextRecords();
    int GetPriorRecords();
    void InitRecord(TRecordBuffer buffer);
    // Makes the new record the ring's only buffer, placed by `flag` (before the first or
    // after the last record).
    void StartLoneNewRecord(TBookmarkFlag flag);

    void SetState(TDataSetState state);
    // Raises the busy error while a post stores the record or a field check runs: ending
    // the record then would store it twice or half made.
    void CheckNotBusy();
    // The field's assignment with its OnValidate handler: the value is written first, so
    // that the handler reads it, and put back when the handler raises; the field-change
    // notice follows only an accepted value.
    void WriteValidatedValue(TField* field, const void* source);
    void BeginInsertAppend();
    // Notes the active record before an insert or append changes the buffers, and returns
    // to it when the new record fails to start.
    void NoteInsertReturn();
    void ReturnAfterFailedInsert();
    void EndInsertAppend();
    void CheckCanModify();
    void CheckRequiredFields();
    // Runs an operation; its data-access errors go to the error event first, which picks
    // fail (raise), abort (silent) or retry.
    template <typename Operation>
    void CheckOperation(Operation&& operation, const TDataSetErrorEvent& errorEvent);
    void FreeFieldBuffers();
    void CloseCursor(bool destroying);
    void CalculateLookupFields();

    void AddDataSource(TDataSource* source);
    void RemoveDataSource(TDataSource* source);

    TFields FFields{this};
    TFieldDefs FFieldDefs;
    std::vector<TDataSource*> FDataSources;
    std::vector<TRecordBuffer> FBuffers;  // FBufferCount + 1; the last is scratch
    int FBufferCount = 0;
    int FRecordCount = 0;
    int FActiveRecord = 0;
    int FCurrentRecord = -1;
    TRecordBuffer FCalcBuffer = nullptr;
    bool FBOF = true, FEOF = true;
    bool FModified = false;
    bool FRecordStored = false;
    enum class TPostPhase : uint8_t { None, BeforePost, Storing };
    TPostPhase FPostPhase = TPostPhase::None;
    int FValidating = 0;
    // The field whose change notice waits for its OnValidate handler, and whether one came.
    TField* FHeldChangeField = nullptr;
    bool FHeldChangeCame = false;
    // Where the record before an insert or append was, for its failure.
    TBookmark FInsertReturn;
    int FInsertReturnActive = 0;
    bool FDefaultFields = false;
    TCodePage FCodePage = cpWindows1252;
    int FBookmarkSize = 0;
    int FBlobFieldCount = 0;
    int FCalcFieldsSize = 0;
    int FDisableCount = 0;
    TDataSetState FDisableState = dsInactive;
    bool FPendingChange = false;
    TDataSetState FState = dsInactive;

    TDataSetNotifyEvent FBeforeOpen, FAfterOpen, FBeforeClose, FAfterClose, FBeforeInsert,
        FAfterInsert, FBeforeEdit, FAfterEdit, FBeforePost, FAfterPost, FBeforeCancel,
        FAfterCancel, FBeforeDelete, FAfterDelete, FBeforeScroll, FAfterScroll, FOnCalcFields,
        FOnNewRecord;
    TDataSetErrorEvent FOnPostError, FOnEditError, FOnDeleteError;
    TFilterRecordEvent FOnFilterRecord;
};
