// The send history: each mail sent or tried (when, by which template, to whom, and the
// server's answer), and the sending of one registration or many with it.
#pragma once

#include <ctime>
#include <functional>
#include <string>
#include <vector>

#include "mail/smtp.h"
#include "mail/template.h"

struct TSendRecord {
    std::time_t When = 0;
    std::string Template;
    std::string ProductID;
    std::string Recipient;
    bool Sent = false;
    // The server's answer, or why the mail did not go.
    std::string Reply;
    std::string MessageId;
};

// "sent 2026-12-17 14:02" in local time, or "not sent 2026-12-17 14:02: <the reply>".
std::string SendRecordLabel(const TSendRecord& record);

// Where the history is kept.
class TSendHistory {
public:
    virtual ~TSendHistory() = default;
    virtual void Append(const TSendRecord& record) = 0;
    // The sends to one registration (product identifier and address, the address compared
    // without regard to case), oldest first.
    virtual std::vector<TSendRecord> For(const std::string& productId, const std::string& recipient) = 0;
    // Keeps a message that could not be sent, so that it is not lost.
    virtual void KeepUnsent(const TComposedMail& mail) = 0;
};

// The history in a file beside the data file, one TAB-delimited UTF-8 line per send,
// open to its owner only; a message that did not go is kept in the folder
// FILE.unsent as MESSAGE-ID.eml.
class TFileSendHistory : public TSendHistory {
public:
    explicit TFileSendHistory(std::string fileName);
    const std::string& FileName() const { return FFileName; }
    void Append(const TSendRecord& record) override;
    std::vector<TSendRecord> For(const std::string& productId, const std::string& recipient) override;
    void KeepUnsent(const TComposedMail& mail) override;
    std::vector<TSendRecord> All() const;

private:
    std::string FFileName;
};

// The history file of a data file: "Quillmar.DAT.mail-history" beside "Quillmar.DAT".
std::string HistoryFileBeside(const std::string& dataFile);

// One mail: the template it gets, the registration, and what became of it.
struct TMailOutcome {
    TMailRecord Record;
    std::string Template;
    std::string Recipient;
    // Composed, unless Problem tells why it could not be.
    TComposedMail Mail;
    std::string Problem;
    // For a mail that was handed to the server.
    TSmtpResult Result;
    bool Tried = false;
};

struct TMailRun {
    // Which template a registration gets.
    std::function<TMailTemplate(const TMailRecord&)> TemplateFor;
    TLicenceTextFunction Licence;
    TMailbox From;
    // Null for a dry run: the mails are composed and nothing is sent or recorded.
    TSmtpSession* Session = nullptr;
    TSendHistory* History = nullptr;
    // Called after each mail with how many are done; false stops the run.
    std::function<bool(size_t done, const TMailOutcome& outcome)> AfterEach;
    // Waits between two mails (false stops the run); none waits not at all.
    std::function<bool()> Pause;
};

struct TMailRunSummary {
    size_t Sent = 0, Failed = 0, NotTried = 0;
    bool Stopped = false;       // cancelled by AfterEach or Pause
    std::string StoppedBecause; // a failure after which no mail could go (a refused login, no server)
};

// Composes one registration's mail (EMailError when its address, template or licence fails).
TComposedMail ComposeRegistrationMail(const TMailTemplate& mailTemplate, const TMailRecord& record,
                                      const TMailbox& from, const TLicenceTextFunction& licence, std::time_t when);

// Sends one mail to each record in turn, over the run's one session. A mail that cannot be
// composed or that the server refuses is recorded and kept, and the others go on; a
// refused login or a server that cannot be reached stops the run.
TMailRunSummary SendRegistrationMails(const std::vector<TMailRecord>& records, const TMailRun& run);
