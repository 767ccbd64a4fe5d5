// The registration window's mail: "Send by Mail" for the current registration, a send to
// every match of the search with a progress bar, a pause between mails and a cancel
// button, the template editor with a preview of the current registration, the mail
// settings, and the current registration's last send ("sent 2026-12-17 14:02"). The send
// button of the design stays as it is; this is a second way to send beside it.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "app/mailstore.h"
#include "mail/history.h"
#include "base/classes.h"

class QDialog;
class TButton;
class TForm1;
class TLabel;
class TMailHistoryLink;

// A dialog about to be shown (modal) is handed to this hook instead, which answers it (sets
// its fields, accepts or rejects it) so that no dialog blocks a test; the progress dialog
// of a send to many is handed over after each mail. None: dialogs are shown.
using TMailDialogHook = std::function<void(QDialog& dialog)>;
void SetMailDialogHook(TMailDialogHook hook);

class TMailActions : public TComponent {
public:
    explicit TMailActions(TForm1* form);
    ~TMailActions() override;

    TButton* SendByMailButton;
    TButton* SendToMatchesButton;
    TButton* MailTemplatesButton;
    TButton* MailSettingsButton;
    // The current registration's last send.
    TLabel* MailHistoryLabel;

    // Sends the current registration by a template chosen in a dialog that shows the mail.
    void SendByMailClick(TObject* Sender);
    // Sends to every registration the search shows, after a dialog that tells how many.
    void SendToMatchesClick(TObject* Sender);
    void MailTemplatesClick(TObject* Sender);
    void MailSettingsClick(TObject* Sender);
    // Shows the current registration's last send in MailHistoryLabel.
    void ShowHistory();
    // Where the window's templates and sends are kept: the shared store's tables, or the
    // configuration folder and the file beside the data file. Opened once.
    TMailPlace& Place();

private:
    // Sends `records` over one session, recording each; tells the result.
    void SendMails(const std::vector<TMailRecord>& records, const std::string& templateName);
    TForm1* FForm;
    std::unique_ptr<TMailHistoryLink> FLink;
    std::unique_ptr<TMailPlace> FPlace;
    bool FDestroying = false;
    bool FHistoryUnavailable = false;
};

// Adds the mail's buttons and history beside the design.
TMailActions* CreateMailActions(TForm1* form);
