// The command line's send, run as a user runs it, against the SMTP server of
// scripts/test-smtp: what it sends, what it records, and what it refuses.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdlib>

#include "mail/history.h"
#include "tests/support.h"

namespace fs = std::filesystem;

namespace {

// Gives an empty string for an unset variable.
std::string Env(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}

// Wraps the text in single quotes and turns each quote inside into '\'' (close, escaped quote,
// reopen); for example it's becomes 'it'\''s', so no argument is split or expanded by the shell.
std::string ShellQuoted(const std::string& text) {
    std::string out = "'";
    for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

// Status stays -1 when the program did not exit normally, for example when a signal killed it.
struct TRun {
    int Status = -1;
    std::string Out, Err;
};

// Two registrations in Windows-1252 (é, ü) and one whose address the server refuses.
const std::string kDataFile =
    "ProductID\tProductName\tFirstName\tSurname\tEmailAddress\tRegKey\r\n"
    "P1\tQuill Pro\tRen\xE9\tM\xFCller\trene@example.com\tK-1\r\n"
    "P2\tQuill Lite\tSam\tDoe\tsam@example.com\tK-2\r\n"
    "P3\tQuill Lite\tRay\tRoe\trefused@example.com\tK-3\r\n";

class SendCommand : public ::testing::Test {
protected:
    // The data file, mail.conf and password file are all written in a fresh folder, so no run sees
    // another's files.
    void SetUp() override {
        ASSERT_FALSE(Env("QUILLMAR_TEST_SMTP_DIR").empty()) << "run under scripts/test-smtp";
        WriteBytes(Folder() / "Quillmar.DAT", kDataFile);
        // The run sets XDG_CONFIG_HOME to Folder()/config, so mail.conf is read from
        // config/quillmar.
        fs::create_directories(Folder() / "config" / "quillmar");
        // mail.conf holds no password; the program reaches it only through
        // QUILLMAR_SMTP_PASSWORD_FILE.
        WriteBytes(Folder() / "config" / "quillmar" / "mail.conf",
                   "[smtp]\nurl=smtps://localhost:" + Env("QUILLMAR_TEST_SMTP_TLS_PORT") + "\nuser=" +
                       Env("QUILLMAR_TEST_SMTP_USER") + "\ncaFile=" + Env("QUILLMAR_TEST_SMTP_CA") +
                       "\n[mail]\nfrom=Quill Sales <sales@quill.example>\npauseMilliseconds=0\n");
        SetPassword(Env("QUILLMAR_TEST_SMTP_PASSWORD"), 0600);
        // The server's mail folder is shared, so mails that were already there are skipped by
        // Received.
        FSeen = Received().size();
    }
    fs::path Folder() const { return FTemp.Path(); }
    // The mode is set after writing, so a test can rewrite the file with a mode the program must
    // refuse.
    void SetPassword(const std::string& password, mode_t mode) {
        const fs::path file = Folder() / "smtp-password";
        WriteBytes(file, password + "\n");
        ::chmod(file.c_str(), mode);
    }
    TRun Quillmar(const std::vector<std::string>& arguments) {
        // The run has no display, so it cannot open a window, and has no SMTP variables from
        // outside; HOME and XDG_CONFIG_HOME keep it inside the temp folder.
        std::string command = "cd " + ShellQuoted(Folder().string()) +
                              " && env -u DISPLAY -u WAYLAND_DISPLAY -u QUILLMAR_SMTP_URL -u QUILLMAR_MAIL_FROM"
                              " -u QUILLMAR_SMTP_USER -u QUILLMAR_SMTP_PASSWORD HOME=" + ShellQuoted(Folder().string()) +
                              " XDG_CONFIG_HOME=" + ShellQuoted((Folder() / "config").string()) +
                              " QUILLMAR_SMTP_PASSWORD_FILE=" + ShellQuoted((Folder() / "smtp-password").string()) +
                              " " + ShellQuoted(QUILLMAR_PROGRAM);
        // Each argument is quoted on its own, so one with spaces stays one argument.
        for (const std::string& a : arguments) command += " " + ShellQuoted(a);
        // The output files land in the temp folder because the command begins with cd there.
        command += " >out.txt 2>err.txt";
        // std::system returns a wait status, which WIFEXITED and WEXITSTATUS turn into the exit
        // code.
        const int status = std::system(command.c_str());
        return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, ReadBytes(Folder() / "out.txt"),
                ReadBytes(Folder() / "err.txt")};
    }
    // The received mails' decoded texts since the test began.
    std::vector<std::string> Received() const {
        // Indexes such as mails[0] take the sorted file names to follow the order the mails
        // arrived in.
        std::vector<fs::path> files;
        for (const auto& e : fs::directory_iterator(Env("QUILLMAR_TEST_SMTP_DIR") + "/mail"))
            if (e.path().extension() == ".txt") files.push_back(e.path());
        std::sort(files.begin(), files.end());
        std::vector<std::string> texts;
        // Files present before the test began come first in that order and are skipped by starting
        // at FSeen.
        for (size_t i = FSeen; i < files.size(); ++i) texts.push_back(ReadBytes(files[i]));
        return texts;
    }
    // The history is read from the file the program keeps beside Quillmar.DAT.
    std::vector<TSendRecord> History() const {
        return TFileSendHistory(HistoryFileBeside((Folder() / "Quillmar.DAT").string())).All();
    }
    TempFolder FTemp;
    size_t FSeen = 0;
};

TEST_F(SendCommand, SendsOneMailToEachMatchRecordsEachAndGoesOnPastARefusal) {
    // Lower-case "quill" still matches all three product names, so the match ignores case.
    const TRun run = Quillmar({"send", "--to-matches", "quill"});
    // Status 2 stands for a run in which some mails were refused and the others sent.
    EXPECT_EQ(run.Status, 2) << run.Err;
    EXPECT_NE(run.Out.find("sent to rene@example.com (template default): 250"), std::string::npos) << run.Out;
    EXPECT_NE(run.Err.find("not sent to refused@example.com (template default): 550 5.1.1"), std::string::npos)
        << run.Err;
    EXPECT_NE(run.Out.find("2 sent, 1 not sent"), std::string::npos) << run.Out;
    const std::vector<std::string> mails = Received();
    ASSERT_EQ(mails.size(), 2u);
    // The é and ü stored as Windows-1252 bytes must reach the server decoded as René Müller.
    EXPECT_NE(mails[0].find("header To\tRené Müller <rene@example.com>"), std::string::npos) << mails[0];
    EXPECT_NE(mails[0].find("header From\tQuill Sales <sales@quill.example>"), std::string::npos);
    // Body lines end in CRLF, as SMTP requires.
    EXPECT_NE(mails[0].find("Hi René,\r\n"), std::string::npos);
    EXPECT_NE(mails[0].find("Registration Key : K-1\r\n"), std::string::npos);
    const std::vector<TSendRecord> history = History();
    // Every attempt is recorded, the refusal too; the third record is the third row's refused
    // address.
    ASSERT_EQ(history.size(), 3u);
    EXPECT_TRUE(history[0].Sent);
    EXPECT_FALSE(history[2].Sent);
    EXPECT_EQ(history[2].Recipient, "refused@example.com");
    // The password is nowhere in what the program wrote.
    const std::string password = Env("QUILLMAR_TEST_SMTP_PASSWORD");
    // Nothing the program wrote, out, err or history, may hold the password.
    for (const std::string& text : {run.Out, run.Err, ReadBytes(Folder() / "Quillmar.DAT.mail-history")})
        EXPECT_EQ(text.find(password), std::string::npos);
}

TEST_F(SendCommand, AKeyChoosesOneRegistrationAndATemplateByName) {
    fs::create_directories(Folder() / "config" / "quillmar" / "templates");
    // A template file is a Subject line, a blank line, then the body.
    WriteBytes(Folder() / "config" / "quillmar" / "templates" / "resend.template",
               "Subject: Your {ProductName} key again\n\nDear {FirstName} {Surname}, your key is {RegKey}.\n");
    // --key picks the single row whose RegKey is K-2, Sam's.
    const TRun run = Quillmar({"send", "--key", "K-2", "--template", "resend"});
    EXPECT_EQ(run.Status, 0) << run.Err;
    const std::vector<std::string> mails = Received();
    ASSERT_EQ(mails.size(), 1u);
    EXPECT_NE(mails[0].find("rcpt sam@example.com\n"), std::string::npos);
    EXPECT_NE(mails[0].find("header Subject\tYour Quill Lite key again"), std::string::npos);
    EXPECT_NE(mails[0].find("Dear Sam Doe, your key is K-2.\r\n"), std::string::npos);
    // at(0) throws if nothing was recorded, which the test then reports as a failure.
    EXPECT_EQ(History().at(0).Template, "resend");

    const TRun unknown = Quillmar({"send", "--key", "K-2", "--template", "missing"});
    // An unknown template ends the run with status 8 before anything is sent, so the count stays
    // at the one earlier mail.
    EXPECT_EQ(unknown.Status, 8);
    EXPECT_NE(unknown.Err.find("no mail template missing"), std::string::npos) << unknown.Err;
    EXPECT_EQ(Received().size(), 1u);
}

TEST_F(SendCommand, ADryRunShowsTheMailsAndSendsNothing) {
    // All three addresses contain "example.com", so the dry run covers every row.
    const TRun run = Quillmar({"send", "--to-matches", "example.com", "--dry-run"});
    EXPECT_EQ(run.Status, 0) << run.Err;
    EXPECT_NE(run.Out.find("would send to sam@example.com (template default)"), std::string::npos) << run.Out;
    // René Müller's name is not ASCII, so the To header appears as an RFC 2047 base64 encoded word
    // in UTF-8.
    EXPECT_NE(run.Out.find("To: =?UTF-8?B?"), std::string::npos);
    EXPECT_NE(run.Out.find("dry run: nothing was sent"), std::string::npos);
    EXPECT_TRUE(Received().empty());
    // No history file is made when nothing was sent.
    EXPECT_FALSE(fs::exists(Folder() / "Quillmar.DAT.mail-history"));
}

TEST_F(SendCommand, MistakesAndRefusalsSendNothing) {
    struct Case {
        std::vector<std::string> Arguments;
        const char* Told;
    };
    // Each case is a usage mistake that must end with status 1 and a message before any send.
    const Case cases[] = {
        {{"send"}, "either --key KEY or --to-matches TEXT"},
        {{"send", "--key", "K-1", "--to-matches", "x"}, "either --key KEY or --to-matches TEXT"},
        {{"send", "--key", "NOPE"}, "no registration matches"},
        {{"send", "--key", "K-1", "--pause", "soon"}, "--pause takes a number"},
    };
    for (const Case& c : cases) {
        const TRun run = Quillmar(c.Arguments);
        EXPECT_EQ(run.Status, 1) << c.Told;
        EXPECT_NE(run.Err.find(c.Told), std::string::npos) << run.Err;
    }
    // A password file others may read is refused, not used.
    SetPassword(Env("QUILLMAR_TEST_SMTP_PASSWORD"), 0644);
    TRun run = Quillmar({"send", "--key", "K-1"});
    EXPECT_EQ(run.Status, 8);
    EXPECT_NE(run.Err.find("chmod 600"), std::string::npos) << run.Err;
    // A wrong password is told with the server's reply, and stops the run.
    SetPassword("wrong-password", 0600);
    // Three registrations match; the first fails at login with 535, which stops the run and leaves
    // 2 not tried.
    run = Quillmar({"send", "--to-matches", "quill"});
    EXPECT_EQ(run.Status, 8);
    EXPECT_NE(run.Err.find("sending stopped, 2 not tried"), std::string::npos) << run.Err;
    EXPECT_NE(run.Err.find("535"), std::string::npos) << run.Err;
    // The server's reply is passed on, but the password sent is not echoed.
    EXPECT_EQ(run.Err.find("wrong-password"), std::string::npos);
    EXPECT_TRUE(Received().empty());
}

}  // namespace
