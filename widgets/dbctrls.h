// Data-aware controls: the edit box bound to one field and the record navigator.
#pragma once

#include <array>
#include <functional>
#include <memory>
#include <string>

#include "dataset/db.h"
#include "widgets/controls.h"

#include <QAbstractButton>
#include <QKeySequence>
#include <QPointer>

class QLineEdit;
class QShortcut;

// What an edit box refused of the operator's input, in words for a status bar.
using TInputRefusedEvent = std::function<void(TObject* Sender, const AnsiString& Message)>;

// An edit box that shows and edits one field of the current record. Typing starts
// editing through the data source (on an empty dataset a new record); the typed text goes
// into the field when the box is left or the record is posted. The box holds at most the
// field's size in characters and refuses characters Windows-1252 cannot hold, TAB, CR and
// LF, whether typed or pasted; a paste keeps the rest of its characters, up to the size.
// What was refused or cut, and typing while the record cannot be changed, is told
// through OnInputRefused.
class TDBEdit : public TWinControl {
public:
    explicit TDBEdit(TComponent* owner);
    ~TDBEdit() override;

    TDataSource* DataSource() const { return FDataLink.DataSource(); }
    void SetDataSource(TDataSource* source);
    const std::string& DataField() const { return FDataLink.FieldName(); }
    void SetDataField(const std::string& name) { FDataLink.SetFieldName(name); }
    TField* Field() const { return FDataLink.Field(); }
    bool ReadOnly() const { return FDataLink.ReadOnly(); }
    void SetReadOnly(bool value);

    // What the box shows now.
    AnsiString Text() const;
    // Characters the box takes at most: the field's size for a text field.
    int MaxLength() const;
    // The box holds text the field has not taken yet.
    bool Modified() const { return FDataLink.Modified(); }
    void SelectAll();
    // Stores the box's pending text into the field, as leaving the box does.
    void UpdateRecord();
    // The record is being edited or inserted. Enter in the box then posts it; Escape drops
    // the box's own change, or in a box left as it was, the record's edit or insert.
    bool Editing() const;
    void Enter();

    QLineEdit* Editor() const;

    const TInputRefusedEvent& OnInputRefused() const { return FOnInputRefused; }
    void SetOnInputRefused(TInputRefusedEvent handler) { FOnInputRefused = std::move(handler); }

protected:
    bool TakesClickFocus() const override { return true; }

private:
    friend class TDBEditWidget;
    friend class TDBEditValidator;
    void Refused(const AnsiString& message);
    // The text shown changes by the field, not by the operator.
    void ShowText(const QString& text);
    void DataChange();
    void EditingChange();
    void UpdateData();
    void TextEdited();
    void Exit();
    void Escape();

    TFieldDataLink FDataLink;
    TInputRefusedEvent FOnInputRefused;
    class TDBEditValidator* FValidator = nullptr;
};

enum TNavigateBtn : uint8_t {
    nbFirst, nbPrior, nbNext, nbLast, nbInsert, nbDelete, nbEdit, nbPost, nbCancel, nbRefresh
};
using TButtonSet = TSet<TNavigateBtn>;
inline constexpr int NavigatorButtonCount = nbRefresh + 1;

class TNavDataLink;

// After a navigator button's action (a click, its key, or BtnClick), with the button.
using TNavClick = std::function<void(TObject* Sender, TNavigateBtn Button)>;

// A row of buttons that move through a dataset and edit it. Moving buttons are off at the
// ends, post and cancel only while editing or inserting, the changing ones only when the
// dataset can be changed, and all of them while the dataset is closed.
class TDBNavigator : public TWinControl {
public:
    explicit TDBNavigator(TComponent* owner);
    ~TDBNavigator() override;

    TDataSource* DataSource() const;
    void SetDataSource(TDataSource* source);
    TButtonSet VisibleButtons() const { return FVisibleButtons; }
    void SetVisibleButtons(TButtonSet buttons);
    // The buttons' hints, in button order.
    const std::array<AnsiString, NavigatorButtonCount>& Hints() const { return FHints; }
    void SetHint(TNavigateBtn button, const AnsiString& hint);
    // A key that does what the button does anywhere in the navigator's window, while the
    // button is enabled; the button's tooltip names it after the hint. An empty sequence
    // takes it away.
    void SetShortcut(TNavigateBtn button, const QKeySequence& keys);
    QKeySequence Shortcut(TNavigateBtn button) const;
    // Asks "Delete record?" before a delete.
    bool ConfirmDelete() const { return FConfirmDelete; }
    void SetConfirmDelete(bool value) { FConfirmDelete = value; }
    // The text of the delete's confirmation box: "Delete record?" and, when set, what
    // DeleteDetail gives for the current record on the lines below it, in the code page of
    // the data set's text.
    const std::function<AnsiString()>& DeleteDetail() const { return FDeleteDetail; }
    void SetDeleteDetail(std::function<AnsiString()> detail) { FDeleteDetail = std::move(detail); }
    const TNavClick& OnClick() const { return FOnClick; }
    void SetOnClick(TNavClick handler) { FOnClick = std::move(handler); }

    QAbstractButton* Button(TNavigateBtn button) const;
    bool ButtonEnabled(TNavigateBtn button) const;
    bool ButtonVisible(TNavigateBtn button) const;
    // Does what the button does; errors reach the caller. Nothing while the dataset is
    // closed.
    void BtnClick(TNavigateBtn button);

    void SetBounds(int left, int top, int width, int height) override;

protected:
    void UpdateHint() override;

private:
    friend class TNavDataLink;
    void ActiveChanged();
    void DataChanged();
    void EditingChanged();
    void LayoutButtons();
    void SetButtonEnabled(TNavigateBtn button, bool enabled);

    std::unique_ptr<TNavDataLink> FDataLink;
    std::array<QPointer<QAbstractButton>, NavigatorButtonCount> FButtons;
    std::array<AnsiString, NavigatorButtonCount> FHints;
    std::array<QPointer<QShortcut>, NavigatorButtonCount> FShortcuts;
    TButtonSet FVisibleButtons;
    bool FConfirmDelete = true;
    std::function<AnsiString()> FDeleteDetail;
    TNavClick FOnClick;
};
