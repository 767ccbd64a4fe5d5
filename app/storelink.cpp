#include "app/storelink.h"

#include <QTimer>

#include "app/uRegDB.h"

namespace {

AnsiString ValuesText(const TRegistrationValues& values) {
    static const char* const labels[] = {"Product ID", "Product Name", "First Name", "Surname", "Email Address",
                                         "Reg Key"};
    AnsiString text;
    for (int f = 0; f < kRegistrationFieldCount; ++f)
        text += std::string("\n") + labels[f] + ": " + values[static_cast<size_t>(f)];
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
    notices.Status = [this](const AnsiString& text) { FForm.StatusBar1->SetSimpleText(text); };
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
        FStore->Open(*FForm.dxMemData1);
    }
    FForm.UpdateTitle();
    if (!FStore->Shared()) return;
    FTimer = std::make_unique<QTimer>();
    QObject::connect(FTimer.get(), &QTimer::timeout, [this] { Poll(); });
    FTimer->start(kPollMilliseconds);
}

void TStoreLink::Close() {
    if (FTimer) FTimer->stop();
    FStore->Close(*FForm.dxMemData1);
}

void TStoreLink::Poll() {
    // Other operators' changes are no steps of this operator's undo.
    TUndoHistory* undo = FForm.UndoHistory();
    if (undo) undo->BeginOutside();
    try {
        FStore->Refresh(*FForm.dxMemData1);
    } catch (const std::exception&) {
        // A row the table cannot take is left for the next look; nothing the operator
        // typed is touched.
    }
    if (undo) undo->EndOutside();
    ShowConnection();
}

void TStoreLink::ShowConnection() {
    const bool lost = !FStore->Connected();
    if (lost == FShowsLostConnection) return;
    FShowsLostConnection = lost;
    if (lost) FForm.StatusBar1->SetSimpleText(LostConnectionMessage);
    else if (FForm.StatusBar1->SimpleText() == LostConnectionMessage) FForm.StatusBar1->SetSimpleText("");
}

void TStoreLink::ShowReadOnly(const AnsiString& reason) {
    FReadOnlyReason = reason;
    FForm.UpdateTitle();
    FForm.ImportButton->SetEnabled(false);
    FForm.StatusBar1->SetSimpleText("Read-only: " + reason);
    if (Application)
        Application->MessageBox(reason + " This window shows its records read-only; closing it writes nothing.",
                                mtInformation, {mbOK});
}

bool TStoreLink::AskAboutConflict(const TStoreConflict& conflict) {
    ShowConnection();
    if (!Application) return true;
    if (conflict.Delete) {
        Application->MessageBox(ConflictMessage(conflict, false) + ".", mtWarning, {mbOK});
        return false;
    }
    AnsiString text = ConflictMessage(conflict, false) + ".\n\nYour values:" + ValuesText(conflict.Typed) + "\n\n";
    text += conflict.Current ? "Put your values back into the registration, to post them over the current ones?"
                             : "Keep your values in a new registration, to post it again?";
    return Application->MessageBox(text, mtConfirmation, {mbYes, mbNo}) == mrYes;
}
