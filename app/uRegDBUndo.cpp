// The registration window's undo: the history of the operator's posts and deletes, the
// Undo and Redo buttons beside the search box and their keys.
#include <QKeySequence>
#include <QShortcut>

#include "app/uRegDB.h"

void TForm1::CreateUndo() {
    FUndo = std::make_unique<TUndoHistory>(*dxMemData1);
    FUndo->OnReach = [this](int32_t id) { return ReachRecord(id); };
    FUndo->BeforeOperatorPost = [this] { FSearch.SetKeepPosting(true); };
    FUndo->AfterOperatorPost = [this](int32_t id) {
        // What the operator posts stays in sight until the search changes.
        FSearch.SetKeepPosting(false);
        FSearch.Keep(id);
    };
    FUndo->OnChange = [this] { UpdateUndoButtons(); };
    // A changed record's search key is made afresh.
    FUndo->OnRecordChanged = [this](int32_t id) { FSearch.Forget(id); };

    auto button = [this](TButton*& member, const char* name, const char* caption, void (TForm1::*handler)(TObject*)) {
        member = new TButton(this);
        member->SetName(name);
        member->SetParent(this);
        member->SetCaption(caption);
        member->SetTabStop(true);
        member->SetOnClick([this, handler](TObject* sender) { (this->*handler)(sender); });
    };
    button(UndoButton, "UndoButton", "&Undo", &TForm1::UndoButtonClick);
    button(RedoButton, "RedoButton", "Re&do", &TForm1::RedoButtonClick);
    // After the search box and the list.
    UndoButton->SetTabOrder(DBGrid1->TabOrder() + 1);
    RedoButton->SetTabOrder(DBGrid1->TabOrder() + 2);

    // From anywhere in the window; an edit box takes back its own typing first.
    auto key = [this](const QKeySequence& keys, void (TForm1::*handler)(TObject*)) {
        auto* shortcut = new QShortcut(keys, Widget(), nullptr, nullptr, Qt::WindowShortcut);
        QObject::connect(shortcut, &QShortcut::activated, shortcut, [this, handler] {
            if (Handling()) Dispatch([this, handler] { (this->*handler)(this); });
        });
    };
    key(QKeySequence(Qt::CTRL | Qt::Key_Z), &TForm1::UndoButtonClick);
    key(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Z), &TForm1::RedoButtonClick);
    UpdateUndoButtons();
}

void TForm1::UpdateUndoButtons() {
    if (!UndoButton || !FUndo) return;
    const TDataSetState state = dxMemData1->State();
    const bool editing = state == dsEdit || state == dsInsert;
    const bool writable = !ReadOnlyWindow();
    UndoButton->SetEnabled(writable && (editing || FUndo->CanUndo()));
    RedoButton->SetEnabled(writable && !editing && FUndo->CanRedo());
    const AnsiString undo = editing ? AnsiString(state == dsInsert ? "Drop the new record" : "Drop the changes typed")
                                    : FUndo->UndoText();
    UndoButton->Widget()->setToolTip(ToQString(undo + " (Ctrl+Z)"));
    RedoButton->Widget()->setToolTip(ToQString(FUndo->RedoText() + " (Ctrl+Shift+Z)"));
}

void TForm1::UndoButtonClick(TObject* /*Sender*/) {
    if (ReadOnlyWindow()) return;
    const TDataSetState state = dxMemData1->State();
    // What is being typed goes first, as the edit's own cancel.
    if (state == dsEdit || state == dsInsert) {
        dxMemData1->Cancel();
        return;
    }
    FUndo->Undo();
}

void TForm1::RedoButtonClick(TObject* /*Sender*/) {
    const TDataSetState state = dxMemData1->State();
    if (ReadOnlyWindow() || state == dsEdit || state == dsInsert) return;
    FUndo->Redo();
}

bool TForm1::ReachRecord(int32_t id) {
    const TBookmark mark = TBookmark::FromInt(id);
    auto go = [&] {
        if (!dxMemData1->BookmarkValid(mark)) return false;
        try {
            dxMemData1->GotoBookmark(mark);
        } catch (const EDatabaseError&) {
            // Hidden by the search, with no match left.
        }
        return !dxMemData1->IsEmpty() && dxMemData1->GetBookmark() == mark;
    };
    if (go() || !FSearch.Active()) return dxMemData1->GetBookmark() == mark;
    // The search may hide it: the search ends, as Escape in its box ends it.
    SearchTimer->SetEnabled(false);
    SearchEdit->SetText("");
    SearchTimer->SetEnabled(false);
    Search("");
    return go();
}
