// The registration window's close on its data file: what is kept before the file is
// written over, what the operator may do when it cannot be written, and the rescue file
// when the program must end all the same.
#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "app/rescue.h"
#include "app/storelink.h"
#include "app/uRegDB.h"
#include "base/displaypath.h"
#include "dataset/guards.h"
#include "widgets/filedialogs.h"

namespace {

// A rescue failed once already: the next request to end is answered by ending.
bool gRescueFailed = false;

// Why a write failed, in the operator's words where the failure gave them; the text as
// the failure gave it (UTF-8 where it quotes a path).
std::string FailureReason(const std::exception& error) {
    if (const auto* stream = dynamic_cast<const EStreamError*>(&error); stream && !stream->Reason().empty())
        return stream->Reason();
    std::string text = error.what();
    if (!text.empty() && text.back() != '.') text += '.';
    return text;
}

}  // namespace

void TForm1::CloseDataFile(bool& CanClose) {
    for (;;) {
        try {
            // The search is not put back: the window closes.
            WithEveryRegistration([this] { FStoreLink->Close(); }, false);
            gRescueFailed = false;
            return;
        } catch (const std::exception& error) {
            // Nobody may be there to answer: the records go where they can be kept.
            if (!Application || Application->EndRequested()) {
                WriteRescue(error);
                return;
            }
            switch (AskAfterFailedSave(error)) {
                case mrRetry: break;
                case mrYes: MoveToAnotherFile(); break;
                case mrAbort:
                    if (ConfirmQuitWithoutSaving()) return;
                    break;
                default:
                    // Asked to end meanwhile: the box was closed for it.
                    if (Application->EndRequested()) break;
                    CanClose = false;
                    return;
            }
        }
    }
}

TModalResult TForm1::AskAfterFailedSave(const std::exception& error) {
    TMessageBoxRequest request;
    request.Type = mtError;
    request.Caption = Application->Title();
    request.Text = Format("The records could not be written to %s. %s\n\nTry again, save them to another file, or "
                          "quit without saving them?",
                          {PathForDisplay(StoreFile()->FileName()), PathForDisplay(FailureReason(error))});
    request.Buttons = {mbRetry, mbYes, mbAbort, mbCancel};
    request.Captions = {{mbRetry, "Try Again"},
                        {mbYes, "Save to Another File\x85"},
                        {mbAbort, "Quit Without Saving"},
                        {mbCancel, "Back to the Window"}};
    return ShowMessageBox(request);
}

bool TForm1::MoveToAnotherFile() {
    TRegistrationFile& store = *StoreFile();
    const std::string current = store.FileName();
    const std::string proposed = current.substr(current.find_last_of('/') + 1);
    const std::optional<std::string> file =
        ShowFileDialog({fdSave, "Save the registrations to another file", "Data files (*.DAT);;All files (*)", proposed});
    if (!file) return false;
    try {
        store.MoveToFile(*file);
    } catch (const std::exception& error) {
        Application->ShowException(error);
        return false;
    }
    // From now on the window's data file is that one.
    StatusBar1->SetSimpleText("The registrations are kept in " + PathForDisplay(store.FileName()));
    return true;
}

bool TForm1::ConfirmQuitWithoutSaving() {
    return Application->MessageBox(Format("Quit without saving? %s stays as it was, and every change made in this "
                                          "window since it opened is lost.",
                                          {PathForDisplay(StoreFile()->FileName())}),
                                   mtConfirmation, {mbYes, mbNo}) == mrYes;
}

void TForm1::WriteRescue(const std::exception& error) {
    const std::string fileName = StoreFile()->FileName();
    const std::string reason = FailureReason(error);
    std::string rescued;
    try {
        rescued = WriteRescueFile(fileName, std::time(nullptr), [this](const std::string& name) {
            WithEveryRegistration([&] { dxMemData1->SaveToDelimitedFile(name); }, false);
        });
    } catch (const std::exception& rescueError) {
        const std::string text = Format("The records could not be written to %s (%s), nor to a rescue file (%s)",
                                        {fileName, reason, FailureReason(rescueError)});
        // Asked to end a second time: the program ends, and says what is lost, rather than
        // wait for a kill.
        if (gRescueFailed) {
            std::fprintf(stderr, "Quillmar: %s; the program ends as asked again, and the records are lost.\n",
                         text.c_str());
            std::fflush(stderr);
            std::_Exit(1);
        }
        gRescueFailed = true;
        throw Exception(text + " The window stays open; asking it to end again ends it without them");
    }
    std::fprintf(stderr, "Quillmar: the records could not be written to %s (%s); they are kept in %s\n",
                 fileName.c_str(), reason.c_str(), rescued.c_str());
    std::fflush(stderr);
}

void TForm1::CloseSharedStore(bool& CanClose) {
    if (FStoreLink->StoreWaiting()) {
        // Asked while a post waits for the server: the wait ends, and the close follows.
        FStoreLink->CloseAfterWait();
        CanClose = false;
        return;
    }
    const TDataSetState state = dxMemData1->State();
    if (state == dsEdit || state == dsInsert) {
        // A close does not wait long for a silent server.
        struct ShortWait {
            TStoreLink& link;
            const std::chrono::milliseconds before = link.ReplyTimeout();
            ~ShortWait() { link.SetReplyTimeout(before); }
        } shortWait{*FStoreLink};
        FStoreLink->SetReplyTimeout(TStoreLink::kClosingReplyTimeout);
        try {
            dxMemData1->Post();
        } catch (const EStoreConnectionLost&) {
            if (!RescueEdit()) CanClose = false;
            return;
        }
    }
    // The window closes after a close of the store that succeeds; the search is not put
    // back for it.
    WithEveryRegistration([this] { FStoreLink->Close(); }, false);
}

bool TForm1::RescueEdit() {
    const TRegistrationValues values = CurrentValues(*dxMemData1);
    std::string rescued;
    try {
        rescued = WriteRescueFile(DefaultDataFileName, std::time(nullptr), [&](const std::string& name) {
            TRegistrationTable kept;
            kept.Table->Append();
            SetCurrentValues(*kept.Table, values);
            kept.Table->Post();
            kept.Table->SaveToDelimitedFile(name);
        });
    } catch (const std::exception& rescueError) {
        const std::string text = Format("The store could not be reached, so the registration being edited was not "
                                        "stored, and it could not be written to a rescue file (%s); the window "
                                        "stays open with it",
                                        {FailureReason(rescueError)});
        if (Application && !Application->EndRequested()) Application->MessageBox(text, mtError, {mbOK});
        else std::fprintf(stderr, "Quillmar: %s\n", text.c_str());
        return false;
    }
    // The store follows the table no more: nothing else waits for the server.
    FStoreLink->Close();
    dxMemData1->Cancel();
    const std::string text = Format("The store could not be reached, so the registration being edited was not stored; "
                                    "it is kept in %s, a data file of that one record",
                                    {PathForDisplay(rescued)});
    if (Application && !Application->EndRequested()) Application->MessageBox(text, mtWarning, {mbOK});
    std::fprintf(stderr, "Quillmar: %s\n", text.c_str());
    std::fflush(stderr);
    return true;
}
