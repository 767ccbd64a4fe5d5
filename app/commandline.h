// The program's command line (Qt's QCommandLineParser): the global options, and the
// subcommands, which run under QCoreApplication and so need no display.
//
//   Quillmar [--data FILE | --user-data | --store URI] [COMMAND [ARGUMENTS]]
//
// A global option goes before the command; a command's own options after it. A new global
// option is one more entry in GlobalOptions(), a new command one more entry in the table
// of commands in commandline.cpp.
#pragma once

#include <functional>
#include <optional>
#include <exception>
#include <string>
#include <vector>

#include "base/sysutils.h"

class QCommandLineOption;
class QCommandLineParser;

// What a command works with.
struct TCommandContext {
    QCommandLineParser& Parser;
    std::string DataFile;
    // The shared store's connection string; none for the data file.
    std::optional<std::string> Store;
};

// A subcommand: its name, what follows the name as the help shows it, its description, its
// own options, and what it does (the program's exit status).
struct TCommand {
    const char* Name;
    const char* Syntax;
    const char* Description;
    std::vector<const QCommandLineOption*> Options;
    std::function<int(TCommandContext&)> Run;
};

// What the command line asks of the program.
struct TCommandLine {
    // The program ends at once with this status: the help, the version or a mistake has been
    // printed, or a command has run. None: the window opens.
    std::optional<int> ExitStatus;
    // The data file: --data FILE; with --user-data the one in the user's data folder; by
    // default DefaultDataFileName in the current folder.
    std::string DataFile;
    // The shared store the window works on instead: --store URI, or else the QUILLMAR_STORE
    // environment variable when no data file is named.
    std::optional<std::string> Store;
};

// Reads `arguments` (the program's name first) and, unless they ask for the window, does
// what they ask. Output goes to standard output, mistakes and failures to standard error.
TCommandLine RunCommandLine(const std::vector<std::string>& arguments);

// The data file the desktop entry starts the program on: Quillmar.DAT in
// $XDG_DATA_HOME/quillmar (by default ~/.local/share/quillmar), whose folder is made, open
// to its owner only, when missing. Raises EFCreateError when it cannot be made.
std::string UserDataFile();

// The exit statuses, one for each kind of end; `Quillmar --help` lists them.
inline constexpr int ExitOk = 0;
// A mistake on the command line: an unknown command or option, an argument missing or too
// many, an empty file name, two places named for the registrations, a password in --store,
// init without a store.
inline constexpr int ExitUsage = 1;
// An import refused rows, or left out rows that would change a stored registration; the
// others were imported. An export of the shared store to a data file left out rows that
// the program cannot show; the others were exported.
inline constexpr int ExitRowsRefused = 2;
// The data file is open in another window, or cannot be locked against one.
inline constexpr int ExitDataFileBusy = 3;
// A file cannot be read, or cannot be imported at all.
inline constexpr int ExitCannotRead = 4;
// A file, or the standard output, cannot be written.
inline constexpr int ExitCannotWrite = 5;
// The data file was not read in full, so nothing is written over it.
inline constexpr int ExitReadInPart = 6;
// The shared store cannot be reached, or refused the work.
inline constexpr int ExitStoreFailed = 7;
// Any other failure.
inline constexpr int ExitFailed = 8;

// A command's failure that ends the program with its own status.
class ECommandFailure : public Exception {
public:
    ECommandFailure(int status, std::string message) : Exception(std::move(message)), FStatus(status) {}
    int Status() const { return FStatus; }

private:
    int FStatus;
};

// The status that a command ended by `error` ends the program with.
int ExitStatusOf(const std::exception& error);

// The text of `error` for standard error: its message, and the cause in an operator's
// words when it gives one ("Cannot create file out.csv. The disk is full.").
std::string FailureText(const std::exception& error);
