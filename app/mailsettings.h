// Where the program's mail settings come from: the settings file in the user's
// configuration folder (the settings dialog writes it), the environment for scripts and
// services, and the password from a 0600 file, the environment or the desktop keyring,
// never from the command line or the settings file.
//
//   $XDG_CONFIG_HOME/quillmar/mail.conf     [smtp] url, user, passwordFile, caFile;
//                                           [mail] from, pauseMilliseconds
//   $XDG_CONFIG_HOME/quillmar/templates/    the templates, NAME.template each
//   QUILLMAR_SMTP_URL, QUILLMAR_SMTP_USER, QUILLMAR_SMTP_PASSWORD_FILE, QUILLMAR_MAIL_FROM
//                                           over the file's settings
//   QUILLMAR_SMTP_PASSWORD                  the password itself, for services that are given it
#pragma once

#include <string>

#include "mail/smtp.h"
#include "mail/template.h"

// What the settings file holds (no password: that is kept in the keyring or a file of its own).
struct TMailSettingsFile {
    std::string Url;
    std::string User;
    std::string PasswordFile;
    std::string CaFile;
    std::string From;
    int PauseMilliseconds = 500;
};

// $XDG_CONFIG_HOME/quillmar (by default ~/.config/quillmar).
std::string QuillmarConfigFolder();
std::string MailSettingsFileName();
TTemplateFolder MailTemplates();

// Where the sends are recorded: beside the data file (HistoryFileBeside), or for a shared
// store (`dataFile` empty) in the user's data folder.
std::string MailHistoryFile(const std::string& dataFile);

TMailSettingsFile ReadMailSettingsFile();
// Writes the file, open to its owner only.
void WriteMailSettingsFile(const TMailSettingsFile& settings);

// Where the password of the settings came from, for messages (never the password itself).
struct TMailSettings {
    TSmtpSettings Smtp;
    int PauseMilliseconds = 500;
    std::string PasswordSource;
};

// The settings in force: the file's, with the environment's over them. With `withPassword`
// the password too, when a user is set: from QUILLMAR_SMTP_PASSWORD_FILE or the file's
// passwordFile (refused unless mode 0600), else QUILLMAR_SMTP_PASSWORD, else the keyring.
// EMailError when no server or sender is set, or a user is set and no password found.
TMailSettings CurrentMailSettings(bool withPassword);

// The keyring's entry for a login on a server; EMailError when the keyring cannot be used.
std::string ReadKeyringPassword(const std::string& url, const std::string& user);
void WriteKeyringPassword(const std::string& url, const std::string& user, const std::string& password);
