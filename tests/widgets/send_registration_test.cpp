// The send button: the check, the post, the message in the hidden rich edit box and on
// the clipboard, and the "mailto:" address handed to the desktop's opener.
#include <sys/stat.h>

#include <QAbstractButton>
#include <QApplication>
#include <QClipboard>
#include <QProcess>
#include <QUrl>
#include <QUrlQuery>
#include <cstdlib>

#include "tests/widgets/registration_window_test.h"

namespace {

QString Message(const QString& firstName, const QString& productId, const QString& regKey) {
    return "Hi " + firstName + ",\r\n\r\nYour Registration Details are as follows:\r\n\r\nProduct ID : " + productId +
           "\r\nRegistration Key : " + regKey + "\r\n\r\nThank you for registering your software";
}

const char kUntouched[] = "(untouched)";

// A "mailto:" address as a mail program reads it (RFC 6068): the recipients before the
// first '?', the header fields after it.
struct Mail {
    bool valid = false;
    QString recipients, subject, body;
    QStringList fields;  // names of the header fields, in order
};

Mail ReadMailto(const std::string& target) {
    Mail mail;
    const QUrl url(QString::fromStdString(target), QUrl::StrictMode);
    mail.valid = url.isValid() && url.scheme() == "mailto" && !url.hasFragment() && target.find(' ') == std::string::npos;
    mail.recipients = url.path(QUrl::FullyDecoded);
    const QUrlQuery query(url);
    for (const auto& [name, value] : query.queryItems(QUrl::FullyDecoded)) mail.fields << name;
    mail.subject = query.queryItemValue("subject", QUrl::FullyDecoded);
    mail.body = query.queryItemValue("body", QUrl::FullyDecoded);
    return mail;
}

}  // namespace

class SendRegistration : public RegistrationWindow {
protected:
    void StartWith(const std::string& recordLines) {
        gui::WriteBytes("Quillmar.DAT", kHeaderLine + recordLines);
        Start(true);
        QApplication::clipboard()->setText(kUntouched);
    }
    // Moves into the box and types, as the operator does.
    void Enter(TDBEdit* edit, const QString& text) {
        edit->SetFocus();
        QApplication::processEvents();
        Box(edit)->end(false);
        gui::Type(Box(edit), text);
    }
    // A click on the send button, which takes the focus from the box being typed in.
    void Send() {
        form->Button1->SetFocus();
        QApplication::processEvents();
        qobject_cast<QAbstractButton*>(form->Button1->Widget())->click();
    }
    std::vector<std::string> RichEditLines() const {
        std::vector<std::string> lines;
        for (int i = 0; i < form->RichEdit1->Lines().Count(); ++i) lines.push_back(form->RichEdit1->Lines().Strings(i));
        return lines;
    }
};

TEST_F(SendRegistration, AnEmptyTableFailsTheCheckAndMakesNoRecord) {
    StartWith("");
    Send();
    EXPECT_EQ(form->StatusBar1->SimpleText(), "Error - Product ID and Email Address Must be filled");
    EXPECT_EQ(form->dxMemData1->State(), dsBrowse);
    EXPECT_EQ(form->dxMemData1->RecordCount(), 0);
    EXPECT_EQ(form->RichEdit1->Lines().Count(), 0);
    EXPECT_EQ(QApplication::clipboard()->text(), kUntouched);
    EXPECT_TRUE(recorder.Shell.empty());
    EXPECT_TRUE(recorder.Boxes.empty());
}

TEST_F(SendRegistration, EitherValueEmptyFailsTheCheckAndChangesNothing) {
    for (const char* line : {"\tName\tAnn\tAdams\tann@example.com\tK1\r\n", "P1\tName\tAnn\tAdams\t\tK1\r\n"}) {
        SCOPED_TRACE(line);
        StartWith(line);
        // A record being edited stays so.
        Enter(form->DBEdit3, "x");
        Send();
        EXPECT_EQ(form->StatusBar1->SimpleText(), "Error - Product ID and Email Address Must be filled");
        EXPECT_EQ(form->dxMemData1->State(), dsEdit);
        EXPECT_EQ(form->RichEdit1->Lines().Count(), 0);
        EXPECT_EQ(QApplication::clipboard()->text(), kUntouched);
        EXPECT_TRUE(recorder.Shell.empty());
        form.reset();
    }
}

TEST_F(SendRegistration, ComposesCopiesAndOpensTheMailAddress) {
    StartWith("P1\tQuill\tAnn\tAdams\tann@example.com\tK-123\r\n");
    Send();
    EXPECT_EQ(RichEditLines(), (std::vector<std::string>{"Hi Ann,", "", "Your Registration Details are as follows:", "",
                                                         "Product ID : P1", "Registration Key : K-123", "",
                                                         "Thank you for registering your software"}));
    EXPECT_EQ(QApplication::clipboard()->text(), Message("Ann", "P1", "K-123"));
    ASSERT_EQ(recorder.Shell.size(), 1u);
    // The new mail is ready to send: addressed, with a subject and the message as its body.
    const Mail mail = ReadMailto(recorder.Shell[0].File);
    EXPECT_TRUE(mail.valid) << recorder.Shell[0].File;
    EXPECT_EQ(mail.recipients, "ann@example.com");
    EXPECT_EQ(mail.fields, (QStringList{"subject", "body"}));
    EXPECT_EQ(mail.subject, "Your registration details for Quill");
    EXPECT_EQ(mail.body, Message("Ann", "P1", "K-123"));
    EXPECT_EQ(recorder.Shell[0].Operation, "");
    EXPECT_EQ(recorder.Shell[0].ShowCmd, SW_SHOW);
    EXPECT_FALSE(form->RichEdit1->Showing());
    EXPECT_EQ(form->dxMemData1->State(), dsBrowse);
    EXPECT_EQ(form->StatusBar1->SimpleText(), "Registration details copied to the clipboard");
    EXPECT_TRUE(recorder.Boxes.empty());
}

TEST_F(SendRegistration, ValuesGoOutAsTheyAre) {
    struct Case {
        const char* what;
        const char* line;
        QString message;
        const char* address;
        const char* subject;  // after "Your registration details for "
    };
    const Case cases[] = {
        {"spaces only pass the check", "   \t\t\t\t \t\r\n", Message("", "   ", ""), " ", "   "},
        {"empty first name and key", "P7\tQuill\t\tAdams\tx@example.com\t\r\n", Message("", "P7", ""),
         "x@example.com", "Quill"},
        {"spaces, question marks and more", "P8\t\tC\xE9line\t\ta b?subject=x&body=y;$(id)'\"\tK\r\n",
         Message(QString::fromUtf8("C\u00e9line"), "P8", "K"), "a b?subject=x&body=y;$(id)'\"", "P8"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        recorder.Shell.clear();
        StartWith(c.line);
        Send();
        EXPECT_EQ(form->StatusBar1->SimpleText(), "Registration details copied to the clipboard");
        EXPECT_EQ(QApplication::clipboard()->text(), c.message);
        ASSERT_EQ(recorder.Shell.size(), 1u);
        const Mail mail = ReadMailto(recorder.Shell[0].File);
        EXPECT_TRUE(mail.valid) << recorder.Shell[0].File;
        EXPECT_EQ(mail.recipients.toStdString(), c.address);
        EXPECT_EQ(mail.subject.toStdString(), std::string("Your registration details for ") + c.subject);
        EXPECT_EQ(mail.body, c.message);
        form.reset();
    }
}

TEST_F(SendRegistration, ARecordBeingInsertedIsStoredBeforeTheMessageIsComposed) {
    StartWith("P1\tQuill\tAnn\tAdams\tann@example.com\tK1\r\n");
    form->DBNavigator1->Button(nbInsert)->click();
    Enter(form->DBEdit1, "P2");
    Enter(form->DBEdit2, "Bob");
    Enter(form->DBEdit4, "bob@example.com");
    Send();
    EXPECT_EQ(form->dxMemData1->State(), dsBrowse);
    EXPECT_EQ(form->dxMemData1->RecordCount(), 2);
    EXPECT_EQ(Current(), (Row{"P2", "", "Bob", "", "bob@example.com", ""}));
    EXPECT_EQ(QApplication::clipboard()->text(), Message("Bob", "P2", ""));
    ASSERT_EQ(recorder.Shell.size(), 1u);
    EXPECT_EQ(ReadMailto(recorder.Shell[0].File).recipients, "bob@example.com");
    EXPECT_EQ(ReadMailto(recorder.Shell[0].File).subject, "Your registration details for P2");

    // Sending again posts the same record unchanged and composes the same message.
    QApplication::clipboard()->setText(kUntouched);
    Send();
    EXPECT_EQ(form->dxMemData1->RecordCount(), 2);
    EXPECT_EQ(Current(), (Row{"P2", "", "Bob", "", "bob@example.com", ""}));
    EXPECT_EQ(QApplication::clipboard()->text(), Message("Bob", "P2", ""));
    EXPECT_EQ(RichEditLines().size(), 8u);
    EXPECT_EQ(recorder.Shell.size(), 2u);
}

TEST_F(SendRegistration, ASuccessfulSendReplacesAnEarlierErrorWithItsOwnMessage) {
    StartWith("P1\tQuill\tAnn\tAdams\t\tK1\r\n");
    Send();
    EXPECT_EQ(form->StatusBar1->SimpleText(), "Error - Product ID and Email Address Must be filled");
    Enter(form->DBEdit4, "ann@example.com");
    Send();
    EXPECT_EQ(recorder.Shell.size(), 1u);
    EXPECT_EQ(form->StatusBar1->SimpleText(), "Registration details copied to the clipboard");
}

TEST(MailtoAddress, AnAddressReachesTheMailProgramAsItIsAndAddsNothing) {
    const char* const addresses[] = {
        "a b?c&d#e%f@example.com",                  // every character that ends or escapes a part
        "x@example.com,evil@example.com",           // a second recipient
        "y@example.com?cc=evil@example.com",        // a copy to someone else
        "z@example.com&bcc=evil@example.com",       // a hidden copy
        "w@example.com?body=changed#fragment",      // another body, a fragment
        "%41%2C@example.com",                       // escapes of its own
        "müller+tag@example.com",                   // a letter beyond ASCII, a plus sign
        "张伟@example.cn",                           // an address in Chinese
    };
    for (const char* address : addresses) {
        SCOPED_TRACE(address);
        const std::string target = MailtoAddress(address, "Subject & more", "Line 1\r\nLine 2?#%");
        const Mail mail = ReadMailto(target);
        EXPECT_TRUE(mail.valid) << target;
        EXPECT_EQ(mail.recipients, QString::fromUtf8(address));
        EXPECT_EQ(mail.fields, (QStringList{"subject", "body"}));
        EXPECT_EQ(mail.subject, "Subject & more");
        EXPECT_EQ(mail.body, "Line 1\r\nLine 2?#%");
        // Recipients end at the first '?': no separator of recipients stands before it.
        const std::string to = target.substr(7, target.find('?') - 7);
        EXPECT_EQ(to.find_first_of(",;&# "), std::string::npos) << to;
    }
}

TEST_F(SendRegistration, APostThatFailsShowsTheErrorAndSendsNothing) {
    StartWith("P1\tQuill\tAnn\tAdams\tann@example.com\tK1\r\n");
    form->dxMemData1->SetBeforePost([](TDataSet*) { throw EDatabaseError("Post refused"); });
    // A pending edit is posted first; with nothing pending there is nothing to post.
    form->DBNavigator1->BtnClick(nbEdit);
    Send();
    ASSERT_EQ(recorder.Boxes.size(), 1u);
    EXPECT_EQ(recorder.Boxes[0].Type, mtError);
    EXPECT_EQ(recorder.Boxes[0].Text, "Post refused.");
    EXPECT_EQ(form->RichEdit1->Lines().Count(), 0);
    EXPECT_EQ(QApplication::clipboard()->text(), kUntouched);
    EXPECT_TRUE(recorder.Shell.empty());
}

// The real hand-off: a stand-in opener first on PATH records what it was given.
TEST(OpenInShell, StartsTheOpenerWithTheTargetAsItsOneArgument) {
    gui::TempCurrentDirectory directory;
    const gui::fs::path bin = directory.Path() / "bin";
    gui::fs::create_directory(bin);
    const gui::fs::path received = directory.Path() / "received";
    gui::WriteBytes(bin / "xdg-open", "#!/bin/sh\nprintf '%s\\n' \"$#\" > '" + received.string() +
                                          ".tmp'\nprintf '%s' \"$1\" >> '" + received.string() + ".tmp'\nmv '" +
                                          received.string() + ".tmp' '" + received.string() + "'\n");
    ::chmod((bin / "xdg-open").c_str(), 0755);
    const std::string oldPath = std::getenv("PATH") ? std::getenv("PATH") : "";
    ::setenv("PATH", (bin.string() + ":" + oldPath).c_str(), 1);

    const std::string target = "mailto:a b?subject=hi there&x=$(touch injected);`touch injected2`";
    OpenInShell(target);
    EXPECT_TRUE(gui::ProcessUntil([&] { return gui::fs::exists(received); }, 10000));
    EXPECT_EQ(gui::ReadBytes(received), "1\n" + target);
    EXPECT_FALSE(gui::fs::exists("injected"));
    EXPECT_FALSE(gui::fs::exists("injected2"));

    // Without an opener nothing is reported.
    gui::Recorder recorder;
    SetShellExecuteHook(nullptr);
    ::setenv("PATH", (directory.Path() / "empty").c_str(), 1);
    EXPECT_NO_THROW(OpenInShell("mailto:nobody@example.com"));
    EXPECT_TRUE(recorder.Boxes.empty());
    ::setenv("PATH", oldPath.c_str(), 1);
}

// Under an X display another program reads the message back from the clipboard.
TEST_F(SendRegistration, AnotherProgramReadsTheMessageFromTheClipboard) {
    if (QGuiApplication::platformName() != "xcb") GTEST_SKIP() << "needs an X display";
    StartWith("P1\tQuill\tAnn\tAdams\tann@example.com\tK1\r\n");
    Send();
    QProcess xclip;
    xclip.start("xclip", {"-o", "-selection", "clipboard"});
    ASSERT_TRUE(xclip.waitForStarted(5000));
    // The clipboard is served from this program's event loop while xclip asks.
    ASSERT_TRUE(gui::ProcessUntil([&] { return xclip.state() == QProcess::NotRunning; }, 10000));
    EXPECT_EQ(xclip.exitCode(), 0);
    EXPECT_EQ(QString::fromUtf8(xclip.readAllStandardOutput()), Message("Ann", "P1", "K1"));
}
