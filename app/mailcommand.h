// The command line's `send`: registrations by mail from their templates.
//
//   Quillmar send (--key KEY | --to-matches TEXT) [--template NAME] [--pause MS] [--dry-run]
//
// One of --key (the registrations whose key is KEY) and --to-matches (those in which a
// field contains TEXT, ignoring case, as `find` finds them) is required, so that a command
// never mails every customer by omission.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include <QCommandLineOption>
#include <QCommandLineParser>

#include "store/registration.h"

class TRegistrationRecords;

extern const char* const kSendSyntax;
extern const char* const kSendDescription;
std::vector<const QCommandLineOption*> SendOptions();

// The registrations the options choose among `records`; none, with the mistake told, when
// the options are wrong or nothing matches.
std::optional<std::vector<TRegistrationValues>> ChooseRegistrationsToSend(const QCommandLineParser& parser,
                                                                          TRegistrationRecords& records);
// Mails them, with the templates and history of the shared store `store`, or else of the
// configuration folder and the data file. Exit status: 0 all sent, 1 failed (a reason that
// stops every mail: no server, a refused login), 2 some were refused or could not be mailed
// (the others were sent).
int SendRegistrations(const QCommandLineParser& parser, const std::vector<TRegistrationValues>& chosen,
                      const std::optional<std::string>& store, const std::string& dataFile);
