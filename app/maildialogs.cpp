/*
 * Puts the window's mail buttons and history label beside the registration grid, and runs their
 * dialogs. TMailActions opens the mail place (templates and history) from the window's store on
 * first use and keeps it. ChooseTemplate lets the operator pick a template with a live preview.
 * SendMails runs SendRegistrationMails, with a progress dialog when there is more than one mail,
 * and reports the outcome. TMailHistoryLink follows the data source so the label shows the last
 * send to the current registration. Every dialog goes through Run, so a hook set by
 * SetMailDialogHook can drive it instead of exec.
 */
#include "app/maildialogs.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QEventLoop>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressDialog>
#include <QPushButton>
#include <QSpinBox>
#include <QTimer>
#include <QVBoxLayout>

#include <chrono>

#include "app/maillicence.h"
#include "app/mailsettings.h"
#include "app/uRegDB.h"
#include "base/ansistring.h"
#include "exchange/registrations.h"
#include "store/pgstore.h"

namespace {

// A function-local static, so the hook exists on first use whatever the order of static
// initialisation.
TMailDialogHook& DialogHook() {
    static TMailDialogHook hook;
    return hook;
}

// Shows `dialog` modal, or hands it to the hook; true when it was accepted.
bool Run(QDialog& dialog) {
    // With a hook the dialog is never exec'd. A hook that neither accepts nor rejects leaves the
    // result at Rejected, QDialog's initial value.
    if (DialogHook()) {
        DialogHook()(dialog);
        return dialog.result() == QDialog::Accepted;
    }
    return dialog.exec() == QDialog::Accepted;
}

// The mail code works in UTF-8 std::string; Q and U convert at the border with Qt.
QString Q(const std::string& utf8) { return QString::fromStdString(utf8); }
std::string U(const QString& text) { return text.toStdString(); }

TMailRecord MailRecordOf(const TRegistrationValues& values) {
    return {values[0], values[1], values[2], values[3], values[4], values[5]};
}

// The current registration of the window, as the mail reads it.
TMailRecord CurrentRecord(TForm1& form) {
    // Reads by field name from the window's table, filling the same six members as MailRecordOf.
    auto value = [&](const char* name) { return form.dxMemData1->FieldByName(name)->AsString(); };
    return {value("ProductID"), value("ProductName"), value("FirstName"),
            value("Surname"),   value("EmailAddress"), value("RegKey")};
}

// A template's mail for a registration as the operator reads it, or why there is none.
QString Preview(const TMailTemplate& t, const TMailRecord& record) {
    // Any exception from rendering becomes the preview text, so a broken template shows why and
    // the dialog stays usable.
    try {
        const TRenderedMail mail = RenderTemplate(t, record, MailLicenceText());
        return Q("To: " + Trim(record.EmailAddress) + "\nSubject: " + mail.Subject + "\n\n" + mail.Body);
    } catch (const std::exception& error) {
        return Q(error.what());
    }
}

QComboBox* TemplateChooser(QWidget* parent, const TTemplateStore& templates, bool automatic) {
    auto* combo = new QComboBox(parent);
    combo->setObjectName("template");
    // The automatic entry carries an empty name, which is passed to templates.For as the choice.
    if (automatic) combo->addItem("The product's own, else the default", QString());
    for (const TMailTemplate& t : templates.All()) combo->addItem(Q(t.Name), Q(t.Name));
    return combo;
}

// Asks which template to send by, showing the mail of `sample`; the name chosen (empty:
// each registration's own), or none when the operator cancels.
std::optional<std::string> ChooseTemplate(const TTemplateStore& templates, const QString& title, const QString& what,
                                          const TMailRecord& sample, bool many) {
    QDialog dialog;
    dialog.setObjectName("sendMail");
    dialog.setWindowTitle(title);
    auto* layout = new QVBoxLayout(&dialog);
    auto* label = new QLabel(what, &dialog);
    label->setObjectName("what");
    layout->addWidget(label);
    QComboBox* chooser = TemplateChooser(&dialog, templates, true);
    layout->addWidget(chooser);
    auto* preview = new QPlainTextEdit(&dialog);
    preview->setObjectName("preview");
    preview->setReadOnly(true);
    preview->setMinimumSize(480, 240);
    layout->addWidget(preview);
    // Runs at each change of choice. If For throws for the sample, its message is shown as the
    // preview.
    auto update = [&] {
        const std::string name = U(chooser->currentData().toString());
        try {
            preview->setPlainText((many ? QString("The first mail:\n") : QString()) +
                                  Preview(templates.For(sample, name), sample));
        } catch (const std::exception& error) {
            preview->setPlainText(Q(error.what()));
        }
    };
    QObject::connect(chooser, &QComboBox::currentIndexChanged, &dialog, update);
    update();
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &dialog);
    buttons->button(QDialogButtonBox::Ok)->setText("Send");
    QObject::connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
    layout->addWidget(buttons);
    // The chosen name is read after the dialog closes; the combo box is a child of the dialog on
    // the stack and still exists.
    if (!Run(dialog)) return std::nullopt;
    return U(chooser->currentData().toString());
}

}  // namespace

// Keeps the history label in step with the current registration.
class TMailHistoryLink : public TDataLink {
public:
    // The actions object owns the link, so the pointer stays valid for the link's life.
    explicit TMailHistoryLink(TMailActions* actions) : FActions(actions) {}

protected:
    void ActiveChanged() override { FActions->ShowHistory(); }
    void DataSetChanged() override { FActions->ShowHistory(); }
    void DataSetScrolled(int) override { FActions->ShowHistory(); }
    // Typing in a box changes no send.
    void RecordChanged(TField*) override {}

private:
    TMailActions* FActions;
};

void SetMailDialogHook(TMailDialogHook hook) { DialogHook() = std::move(hook); }

TMailActions* CreateMailActions(TForm1* form) { return new TMailActions(form); }

// The buttons are placed at fixed coordinates 29 pixels apart (tops 8, 37, 66, 95), with the
// history label below at 128.
TMailActions::TMailActions(TForm1* form) : TComponent(form), FForm(form) {
    SetName("MailActions");
    // Beside the design, right of its panels.
    constexpr int left = 425, width = 150;
    auto button = [&](TButton*& member, const char* name, int top, const AnsiString& caption,
                      void (TMailActions::*handler)(TObject*)) {
        member = new TButton(form);
        member->SetName(name);
        member->SetParent(form);
        member->SetBounds(left, top, width, 25);
        member->SetCaption(caption);
        member->SetTabStop(false);
        // The click lambda captures this and the member-function pointer, so each button calls its
        // own handler on this object.
        member->SetOnClick([this, handler](TObject* sender) { (this->*handler)(sender); });
    };
    button(SendByMailButton, "SendByMailButton", 8, "Send by Mail\x85", &TMailActions::SendByMailClick);
    button(SendToMatchesButton, "SendToMatchesButton", 37, "Send to All Matches\x85",
           &TMailActions::SendToMatchesClick);
    button(MailTemplatesButton, "MailTemplatesButton", 66, "Mail Templates\x85", &TMailActions::MailTemplatesClick);
    button(MailSettingsButton, "MailSettingsButton", 95, "Mail Settings\x85", &TMailActions::MailSettingsClick);
    MailHistoryLabel = new TLabel(form);
    MailHistoryLabel->SetName("MailHistoryLabel");
    MailHistoryLabel->SetParent(form);
    MailHistoryLabel->SetBounds(left, 128, 360, 13);
    // The history names the recipient as written: the label shows the table's text.
    MailHistoryLabel->SetCodePage(form->dxMemData1->CodePage());
    // The link is attached last, once the label exists, because the link's notices call
    // ShowHistory, which writes to the label.
    FLink = std::make_unique<TMailHistoryLink>(this);
    FLink->SetDataSource(form->DataSource1);
}

TMailActions::~TMailActions() {
    // The window's store is gone by now: the link's last word shows nothing.
    FDestroying = true;
    // Detaching may notify the link once more; FDestroying makes that ShowHistory return at once.
    if (FLink) FLink->SetDataSource(nullptr);
}

TMailPlace& TMailActions::Place() {
    // A shared PostgreSQL store gives its connection string and a file store its file name. With
    // neither, the default data file name is used. The place is kept for later calls.
    if (!FPlace) {
        TRegistrationStore* store = FForm->StoreLink() ? &FForm->StoreLink()->Store() : nullptr;
        const TRegistrationFile* file = store ? store->AsFile() : nullptr;
        std::optional<std::string> shared;
        if (auto* pg = dynamic_cast<TPgStore*>(store)) shared = pg->ConnectionString();
        FPlace = std::make_unique<TMailPlace>(OpenMailPlace(shared, file ? file->FileName() : DefaultDataFileName));
    }
    return *FPlace;
}

void TMailActions::ShowHistory() {
    if (FDestroying) return;
    std::string text;
    // A closed or empty table, or a history that already failed, leaves the label blank.
    if (!FHistoryUnavailable && FForm->dxMemData1->Active() && !FForm->dxMemData1->IsEmpty()) {
        const TMailRecord record = CurrentRecord(*FForm);
        try {
            const std::vector<TSendRecord> sends = Place().History->For(record.ProductID, record.EmailAddress);
            // Only the latest send is shown, taken as the last record For returns.
            if (!sends.empty()) text = SendRecordLabel(sends.back());
        } catch (const std::exception&) {
            // A history that cannot be read shows nothing, and is not asked again at each
            // move; the next send tells why.
            FHistoryUnavailable = true;
        }
    }
    // The history's text is UTF-8; a Windows-1252 label shows what that code page holds.
    AnsiString caption = text;
    // When the label's code page is not UTF-8 and the text cannot be converted, the label is
    // cleared instead of showing bytes it cannot hold.
    if (MailHistoryLabel->CodePage() != cpUtf8 && !Utf8ToCp1252(text, caption)) caption = "";
    MailHistoryLabel->SetCaption(caption);
}

void TMailActions::SendByMailClick(TObject*) {
    // Ends any edit in progress before the record is read.
    FForm->dxMemData1->CheckBrowseMode();
    if (FForm->dxMemData1->IsEmpty()) return;
    const TMailRecord record = CurrentRecord(*FForm);
    RecipientOf(record);  // an address that cannot be mailed is told before anything else
    const std::optional<std::string> name =
        ChooseTemplate(*Place().Templates, "Send by Mail", Q("To " + Trim(record.EmailAddress) + ":"), record, false);
    if (name) SendMails({record}, *name);
}

void TMailActions::SendToMatchesClick(TObject*) {
    FForm->dxMemData1->CheckBrowseMode();
    // Only the rows the table holds now, the search's matches, are taken.
    TMemDataRegistrations visible(*FForm->dxMemData1);
    std::vector<TMailRecord> records;
    for (const TRegistrationValues& values : AllRegistrations(visible)) records.push_back(MailRecordOf(values));
    if (records.empty()) return;
    const QString what = QString("One mail to each of the %1 registrations the search shows:").arg(records.size());
    // The first match is the sample for the preview. With the automatic entry, each mail still
    // gets its own product's template.
    const std::optional<std::string> name = ChooseTemplate(*Place().Templates, "Send to All Matches", what, records.front(), true);
    if (name) SendMails(records, *name);
}

void TMailActions::SendMails(const std::vector<TMailRecord>& records, const std::string& templateName) {
    // Settings are read afresh at each send, so a change made in Mail Settings counts at once.
    const TMailSettings settings = CurrentMailSettings(true);
    const TTemplateStore& templates = *Place().Templates;
    TSmtpSession session(settings.Smtp);
    TMailRun run;
    run.TemplateFor = [&](const TMailRecord& r) { return templates.For(r, templateName); };
    run.Licence = MailLicenceText();
    // The sender comes from the session here, while the command line parses the settings' From
    // itself.
    run.From = session.From();
    run.Session = &session;
    run.History = Place().History.get();

    std::unique_ptr<QProgressDialog> progress;
    // A single mail gets no progress dialog and no pause.
    if (records.size() > 1) {
        progress = std::make_unique<QProgressDialog>("Sending\u2026", "Cancel", 0, static_cast<int>(records.size()),
                                                     FForm->Widget());
        progress->setObjectName("mailProgress");
        progress->setWindowTitle("Send to All Matches");
        progress->setWindowModality(Qt::WindowModal);
        progress->setMinimumDuration(0);
        progress->setAutoClose(false);
        progress->setAutoReset(false);
        progress->setValue(0);
        const int pause = settings.PauseMilliseconds;
        QProgressDialog* bar = progress.get();
        // Waits in a local event loop so the window stays live. Cancel ends the wait early, and
        // the false return stops the run.
        run.Pause = [bar, pause] {
            if (pause > 0 && !bar->wasCanceled()) {
                QEventLoop loop;
                QTimer::singleShot(pause, &loop, &QEventLoop::quit);
                QObject::connect(bar, &QProgressDialog::canceled, &loop, &QEventLoop::quit);
                loop.exec();
            }
            return !bar->wasCanceled();
        };
    }
    std::vector<std::string> failures;
    TMailOutcome last;
    run.AfterEach = [&](size_t done, const TMailOutcome& outcome) {
        // Anything but a tried and accepted mail is a failure, with the problem or else the
        // server's reply as its reason.
        if (!(outcome.Tried && outcome.Result.Sent()))
            failures.push_back(outcome.Recipient + ": " + (outcome.Problem.empty() ? outcome.Result.Reply : outcome.Problem));
        last = outcome;
        if (!progress) return true;
        progress->setValue(static_cast<int>(done));
        // After 5 done with 2 failures, the label reads "Sent 3 of N; 2 not sent".
        progress->setLabelText(QString("Sent %1 of %2; %3 not sent")
                                   .arg(done - failures.size())
                                   .arg(records.size())
                                   .arg(failures.size()));
        // Processing events lets Cancel be pressed between mails. A hook also gets the progress
        // dialog here, so it can cancel.
        QCoreApplication::processEvents();
        if (DialogHook()) DialogHook()(*progress);
        return !progress->wasCanceled();
    };
    const TMailRunSummary summary = SendRegistrationMails(records, run);
    // The progress dialog closes before the report is shown.
    progress.reset();
    // A send may have made the history readable again, so the label tries it afresh.
    FHistoryUnavailable = false;
    ShowHistory();

    auto box = [](const std::string& utf8, TMsgDlgType type) { Application->MessageBox(utf8, type, {mbOK}, cpUtf8); };
    // A single mail reports in the status bar when sent and in an error box otherwise. Several
    // mails get one summary box.
    if (records.size() == 1) {
        if (summary.Sent == 1) {
            FForm->StatusBar1->SetSimpleText("Sent to " + last.Recipient + " (template " + last.Template + ")", cpUtf8);
        } else {
            box("The mail to " + last.Recipient + " was not sent: " +
                    (last.Problem.empty() ? last.Result.Reply : last.Problem) +
                    (last.Tried ? "\nThe message is kept." : ""),
                mtError);
        }
        return;
    }
    std::string report = std::to_string(summary.Sent) + " sent, " + std::to_string(summary.Failed) + " not sent";
    if (summary.NotTried) report += ", " + std::to_string(summary.NotTried) + " not tried";
    report += ".";
    if (!summary.StoppedBecause.empty()) report += "\nSending stopped: " + summary.StoppedBecause;
    else if (summary.Stopped) report += "\nSending was cancelled.";
    // At most ten failures are listed, and an ellipsis marks more.
    for (size_t i = 0; i < failures.size() && i < 10; ++i) report += "\n" + failures[i];
    if (failures.size() > 10) report += "\n\u2026";
    report += "\nThe history is in " + Place().HistoryName + ".";
    // A warning when any mail failed or the run stopped, otherwise information.
    box(report, summary.Failed || summary.Stopped ? mtWarning : mtInformation);
}

void TMailActions::MailTemplatesClick(TObject*) {
    const TTemplateStore& templates = *Place().Templates;
    // With no current registration the preview renders an empty record.
    const TMailRecord record =
        FForm->dxMemData1->Active() && !FForm->dxMemData1->IsEmpty() ? CurrentRecord(*FForm) : TMailRecord{};
    QDialog dialog;
    dialog.setObjectName("mailTemplates");
    dialog.setWindowTitle("Mail Templates");
    auto* layout = new QVBoxLayout(&dialog);
    auto* form = new QFormLayout;
    layout->addLayout(form);
    QComboBox* chooser = TemplateChooser(&dialog, templates, false);
    form->addRow("Template", chooser);
    auto line = [&](const char* name, const char* label) {
        auto* edit = new QLineEdit(&dialog);
        edit->setObjectName(name);
        form->addRow(label, edit);
        return edit;
    };
    QLineEdit* name = line("name", "Name");
    QLineEdit* product = line("product", "For product ID");
    product->setPlaceholderText("any (used when asked for by name)");
    QLineEdit* subject = line("subject", "Subject");
    auto* body = new QPlainTextEdit(&dialog);
    body->setObjectName("body");
    form->addRow("Body", body);
    std::string names;
    for (const std::string& p : MailPlaceholders()) names += (names.empty() ? "{" : ", {") + p + "}";
    form->addRow("", new QLabel(Q("Placeholders: " + names), &dialog));
    auto* problems = new QLabel(&dialog);
    problems->setObjectName("problems");
    form->addRow("", problems);
    auto* preview = new QPlainTextEdit(&dialog);
    preview->setObjectName("preview");
    preview->setReadOnly(true);
    form->addRow("Preview", preview);

    auto current = [&] {
        return TMailTemplate{U(name->text().trimmed()), U(product->text().trimmed()), U(subject->text()),
                             U(body->toPlainText())};
    };
    auto update = [&] {
        const TMailTemplate t = current();
        preview->setPlainText(Preview(t, record));
        std::vector<std::string> unknown = UnknownPlaceholders(t.Subject + "\n" + t.Body);
        std::string told;
        for (const std::string& u : unknown) told += (told.empty() ? "Not a placeholder: {" : ", {") + u + "}";
        problems->setText(Q(told));
    };
    auto load = [&] {
        // Fills the boxes from the stored template. A name with no template leaves them as they
        // are.
        const std::optional<TMailTemplate> t = templates.Find(U(chooser->currentData().toString()));
        if (!t) return;
        name->setText(Q(t->Name));
        product->setText(Q(t->ProductID));
        subject->setText(Q(t->Subject));
        body->setPlainText(Q(t->Body));
    };
    // Each load changes the boxes, which runs update again through the text signals.
    QObject::connect(chooser, &QComboBox::currentIndexChanged, &dialog, load);
    for (QLineEdit* edit : {name, product, subject}) QObject::connect(edit, &QLineEdit::textChanged, &dialog, update);
    QObject::connect(body, &QPlainTextEdit::textChanged, &dialog, update);
    // Load before update, so the first preview is of the chosen template.
    load();
    update();

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Save | QDialogButtonBox::Close, &dialog);
    QPushButton* remove = buttons->addButton("Delete", QDialogButtonBox::DestructiveRole);
    remove->setObjectName("delete");
    buttons->button(QDialogButtonBox::Save)->setObjectName("save");
    // The blocker stops clear and addItem from running load at each index change; load runs once
    // at the end. findData gives -1 for a missing name, which max turns into the first entry.
    auto reload = [&](const std::string& keep) {
        const QSignalBlocker blocker(chooser);
        chooser->clear();
        for (const TMailTemplate& t : templates.All()) chooser->addItem(Q(t.Name), Q(t.Name));
        chooser->setCurrentIndex(std::max(chooser->findData(Q(keep)), 0));
        load();
    };
    QObject::connect(buttons->button(QDialogButtonBox::Save), &QPushButton::clicked, &dialog, [&] {
        try {
            const TMailTemplate t = current();
            templates.Save(t);
            reload(t.Name);
            problems->setText("Saved.");
        } catch (const std::exception& error) {
            problems->setText(Q(error.what()));
        }
    });
    QObject::connect(remove, &QPushButton::clicked, &dialog, [&] {
        try {
            templates.Remove(U(name->text().trimmed()));
            // After a delete the default template is chosen, or the first entry if that name is
            // not in the list.
            reload(kDefaultTemplateName);
        } catch (const std::exception& error) {
            problems->setText(Q(error.what()));
        }
    });
    // Only Close ends the dialog. Save and Delete act at once and leave it open, telling the
    // result in the problems label.
    QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
    layout->addWidget(buttons);
    Run(dialog);
}

void TMailActions::MailSettingsClick(TObject*) {
    const TMailSettingsFile file = ReadMailSettingsFile();
    QDialog dialog;
    dialog.setObjectName("mailSettings");
    dialog.setWindowTitle("Mail Settings");
    auto* layout = new QVBoxLayout(&dialog);
    auto* form = new QFormLayout;
    layout->addLayout(form);
    auto line = [&](const char* name, const char* label, const std::string& value, const char* hint) {
        auto* edit = new QLineEdit(Q(value), &dialog);
        edit->setObjectName(name);
        edit->setPlaceholderText(hint);
        form->addRow(label, edit);
        return edit;
    };
    QLineEdit* url = line("url", "Server", file.Url, "smtps://mail.example.com:465 or smtp://mail.example.com:587");
    QLineEdit* user = line("user", "Login", file.User, "none");
    // The box starts empty. Left empty, the password in the keyring is kept.
    QLineEdit* password = line("password", "Password", "", "unchanged (kept in the desktop keyring)");
    password->setEchoMode(QLineEdit::Password);
    QLineEdit* passwordFile =
        line("passwordFile", "Password file", file.PasswordFile, "none (a file of mode 0600 instead of the keyring)");
    QLineEdit* caFile = line("caFile", "Authorities file", file.CaFile, "the system's (for a company's own authority)");
    QLineEdit* from = line("from", "Sender", file.From, "Example Sales <sales@example.com>");
    auto* pause = new QSpinBox(&dialog);
    pause->setObjectName("pause");
    pause->setRange(0, 60000);
    pause->setSuffix(" ms");
    pause->setValue(file.PauseMilliseconds);
    form->addRow("Pause between mails", pause);
    auto* problem = new QLabel(&dialog);
    problem->setObjectName("problem");
    problem->setWordWrap(true);
    form->addRow("", problem);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Save | QDialogButtonBox::Cancel, &dialog);
    QObject::connect(buttons, &QDialogButtonBox::accepted, &dialog, [&] {
        TMailSettingsFile s{U(url->text().trimmed()), U(user->text().trimmed()), U(passwordFile->text().trimmed()),
                            U(caFile->text().trimmed()), U(from->text().trimmed()), pause->value()};
        try {
            // The URL and the sender are checked by parsing before anything is written. A bad one
            // shows in the problem label and keeps the dialog open.
            if (!s.Url.empty()) SmtpSecurityOf(s.Url);
            if (!s.From.empty()) ParseMailbox(s.From);
            if (!password->text().isEmpty()) {
                // A password is stored under the server and the login, so it needs both.
                if (s.User.empty() || s.Url.empty()) throw EMailError("A password needs a server and a login");
                // The keyring is written before the settings file, so a failed keyring write
                // leaves the old settings in place.
                WriteKeyringPassword(s.Url, s.User, U(password->text()));
            }
            WriteMailSettingsFile(s);
            dialog.accept();
        } catch (const std::exception& error) {
            problem->setText(Q(error.what()));
        }
    });
    QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
    layout->addWidget(buttons);
    Run(dialog);
}
