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
#include <string>
#include <vector>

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

// The exit statuses: all done; failed (nothing was changed); an import that refused rows
// (the others were imported).
inline constexpr int ExitOk = 0;
inline constexpr int ExitFailed = 1;
inline constexpr int ExitRowsRefused = 2;
