/*
 * Runs the command line's send. ChooseRegistrationsToSend picks rows by exact key or by search.
 * SendRegistrations turns them into mail records, builds a TMailRun from the mail settings, the
 * templates and the history, and hands it to SendRegistrationMails. The AfterEach callback prints
 * one line per outcome. A dry run builds the same run without a session, a history or a pause; its
 * outcomes come back untried and are told as "would send".
 */
#include "app/mailcommand.h"

#include <chrono>
#include <cstdio>
#include <thread>

#include "app/commandline.h"
#include "app/maillicence.h"
#include "app/mailsettings.h"
#include "app/mailstore.h"
#include "base/ansistring.h"
#include "exchange/import.h"
#include "mail/history.h"

namespace {

const QCommandLineOption kKeyOption("key", "Send to the registrations whose key is KEY.", "KEY");
const QCommandLineOption kMatchesOption(
    "to-matches", "Send to every registration in which a field contains TEXT, ignoring case (as find finds them).",
    "TEXT");
const QCommandLineOption kTemplateOption(
    "template", "The template NAME (default: the product's own template, else the default one).", "NAME");
const QCommandLineOption kPauseOption("pause", "Wait MS milliseconds between two mails (default: the settings').",
                                      "MS");
const QCommandLineOption kSendDryRunOption("dry-run", "Tell what would be sent and show the first mail; send nothing.");

// Adds the line end that a bare fwrite lacks, so each call writes one whole line.
void Out(std::FILE* stream, const std::string& text) {
    std::fwrite(text.data(), 1, text.size(), stream);
    std::fputc('\n', stream);
}

TMailRecord MailRecordOf(const TRegistrationValues& values) {
    // The first six values, by position, go into the record's six members in the same order.
    return {values[0], values[1], values[2], values[3], values[4], values[5]};
}

}  // namespace

const char* const kSendSyntax = "(--key KEY | --to-matches TEXT) [--template NAME] [--pause MS] [--dry-run]";
const char* const kSendDescription =
    "Mails registrations from their templates through the mail server of the mail settings "
    "(or QUILLMAR_SMTP_URL, QUILLMAR_SMTP_USER, QUILLMAR_SMTP_PASSWORD_FILE and QUILLMAR_MAIL_FROM), one mail "
    "to each registration's address, and records each send. --key or --to-matches chooses the registrations. "
    "Exit status 2 when some were refused or could not be mailed (the others were sent).";

std::vector<const QCommandLineOption*> SendOptions() {
    return {&kKeyOption, &kMatchesOption, &kTemplateOption, &kPauseOption, &kSendDryRunOption};
}

std::optional<std::vector<TRegistrationValues>> ChooseRegistrationsToSend(const QCommandLineParser& parser,
                                                                          TRegistrationRecords& records) {
    // Exactly one of --key and --to-matches must be set. Equal isSet results mean neither or both.
    if (!parser.positionalArguments().isEmpty() || parser.isSet(kKeyOption) == parser.isSet(kMatchesOption)) {
        Out(stderr, "Quillmar: send needs either --key KEY or --to-matches TEXT; see Quillmar send --help");
        return std::nullopt;
    }
    std::vector<TRegistrationValues> chosen;
    const std::string wanted = parser.value(parser.isSet(kKeyOption) ? kKeyOption : kMatchesOption).toStdString();
    if (parser.isSet(kKeyOption)) {
        // The key match is exact and can choose several rows that share a key.
        for (const TRegistrationValues& r : AllRegistrations(records))
            if (r[rfRegKey] == wanted) chosen.push_back(r);
    } else {
        chosen = FindRegistrations(records, wanted);
    }
    // Nothing matching returns nullopt like a usage mistake. The message is already written either
    // way.
    if (chosen.empty()) {
        Out(stderr, "Quillmar: no registration matches; nothing was sent");
        return std::nullopt;
    }
    return chosen;
}

int SendRegistrations(const QCommandLineParser& parser, const std::vector<TRegistrationValues>& chosen,
                      const std::optional<std::string>& store, const std::string& dataFile) {
    std::vector<TMailRecord> mails;
    for (const TRegistrationValues& r : chosen) mails.push_back(MailRecordOf(r));

    const bool dryRun = parser.isSet(kSendDryRunOption);
    TMailSettings settings = CurrentMailSettings(!dryRun);
    if (parser.isSet(kPauseOption)) {
        bool ok = false;
        // --pause overrides the settings' value. "abc" or "-5" is refused with ExitUsage before
        // any store or server is opened.
        settings.PauseMilliseconds = parser.value(kPauseOption).toInt(&ok);
        if (!ok || settings.PauseMilliseconds < 0) {
            Out(stderr, "Quillmar: --pause takes a number of milliseconds");
            return ExitUsage;
        }
    }
    TMailPlace place = OpenMailPlace(store, dataFile);
    const TTemplateStore& templates = *place.Templates;
    const std::string templateName = parser.value(kTemplateOption).toStdString();
    // An unknown template is told before anything is sent.
    if (!templateName.empty()) templates.For({}, templateName);

    TMailRun run;
    run.TemplateFor = [&](const TMailRecord& r) { return templates.For(r, templateName); };
    run.Licence = MailLicenceText();
    // The sender is parsed before the session is made, so a malformed From stops the command
    // before any connection.
    run.From = ParseMailbox(settings.Smtp.From);
    std::unique_ptr<TSmtpSession> session;
    if (!dryRun) {
        session = std::make_unique<TSmtpSession>(settings.Smtp);
        run.Session = session.get();
        run.History = place.History.get();
        const int pause = settings.PauseMilliseconds;
        // Always true: the command line has no way to cancel between mails.
        run.Pause = [pause] {
            std::this_thread::sleep_for(std::chrono::milliseconds(pause));
            return true;
        };
    }
    std::string firstMail;
    // A Problem means no mail could be made. Untried without a problem is a dry run's mail.
    // Otherwise the server's reply tells whether the mail was sent or refused.
    run.AfterEach = [&](size_t, const TMailOutcome& o) {
        const std::string to = o.Recipient + (o.Template.empty() ? "" : " (template " + o.Template + ")");
        if (!o.Problem.empty()) Out(stderr, "not sent to " + to + ": " + o.Problem);
        else if (!o.Tried) Out(stdout, "would send to " + to);
        else if (o.Result.Sent()) Out(stdout, "sent to " + to + ": " + o.Result.Reply);
        else Out(stderr, "not sent to " + to + ": " + o.Result.Reply);
        // Keeps the first mail that has bytes, as the dry run's sample.
        if (firstMail.empty() && !o.Mail.Bytes.empty()) firstMail = o.Mail.Bytes;
        return true;
    };
    const TMailRunSummary summary = SendRegistrationMails(mails, run);
    if (dryRun) {
        if (!firstMail.empty()) Out(stdout, "\nThe first mail:\n" + firstMail);
        Out(stdout, "(dry run: nothing was sent)");
        return ExitOk;
    }
    // A stop reason ends with ExitFailed and the count of mails not tried, even when some went out
    // before it.
    if (!summary.StoppedBecause.empty()) {
        Out(stderr, "Quillmar: sending stopped, " + std::to_string(summary.NotTried) +
                        " not tried: " + summary.StoppedBecause);
        return ExitFailed;
    }
    const std::string told = std::to_string(summary.Sent) + " sent, " + std::to_string(summary.Failed) +
                             " not sent; the history is in " + place.HistoryName;
    Out(stdout, told);
    // Any failed mail gives ExitRowsRefused, though the others were sent.
    return summary.Failed ? ExitRowsRefused : ExitOk;
}
