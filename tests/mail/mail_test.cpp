// The mail layer against a real SMTP server on loopback (scripts/test-smtp starts it):
// templates, composition, address checks, TLS, logins, refusals, the history.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <map>

#include "mail/history.h"
#include "mail/message.h"
#include "mail/smtp.h"
#include "mail/template.h"
#include "tests/support.h"

namespace {

std::string Env(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}

// A mail as the test server received and decoded it.
struct TReceived {
    std::map<std::string, std::string> Info;  // listener, mail_from, connection, encoding, ...
    std::vector<std::string> Recipients;
    std::vector<std::pair<std::string, std::string>> Headers;
    std::string Body;
    std::string Raw;

    std::string Header(const std::string& name) const {
        for (const auto& [n, v] : Headers)
            if (SameText(n, name)) return v;
        return "<none>";
    }
    size_t HeaderCount(const std::string& name) const {
        return std::count_if(Headers.begin(), Headers.end(), [&](const auto& h) { return SameText(h.first, name); });
    }
};

std::vector<std::filesystem::path> MailFiles() {
    std::vector<std::filesystem::path> files;
    for (const auto& entry : std::filesystem::directory_iterator(Env("QUILLMAR_TEST_SMTP_DIR") + "/mail"))
        if (entry.path().extension() == ".txt") files.push_back(entry.path());
    std::sort(files.begin(), files.end());
    return files;
}

TReceived ParseReceived(const std::filesystem::path& file) {
    TReceived mail;
    const std::string text = ReadBytes(file);
    const size_t split = text.find("\n\n");
    mail.Body = text.substr(split + 2);
    std::string_view head = std::string_view(text).substr(0, split + 1);
    while (!head.empty()) {
        const size_t end = head.find('\n');
        const std::string line(head.substr(0, end));
        head.remove_prefix(end + 1);
        const size_t space = line.find(' ');
        const std::string key = line.substr(0, space), value = line.substr(space + 1);
        if (key == "rcpt") mail.Recipients.push_back(value);
        else if (key == "header") mail.Headers.emplace_back(value.substr(0, value.find('\t')), value.substr(value.find('\t') + 1));
        else mail.Info[key] = value;
    }
    std::filesystem::path raw = file;
    mail.Raw = ReadBytes(raw.replace_extension(".eml"));
    return mail;
}

TMailRecord Record(std::string firstName = "Ada", std::string email = "ada@customer.example") {
    return {"QM-100", "Quillmar Pro", std::move(firstName), "Lovelace", std::move(email), "ABCD-1234"};
}

class MailServer : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(Env("QUILLMAR_TEST_SMTP_DIR").empty()) << "run under scripts/test-smtp";
        FSeen = MailFiles().size();
    }
    // The mails received since the test began.
    std::vector<TReceived> Received() const {
        std::vector<TReceived> mails;
        const auto files = MailFiles();
        for (size_t i = FSeen; i < files.size(); ++i) mails.push_back(ParseReceived(files[i]));
        return mails;
    }
    static std::string Port(const char* which) { return Env((std::string("QUILLMAR_TEST_SMTP_") + which + "_PORT").c_str()); }
    // Settings for one of the listeners, by the name mail.test (pinned to 127.0.0.1, so it is
    // not a loopback name), with the test's authority and login.
    static TSmtpSettings Settings(const std::string& scheme, const char* listener) {
        TSmtpSettings s;
        s.Url = scheme + "://mail.test:" + Port(listener);
        s.Resolve = {"mail.test:" + Port(listener) + ":127.0.0.1"};
        s.CaFile = Env("QUILLMAR_TEST_SMTP_CA");
        s.User = Env("QUILLMAR_TEST_SMTP_USER");
        s.Password = Env("QUILLMAR_TEST_SMTP_PASSWORD");
        s.From = "Example Sales <sales@vendor.example>";
        s.TimeoutSeconds = 10;
        return s;
    }
    size_t FSeen = 0;
};

TSmtpResult SendOne(TSmtpSession& session, const TMailRecord& record, const TMailTemplate& t = DefaultMailTemplate(),
                    const TLicenceTextFunction& licence = {}) {
    return session.Send(ComposeRegistrationMail(t, record, session.From(), licence, 1797516120));
}

TEST(MailTemplates, TheDefaultIsTheSendButtonsMessageAndEveryFieldHasAPlaceholder) {
    const TRenderedMail m = RenderTemplate(DefaultMailTemplate(), {"P1", "Prod", "", "S", "a@b.example", ""}, {});
    EXPECT_EQ(m.Body,
              "Hi ,\n\nYour Registration Details are as follows:\n\nProduct ID : P1\nRegistration Key : \n\n"
              "Thank you for registering your software\n");

    TMailTemplate all{"all", "", "{ProductName} for {FirstName}",
                      "{ProductID}|{ProductName}|{FirstName}|{Surname}|{EmailAddress}|{RegKey}|{Licence}|{Other}|{"};
    const TMailRecord record{"P1", "Prod", "Ann\r\nBcc: x@y.example", "Lee", "ann@x.example", "K-1"};
    const TRenderedMail r = RenderTemplate(all, record, [](const TMailRecord& rec) { return "LIC\n" + rec.RegKey; });
    // A field's line break never adds a line; the licence keeps its own lines.
    EXPECT_EQ(r.Subject, "Prod for Ann  Bcc: x@y.example");
    EXPECT_EQ(r.Body, "P1|Prod|Ann  Bcc: x@y.example|Lee|ann@x.example|K-1|LIC\nK-1|{Other}|{");
    EXPECT_EQ(UnknownPlaceholders(all.Body), std::vector<std::string>{"Other"});
    // A template that holds the licence is not sent without it.
    EXPECT_THROW(RenderTemplate(all, record, {}), EMailError);
}

TEST(MailTemplates, AFolderKeepsTemplatesAndChoosesOneByProduct) {
    TempFolder temp;
    TTemplateFolder folder((temp.Path() / "templates").string());
    EXPECT_EQ(folder.All().size(), 1u);
    const TMailTemplate pro{"pro-resend", "QM-100", "Your key for {ProductName}", "Dear {FirstName}\nKey: {RegKey}\n"};
    folder.Save(pro);
    const std::optional<TMailTemplate> back = folder.Find("pro-resend");
    ASSERT_TRUE(back);
    EXPECT_EQ(back->Subject, pro.Subject);
    EXPECT_EQ(back->ProductID, "QM-100");
    EXPECT_EQ(back->Body, pro.Body);
    EXPECT_EQ(folder.For({"QM-100", "", "", "", "", ""}).Name, "pro-resend");
    EXPECT_EQ(folder.For({"OTHER", "", "", "", "", ""}).Name, "default");
    EXPECT_EQ(folder.For({"QM-100", "", "", "", "", ""}, "default").Name, "default");
    EXPECT_THROW(folder.For({}, "missing"), EMailError);
    for (const char* bad : {"", "../x", "a/b", "a b", "x.template"}) {
        EXPECT_FALSE(IsValidTemplateName(bad)) << bad;
        EXPECT_THROW(folder.Save({bad, "", "s", "b"}), EMailError) << bad;
    }
}

TEST(MailAddresses, OnlyOneValidAddressPasses) {
    for (const char* good : {"ada@customer.example", "a.b+tag@x-y.example", "o'neil@host", "x@a.b.c.d"})
        EXPECT_EQ(AddressProblem(good), "") << good;
    for (const char* bad :
         {"", "ada", "ada@", "@host", "a b@host", "a@host, b@host", "a@host\r\nRCPT TO:<b@host>", "<a@host>",
          "a@host>", "\"a\"@host", "a..b@host", ".a@host", "a@-host", "a@host-", "a@ho_st", "a@host..x",
          "zoë@host.example", "a@hóst.example", "a@host\nBcc: b@host"})
        EXPECT_NE(AddressProblem(bad), "") << bad;
    EXPECT_NE(AddressProblem(std::string(65, 'a') + "@host"), "");
    EXPECT_EQ(RecipientOf(Record("Ada", "  ada@customer.example ")).Address, "ada@customer.example");
    EXPECT_THROW(RecipientOf(Record("Ada", "ada@customer.example, eve@evil.example")), EMailError);
    EXPECT_EQ(ParseMailbox("Example Sales <sales@vendor.example>").DisplayName, "Example Sales");
    EXPECT_THROW(ParseMailbox("Sales <sales@vendor.example>, eve@evil.example>"), EMailError);
}

TEST(MailMessages, EncodersKeepToTheirLineLimits) {
    const std::string qp = EncodeQuotedPrintable(std::string(200, 'x') + " \r\n=\xC3\xA9\t\r\n");
    size_t start = 0;
    while (start < qp.size()) {
        const size_t end = qp.find("\r\n", start);
        EXPECT_LE(end - start, 76u);
        start = end + 2;
    }
    EXPECT_NE(qp.find("=20\r\n"), std::string::npos);  // a space at a line's end is kept
    EXPECT_NE(qp.find("=3D=C3=A9=09\r\n"), std::string::npos);
    EXPECT_EQ(EncodeBase64Lines("Ma"), "TWE=\r\n");
    const std::string words = EncodeHeaderText(std::string(40, 'a') + "\xC3\xA9" + std::string(60, 'b'));
    for (size_t s = 0, e; s < words.size(); s = e + 3) {
        e = words.find("\r\n ", s);
        if (e == std::string::npos) e = words.size();
        EXPECT_LE(e - s, 75u);
    }
    EXPECT_EQ(EncodeHeaderText("Plain words"), "Plain words");
    EXPECT_EQ(MailDate(1797516120), "Thu, 17 Dec 2026 14:02:00 +0000");
    EXPECT_THROW(ComposeMail({"", "a@b.example"}, {"", "c@d.example"}, "s", "bad \xFF byte", 0), EMailError);
}

TEST(MailSettings, UrlsMustBeSmtpAndPlainOnlyToThisComputer) {
    EXPECT_EQ(SmtpSecurityOf("smtps://mail.example.com"), TSmtpSecurity::ImplicitTls);
    EXPECT_EQ(SmtpSecurityOf("smtp://mail.example.com:587"), TSmtpSecurity::StartTlsRequired);
    EXPECT_EQ(SmtpSecurityOf("smtp://127.example.com"), TSmtpSecurity::StartTlsRequired);
    for (const char* local : {"smtp://localhost:25", "smtp://127.0.0.1", "smtp://127.1.2.3:2525", "smtp://[::1]:25"})
        EXPECT_EQ(SmtpSecurityOf(local), TSmtpSecurity::StartTlsIfOffered) << local;
    for (const char* bad : {"http://mail.example.com", "mail.example.com", "smtp://user:secret@mail.example.com",
                            "smtp://user@mail.example.com", "smtp://", "file:///etc/passwd"})
        EXPECT_THROW(SmtpSecurityOf(bad), EMailError) << bad;
}

TEST(MailSettings, APasswordFileMustBeTheUsersOwnAndClosedToOthers) {
    TempFolder temp;
    const std::string file = (temp.Path() / "password").string();
    WriteBytes(file, "s3cret\n");
    ::chmod(file.c_str(), 0600);
    EXPECT_EQ(ReadPasswordFile(file), "s3cret");
    for (mode_t open : {0640, 0604, 0660}) {
        ::chmod(file.c_str(), open);
        EXPECT_THROW(ReadPasswordFile(file), EMailError) << std::oct << open;
    }
    ::chmod(file.c_str(), 0600);
    std::filesystem::create_symlink(file, temp.Path() / "link");
    EXPECT_THROW(ReadPasswordFile((temp.Path() / "link").string()), EMailError);
    EXPECT_THROW(ReadPasswordFile((temp.Path() / "missing").string()), EMailError);
}

TEST_F(MailServer, AMailArrivesWithItsHeadersEncodingAndLicenceOverStartTlsAndImplicitTls) {
    const TMailTemplate withLicence{"licence", "", "Ihr Schlüssel für {ProductName}",
                                    "Hi {FirstName} {Surname},\n\nKey: {RegKey}\n\n{Licence}\n"};
    const auto licence = [](const TMailRecord& r) { return "-----LICENCE-----\n" + r.RegKey + " für " + r.FirstName; };
    for (const char* scheme : {"smtp", "smtps"}) {
        SCOPED_TRACE(scheme);
        TSmtpSession session(Settings(scheme, std::string(scheme) == "smtp" ? "STARTTLS" : "TLS"));
        const TSmtpResult result = SendOne(session, Record("Zoë", "zoe@customer.example"), withLicence, licence);
        ASSERT_TRUE(result.Sent()) << result.Reply;
        EXPECT_NE(result.Reply.find("250 2.0.0 Ok: queued"), std::string::npos) << result.Reply;
    }
    const std::vector<TReceived> mails = Received();
    ASSERT_EQ(mails.size(), 2u);
    EXPECT_EQ(mails[0].Info.at("listener"), "starttls");
    EXPECT_EQ(mails[1].Info.at("listener"), "tls");
    for (const TReceived& m : mails) {
        EXPECT_EQ(m.Info.at("authenticated"), "True");
        EXPECT_EQ(m.Info.at("mail_from"), "sales@vendor.example");
        EXPECT_EQ(m.Recipients, std::vector<std::string>{"zoe@customer.example"});
        EXPECT_EQ(m.Header("From"), "Example Sales <sales@vendor.example>");
        EXPECT_EQ(m.Header("To"), "Zoë Lovelace <zoe@customer.example>");
        EXPECT_EQ(m.Header("Subject"), "Ihr Schlüssel für Quillmar Pro");
        EXPECT_EQ(m.Header("Date"), "Thu, 17 Dec 2026 14:02:00 +0000");
        EXPECT_TRUE(m.Header("Message-ID").ends_with("@vendor.example>")) << m.Header("Message-ID");
        EXPECT_EQ(m.Header("MIME-Version"), "1.0");
        EXPECT_EQ(m.Info.at("charset"), "utf-8");
        EXPECT_EQ(m.Info.at("encoding"), "quoted-printable");
        EXPECT_EQ(m.Body, "Hi Zoë Lovelace,\r\n\r\nKey: ABCD-1234\r\n\r\n-----LICENCE-----\r\nABCD-1234 für Zoë\r\n");
        // Nothing but ASCII on the wire.
        EXPECT_TRUE(std::all_of(m.Raw.begin(), m.Raw.end(), [](char c) { return c > 0 && c < 0x7f; }));
    }
    EXPECT_NE(mails[0].Header("Message-ID"), mails[1].Header("Message-ID"));
}

TEST_F(MailServer, AsciiGoesAs7bitAndMostlyForeignTextAsBase64) {
    TSmtpSession session(Settings("smtp", "STARTTLS"));
    ASSERT_TRUE(SendOne(session, Record()).Sent());
    const TMailTemplate russian{"ru", "", "Ключ", "Здравствуйте, {FirstName}! Ваш ключ: {RegKey}\n"};
    ASSERT_TRUE(SendOne(session, Record("Анна"), russian).Sent());
    const std::vector<TReceived> mails = Received();
    ASSERT_EQ(mails.size(), 2u);
    EXPECT_EQ(mails[0].Info.at("encoding"), "7bit");
    EXPECT_EQ(mails[0].Body,
              "Hi Ada,\r\n\r\nYour Registration Details are as follows:\r\n\r\nProduct ID : QM-100\r\n"
              "Registration Key : ABCD-1234\r\n\r\nThank you for registering your software\r\n");
    EXPECT_EQ(mails[0].Header("To"), "Ada Lovelace <ada@customer.example>");
    EXPECT_EQ(mails[1].Info.at("encoding"), "base64");
    EXPECT_EQ(mails[1].Header("Subject"), "Ключ");
    EXPECT_EQ(mails[1].Body, "Здравствуйте, Анна! Ваш ключ: ABCD-1234\r\n");
}

TEST_F(MailServer, HostileFieldsAddNoHeaderAndNoRecipient) {
    TSmtpSession session(Settings("smtps", "TLS"));
    TMailRecord hostile{"QM-1\r\nBcc: eve@evil.example",
                        "Pro\r\nSubject: won",
                        "Eve\r\nBcc: eve@evil.example\r\n",
                        "\"Smith, eve@evil.example\" <x@y>,",
                        "ada@customer.example",
                        "K\r\n.\r\nMAIL FROM:<eve@evil.example>\r\nRCPT TO:<eve@evil.example>"};
    const TMailTemplate t{"t", "", "{ProductName} {FirstName}", "{FirstName}\n{RegKey}\n.\n{Surname}\n"};
    const TSmtpResult result = SendOne(session, hostile, t);
    ASSERT_TRUE(result.Sent()) << result.Reply;
    const std::vector<TReceived> mails = Received();
    ASSERT_EQ(mails.size(), 1u);
    const TReceived& m = mails[0];
    EXPECT_EQ(m.Recipients, std::vector<std::string>{"ada@customer.example"});
    EXPECT_EQ(m.HeaderCount("Bcc"), 0u);
    EXPECT_EQ(m.HeaderCount("Subject"), 1u);
    EXPECT_EQ(m.HeaderCount("To"), 1u);
    EXPECT_EQ(m.Headers.size(), 8u);
    EXPECT_EQ(m.Header("Subject"), "Pro  Subject: won Eve  Bcc: eve@evil.example");
    EXPECT_EQ(m.Header("To"),
              "\"Eve  Bcc: eve@evil.example   \\\"Smith, eve@evil.example\\\" <x@y>,\" <ada@customer.example>");
    // The body holds the lone dot line whole: it did not end the message.
    EXPECT_NE(m.Body.find("\r\n.\r\n\"Smith"), std::string::npos) << m.Body;

    // An address with a second recipient or a line break is never sent to.
    for (const char* address : {"ada@customer.example, eve@evil.example", "ada@customer.example\r\nRCPT TO:<eve@evil.example>",
                                "ada@customer.example>\r\nRCPT TO:<eve@evil.example"})
        EXPECT_THROW(SendOne(session, Record("Ada", address)), EMailError) << address;
    EXPECT_EQ(Received().size(), 1u);
}

TEST_F(MailServer, PlainSmtpGoesOnlyToThisComputerAndCertificatesAreChecked) {
    // The plain listener by a name that is not a loopback name: TLS is required and refused.
    TSmtpSettings remote = Settings("smtp", "PLAIN");
    remote.User.clear();
    TSmtpSession refused(remote);
    TSmtpResult result = SendOne(refused, Record());
    EXPECT_EQ(result.Kind, TSmtpResult::skConnection) << result.Reply;
    EXPECT_FALSE(result.OthersMayGo());
    // The same listener by its loopback address takes the mail.
    TSmtpSettings local = remote;
    local.Url = "smtp://127.0.0.1:" + Port("PLAIN");
    local.Resolve.clear();
    TSmtpSession allowed(local);
    result = SendOne(allowed, Record());
    EXPECT_TRUE(result.Sent()) << result.Reply;
    // A server whose certificate no trusted authority signed is refused, and so is one
    // reached by a name its certificate does not hold.
    for (const char* scheme : {"smtp", "smtps"}) {
        TSmtpSettings untrusted = Settings(scheme, std::string(scheme) == "smtp" ? "STARTTLS" : "TLS");
        untrusted.CaFile.clear();
        TSmtpSession noAuthority(untrusted);
        result = SendOne(noAuthority, Record());
        EXPECT_EQ(result.Kind, TSmtpResult::skConnection) << scheme << ": " << result.Reply;
        TSmtpSettings wrongName = Settings(scheme, std::string(scheme) == "smtp" ? "STARTTLS" : "TLS");
        wrongName.Url = scheme + std::string("://other.test:") + Port(std::string(scheme) == "smtp" ? "STARTTLS" : "TLS");
        wrongName.Resolve = {"other.test:" + Port(std::string(scheme) == "smtp" ? "STARTTLS" : "TLS") + ":127.0.0.1"};
        TSmtpSession otherName(wrongName);
        result = SendOne(otherName, Record());
        EXPECT_EQ(result.Kind, TSmtpResult::skConnection) << scheme << ": " << result.Reply;
    }
    EXPECT_EQ(Received().size(), 1u);
}

TEST_F(MailServer, AWrongPasswordIsToldAndStopsTheRun) {
    TSmtpSettings wrong = Settings("smtp", "STARTTLS");
    wrong.Password = "not-the-password";
    TSmtpSession session(wrong);
    TempFolder temp;
    TFileSendHistory history((temp.Path() / "Quillmar.DAT.mail-history").string());
    TMailRun run;
    run.TemplateFor = [](const TMailRecord&) { return DefaultMailTemplate(); };
    run.From = session.From();
    run.Session = &session;
    run.History = &history;
    const TMailRunSummary summary = SendRegistrationMails({Record(), Record("Bob", "bob@customer.example")}, run);
    EXPECT_EQ(summary.Sent, 0u);
    EXPECT_EQ(summary.Failed, 1u);
    EXPECT_EQ(summary.NotTried, 1u);
    EXPECT_NE(summary.StoppedBecause.find("535"), std::string::npos) << summary.StoppedBecause;
    EXPECT_EQ(summary.StoppedBecause.find("not-the-password"), std::string::npos);
    const std::vector<TSendRecord> records = history.All();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_FALSE(records[0].Sent);
    EXPECT_EQ(ReadBytes(history.FileName()).find("not-the-password"), std::string::npos);
    EXPECT_TRUE(Received().empty());
}

TEST_F(MailServer, ARefusedAddressIsToldKeptAndRecordedAndTheOthersGoOverOneConnection) {
    TSmtpSession session(Settings("smtps", "TLS"));
    TempFolder temp;
    TFileSendHistory history((temp.Path() / "Quillmar.DAT.mail-history").string());
    std::vector<TMailRecord> records;
    for (int i = 0; i < 5; ++i) records.push_back(Record("N" + std::to_string(i), "c" + std::to_string(i) + "@customer.example"));
    records[2].EmailAddress = "refused@customer.example";
    records[3].EmailAddress = "not an address";
    std::vector<size_t> progress;
    TMailRun run;
    run.TemplateFor = [](const TMailRecord&) { return DefaultMailTemplate(); };
    run.From = session.From();
    run.Session = &session;
    run.History = &history;
    int pauses = 0;
    run.Pause = [&] { return ++pauses > 0; };
    run.AfterEach = [&](size_t done, const TMailOutcome&) {
        progress.push_back(done);
        return true;
    };
    const TMailRunSummary summary = SendRegistrationMails(records, run);
    EXPECT_EQ(summary.Sent, 3u);
    EXPECT_EQ(summary.Failed, 2u);
    EXPECT_FALSE(summary.Stopped);
    EXPECT_EQ(progress, (std::vector<size_t>{1, 2, 3, 4, 5}));
    EXPECT_EQ(pauses, 4);

    const std::vector<TReceived> mails = Received();
    ASSERT_EQ(mails.size(), 3u);
    // The mails before the refusal share one connection (the server's refusal closes it).
    EXPECT_EQ(mails[1].Info.at("connection"), mails[0].Info.at("connection"));

    const std::vector<TSendRecord> sends = history.All();
    ASSERT_EQ(sends.size(), 5u);
    EXPECT_TRUE(sends[0].Sent);
    EXPECT_NE(sends[0].Reply.find("250"), std::string::npos);
    EXPECT_FALSE(sends[2].Sent);
    EXPECT_NE(sends[2].Reply.find("550 5.1.1"), std::string::npos) << sends[2].Reply;
    EXPECT_FALSE(sends[3].Sent);
    EXPECT_NE(sends[3].Reply.find("cannot be mailed"), std::string::npos) << sends[3].Reply;
    EXPECT_EQ(sends[2].Template, "default");
    // The refused mail is kept.
    EXPECT_TRUE(std::filesystem::exists(history.FileName() + ".unsent/" + sends[2].MessageId + ".eml"));
    // The history of one registration, and its label.
    const std::vector<TSendRecord> first = history.For("QM-100", "C0@customer.example");
    ASSERT_EQ(first.size(), 1u);
    EXPECT_TRUE(SendRecordLabel(first[0]).starts_with("sent 20")) << SendRecordLabel(first[0]);
    struct stat st {};
    ASSERT_EQ(::stat(history.FileName().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 077, 0u);
}

TEST_F(MailServer, ARunStopsWhenCancelledAndADryRunSendsNothing) {
    TSmtpSession session(Settings("smtps", "TLS"));
    std::vector<TMailRecord> records(4, Record());
    TMailRun run;
    run.TemplateFor = [](const TMailRecord&) { return DefaultMailTemplate(); };
    run.From = session.From();
    run.Session = &session;
    run.AfterEach = [](size_t done, const TMailOutcome&) { return done < 2; };
    TMailRunSummary summary = SendRegistrationMails(records, run);
    EXPECT_EQ(summary.Sent, 2u);
    EXPECT_TRUE(summary.Stopped);
    EXPECT_EQ(summary.NotTried, 2u);
    const std::vector<TReceived> mails = Received();
    ASSERT_EQ(mails.size(), 2u);
    EXPECT_EQ(mails[1].Info.at("connection"), mails[0].Info.at("connection"));

    run.Session = nullptr;
    size_t composed = 0;
    run.AfterEach = [&](size_t, const TMailOutcome& outcome) {
        composed += !outcome.Mail.Bytes.empty() && !outcome.Tried;
        return true;
    };
    summary = SendRegistrationMails(records, run);
    EXPECT_EQ(composed, 4u);
    EXPECT_EQ(summary.Sent, 0u);
    EXPECT_EQ(Received().size(), 2u);
}

}  // namespace
