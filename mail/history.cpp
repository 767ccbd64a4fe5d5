/*
 * Keeps a TAB-delimited log of mail sends in one file, and drives a run of registration mails
 * through that log. Append opens the file for each record, writes the header only when the file is
 * empty, and writes each record as a single line. All reads the whole file back, and For filters
 * that list. SendRegistrationMails composes each record's mail and hands it to the run's session
 * when there is one. It stores refused messages through KeepUnsent, appends a history line, and
 * asks AfterEach and Pause whether to go on.
 */
#include "mail/history.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>

#include "base/files.h"
#include "base/textfiles.h"

namespace {

// Names the seven cells that Append writes on each line. All skips any line whose first cell is
// "When", so this header is never read back as a record.
const char* const kHistoryHeader = "When\tTemplate\tProductID\tRecipient\tResult\tReply\tMessageId\n";

// A value in one TAB-delimited cell.
std::string Cell(std::string_view value) {
    // Replacing rather than escaping cannot be undone on reading: "a\tb" is stored, and read back,
    // as "a b".
    std::string out(value);
    for (char& c : out)
        if (c == '\t' || c == '\r' || c == '\n') c = ' ';
    return out;
}

// Written in UTC so that ParseIsoTime, which uses timegm, gives back the same time_t, to the whole
// second.
std::string IsoTime(std::time_t when) {
    std::tm t{};
    gmtime_r(&when, &t);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &t);
    return text;
}

std::time_t ParseIsoTime(const std::string& text) {
    std::tm t{};
    // A cell that does not parse, such as one edited by hand, yields 0 rather than an error, so
    // one bad line does not stop All.
    if (!strptime(text.c_str(), "%Y-%m-%dT%H:%M:%SZ", &t)) return 0;
    return timegm(&t);
}

// Splits on every TAB and keeps empty cells: "a\t\tb" gives three cells, and a line without a TAB
// gives one.
std::vector<std::string> SplitTabs(std::string_view line) {
    std::vector<std::string> cells;
    size_t start = 0;
    for (;;) {
        const size_t tab = line.find('\t', start);
        cells.emplace_back(line.substr(start, tab == std::string_view::npos ? std::string_view::npos : tab - start));
        if (tab == std::string_view::npos) return cells;
        start = tab + 1;
    }
}

}  // namespace

// Shows local time, while the file stores UTC; the reply is shown only for a send that failed.
std::string SendRecordLabel(const TSendRecord& record) {
    std::tm t{};
    localtime_r(&record.When, &t);
    char when[32];
    std::strftime(when, sizeof when, "%Y-%m-%d %H:%M", &t);
    return record.Sent ? std::string("sent ") + when : std::string("not sent ") + when + ": " + record.Reply;
}

std::string HistoryFileBeside(const std::string& dataFile) { return dataFile + ".mail-history"; }

TFileSendHistory::TFileSendHistory(std::string fileName) : FFileName(std::move(fileName)) {}

void TFileSendHistory::Append(const TSendRecord& r) {
    // The file is opened afresh for each record, so no descriptor is held between sends. O_CREAT
    // with 0600 creates a new file readable by its owner only. O_NOFOLLOW makes the open fail when
    // the name is a symbolic link.
    const int fd = ::open(FFileName.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) throw EMailError("The send history " + FFileName + " cannot be written: " + std::strerror(errno));
    struct stat st {};
    // Only a file of size zero gets the header in front of its first record. When fstat fails, the
    // header is left out.
    std::string line = ::fstat(fd, &st) == 0 && st.st_size == 0 ? kHistoryHeader : "";
    line += IsoTime(r.When) + "\t" + Cell(r.Template) + "\t" + Cell(r.ProductID) + "\t" + Cell(r.Recipient) + "\t" +
            (r.Sent ? "sent" : "failed") + "\t" + Cell(r.Reply) + "\t" + Cell(r.MessageId) + "\n";
    // One write with O_APPEND: two programs appending at once never mix their lines.
    const ssize_t written = ::write(fd, line.data(), line.size());
    // errno is saved before close, which may change it, so the message describes the failure of
    // the write.
    const int error = errno;
    ::close(fd);
    // A short write also counts as a failure, and part of the line may already be in the file.
    if (written != static_cast<ssize_t>(line.size()))
        throw EMailError("The send history " + FFileName + " cannot be written: " + std::strerror(error));
}

std::vector<TSendRecord> TFileSendHistory::All() const {
    std::vector<TSendRecord> records;
    struct stat st {};
    // A missing file is an empty history, not an error. Records come back in file order, which is
    // the order they were appended.
    if (::stat(FFileName.c_str(), &st) != 0) return records;
    const std::string text = ReadWholeFile(FFileName);
    size_t start = 0;
    // A last line without a newline is still read, and a trailing newline ends the loop without an
    // empty record.
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        const std::vector<std::string> cells = SplitTabs(std::string_view(text).substr(start, end - start));
        start = end + 1;
        // Skips the header and any line with fewer than seven cells, and ignores cells after the
        // seventh. Any Result other than "sent" reads as not sent.
        if (cells.size() < 7 || cells[0] == "When") continue;
        records.push_back({ParseIsoTime(cells[0]), cells[1], cells[2], cells[3], cells[4] == "sent", cells[5], cells[6]});
    }
    return records;
}

std::vector<TSendRecord> TFileSendHistory::For(const std::string& productId, const std::string& recipient) {
    std::vector<TSendRecord> found;
    // The product identifier goes through Cell so that it matches the form Append stored. The
    // recipient is trimmed, then compared with SameText.
    for (TSendRecord& r : All())
        if (r.ProductID == Cell(productId) && SameText(r.Recipient, Trim(recipient))) found.push_back(std::move(r));
    return found;
}

void TFileSendHistory::KeepUnsent(const TComposedMail& mail) {
    // The folder of unsent messages sits beside the history file. create_directories returns true
    // only when it made the folder, so an existing folder keeps its mode.
    const std::string folder = FFileName + ".unsent";
    std::error_code error;
    if (std::filesystem::create_directories(folder, error)) ::chmod(folder.c_str(), 0700);
    // The identifier is made of hexadecimal digits, '@' and a checked domain.
    WriteNewFile(folder + "/" + mail.MessageId + ".eml", mail.Bytes, 0600);
}

// The recipient is checked first, so an unusable address raises EMailError before the template is
// rendered.
TComposedMail ComposeRegistrationMail(const TMailTemplate& mailTemplate, const TMailRecord& record,
                                      const TMailbox& from, const TLicenceTextFunction& licence, std::time_t when) {
    const TMailbox to = RecipientOf(record);
    const TRenderedMail rendered = RenderTemplate(mailTemplate, record, licence);
    return ComposeMail(from, to, rendered.Subject, rendered.Body, when);
}

TMailRunSummary SendRegistrationMails(const std::vector<TMailRecord>& records, const TMailRun& run) {
    TMailRunSummary summary;
    for (size_t i = 0; i < records.size(); ++i) {
        // Pause runs only between mails and only when there is a session, so a dry run never
        // waits. With four records, a false from Pause before the third sets Stopped and makes
        // NotTried 2.
        if (i > 0 && run.Session && run.Pause && !run.Pause()) {
            summary.Stopped = true;
            summary.NotTried = records.size() - i;
            break;
        }
        TMailOutcome outcome;
        outcome.Record = records[i];
        outcome.Recipient = Trim(records[i].EmailAddress);
        // One timestamp per mail serves both as the message's Date and as the history line's When.
        const std::time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
        try {
            const TMailTemplate mailTemplate = run.TemplateFor(records[i]);
            outcome.Template = mailTemplate.Name;
            outcome.Mail = ComposeRegistrationMail(mailTemplate, records[i], run.From, run.Licence, now);
        } catch (const Exception& error) {
            outcome.Problem = error.Message();
        }
        if (run.Session && outcome.Problem.empty()) {
            outcome.Tried = true;
            outcome.Result = run.Session->Send(outcome.Mail);
            // A refused mail is stored as a file before its history line is written.
            if (!outcome.Result.Sent() && run.History) run.History->KeepUnsent(outcome.Mail);
        }
        const bool sent = outcome.Tried && outcome.Result.Sent();
        // Counters and history change only when there is a session, so a dry run leaves Sent and
        // Failed at zero.
        if (run.Session) {
            if (sent) ++summary.Sent;
            else ++summary.Failed;
            // Records the composing problem when there was one, else the server's answer.
            // MessageId is empty when composing failed, since Mail was never assigned.
            if (run.History)
                run.History->Append({now, outcome.Template, records[i].ProductID, outcome.Recipient, sent,
                                     outcome.Problem.empty() ? outcome.Result.Reply : outcome.Problem,
                                     outcome.Mail.MessageId});
        }
        // AfterEach is called even for the mail that ends the run, so the caller sees every
        // outcome. Its answer is acted on only after the check for a fatal result.
        const bool goOn = !run.AfterEach || run.AfterEach(i + 1, outcome);
        // A result after which no other mail may go overrides AfterEach's answer. The remaining
        // records count as NotTried, and Stopped stays false.
        if (outcome.Tried && !outcome.Result.OthersMayGo()) {
            summary.StoppedBecause = outcome.Result.Reply;
            summary.NotTried = records.size() - i - 1;
            break;
        }
        if (!goOn) {
            // A false from AfterEach after the last record stops nothing, so Stopped stays false
            // and NotTried is 0.
            summary.Stopped = i + 1 < records.size();
            summary.NotTried = records.size() - i - 1;
            break;
        }
    }
    return summary;
}
