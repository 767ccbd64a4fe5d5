/*
 * Reads the program's arguments with two Qt parsers: a global one that stops at the first
 * positional argument, and one for each subcommand, built from that command's entry in the command
 * table. Without a command it only picks the window's place for the registrations, a shared store
 * or a data file, and returns. With a command it runs it under a QCoreApplication, and turns a
 * thrown std::exception into a message on standard error and an exit status. Commands that touch
 * registrations go through TCommandTable, which either connects to the store or locks and loads
 * the data file. Its Save writes the file back under that same lock.
 */
#include "app/commandline.h"

#include <sys/stat.h>

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFile>
#include <QStringList>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>

#include "app/exportformats.h"
#include "app/mailcommand.h"
#include "app/mailstore.h"
#include "app/licencecommands.h"
#include "app/servecommand.h"
#include "app/storecommand.h"
#include "app/uRegDB.h"
#include "base/datafilelock.h"
#include "base/textfiles.h"
#include "exchange/export.h"
#include "exchange/import.h"
#include "exchange/registrations.h"
#include "memdata/dxmdaset.h"
#include "store/datafilestore.h"
#include "store/pgconnection.h"

#ifndef QUILLMAR_VERSION
// The version that --version and the help show when the build defines none.
#define QUILLMAR_VERSION "0"
#endif

namespace {

// The global options are shared objects. The same option is added to the global parser and to each
// command's parser, so isSet on either parser finds it by its names.
const QCommandLineOption kDataOption({"d", "data"}, "The data file (default: Quillmar.DAT in the current folder).",
                                     "FILE");
const QCommandLineOption kUserDataOption(
    "user-data", "The data file in the user's data folder: $XDG_DATA_HOME/quillmar/Quillmar.DAT.");
const QCommandLineOption kStoreOption(
    "store",
    "A shared store on PostgreSQL instead of the data file: a libpq connection string or a postgresql:// URI "
    "(default: $QUILLMAR_STORE). Its password comes from ~/.pgpass, PGPASSWORD or a service file, never from "
    "the command line.",
    "URI");

// The options that go before a command, and that a command takes after its name too.
void AddGlobalOptions(QCommandLineParser& parser) {
    parser.addOption(kDataOption);
    parser.addOption(kUserDataOption);
    parser.addOption(kStoreOption);
}

// QFile::encodeName turns the Qt text into the local 8-bit file name. It undoes the
// QString::fromLocal8Bit that RunCommandLine applies to each argument.
std::string LocalPath(const QString& text) { return QFile::encodeName(text).toStdString(); }

// Writes the bytes as they are, with no format string, so a % in a name is printed as it stands.
// Print itself checks nothing; PrintAnswer does the checking for a command's answer.
void Print(std::FILE* stream, std::string_view text) { std::fwrite(text.data(), 1, text.size(), stream); }
void PrintLine(std::FILE* stream, const std::string& text) { Print(stream, text + "\n"); }

// A command's answer on standard output; a write that fails (a full disk, a closed pipe)
// is the command's failure.
void PrintAnswer(std::string_view text) {
    Print(stdout, text);
    // The flush comes before the check, so a failing buffered write shows up here as EWriteError
    // and maps to ExitCannotWrite, instead of being lost at exit.
    if (std::fflush(stdout) != 0 || std::ferror(stdout))
        throw EWriteError(Msg::WriteError, "The standard output cannot be written.");
}

// The registrations a command works on: those of the shared store, read once, or those of
// the data file, whose lock it holds from before the read until after the write.
class TCommandTable {
public:
    // FRecords is declared after FTable and is built on it, so FTable exists first. The fields
    // must be added and the table active before the store or the file fills it.
    explicit TCommandTable(const TCommandContext& context) : FDataFile(context.DataFile), FRecords(FTable) {
        AddRegistrationFields(FTable);
        FTable.SetActive(true);
        if (context.Store) {
            // On a store the registrations are read once and no data file lock is taken.
            FStore = ConnectStore(*context.Store);
            FStore->Open(FTable);
            return;
        }
        FLock = std::make_unique<TDataFileLock>(FDataFile);
        // The lock is taken before the file is looked at or read. No other window can then change
        // the file between this read and Save's write.
        if (!FLock->Acquired()) throw ECommandFailure(ExitDataFileBusy, FLock->Reason());
        // A missing data file holds no registrations yet; the import makes it.
        struct stat st {};
        // Only a missing file counts as empty. Any other stat failure falls through to the load,
        // which reports it.
        if (::stat(FDataFile.c_str(), &st) != 0 && errno == ENOENT) return;
        try {
            FTable.LoadFromDelimitedFile(FDataFile, FLoadReport);
        } catch (const EStreamError&) {
            // A stream error keeps its own type, and with it the status that ExitStatusOf gives
            // it. Any other failure means the table took in only part of the file, which gives
            // ExitReadInPart.
            throw;
        } catch (const std::exception& error) {
            throw ECommandFailure(ExitReadInPart, "The data file " + FDataFile + " cannot be read in full: " +
                                                      error.what() + ". It is left as it is");
        }
    }
    ~TCommandTable() {
        // The store is closed with the table it filled, when the command's table goes out of
        // scope.
        if (FStore) FStore->Close(FTable);
    }
    TMemDataRegistrations& Records() { return FRecords; }
    // What reads the registrations only says on standard error what the table left out of
    // the data file, since its answer leaves that out too.
    void WarnOfWhatIsLeftOut() const {
        if (FStore) Print(stderr, StoredRowsLeftOutText(*FStore));
        // A non-empty load report means rows of the file were not taken in, so an answer built
        // from the table lacks them.
        if (!FLoadReport.Empty())
            PrintLine(stderr, Cp1252ToUtf8("Quillmar: warning: the data file " + FDataFile + " was not read in full: " +
                                           DescribeLoadReport(FLoadReport, FTable) +
                                           "; what is written here leaves that out"));
    }
    // Makes the added registrations last: the data file written once, as a whole, replacing
    // the old one only when complete. A file the table did not take in full is not written
    // over: the window keeps such a file under a backup name first.
    void Save() {
        // A partly read file is never written over, because the save would drop the rows the load
        // left out.
        if (!FLoadReport.Empty())
            throw ECommandFailure(ExitReadInPart,
                                  "The data file " + FDataFile + " was not read in full: " +
                                      DescribeLoadReport(FLoadReport, FTable) +
                                      ". It is left as it is; open it in the window, which keeps it under a "
                                      "backup name before it writes it");
        // The lock is confirmed again right before writing. If it no longer holds, the command
        // fails with ExitDataFileBusy and writes nothing.
        if (!FLock->Confirm()) throw ECommandFailure(ExitDataFileBusy, FLock->Reason());
        // Both values are taken before the save, which changes LastFileUtf8. The note is printed
        // only when a file that already existed as Windows-1252 comes back as UTF-8. A new file
        // never gets it.
        const bool wasUtf8 = FTable.LastFileUtf8();
        const bool existed = std::filesystem::exists(FDataFile);
        FTable.SaveToDelimitedFile(FDataFile);
        if (existed && !wasUtf8 && FTable.LastFileUtf8())
            PrintLine(stderr, "Quillmar: note: the data file " + FDataFile +
                                  " now holds names that the Western code page (Windows-1252) cannot hold and is "
                                  "written as UTF-8; versions of Quillmar before this one will misread it");
    }
    // The file is the data file (under any of its names).
    bool IsDataFile(const std::string& fileName) const {
        std::error_code error;
        // With the error_code form, a missing output file or any error gives false, so a
        // not-yet-made export file never counts as the data file. On a store this is always false.
        return !FStore && std::filesystem::equivalent(fileName, FDataFile, error);
    }

private:
    std::string FDataFile;
    TdxMemData FTable{nullptr};
    TMemDataRegistrations FRecords;
    std::unique_ptr<TDataFileLock> FLock;
    std::unique_ptr<TRegistrationStore> FStore;
    // What the load could not take in; empty after a full read or when there was no file.
    TdxLoadReport FLoadReport;
};

// What a subcommand of the store wrote, and its status.
int Reported(int status, const std::string& out, const std::string& err) {
    // The subcommand's answer is printed before its errors, and its status is passed through
    // unchanged.
    Print(stdout, out);
    Print(stderr, err);
    return status;
}

// The one argument `command` takes (`what`, as its help names it), or a mistake printed.
std::optional<QString> OnlyArgument(const QCommandLineParser& parser, const char* command, const char* what) {
    const QStringList positional = parser.positionalArguments();
    // The command parser's positional arguments start after the command's name. "Quillmar import"
    // gives none ("import needs FILE"); "Quillmar import a b" gives two ("import takes one FILE").
    if (positional.size() == 1) return positional.first();
    PrintLine(stderr, std::string("Quillmar: ") + command + (positional.empty() ? " needs " : " takes one ") + what +
                          "; see Quillmar " + command + " --help");
    return std::nullopt;
}

const QCommandLineOption kFormatOption("format", "csv (the default), tsv or json.", "FORMAT", "csv");
const QCommandLineOption kOutputOption({"o", "output"}, "Write to FILE instead of standard output.", "FILE");
const QCommandLineOption kDryRunOption("dry-run", "Tell what the import would do; write nothing.");
const QCommandLineOption kExactOption("exact",
                                      "CSV: write every value's exact bytes, also a value that a spreadsheet would run "
                                      "as a formula (one that begins with =, +, -, @, TAB or CR; by default such a "
                                      "value gets a ' before it, which the import takes away).");

int RunExport(TCommandContext& context) {
    const QString formatName = context.Parser.value(kFormatOption);
    const std::optional<TExportFormat> format = ExportFormatByName(formatName.toStdString());
    if (!format) {
        PrintLine(stderr, "Quillmar: unknown export format " + formatName.toStdString() + " (csv, tsv or json)");
        return ExitUsage;
    }
    const QStringList positional = context.Parser.positionalArguments();
    // Only this form takes a positional file: with --store and no --output, the store is written
    // out to that data file. Every other export writes to --output or to standard output.
    if (context.Store && positional.size() == 1 && !context.Parser.isSet(kOutputOption)) {
        // The shared store out to a data file, under that file's lock.
        std::string out, err;
        const int status = RunStoreExport(*context.Store, LocalPath(positional.first()), out, err);
        return Reported(status, out, err);
    }
    if (!positional.isEmpty()) {
        PrintLine(stderr, "Quillmar: export takes no arguments; the file is given with --output");
        return ExitUsage;
    }
    // The table is opened only after the arguments are checked, so a usage mistake takes no lock
    // and opens no store.
    TCommandTable table(context);
    table.WarnOfWhatIsLeftOut();
    const std::string text =
        ExportText(AllRegistrations(table.Records()), *format, context.Parser.isSet(kExactOption));
    if (!context.Parser.isSet(kOutputOption)) {
        PrintAnswer(text);
        return ExitOk;
    }
    const std::string output = LocalPath(context.Parser.value(kOutputOption));
    // Refuses an --output that names the data file under any path or link, since the export's text
    // would replace the registrations.
    if (table.IsDataFile(output))
        throw ECommandFailure(ExitUsage,
                              "The export would be written over the data file " + output + "; choose another file");
    WriteFileAtomically(output, text);
    return ExitOk;
}

int RunImport(TCommandContext& context) {
    const std::optional<QString> file = OnlyArgument(context.Parser, "import", "FILE");
    if (!file) return ExitUsage;
    if (context.Store) {
        // A data file into the shared store in one transaction, all of it or nothing; a
        // comma-separated file row by row, as into the data file.
        std::string out, err;
        const int status =
            RunStoreImport(*context.Store, LocalPath(*file), context.Parser.isSet(kDryRunOption), out, err);
        return Reported(status, out, err);
    }
    // The import file is read before the table opens, so an unreadable file fails without locking
    // or loading the data file.
    std::string bytes = ReadWholeFile(LocalPath(*file));
    TCommandTable table(context);
    const bool dryRun = context.Parser.isSet(kDryRunOption);
    // The rows go into the table as they are read, a batch at a time, so that the import
    // holds little besides the file and the table.
    constexpr size_t kBatch = 4096;
    // For example, 10,000 new rows are added as two batches of 4,096 while the plan runs, and the
    // last 1,808 in the addBatch after it.
    std::vector<TRegistrationValues> batch;
    auto addBatch = [&] {
        table.Records().Add(batch);
        batch.clear();
    };
    // PlanImport hands over each row it would add. On a dry run the callback drops the row, so
    // only the plan's counts come out.
    const TImportPlan plan = PlanImport(bytes, table.Records(), [&](TRegistrationValues&& registration) {
        if (dryRun) return;
        batch.push_back(std::move(registration));
        if (batch.size() >= kBatch) addBatch();
    });
    // Nothing is saved when no row is new, so an import of rows already stored leaves the data
    // file untouched.
    if (!dryRun && plan.AddedCount > 0) {
        addBatch();
        // The file's bytes make room for the save's text.
        std::string().swap(bytes);
        table.Save();
    }
    PrintLine(stdout, plan.Summary() + (dryRun ? " (dry run: nothing was written)" : ""));
    // Rows left out give status 2 even though the added rows were saved.
    return plan.LeftRowsOut() ? ExitRowsRefused : ExitOk;
}

int RunFind(TCommandContext& context) {
    const std::optional<QString> text = OnlyArgument(context.Parser, "find", "TEXT");
    if (!text) return ExitUsage;
    TCommandTable table(context);
    table.WarnOfWhatIsLeftOut();
    // The search text is passed as UTF-8, and the matches are written as comma-separated text.
    PrintAnswer(RegistrationsAsDelimitedText(FindRegistrations(table.Records(), text->toStdString()), ','));
    return ExitOk;
}

int RunInit(TCommandContext& context) {
    if (!context.Parser.positionalArguments().isEmpty()) {
        PrintLine(stderr, "Quillmar: init takes no arguments");
        return ExitUsage;
    }
    // init only prepares a shared store; a data file needs no preparing.
    if (!context.Store) {
        PrintLine(stderr, "Quillmar: init prepares a shared store: Quillmar --store URI init");
        return ExitUsage;
    }
    std::string out, err;
    int status = RunStoreInit(*context.Store, out, err);
    // The mail's templates and history beside the registrations.
    if (status == ExitOk) {
        // The mail and order tables are set up only after the registrations' table succeeded. A
        // failure there changes the status but keeps the lines already in out.
        try {
            out += InitStoreMail(*context.Store) + "\n";
            out += InitStoreOrders(*context.Store) + "\n";
        } catch (const std::exception& error) {
            err += Cp1252ToUtf8(error.what()) + "\n";
            status = ExitFailed;
        }
    }
    return Reported(status, out, err);
}

// Mails registrations (app/mailcommand.cpp). The data file's lock is held while they are
// chosen, not while they are sent.
int RunSend(TCommandContext& context) {
    std::optional<std::vector<TRegistrationValues>> chosen;
    {
        TCommandTable table(context);
        chosen = ChooseRegistrationsToSend(context.Parser, table.Records());
    }
    // The choice is checked only after the table has closed, so a usage mistake still releases the
    // lock first.
    if (!chosen) return ExitUsage;
    return SendRegistrations(context.Parser, *chosen, context.Store, context.DataFile);
}

const std::vector<TCommand>& Commands() {
    // Built on the first call and kept for the program's life. The options it points to are
    // file-level objects that live just as long.
    static const std::vector<TCommand> commands = WithLicenceCommands({
        {"export", "[--format csv|tsv|json] [--output FILE] [--exact]",
         "Writes every registration: CSV (RFC 4180, values that a spreadsheet would run as formulas guarded "
         "unless --exact) or TAB-delimited by the data file's rules with a header line of the field names, or "
         "JSON, in UTF-8. With --store and a FILE instead of the options, writes the shared store to that data "
         "file (exit status 2 when it left out registrations that cannot be shown, each named on standard "
         "error).",
         {&kFormatOption, &kOutputOption, &kExactOption}, RunExport},
        {"import", "FILE [--dry-run]",
         "Adds the registrations of a CSV file (comma- or semicolon-separated) or a TAB-delimited one such as a "
         "data file (UTF-8, UTF-16 with its byte-order mark, or Windows-1252), such as a payment processor's "
         "export. Rows already stored are skipped, rows that would change a stored registration (same ProductID "
         "and RegKey) are named and left out, rows the data file cannot hold are refused; exit status 2 when "
         "some were. With --store, FILE is a data file brought into the shared store, all of it or nothing.",
         {&kDryRunOption}, RunImport},
        {"find", "TEXT", "Writes, as CSV, the registrations in which a field contains TEXT, ignoring case.", {},
         RunFind},
        {"init", "",
         "Prepares the shared store that --store names: creates its table of registrations, or tells that it "
         "is there already.",
         {}, RunInit},
        {"send", kSendSyntax, kSendDescription, SendOptions(), RunSend},
        {"serve", ServeSyntax, ServeDescription, ServeOptions(),
         [](TCommandContext& context) { return RunServeCommand(context.Parser, context.Store); }},
    });
    return commands;
}

// Every exit status with its meaning, as the help lists them.
const std::vector<std::pair<int, const char*>>& ExitStatuses() {
    // The help lists the statuses in this order.
    static const std::vector<std::pair<int, const char*>> statuses = {
        {ExitOk, "done"},
        {ExitUsage, "a mistake on the command line; nothing was done"},
        {ExitRowsRefused, "the import refused rows or left out rows that would change a stored registration, "
                          "send could not mail some registrations, or the export of the shared store to a data "
                          "file left out registrations that cannot be shown; the others went through"},
        {ExitDataFileBusy, "the data file is open in another Quillmar window, or cannot be locked against one"},
        {ExitCannotRead, "a file cannot be read, or cannot be imported"},
        {ExitCannotWrite, "a file or the standard output cannot be written"},
        {ExitReadInPart, "the data file was not read in full; it is left as it is"},
        {ExitStoreFailed, "the shared store cannot be reached or refused the work"},
        {ExitFailed, "another failure"},
    };
    return statuses;
}

std::string GlobalHelp(QCommandLineParser& parser) {
    std::string text = parser.helpText().toStdString();
    text += "\nCommands (Quillmar COMMAND --help tells more):\n";
    for (const TCommand& command : Commands()) {
        // A command with an empty Syntax, such as init, gets no space after its name.
        std::string line = std::string("  ") + command.Name + (*command.Syntax ? std::string(" ") : "") + command.Syntax;
        text += line + "\n      " + command.Description + "\n";
    }
    text += "\nWithout a command the registration window opens.\n";
    text += "\nExit statuses of a command:\n";
    for (const auto& [status, meaning] : ExitStatuses()) text += "  " + std::to_string(status) + "  " + meaning + "\n";
    return text;
}

bool NamesDataFile(const QCommandLineParser& parser) {
    // Either data file option counts, even when it comes with a mistake that ChosenDataFile
    // reports later.
    return parser.isSet(kDataOption) || parser.isSet(kUserDataOption);
}

// The shared store that `parser` names, or else QUILLMAR_STORE unless `files` names a data
// file; none for the data file. A password on the command line, where every user of the
// computer can read it, is refused, as is a store beside a data file: `refused` is set then
// and the mistake printed.
std::optional<std::string> ChosenStore(const QCommandLineParser& parser, const QCommandLineParser& files,
                                       bool& refused) {
    // --store is read from `parser`, and the data file options from `files`. The environment
    // variable applies only when no data file is named: with QUILLMAR_STORE set and --data x.DAT,
    // the data file is used.
    refused = false;
    if (parser.isSet(kStoreOption)) {
        // The value is kept as local 8-bit bytes, as it reaches libpq.
        const std::string connectionString = parser.value(kStoreOption).toLocal8Bit().toStdString();
        if (TPgConnection::HoldsPassword(connectionString)) {
            PrintLine(stderr, std::string("Quillmar: ") + PasswordOnCommandLineMessage);
            refused = true;
            return std::nullopt;
        }
        if (NamesDataFile(files)) {
            PrintLine(stderr, "Quillmar: --store and a data file name two places for the registrations; give one");
            refused = true;
            return std::nullopt;
        }
        return connectionString;
    }
    if (NamesDataFile(files)) return std::nullopt;
    const char* variable = std::getenv("QUILLMAR_STORE");
    // An empty QUILLMAR_STORE counts as unset.
    if (variable && *variable) return std::string(variable);
    return std::nullopt;
}

// The data file the options name, or a mistake printed.
std::optional<std::string> ChosenDataFile(const QCommandLineParser& parser) {
    if (parser.isSet(kDataOption) && parser.isSet(kUserDataOption)) {
        PrintLine(stderr, "Quillmar: --data and --user-data name two data files; give one");
        return std::nullopt;
    }
    if (parser.isSet(kDataOption)) {
        // --data "" is refused, rather than falling back to the default name.
        if (parser.value(kDataOption).isEmpty()) {
            PrintLine(stderr, "Quillmar: --data needs the name of a data file; an empty name names none");
            return std::nullopt;
        }
        return LocalPath(parser.value(kDataOption));
    }
    if (parser.isSet(kUserDataOption)) return UserDataFile();
    // A relative name, so it is looked for in the current folder.
    return std::string(DefaultDataFileName);
}

int Mistake(const QString& error) {
    PrintLine(stderr, "Quillmar: " + error.toStdString() + "\nTry: Quillmar --help");
    return ExitUsage;
}

// Runs under the application object of a program without a window.
template <typename F>
int WithoutDisplay(F&& work) {
    // The statics outlive the application object, because QCoreApplication keeps references to
    // argc and argv for as long as it exists.
    static int argc = 1;
    static char name[] = "Quillmar";
    static char* argv[] = {name, nullptr};
    QCoreApplication application(argc, argv);
    QCoreApplication::setApplicationName("Quillmar");
    QCoreApplication::setApplicationVersion(QUILLMAR_VERSION);
    try {
        return work();
    } catch (const std::exception& error) {
        PrintLine(stderr, Cp1252ToUtf8(FailureText(error)));
        return ExitStatusOf(error);
    }
}

}  // namespace

TCommandLine RunCommandLine(const std::vector<std::string>& arguments) {
    QStringList args;
    for (const std::string& argument : arguments) args << QString::fromLocal8Bit(argument);
    // The parser takes the first entry as the program's name, so an empty list gets one.
    if (args.isEmpty()) args << "Quillmar";

    TCommandLine result;
    QCommandLineParser parser;
    parser.setApplicationDescription("Quillmar keeps the registrations of a software vendor's customers.");
    const QCommandLineOption help = parser.addHelpOption();
    const QCommandLineOption version = parser.addVersionOption();
    AddGlobalOptions(parser);
    parser.addPositionalArgument("command", "one of the commands below; none opens the window.",
                                 "[COMMAND [ARGUMENTS]]");
    // After the first positional argument, everything is positional. "Quillmar --data a.DAT export
    // --format json" sets --data here and leaves ["export", "--format", "json"] for the command's
    // parser.
    parser.setOptionsAfterPositionalArgumentsMode(QCommandLineParser::ParseAsPositionalArguments);
    if (!parser.parse(args)) {
        result.ExitStatus = WithoutDisplay([&] { return Mistake(parser.errorText()); });
        return result;
    }
    const QStringList positional = parser.positionalArguments();
    if (positional.isEmpty()) {
        // With both --help and --version, the help wins.
        if (parser.isSet(help)) {
            result.ExitStatus = WithoutDisplay([&] {
                Print(stdout, GlobalHelp(parser));
                return ExitOk;
            });
        } else if (parser.isSet(version)) {
            result.ExitStatus = WithoutDisplay([&] {
                PrintLine(stdout, std::string("Quillmar ") + QUILLMAR_VERSION);
                return ExitOk;
            });
        } else {
            // The window, on the shared store or the data file chosen.
            bool refused = false;
            // Without a command one parser names both the store and the data file.
            result.Store = ChosenStore(parser, parser, refused);
            if (refused) {
                result.ExitStatus = ExitUsage;
                return result;
            }
            // A store takes the place of the data file, so DataFile stays empty.
            if (result.Store) return result;
            // This runs outside WithoutDisplay, so UserDataFile's EFCreateError is caught here
            // instead.
            try {
                const std::optional<std::string> file = ChosenDataFile(parser);
                if (file) result.DataFile = *file;
                else result.ExitStatus = ExitUsage;
            } catch (const std::exception& error) {
                PrintLine(stderr, Cp1252ToUtf8(FailureText(error)));
                result.ExitStatus = ExitStatusOf(error);
            }
        }
        return result;
    }

    result.ExitStatus = WithoutDisplay([&]() -> int {
        const QString name = positional.first();
        const TCommand* command = nullptr;
        // There is no break, so if two entries share a name the last one is run.
        for (const TCommand& c : Commands())
            if (name == QLatin1String(c.Name)) command = &c;
        if (!command) return Mistake("unknown command " + name);

        QCommandLineParser commandParser;
        commandParser.setApplicationDescription(command->Description);
        commandParser.addHelpOption();
        AddGlobalOptions(commandParser);
        for (const QCommandLineOption* option : command->Options) commandParser.addOption(*option);
        commandParser.addPositionalArgument(command->Name, "The command.",
                                            QString(command->Name) + " " + command->Syntax);
        QStringList commandArgs = positional;
        // The first entry acts as the program's name, so the command's help reads "Quillmar
        // export".
        commandArgs.first() = QString("Quillmar ") + command->Name;
        if (!commandParser.parse(commandArgs)) return Mistake(commandParser.errorText());
        // Help asked for before the command gives that command's help: "Quillmar --help export"
        // prints export's options.
        if (commandParser.isSet("help") || parser.isSet(help)) {
            Print(stdout, commandParser.helpText().toStdString());
            return ExitOk;
        }
        // The store or the data file may be chosen before the command or after it.
        const QCommandLineParser& chooser = NamesDataFile(commandParser) ? commandParser : parser;
        bool refused = false;
        // DataFile starts empty and is filled below only when no store was chosen.
        TCommandContext context{commandParser, "",
                                ChosenStore(commandParser.isSet(kStoreOption) ? commandParser : parser, chooser,
                                            refused)};
        if (refused) return ExitUsage;
        if (!context.Store) {
            const std::optional<std::string> file = ChosenDataFile(chooser);
            if (!file) return ExitUsage;
            context.DataFile = *file;
        }
        return command->Run(context);
    });
    return result;
}

std::string UserDataFile() {
    std::filesystem::path folder;
    const char* dataHome = std::getenv("XDG_DATA_HOME");
    // A relative XDG_DATA_HOME is not valid and is ignored, as the base directory rules ask.
    if (dataHome && *dataHome == '/') {
        folder = dataHome;
    } else {
        const char* home = std::getenv("HOME");
        // Without HOME there is no folder to make, and the error names the default path.
        if (!home || !*home) throw EFCreateError(Format(Msg::FCreateError, {std::string("~/.local/share/quillmar")}));
        folder = std::filesystem::path(home) / ".local" / "share";
    }
    folder /= "quillmar";
    std::error_code error;
    // Made for this program alone: the registrations are no one else's to read.
    if (std::filesystem::create_directories(folder, error)) ::chmod(folder.c_str(), 0700);
    // A plain file named quillmar makes no error but is no folder, so it fails here too.
    if (error || !std::filesystem::is_directory(folder))
        throw EFCreateError(Format(Msg::FCreateError, {folder.string()}));
    return (folder / DefaultDataFileName).string();
}

int ExitStatusOf(const std::exception& error) {
    // The checks run in order and the first match wins. ECommandFailure carries its own status,
    // and any other exception gives ExitFailed.
    if (const auto* failure = dynamic_cast<const ECommandFailure*>(&error)) return failure->Status();
    if (dynamic_cast<const EStoreError*>(&error)) return ExitStoreFailed;
    if (dynamic_cast<const EImportError*>(&error) || dynamic_cast<const EFOpenError*>(&error) ||
        dynamic_cast<const EReadError*>(&error))
        return ExitCannotRead;
    if (dynamic_cast<const EFCreateError*>(&error) || dynamic_cast<const EWriteError*>(&error)) return ExitCannotWrite;
    return ExitFailed;
}

std::string FailureText(const std::exception& error) {
    std::string text = error.what();
    const auto* stream = dynamic_cast<const EStreamError*>(&error);
    // An error that is no stream error, or one with no cause, is shown by its message alone.
    if (!stream || stream->Reason().empty()) return text;
    // A period joins the message and the cause, unless the message already ends in one or is
    // empty.
    if (!text.empty() && text.back() != '.') text += '.';
    return text + " " + stream->Reason();
}
