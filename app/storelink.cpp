#include "app/storelink.h"

#include <QCoreApplication>
#include <QEvent>
#include <QTimer>

#include "app/uRegDB.h"
#include "store/pgstore.h"

namespace {

// While the store has waited long: what the operator types or clicks is refused (the status
// bar says why); the window's own events, its repaints, moves and a close, go through.
class TInputRefusal : public QObject {
public:
    TInputRefusal() { QCoreApplication::instance()->installEventFilter(this); }
    ~TInputRefusal() override { QCoreApplication::instance()->removeEventFilter(this); }
    TInputRefusal(const TInputRefusal&) = delete;
    TInputRefusal& operator=(const TInputRefusal&) = delete;

protected:
    bool eventFilter(QObject* /*watched*/, QEvent* event) override {
        switch (event->type()) {
        case QEvent::KeyPress:
        case QEvent::KeyRelease:
        case QEvent::ShortcutOverride:
        case QEvent::Shortcut:
        case QEvent::InputMethod:
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonRelease:
        case QEvent::MouseButtonDblClick:
        case QEvent::Wheel:
        case QEvent::ContextMenu:
            return true;
        default:
            return false;
        }
    }
};

// The values by their labels: the design's six always, the order's fields where they hold one.
AnsiString ValuesText(const TRegistrationValues& values) {
    AnsiString text;
    for (int f = 0; f < kRegistrationFieldCount; ++f) {
        const AnsiString& value = values[static_cast<size_t>(f)];
        if (f >= kOrderFieldsFrom && value.empty()) continue;
        text += std::string("\n") + kRegistrationFields[f].Label + ": " + value;
    }
    return text;
}

}  // namespace

TStoreLink::TStoreLink(TForm1& form, std::unique_ptr<TRegistrationStore> store)
    : FForm(form), FStore(std::move(store)) {}

TStoreLink::~TStoreLink() {
    if (FTimer) FTimer->stop();
}

void TStoreLink::Open() {
    FStore->SetOnConflict([this](const TStoreConflict& conflict) { return AskAboutConflict(conflict); });
    TStoreNotices notices;
    notices.ReadOnly = [this](const AnsiString& reason) { ShowReadOnly(reason); };
    notices.Warning = [](const AnsiString& text) {
        if (Application) Application->MessageBox(text, mtWarning, {mbOK});
    };
    notices.Status = [this](const AnsiString& text) { ShowStatus(text); };
    FStore->SetNotices(std::move(notices));
    {
        // The load fills even a read-only table; the controls learn afterwards that it
        // cannot be changed.
        struct ControlsFollow {
            TStoreLink* link;
            ~ControlsFollow() {
                if (!link->FStore->ReadOnly()) return;
                link->FForm.DataSource1->SetEnabled(false);
                link->FForm.DataSource1->SetEnabled(true);
            }
        } controlsFollow{this};
        if (!OpenShared()) return;
    }
    FForm.UpdateTitle();
    if (!FStore->Shared()) return;
    // Installed once the table holds the store's rows: the load runs before the window shows.
    FShared = dynamic_cast<TPgStore*>(FStore.get());
    if (FShared)
        FShared->Connection().SetWaitHook([this](std::chrono::milliseconds waited) { WhileWaiting(waited); });
    FTimer = std::make_unique<QTimer>();
    QObject::connect(FTimer.get(), &QTimer::timeout, [this] { Poll(); });
    FTimer->start(kPollMilliseconds);
}

bool TStoreLink::OpenShared() {
    auto* shared = dynamic_cast<TPgStore*>(FStore.get());
    if (!shared) {
        FStore->Open(*FForm.dxMemData1);
        return true;
    }
    // The start ends here, however the store opens.
    struct EndStart {
        TPgStore* store;
        ~EndStart() { store->EndStart(); }
    } endStart{shared};
    // A window whose store did not open must not take typing that it cannot keep: the
    // operator tries again, quits, or looks at a window that takes nothing.
    for (;;) {
        try {
            shared->Open(*FForm.dxMemData1);
            return true;
        } catch (const EStoreError& error) {
            // Nobody may be there to answer (the program is ending): that is a quit.
            TModalResult answer = mrNone;
            if (Application) {
                TMessageBoxRequest box;
                box.Type = mtError;
                box.Text = error.Message() + "\n\nThe registrations could not be read from the store.";
                box.Buttons = {mbRetry, mbIgnore, mbAbort};
                box.Captions = {{mbRetry, "Try again"}, {mbIgnore, "Open read-only"}, {mbAbort, "Quit"}};
                answer = ShowMessageBox(box);
            }
            if (answer == mrRetry) continue;
            const bool quit = answer == mrAbort || answer == mrNone;
            shared->OpenReadOnly(*FForm.dxMemData1,
                                 quit ? AnsiString() : "The store could not be opened: " + error.Message());
            if (quit && Application) Application->Terminate();
            return false;
        }
    }
}

void TStoreLink::Close() {
    if (FTimer) FTimer->stop();
    FStore->Close(*FForm.dxMemData1);
}

bool TStoreLink::StoreWaiting() const { return FShared && FShared->Connection().Waiting(); }

void TStoreLink::CloseAfterWait() {
    FCloseAfterWait = true;
    if (FShared) FShared->Connection().GiveUpWaiting();
}

void TStoreLink::SetReplyTimeout(std::chrono::milliseconds timeout) {
    if (FShared) FShared->Connection().SetReplyTimeout(timeout);
}

std::chrono::milliseconds TStoreLink::ReplyTimeout() const {
    return FShared ? FShared->Connection().ReplyTimeout() : TPgConnection::kReplyTimeout;
}

void TStoreLink::WhileWaiting(std::chrono::milliseconds waited) {
    using namespace std::chrono_literals;
    if (waited < 1s) {
        // A short wait: what is typed meanwhile waits for it, and nothing is lost.
        QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
        return;
    }
    if (!FShowsWaiting) {
        FShowsWaiting = true;
        ShowStatus(WaitingMessage, WaitingDetail);
    }
    TInputRefusal refusal;
    QCoreApplication::processEvents(QEventLoop::AllEvents);
}

void TStoreLink::Poll() {
    // Called inside a wait of the store (a timer among the events answered there): the
    // wait goes first.
    if (StoreWaiting()) return;
    if (FCloseAfterWait) {
        FCloseAfterWait = false;
        FForm.Close();
        return;
    }
    if (FShowsWaiting) {
        FShowsWaiting = false;
        if (FForm.StatusBar1->SimpleText() == WaitingMessage) ShowStatus("");
    }
    // Other operators' changes are no steps of this operator's undo.
    TUndoHistory* undo = FForm.UndoHistory();
    if (undo) undo->BeginOutside();
    bool refreshed = false;
    try {
        refreshed = FStore->Refresh(*FForm.dxMemData1);
    } catch (const std::exception&) {
        // A row the table cannot take is left for the next look; nothing the operator
        // typed is touched.
    }
    if (undo) undo->EndOutside();
    ShowConnection();
    // A burst of others' changes comes in slices, one per turn of the event loop.
    if (refreshed && FShared && FShared->MoreWaiting() && !FPollSoon && FTimer) {
        FPollSoon = true;
        QTimer::singleShot(0, FTimer.get(), [this] {
            FPollSoon = false;
            Poll();
        });
    }
}

void TStoreLink::ShowConnection() {
    const bool lost = !FStore->Connected();
    if (lost == FShowsLostConnection) return;
    FShowsLostConnection = lost;
    if (lost) ShowStatus(LostConnectionMessage, LostConnectionDetail);
    else if (FForm.StatusBar1->SimpleText() == LostConnectionMessage) ShowStatus("");
}

void TStoreLink::ShowStatus(const AnsiString& text, const AnsiString& whole) {
    // The bar shows what fits; its hint holds the text whole.
    FForm.StatusBar1->SetSimpleText(text);
    FForm.StatusBar1->SetHint(whole.empty() ? text : whole);
    FForm.StatusBar1->SetShowHint(!text.empty());
}

void TStoreLink::ShowReadOnly(const AnsiString& reason) {
    FReadOnlyReason = reason;
    FForm.UpdateTitle();
    FForm.ImportButton->SetEnabled(false);
    ShowStatus("Read-only: " + reason);
    if (Application)
        Application->MessageBox(reason + " This window shows its records read-only; closing it writes nothing.",
                                mtInformation, {mbOK});
}

bool TStoreLink::AskAboutConflict(const TStoreConflict& conflict) {
    ShowConnection();
    if (!Application) return true;
    if (conflict.Delete) {
        Application->MessageBox(ConflictMessage(conflict, false) + ".", mtWarning, {mbOK}, cpUtf8);
        return false;
    }
    AnsiString text = ConflictMessage(conflict, false) + ".\n\nYour values:" + ValuesText(conflict.Typed) + "\n\n";
    text += conflict.Current ? "Put your values back into the registration, to post them over the current ones?"
                             : "Keep your values in a new registration, to post it again?";
    return Application->MessageBox(text, mtConfirmation, {mbYes, mbNo}, cpUtf8) == mrYes;
}
