// The window's mail against the SMTP server of scripts/test-smtp: "Send by Mail", the send
// to every match with its progress and cancel, the template editor and the settings dialog,
// answered through the mail dialog hook.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressDialog>
#include <QPushButton>

#include "app/maildialogs.h"
#include "app/mailsettings.h"
#include "mail/history.h"
#include "tests/widgets/registration_window_test.h"
#include "widgets/comctrls.h"
#include "widgets/stdctrls.h"

namespace fs = std::filesystem;

namespace {

// Gives an empty string for an unset variable, so callers such as SetUp test emptiness instead of
// a null pointer.
std::string Env(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}

// Rescans the test server's mail folder on every call and counts its .txt files, one per received
// mail; directory_iterator throws if the folder does not exist.
size_t ReceivedCount() {
    size_t count = 0;
    // The bool comparison adds 1 for a .txt file and 0 for any other.
    for (const auto& e : fs::directory_iterator(Env("QUILLMAR_TEST_SMTP_DIR") + "/mail")) count += e.path().extension() == ".txt";
    return count;
}

// Builds on RegistrationWindow: points the configuration at the test folder, writes mail settings,
// a password file and four registrations, then starts the window.
class MailWindow : public RegistrationWindow {
protected:
    // The base SetUp runs first, and Start comes last, so everything the window is to read is
    // written before it opens.
    void SetUp() override {
        RegistrationWindow::SetUp();
        // A fatal assertion here ends SetUp, and gtest then skips the test body, so nothing tries
        // to reach a server that is not there.
        ASSERT_FALSE(Env("QUILLMAR_TEST_SMTP_DIR").empty()) << "run under scripts/test-smtp";
        ::setenv("XDG_CONFIG_HOME", (directory.Path() / "config").c_str(), 1);
        // These variables are cleared so that none from the outer environment takes part; only the
        // settings file written next applies.
        for (const char* v : {"QUILLMAR_SMTP_URL", "QUILLMAR_SMTP_USER", "QUILLMAR_MAIL_FROM", "QUILLMAR_SMTP_PASSWORD"})
            ::unsetenv(v);
        // The settings name the password by its file's path, not its value; the settings test
        // later checks that the password text never reaches the settings file.
        WriteMailSettingsFile({"smtps://localhost:" + Env("QUILLMAR_TEST_SMTP_TLS_PORT"), Env("QUILLMAR_TEST_SMTP_USER"),
                               (directory.Path() / "password").string(), Env("QUILLMAR_TEST_SMTP_CA"),
                               "Quill Sales <sales@quill.example>", 0});
        // The password file is made readable by its owner only, the mode the command line's send
        // also requires of its password file.
        gui::WriteBytes(directory.Path() / "password", Env("QUILLMAR_TEST_SMTP_PASSWORD"));
        ::chmod((directory.Path() / "password").c_str(), 0600);
        gui::WriteBytes("Quillmar.DAT", std::string(kHeaderLine) +
                                            "P1\tQuill Pro\tAnn\tLee\tann@example.com\tK-1\r\n"
                                            "P2\tQuill Lite\tBob\tRay\trefused@example.com\tK-2\r\n"
                                            "P3\tQuill Lite\tCy\tPoe\tcy@example.com\tK-3\r\n"
                                            "P4\tOther\tDee\tFox\tdee@example.com\tK-4\r\n");
        // The server's mail folder outlives each test, so the count at the start is kept and
        // Received subtracts it.
        FSeen = ReceivedCount();
        Start();
    }
    void TearDown() override {
        // The hooks capture the test's locals by reference, so the hook is cleared before teardown
        // and no later dialog can call into a finished test.
        SetMailDialogHook(nullptr);
        RegistrationWindow::TearDown();
        ::unsetenv("XDG_CONFIG_HOME");
    }
    // This works only while files are added to the mail folder and none removed during the test.
    size_t Received() const { return ReceivedCount() - FSeen; }
    size_t FSeen = 0;
};

TEST_F(MailWindow, SendByMailSendsTheCurrentRegistrationAndShowsItsHistory) {
    QString preview;
    // The hook copies the preview text and accepts, standing in for a user pressing Send.
    SetMailDialogHook([&](QDialog& dialog) {
        preview = dialog.findChild<QPlainTextEdit*>("preview")->toPlainText();
        dialog.accept();
    });
    // Nothing is recorded yet for the first registration, so the label starts empty.
    EXPECT_EQ(form->MailActions->MailHistoryLabel->Caption(), "");
    // The checks below assume the dialog and the send have both finished by the time Click
    // returns.
    form->MailActions->SendByMailButton->Click();
    EXPECT_TRUE(preview.contains("Hi Ann,")) << preview.toStdString();
    EXPECT_EQ(Received(), 1u);
    EXPECT_EQ(form->StatusBar1->SimpleText(), "Sent to ann@example.com (template default)");
    // Only the prefix is checked, since the rest of the caption depends on when the send happened.
    EXPECT_TRUE(form->MailActions->MailHistoryLabel->Caption().starts_with("sent 20"))
        << form->MailActions->MailHistoryLabel->Caption();
    // Another registration has no send; back on the first, its send shows again.
    form->dxMemData1->Next();
    // The second registration, Bob's, has no send of its own, so the label clears on moving to it.
    EXPECT_EQ(form->MailActions->MailHistoryLabel->Caption(), "");
    form->dxMemData1->First();
    EXPECT_TRUE(form->MailActions->MailHistoryLabel->Caption().starts_with("sent 20"));
    // The design's send button is as it was, and nothing went to the shell.
    EXPECT_EQ(form->Button1->Caption(), "Send Registration");
    // Mail goes by SMTP, not through any shell command.
    EXPECT_TRUE(recorder.Shell.empty());
    // The history file sits beside the data file, named after it with ".mail-history" added.
    EXPECT_TRUE(fs::exists("Quillmar.DAT.mail-history"));

    // A cancelled dialog sends nothing.
    SetMailDialogHook([](QDialog& dialog) { dialog.reject(); });
    // With the dialog rejected the received count stays at the one mail from before.
    form->MailActions->SendByMailButton->Click();
    EXPECT_EQ(Received(), 1u);
}

TEST_F(MailWindow, TheHistoryLabelShowsARecipientsNameInAnyScript) {
    // A reply that names the recipient in characters Windows-1252 does not have.
    TSendRecord send;
    // The record is appended straight to the history file, so no send is needed to get a reply
    // with these characters.
    send.When = std::time(nullptr);
    send.ProductID = "P1";
    send.Recipient = "ann@example.com";
    send.Reply = "550 Jiří Dvořák 张伟: mailbox full";
    // This is the same file the window reads for the current registration.
    TFileSendHistory("Quillmar.DAT.mail-history").Append(send);
    // Moving away and back makes the window refresh the label for the first registration, which
    // now has this record.
    form->dxMemData1->Next();
    form->dxMemData1->First();
    const std::string caption = form->MailActions->MailHistoryLabel->Caption();
    EXPECT_EQ(caption, SendRecordLabel(send));
    // The reply must come through whole: Czech and Chinese characters survive as UTF-8 instead of
    // being narrowed to a single-byte code page.
    EXPECT_TRUE(caption.ends_with(": 550 Jiří Dvořák 张伟: mailbox full")) << caption;
    // The Qt label must show the same text; fromStdString reads the caption's bytes as UTF-8.
    EXPECT_EQ(qobject_cast<QLabel*>(form->MailActions->MailHistoryLabel->Widget())->text(),
              QString::fromStdString(caption));
}

TEST_F(MailWindow, SendToAllMatchesGoesPastARefusalAndTellsIt) {
    // "Quill" matches P1 to P3, so the confirmation names 3 registrations.
    form->Search("Quill");
    SetMailDialogHook([](QDialog& dialog) {
        // Only the confirmation dialog is answered here; any other dialog is left as it comes.
        if (dialog.objectName() == "sendMail") {
            EXPECT_TRUE(dialog.findChild<QLabel*>("what")->text().contains("3 registrations"));
            dialog.accept();
        }
    });
    form->MailActions->SendToMatchesButton->Click();
    EXPECT_EQ(Received(), 2u);
    // Exactly one message box sums up the run: a warning with the counts and each refusal's server
    // reply.
    ASSERT_EQ(recorder.Boxes.size(), 1u);
    EXPECT_EQ(recorder.Boxes[0].Type, mtWarning);
    EXPECT_NE(recorder.Boxes[0].Text.find("2 sent, 1 not sent."), std::string::npos) << recorder.Boxes[0].Text;
    EXPECT_NE(recorder.Boxes[0].Text.find("refused@example.com: 550 5.1.1"), std::string::npos);
}

TEST_F(MailWindow, TheProgressDialogsCancelStopsTheSend) {
    int steps = 0;
    SetMailDialogHook([&](QDialog& dialog) {
        // qobject_cast gives null for any dialog that is not a progress dialog, so the
        // confirmation falls through to the accept branch.
        if (auto* progress = qobject_cast<QProgressDialog*>(&dialog)) {
            ++steps;
            // With no search every row matches, so the progress runs over all 4 registrations.
            EXPECT_EQ(progress->maximum(), 4);
            // Cancelling at the first step still lets one mail out, leaving 4 - 1 = 3 not tried,
            // as the box reports.
            progress->cancel();
        } else {
            dialog.accept();
        }
    });
    form->MailActions->SendToMatchesButton->Click();
    // One call shows the progress dialog reached the hook once and the cancel held for the rest of
    // the run.
    EXPECT_EQ(steps, 1);
    EXPECT_EQ(Received(), 1u);
    ASSERT_EQ(recorder.Boxes.size(), 1u);
    EXPECT_NE(recorder.Boxes[0].Text.find("3 not tried"), std::string::npos) << recorder.Boxes[0].Text;
    EXPECT_NE(recorder.Boxes[0].Text.find("cancelled"), std::string::npos);
}

TEST_F(MailWindow, TheTemplateEditorPreviewsTheCurrentRegistrationAndSavesATemplate) {
    SetMailDialogHook([](QDialog& dialog) {
        // The editor's fields are found by object name and filled as a user would fill them.
        dialog.findChild<QLineEdit*>("name")->setText("resend");
        dialog.findChild<QLineEdit*>("product")->setText("P1");
        dialog.findChild<QLineEdit*>("subject")->setText("Your {ProductName} key");
        dialog.findChild<QPlainTextEdit*>("body")->setPlainText("Dear {FirstName}, {RegKey} {Colour}\n");
        // The preview is read right after the fields change, so it must follow them at once,
        // filled from the current registration, Ann's.
        const QString preview = dialog.findChild<QPlainTextEdit*>("preview")->toPlainText();
        EXPECT_TRUE(preview.contains("Subject: Your Quill Pro key")) << preview.toStdString();
        // An unknown placeholder stays as written in the preview and is also named in the problems
        // label.
        EXPECT_TRUE(preview.contains("Dear Ann, K-1 {Colour}"));
        EXPECT_EQ(dialog.findChild<QLabel*>("problems")->text(), "Not a placeholder: {Colour}");
        // Save is clicked before the dialog is rejected, so the template must be kept even though
        // the dialog is not accepted.
        dialog.findChild<QPushButton*>("save")->click();
        dialog.reject();
    });
    form->MailActions->MailTemplatesButton->Click();
    const std::optional<TMailTemplate> saved = MailTemplates().Find("resend");
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->ProductID, "P1");
    // The product's own template is the one its registrations get.
    EXPECT_EQ(MailTemplates().For({"P1", "", "", "", "", ""}).Name, "resend");
}

TEST_F(MailWindow, TheSettingsDialogWritesThePrivateSettingsFileAndRefusesABadServer) {
    std::string told;
    SetMailDialogHook([&](QDialog& dialog) {
        // An http URL is entered first and saved, so the problem label can be read before the
        // valid URL replaces it.
        dialog.findChild<QLineEdit*>("url")->setText("http://mail.example.com");
        // The Save button is found by its text, since it is given no object name here.
        for (QPushButton* b : dialog.findChildren<QPushButton*>())
            if (b->text().contains("Save")) b->click();
        told = dialog.findChild<QLabel*>("problem")->text().toStdString();
        dialog.findChild<QLineEdit*>("url")->setText("smtps://mail.example.com:465");
        dialog.findChild<QLineEdit*>("from")->setText("Sales <sales@example.com>");
        for (QPushButton* b : dialog.findChildren<QPushButton*>())
            if (b->text().contains("Save")) b->click();
    });
    form->MailActions->MailSettingsButton->Click();
    EXPECT_NE(told.find("smtp:// or smtps://"), std::string::npos) << told;
    // The settings are read back from the file itself, not from the dialog.
    const TMailSettingsFile file = ReadMailSettingsFile();
    EXPECT_EQ(file.Url, "smtps://mail.example.com:465");
    EXPECT_EQ(file.From, "Sales <sales@example.com>");
    struct stat st {};
    ASSERT_EQ(::stat(MailSettingsFileName().c_str(), &st), 0);
    // No group or other permission bits may be set on the settings file.
    EXPECT_EQ(st.st_mode & 077, 0u);
    // Only the password file's path belongs in the settings, never the password.
    EXPECT_EQ(gui::ReadBytes(MailSettingsFileName()).find(Env("QUILLMAR_TEST_SMTP_PASSWORD")), std::string::npos);
}

}  // namespace
