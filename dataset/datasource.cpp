/*
 * TDataSource links one dataset to a list of data links and takes its state from the dataset's
 * state, or dsInactive when it is disabled or has no dataset. The dataset sends events to the
 * source's DataEvent. The source passes them to its active links over a copy of the list, then
 * fires its own handlers. Each link takes Active and Editing from the source's state and keeps a
 * window of FBufferCount records starting at FFirstRecord. TFieldDataLink binds one field by name,
 * looks it up again when activity or layout changes, and turns its modified flag into OnUpdateData
 * when asked to update.
 */
#include "dataset/datasource.h"

#include <algorithm>

// --- TDataSource --------------------------------------------------------------------------

TDataSource::TDataSource(TComponent* owner) : TComponent(owner) {}

TDataSource::~TDataSource() {
    Destroying();
    SetDataSet(nullptr);
    // The loop runs over a copy because each SetDataSource(nullptr) reaches RemoveDataLink, which
    // erases the link from FDataLinks while the loop runs.
    for (TDataLink* link : std::vector<TDataLink*>(FDataLinks)) link->SetDataSource(nullptr);
}

// The old dataset is unregistered and its free notification dropped before the switch. UpdateState
// then tells the links only if the derived state really changed.
void TDataSource::SetDataSet(TDataSet* dataSet) {
    if (dataSet == FDataSet) return;
    if (FDataSet) {
        FDataSet->RemoveDataSource(this);
        RemoveFreeNotification(FDataSet);
    }
    FDataSet = dataSet;
    if (FDataSet) {
        FreeNotification(FDataSet);
        FDataSet->AddDataSource(this);
    }
    UpdateState();
}

void TDataSource::SetEnabled(bool value) {
    FEnabled = value;
    UpdateState();
}

void TDataSource::Edit() {
    // Nothing happens in edit or insert state, or with automatic editing off.
    if (FAutoEdit && FDataSet && FState == dsBrowse) FDataSet->Edit();
}

void TDataSource::Notification(TComponent* component, TOperation operation) {
    TComponent::Notification(component, operation);
    if (operation == opRemove && component == FDataSet) {
        // The dataset is going away: forget it without calling into it.
        FDataSet = nullptr;
        // Without a dataset the state falls to dsInactive, so every link goes inactive.
        UpdateState();
    }
}

void TDataSource::AddDataLink(TDataLink* link) {
    FDataLinks.push_back(link);
    link->FDataSource = this;
    // The dataset can recount its buffers now that another link's window counts.
    if (FDataSet) FDataSet->UpdateBufferCount();
    // The new link takes Active and Editing from this source's current state at once.
    link->UpdateState();
}

void TDataSource::RemoveDataLink(TDataLink* link) {
    // Erase-remove drops every entry of this link, including duplicates.
    FDataLinks.erase(std::remove(FDataLinks.begin(), FDataLinks.end(), link), FDataLinks.end());
    link->FDataSource = nullptr;
    if (FDataSet) FDataSet->UpdateBufferCount();
}

void TDataSource::UpdateState() {
    const TDataSetState state = (FEnabled && FDataSet) ? FDataSet->State() : dsInactive;
    if (state != FState) {
        FState = state;
        // A copy is iterated, so a link hook that adds or removes links cannot break the loop.
        for (TDataLink* link : std::vector<TDataLink*>(FDataLinks)) link->UpdateState();
        // This handler fires only on a real change of state, never on a repeat of the same state.
        CallEvent(FOnStateChange, this);
    }
}

void TDataSource::NotifyDataLinks(TDataEvent event, intptr_t info) {
    // Links that move to another source while we tell them are not told twice.
    for (TDataLink* link : std::vector<TDataLink*>(FDataLinks))
        if (link->FDataSource == this && link->FActive) link->DataEvent(event, info);
}

void TDataSource::DataEvent(TDataEvent event, intptr_t info) {
    if (event == deUpdateState) {
        UpdateState();
        return;
    }
    // An inactive source drops every event except deUpdateState, which is handled above.
    if (FState == dsInactive) return;
    NotifyDataLinks(event, info);
    switch (event) {
        case deFieldChange:
        case deRecordChange:
        case deDataSetChange:
        case deDataSetScroll:
        case deLayoutChange:
            if (FOnDataChange) {
                // Only deFieldChange carries a field pointer in info. The other data events report
                // a null field.
                TField* field = event == deFieldChange ? reinterpret_cast<TField*>(info) : nullptr;
                CallEvent(FOnDataChange, this, field);
            }
            break;
        case deUpdateRecord:
            CallEvent(FOnUpdateData, this);
            break;
        default: break;
    }
}

// --- TDataLink ----------------------------------------------------------------------------

TDataLink::~TDataLink() {
    // Unregisters from the source so the source's list never holds a destroyed link.
    if (FDataSource) FDataSource->RemoveDataLink(this);
}

void TDataLink::SetDataSource(TDataSource* source) {
    if (source == FDataSource) return;
    if (FDataSource) FDataSource->RemoveDataLink(this);
    if (source) {
        // AddDataLink sets FDataSource and runs UpdateState. When detaching, UpdateState sees no
        // source and makes the link inactive.
        source->AddDataLink(this);
    } else {
        UpdateState();
    }
}

TDataSet* TDataLink::DataSet() const { return FDataSource ? FDataSource->DataSet() : nullptr; }

int TDataLink::ActiveRecord() const {
    TDataSet* ds = DataSet();
    if (!ds || !FActive) return 0;
    // The result is relative to the window: with the dataset's active record 5 and FFirstRecord 3,
    // it is 2.
    return ds->FActiveRecord - FFirstRecord;
}

void TDataLink::SetBufferCount(int count) {
    // Zero or negative counts become 1, so a window always holds at least one record.
    count = std::max(count, 1);
    if (count == FBufferCount) return;
    FBufferCount = count;
    if (TDataSet* ds = DataSet()) ds->UpdateBufferCount();
}

int TDataLink::RecordCount() const {
    TDataSet* ds = DataSet();
    if (!ds || !FActive) return 0;
    // With 10 records, FFirstRecord 7 and FBufferCount 5, the result is min(3, 5) = 3.
    return std::min(ds->FRecordCount - FFirstRecord, FBufferCount);
}

void TDataLink::SetReadOnly(bool value) {
    if (FReadOnly == value) return;
    FReadOnly = value;
    UpdateState();
}

bool TDataLink::Edit() {
    if (!FReadOnly && FDataSource) FDataSource->Edit();
    // This returns the editing flag as it stands after the request. A read-only link makes no
    // request but still reports the flag.
    return FEditing;
}

void TDataLink::UpdateRecord() {
    // While FUpdating is set, field and record change events skip RecordChanged. The flag is
    // cleared before any exception goes on.
    FUpdating = true;
    try {
        UpdateData();
    } catch (...) {
        FUpdating = false;
        throw;
    }
    FUpdating = false;
}

bool TDataLink::Bof() const {
    TDataSet* ds = DataSet();
    // Without a dataset a link reports both Bof and Eof as true.
    return ds ? ds->Bof() : true;
}

bool TDataLink::Eof() const {
    TDataSet* ds = DataSet();
    return ds ? ds->Eof() : true;
}

void TDataLink::SetActive(bool value) {
    if (FActive == value) return;
    FActive = value;
    // Activating puts the window back at the first record.
    if (value) FFirstRecord = 0;
    ActiveChanged();
}

void TDataLink::SetEditing(bool value) {
    if (FEditing == value) return;
    FEditing = value;
    EditingChanged();
}

void TDataLink::UpdateState() {
    const TDataSetState state = FDataSource ? FDataSource->State() : dsInactive;
    SetActive(state != dsInactive);
    // Editing is true in dsEdit, dsInsert and dsSetKey, but never on a read-only link.
    SetEditing((state == dsEdit || state == dsInsert || state == dsSetKey) && !FReadOnly);
}

void TDataLink::FollowActiveRecord() {
    TDataSet* ds = DataSet();
    if (!ds) return;
    const int active = ds->FActiveRecord;
    if (active < FFirstRecord) FFirstRecord = active;
    // With FBufferCount 3, FFirstRecord 0 and active 4, the window moves to start at 4 - 3 + 1 =
    // 2.
    if (active >= FFirstRecord + FBufferCount) FFirstRecord = active - FBufferCount + 1;
    // This pulls the window back when it runs past the records. With FFirstRecord 2, FBufferCount
    // 3 and FRecordCount 4, the window start becomes max(0, 1) = 1.
    if (FFirstRecord > 0 && FFirstRecord + FBufferCount > ds->FRecordCount)
        FFirstRecord = std::max(0, ds->FRecordCount - FBufferCount);
}

void TDataLink::DataEvent(TDataEvent event, intptr_t info) {
    // Keep the active record inside this link's window of buffers.
    if (event == deDataSetChange || event == deDataSetScroll || event == deLayoutChange) FollowActiveRecord();
    switch (event) {
        case deFieldChange:
        case deRecordChange:
            if (!FUpdating) RecordChanged(reinterpret_cast<TField*>(info));
            break;
        case deDataSetChange: DataSetChanged(); break;
        // For a scroll, info carries the distance.
        case deDataSetScroll: DataSetScrolled(static_cast<int>(info)); break;
        case deLayoutChange: LayoutChanged(); break;
        case deUpdateRecord: UpdateRecord(); break;
        case deCheckBrowseMode: CheckBrowseMode(); break;
        default: break;
    }
}

// --- TFieldDataLink -----------------------------------------------------------------------

void TFieldDataLink::SetFieldName(const std::string& name) {
    // An unchanged name does not look the field up again.
    if (name == FFieldName) return;
    FFieldName = name;
    UpdateField();
}

void TFieldDataLink::UpdateField() {
    TDataSet* ds = DataSet();
    // The field is looked up only when the link is active, has a dataset and has a nonempty name;
    // otherwise it is null.
    TField* field = (Active() && ds && !FFieldName.empty()) ? ds->FindField(FFieldName) : nullptr;
    if (field != FField) {
        FField = field;
        // OnActiveChange fires only when the bound field pointer changes. OnDataChange below
        // always fires, after the modified flag is cleared.
        CallEvent(OnActiveChange, nullptr);
    }
    FModified = false;
    CallEvent(OnDataChange, nullptr);
}

void TFieldDataLink::Reset() {
    FModified = false;
    CallEvent(OnDataChange, nullptr);
}

// This needs a writable link, a bound field and a field that reports it can change.
bool TFieldDataLink::CanModify() const { return !ReadOnly() && FField && FField->CanModify(); }

bool TFieldDataLink::EditField() {
    if (!CanModify()) return false;
    Edit();
    return Editing();
}

void TFieldDataLink::ActiveChanged() { UpdateField(); }

void TFieldDataLink::EditingChanged() {
    CallEvent(OnEditingChange, nullptr);
}

void TFieldDataLink::LayoutChanged() { UpdateField(); }

void TFieldDataLink::RecordChanged(TField* field) {
    // A null field means the whole record changed, as the base DataSetChanged sends.
    if (field == nullptr || field == FField) {
        FModified = false;
        CallEvent(OnDataChange, nullptr);
    }
}

void TFieldDataLink::UpdateData() {
    // OnUpdateData fires only when the control changed the text and a field is bound. The flag is
    // cleared either way.
    if (FModified) {
        if (FField) CallEvent(OnUpdateData, nullptr);
        FModified = false;
    }
}
