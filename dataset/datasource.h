// The data source between a dataset and the controls bound to it, and the data links
// through which those controls follow the dataset.
#pragma once

#include <vector>

#include "dataset/dataset.h"

class TDataLink;

using TDataChangeEvent = std::function<void(TObject* Sender, TField* Field)>;

class TDataSource : public TComponent {
public:
    explicit TDataSource(TComponent* owner);
    ~TDataSource() override;

    TDataSet* DataSet() const { return FDataSet; }
    void SetDataSet(TDataSet* dataSet);
    // Typing into a bound control puts the dataset into edit mode (automatic editing).
    bool AutoEdit() const { return FAutoEdit; }
    void SetAutoEdit(bool value) { FAutoEdit = value; }
    bool Enabled() const { return FEnabled; }
    void SetEnabled(bool value);
    TDataSetState State() const { return FState; }
    // Edit when automatic editing is on and the dataset is browsing.
    void Edit();

    const TNotifyEvent& OnStateChange() const { return FOnStateChange; }
    void SetOnStateChange(TNotifyEvent handler) { FOnStateChange = std::move(handler); }
    const TDataChangeEvent& OnDataChange() const { return FOnDataChange; }
    void SetOnDataChange(TDataChangeEvent handler) { FOnDataChange = std::move(handler); }
    const TNotifyEvent& OnUpdateData() const { return FOnUpdateData; }
    void SetOnUpdateData(TNotifyEvent handler) { FOnUpdateData = std::move(handler); }

    int DataLinkCount() const { return static_cast<int>(FDataLinks.size()); }

protected:
    void Notification(TComponent* component, TOperation operation) override;

private:
    friend class TDataSet;
    friend class TDataLink;
    void AddDataLink(TDataLink* link);
    void RemoveDataLink(TDataLink* link);
    void DataEvent(TDataEvent event, intptr_t info);
    void NotifyDataLinks(TDataEvent event, intptr_t info);
    void UpdateState();

    TDataSet* FDataSet = nullptr;
    std::vector<TDataLink*> FDataLinks;
    bool FAutoEdit = true;
    bool FEnabled = true;
    TDataSetState FState = dsInactive;
    TNotifyEvent FOnStateChange, FOnUpdateData;
    TDataChangeEvent FOnDataChange;
};

// What a control holds to follow a dataset through a data source. BufferCount asks the
// dataset for that many record buffers; ActiveRecord is the active record's index in
// this link's window of them.
class TDataLink : public TPersistent {
public:
    TDataLink() = default;
    ~TDataLink() override;

    TDataSource* DataSource() const { return FDataSource; }
    void SetDataSource(TDataSource* source);
    TDataSet* DataSet() const;
    bool Active() const { return FActive; }
    bool Editing() const { return FEditing; }
    int ActiveRecord() const;
    int BufferCount() const { return FBufferCount; }
    void SetBufferCount(int count);
    int RecordCount() const;
    bool ReadOnly() const { return FReadOnly; }
    void SetReadOnly(bool value);
    // Asks the data source to edit; true when the dataset is then editing or inserting.
    bool Edit();
    void UpdateRecord();
    bool Bof() const;
    bool Eof() const;

protected:
    virtual void ActiveChanged() {}
    virtual void CheckBrowseMode() {}
    virtual void DataSetChanged() { RecordChanged(nullptr); }
    virtual void DataSetScrolled(int /*distance*/) { DataSetChanged(); }
    virtual void EditingChanged() {}
    virtual void LayoutChanged() { DataSetChanged(); }
    virtual void RecordChanged(TField* /*field*/) {}
    virtual void UpdateData() {}

private:
    friend class TDataSource;
    friend class TDataSet;
    void DataEvent(TDataEvent event, intptr_t info);
    // Moves this link's window of buffers so that it holds the dataset's active record.
    void FollowActiveRecord();
    void SetActive(bool value);
    void UpdateState();
    void SetEditing(bool value);

    TDataSource* FDataSource = nullptr;
    int FBufferCount = 1;
    int FFirstRecord = 0;
    bool FActive = false;
    bool FEditing = false;
    bool FReadOnly = false;
    bool FUpdating = false;
};

// A data link to one field, as a single-value control uses it.
class TFieldDataLink : public TDataLink {
public:
    const std::string& FieldName() const { return FFieldName; }
    void SetFieldName(const std::string& name);
    TField* Field() const { return FField; }
    // The control changed its text: the record has to take it before it is posted.
    bool Modified() const { return FModified; }
    void Modified(bool value) { FModified = value; }
    void Reset();  // drops the control's change and shows the field again
    bool CanModify() const;
    // Edit through the data source, for the field: false when the field cannot change.
    bool EditField();

    TNotifyEvent OnDataChange, OnEditingChange, OnUpdateData, OnActiveChange;

protected:
    void ActiveChanged() override;
    void EditingChanged() override;
    void LayoutChanged() override;
    void RecordChanged(TField* field) override;
    void UpdateData() override;

private:
    void UpdateField();
    std::string FFieldName;
    TField* FField = nullptr;
    bool FModified = false;
};
