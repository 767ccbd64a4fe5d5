/*
 * Reads and writes the mail settings: an INI file in the configuration folder through QSettings,
 * passwords in the desktop keyring through QtKeychain, and environment variables that override the
 * file. CurrentMailSettings is the entry point: it reads the file, lays the environment over it,
 * checks the server and sender, and only then, if asked and a user is set, looks for a password.
 * Keyring jobs are asynchronous, and RunJob turns each one into a blocking call with a local event
 * loop.
 */
#include "app/mailsettings.h"

#include <sys/stat.h>

#include <QEventLoop>
#include <QSettings>
#include <qt6keychain/keychain.h>

#include <cstdlib>
#include <filesystem>

#include "app/commandline.h"
#include "base/files.h"
#include "mail/history.h"

namespace {

// An unset variable and one set to empty both give "", so callers treat an empty value as absent.
std::string Env(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}

QString Q(const std::string& text) { return QString::fromStdString(text); }
std::string S(const QVariant& value) { return value.toString().toStdString(); }

// The keyring's entry: one per login on a server.
QString KeyringKey(const std::string& url, const std::string& user) { return Q("smtp " + user + " " + url); }
const char* const kKeyringService = "Quillmar";

// Runs a keyring job to its end.
void RunJob(QKeychain::Job& job) {
    // The job is a stack object in each caller, so it must not delete itself when it finishes.
    job.setAutoDelete(false);
    // Never the plain settings file in place of a keyring.
    job.setInsecureFallback(false);
    // The local loop blocks the caller until finished fires, while still dispatching the events
    // the job needs to run.
    QEventLoop loop;
    QObject::connect(&job, &QKeychain::Job::finished, &loop, &QEventLoop::quit);
    job.start();
    loop.exec();
}

}  // namespace

std::string QuillmarConfigFolder() {
    const std::string configHome = Env("XDG_CONFIG_HOME");
    // A relative XDG_CONFIG_HOME is not valid and is ignored, as the base directory rules ask.
    if (configHome.starts_with('/')) return configHome + "/quillmar";
    const std::string home = Env("HOME");
    if (home.empty()) throw EMailError("The configuration folder cannot be found: HOME is not set");
    return home + "/.config/quillmar";
}

std::string MailSettingsFileName() { return QuillmarConfigFolder() + "/mail.conf"; }

TTemplateFolder MailTemplates() { return TTemplateFolder(QuillmarConfigFolder() + "/templates"); }

std::string MailHistoryFile(const std::string& dataFile) {
    if (!dataFile.empty()) return HistoryFileBeside(dataFile);
    return FolderOf(UserDataFile()) + "/store.mail-history";
}

TMailSettingsFile ReadMailSettingsFile() {
    QSettings file(Q(MailSettingsFileName()), QSettings::IniFormat);
    TMailSettingsFile s;
    s.Url = S(file.value("smtp/url"));
    s.User = S(file.value("smtp/user"));
    s.PasswordFile = S(file.value("smtp/passwordFile"));
    s.CaFile = S(file.value("smtp/caFile"));
    s.From = S(file.value("mail/from"));
    // A missing key gives 500 ms; a value that is not a number gives 0 from toInt.
    s.PauseMilliseconds = file.value("mail/pauseMilliseconds", 500).toInt();
    return s;
}

void WriteMailSettingsFile(const TMailSettingsFile& s) {
    const std::string folder = QuillmarConfigFolder();
    std::error_code error;
    // create_directories returns true only when it made a folder, so an existing folder keeps its
    // mode; a failure here is left to the write below to report.
    if (std::filesystem::create_directories(folder, error)) ::chmod(folder.c_str(), 0700);
    const std::string name = MailSettingsFileName();
    {
        QSettings file(Q(name), QSettings::IniFormat);
        file.setValue("smtp/url", Q(s.Url));
        file.setValue("smtp/user", Q(s.User));
        file.setValue("smtp/passwordFile", Q(s.PasswordFile));
        file.setValue("smtp/caFile", Q(s.CaFile));
        file.setValue("mail/from", Q(s.From));
        file.setValue("mail/pauseMilliseconds", s.PauseMilliseconds);
        file.sync();
        if (file.status() != QSettings::NoError) throw EMailError("The mail settings cannot be written to " + name);
    }
    ::chmod(name.c_str(), 0600);
}

std::string ReadKeyringPassword(const std::string& url, const std::string& user) {
    QKeychain::ReadPasswordJob job(kKeyringService);
    job.setKey(KeyringKey(url, user));
    RunJob(job);
    if (job.error() != QKeychain::NoError)
        throw EMailError("The mail password is not in the keyring: " + job.errorString().toStdString());
    return job.textData().toStdString();
}

void WriteKeyringPassword(const std::string& url, const std::string& user, const std::string& password) {
    QKeychain::WritePasswordJob job(kKeyringService);
    job.setKey(KeyringKey(url, user));
    job.setTextData(Q(password));
    RunJob(job);
    if (job.error() != QKeychain::NoError)
        throw EMailError("The mail password cannot be kept in the keyring: " + job.errorString().toStdString());
}

TMailSettings CurrentMailSettings(bool withPassword) {
    const TMailSettingsFile file = ReadMailSettingsFile();
    auto pick = [](const char* variable, const std::string& fromFile) {
        const std::string value = Env(variable);
        return value.empty() ? fromFile : value;
    };
    TMailSettings s;
    s.Smtp.Url = pick("QUILLMAR_SMTP_URL", file.Url);
    s.Smtp.User = pick("QUILLMAR_SMTP_USER", file.User);
    s.Smtp.From = pick("QUILLMAR_MAIL_FROM", file.From);
    // The CA file and the pause have no environment override.
    s.Smtp.CaFile = file.CaFile;
    s.PauseMilliseconds = file.PauseMilliseconds;
    if (s.Smtp.Url.empty())
        throw EMailError("No mail server is set: give one in the mail settings or in QUILLMAR_SMTP_URL "
                         "(smtps://host:465 or smtp://host:587)");
    if (s.Smtp.From.empty())
        throw EMailError("No sender is set: give one in the mail settings or in QUILLMAR_MAIL_FROM");
    // Its result is discarded; it runs after the server and sender checks and before any password
    // is looked up.
    SmtpSecurityOf(s.Smtp.Url);
    if (!withPassword || s.Smtp.User.empty()) return s;

    // A password file named by the environment or the settings comes first, then
    // QUILLMAR_SMTP_PASSWORD, then the keyring; only the first one found is used.
    const std::string passwordFile = pick("QUILLMAR_SMTP_PASSWORD_FILE", file.PasswordFile);
    if (!passwordFile.empty()) {
        s.Smtp.Password = ReadPasswordFile(passwordFile);
        s.PasswordSource = "the file " + passwordFile;
    } else if (!Env("QUILLMAR_SMTP_PASSWORD").empty()) {
        s.Smtp.Password = Env("QUILLMAR_SMTP_PASSWORD");
        s.PasswordSource = "QUILLMAR_SMTP_PASSWORD";
    } else {
        try {
            s.Smtp.Password = ReadKeyringPassword(s.Smtp.Url, s.Smtp.User);
        } catch (const EMailError& error) {
            throw EMailError("No password for the mail login " + s.Smtp.User + ": set it in the mail settings "
                             "(kept in the keyring), or in a file of mode 0600 named by "
                             "QUILLMAR_SMTP_PASSWORD_FILE. " + error.Message());
        }
        s.PasswordSource = "the keyring";
    }
    return s;
}
