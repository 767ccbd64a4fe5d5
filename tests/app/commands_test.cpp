// The program's command line, run as a user runs it: the program started in a folder of its
// own without a display, on real files, its output, exit status and data file looked at.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "base/datafilelock.h"
#include "store/registrationschema.h"

namespace fs = std::filesystem;

namespace {

// Status stays -1 when the shell did not exit normally, such as after a signal.
struct ProgramRun {
    int Status = -1;
    std::string Out;
    std::string Err;
};

// Reads the whole file byte for byte; a file that cannot be opened gives an empty string, so a run
// that wrote nothing reads as empty.
std::string Read(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

// Binary mode, so the CR LF line ends and NUL bytes of the cases reach the file unchanged; an
// existing file is truncated first.
void Write(const fs::path& path, std::string_view bytes) {
    std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Single-quotes an argument for the shell: each quote inside closes the quoting, adds an escaped
// quote and reopens it, so ann's becomes 'ann'\''s'.
std::string Quoted(const std::string& argument) {
    std::string out = "'";
    for (char c : argument) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

// The six designed columns alone, as a data file written without order values begins.
const std::string kHeader = "ProductID\tProductName\tFirstName\tSurname\tEmailAddress\tRegKey\r\n";
// Two registrations with Windows-1252 letters (é, ü, Š, €), as the window saves them.
const std::string kDataFile = kHeader +
                              "P1\tQuill \x80 Pro\tRen\xE9\tM\xFCller\trene@example.com\tK-1\r\n"
                              "P2\tInk, \"Lite\"\t\x8A\x65\x66ik\tDoe\tsefik@example.com\tK-2\r\n";

class CommandLineTest : public ::testing::Test {
protected:
    CommandLineTest() {
        // The process id and test name keep the folders of parallel runs and of each test apart;
        // leftovers from an earlier run are removed first, so no file from it counts.
        folder = fs::temp_directory_path() / ("quillmar-cli-" + std::to_string(::getpid()) + "-" +
                                              ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(folder);
        fs::create_directories(folder);
    }
    ~CommandLineTest() override { fs::remove_all(folder); }

    // The program in `folder`, without a display, with `environment` ("NAME=value ...") added.
    // Standard output goes to a file unless `output` sends it elsewhere (">/dev/full").
    ProgramRun Quillmar(const std::vector<std::string>& arguments, const std::string& environment = "",
                        const std::string& output = "") {
        // env -u removes every display variable, so the program must run without one;
        // `environment` goes in unquoted because callers quote its values.
        std::string command = "cd " + Quoted(folder.string()) +
                              " && env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM " + environment + " " +
                              Quoted(QUILLMAR_PROGRAM);
        for (const std::string& argument : arguments) command += " " + Quoted(argument);
        // Standard error always goes to err.txt; standard output goes to out.txt unless `output`
        // sends it elsewhere.
        command += (output.empty() ? " >out.txt" : " " + output) + " 2>err.txt";
        const int status = std::system(command.c_str());
        ProgramRun run;
        // std::system returns a wait status, so the exit code is taken with WIFEXITED and
        // WEXITSTATUS.
        run.Status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        run.Out = Read(folder / "out.txt");
        run.Err = Read(folder / "err.txt");
        // Both files are removed so that the next run cannot read this run's output.
        fs::remove(folder / "out.txt");
        fs::remove(folder / "err.txt");
        return run;
    }
    // The data file the commands use when none is named: Quillmar.DAT in the working folder.
    fs::path DataFile() const { return folder / "Quillmar.DAT"; }

    fs::path folder;
};

TEST_F(CommandLineTest, HelpVersionAndMistakesNeedNoDisplayAndTouchNoDataFile) {
    struct Case {
        std::vector<std::string> arguments;
        int status;
        const char* out;  // in standard output
        const char* err;  // in standard error
    };
    // An empty expected text matches any output, since find of an empty string returns 0; status 1
    // is the code for every mistake on the command line.
    const Case cases[] = {
        {{"--help"}, 0, "--data <FILE>", ""},
        {{"-h"}, 0, "import FILE [--dry-run]", ""},
        {{"--version"}, 0, "Quillmar 1.", ""},
        {{"import", "--help"}, 0, "--dry-run", ""},
        {{"--help", "export"}, 0, "--format <FORMAT>", ""},
        {{"--frobnicate"}, 1, "", "Unknown option 'frobnicate'"},
        {{"archive"}, 1, "", "unknown command archive"},
        {{"export", "--format", "xml"}, 1, "", "unknown export format xml"},
        {{"export", "extra"}, 1, "", "export takes no arguments"},
        {{"import"}, 1, "", "import needs FILE"},
        {{"find", "a", "b"}, 1, "", "find takes one TEXT"},
        {{"--data", "a.DAT", "--user-data", "export"}, 1, "", "two data files"},
        {{"--data", "", "export"}, 1, "", "an empty name names none"},
        {{"export", "--data="}, 1, "", "an empty name names none"},
    };
    for (const Case& c : cases) {
        // The first two arguments are enough to tell the cases apart in a failure message.
        SCOPED_TRACE(c.arguments.front() + (c.arguments.size() > 1 ? " " + c.arguments[1] : ""));
        const ProgramRun run = Quillmar(c.arguments);
        EXPECT_EQ(run.Status, c.status) << run.Err;
        EXPECT_NE(run.Out.find(c.out), std::string::npos) << run.Out;
        EXPECT_NE(run.Err.find(c.err), std::string::npos) << run.Err;
        // Neither help nor a rejected command line may create the data file.
        EXPECT_FALSE(fs::exists(DataFile()));
    }
}

// The shared store is chosen by --store (before or after the command) or else by
// QUILLMAR_STORE; a store that no server answers shows which way each command went.
TEST_F(CommandLineTest, TheStoreIsChosenByOptionOrEnvironmentAndNoPasswordIsTakenFromTheCommandLine) {
    // A socket folder that does not exist, so the connection fails at once rather than waiting for
    // a server.
    const std::string unreachable = "host=/nonexistent-quillmar-socket dbname=quillmar";
    struct Case {
        std::vector<std::string> arguments;
        std::string environment;  // QUILLMAR_STORE's value, when set
        int status;
        const char* out;  // in standard output
        const char* err;  // in standard error
    };
    // Status 7 is the store's failure and 1 a mistake on the command line; the ~/.pgpass cases
    // refuse a password given in a URI or a key-value string before any connection is tried.
    const Case cases[] = {
        {{"--help"}, "", 0, "--store <URI>", ""},
        {{"--help"}, "", 0, "  init\n      Prepares the shared store", ""},
        {{"init"}, "", 1, "", "Quillmar --store URI init"},
        {{"--store", unreachable, "init"}, "", 7, "", "The store cannot be reached"},
        {{"init", "--store", unreachable}, "", 7, "", "The store cannot be reached"},
        {{"find", "Ann"}, unreachable, 7, "", "The store cannot be reached"},
        {{"export"}, unreachable + " password=s3cret-word", 7, "", "The store cannot be reached"},
        // A data file named on the command line goes before the environment's store.
        {{"--data", "Quillmar.DAT", "export"}, unreachable, 0, "ProductID,ProductName", ""},
        {{"--store", unreachable, "--data", "a.DAT", "export"}, "", 1, "", "give one"},
        {{"--data", "a.DAT", "--store", unreachable}, "", 1, "", "give one"},
        {{"--store", "postgresql://ann:s3cret-word@/quillmar", "init"}, "", 1, "", "~/.pgpass"},
        {{"init", "--store=host=/tmp password=s3cret-word"}, "", 1, "", "~/.pgpass"},
        {{"--store", unreachable, "import", "--dry-run", "in.DAT"}, "", 1, "", "--dry-run"},
        {{"--store", unreachable, "init", "more"}, "", 1, "", "init takes no arguments"},
        {{"--store"}, "", 1, "", "Missing value after '--store'"},
    };
    for (const Case& c : cases) {
        std::string trace;
        for (const std::string& argument : c.arguments) trace += argument + " ";
        SCOPED_TRACE(trace + "/ QUILLMAR_STORE=" + c.environment);
        // QUILLMAR_STORE is set only for cases that name a value, and it is quoted because the
        // value holds spaces.
        const ProgramRun run =
            Quillmar(c.arguments, c.environment.empty() ? "" : "QUILLMAR_STORE=" + Quoted(c.environment));
        EXPECT_EQ(run.Status, c.status) << run.Err;
        EXPECT_NE(run.Out.find(c.out), std::string::npos) << run.Out;
        EXPECT_NE(run.Err.find(c.err), std::string::npos) << run.Err;
        // The password must appear in no output, whether it came from the option or the
        // environment.
        EXPECT_EQ((run.Out + run.Err).find("s3cret"), std::string::npos);
        EXPECT_FALSE(fs::exists(DataFile()));
    }
}

TEST_F(CommandLineTest, ExportWritesEveryRegistrationAsCsvTsvOrJson) {
    Write(DataFile(), kDataFile);
    // Every field, the order's too, though this file has no column for them.
    const std::string csv =
        "ProductID,ProductName,FirstName,Surname,EmailAddress,RegKey,OrderID,OrderDate,Processor,QuantityLine,"
        "Status,Note\r\n"
        "P1,Quill \xE2\x82\xAC Pro,Ren\xC3\xA9,M\xC3\xBCller,rene@example.com,K-1,,,,,,\r\n"
        "P2,\"Ink, \"\"Lite\"\"\",\xC5\xA0\x65\x66ik,Doe,sefik@example.com,K-2,,,,,,\r\n";
    // CSV is the default format; the Windows-1252 values come out as UTF-8, and the order columns
    // come out empty.
    ProgramRun run = Quillmar({"export"});
    EXPECT_EQ(run.Status, 0) << run.Err;
    EXPECT_EQ(run.Out, csv);

    run = Quillmar({"export", "--format", "tsv"});
    EXPECT_EQ(run.Status, 0) << run.Err;
    // Only the designed header without its CR LF is compared, since the TSV header goes on with
    // the order columns.
    EXPECT_EQ(run.Out.substr(0, kHeader.size() - 2), kHeader.substr(0, kHeader.size() - 2));
    // By the data file's rules: no quoting.
    EXPECT_NE(run.Out.find("P2\tInk, \"Lite\"\t\xC5\xA0\x65\x66ik\t"), std::string::npos) << run.Out;

    run = Quillmar({"export", "--format=json"});
    EXPECT_EQ(run.Status, 0) << run.Err;
    // Each object must hold a key for every field, order fields included.
    const QJsonArray array = QJsonDocument::fromJson(QByteArray::fromStdString(run.Out)).array();
    ASSERT_EQ(array.size(), 2);
    EXPECT_EQ(array[0].toObject()["FirstName"].toString(), QString::fromUtf8("Ren\xC3\xA9"));
    EXPECT_EQ(array[0].toObject()["ProductName"].toString(), QString::fromUtf8("Quill \xE2\x82\xAC Pro"));
    EXPECT_EQ(array[1].toObject()["RegKey"].toString(), "K-2");
    EXPECT_EQ(array[1].toObject().size(), kRegistrationFieldCount);

    // With -o the rows go to the file and standard output stays empty.
    run = Quillmar({"--data", "Quillmar.DAT", "export", "-o", "out.csv"});
    EXPECT_EQ(run.Status, 0) << run.Err;
    EXPECT_EQ(run.Out, "");
    EXPECT_EQ(Read(folder / "out.csv"), csv);

    // The data file is not the place for an export.
    run = Quillmar({"export", "--output", "./Quillmar.DAT"});
    // Writing the export over the data file is a mistake on the command line (status 1), and the
    // data file keeps its bytes.
    EXPECT_EQ(run.Status, 1);
    EXPECT_NE(run.Err.find("over the data file"), std::string::npos) << run.Err;
    EXPECT_EQ(Read(DataFile()), kDataFile);
}

// An export is a backup: a record twice, records that differ in case only, an empty record,
// quotes of the data file and values a spreadsheet would run all come back.
TEST_F(CommandLineTest, AnExportImportedIntoAnEmptyDataFileGivesTheSameDataFile) {
    // To the two rows of kDataFile come an exact repeat of P2, a copy differing only in case, an
    // all-empty row and values a spreadsheet would take as formulas.
    const std::string data = kDataFile + "P2\tInk, \"Lite\"\t\x8A\x65\x66ik\tDoe\tsefik@example.com\tK-2\r\n" +
                             "P2\tINK, \"LITE\"\t\x8A\x65\x66ik\tDOE\tSEFIK@example.com\tK-2\r\n" + "\t\t\t\t\t\r\n" +
                             "=HYPERLINK(1)\t@SUM(1)\tGil\tO\"Hara\t\"gil q\"@example.com\t-1\r\n";
    Write(DataFile(), data);
    for (const char* format : {"csv", "tsv"}) {
        SCOPED_TRACE(format);
        ASSERT_EQ(Quillmar({"export", "--format", format, "--output", "export.txt"}).Status, 0);
        const ProgramRun run = Quillmar({"--data", "copy.DAT", "import", "export.txt"});
        EXPECT_EQ(run.Status, 0) << run.Err;
        // All six rows, the repeat among them, are added to the empty copy, which must then match
        // the original byte for byte.
        EXPECT_EQ(run.Out, "added 6, duplicates 0, refused 0\n");
        EXPECT_EQ(Read(folder / "copy.DAT"), data);
        // Again: every row is stored already.
        EXPECT_EQ(Quillmar({"--data", "copy.DAT", "import", "export.txt"}).Out, "added 0, duplicates 6, refused 0\n");
        // Removed so that the next format imports into an empty data file again.
        fs::remove(folder / "copy.DAT");
    }
}

// A payment processor's export: a byte-order mark, its own column names and order, quotes,
// commas and a line break inside quotes, a row stored already, rows the data file cannot hold.
const std::string kProcessorExport =
    "\xEF\xBB\xBFOrder ID,E-mail Address,Last Name,First Name,Product,Product Code,License Key,Memo Line\r\n"  // 1
    "1001,ANN@example.com,Adams,Ann,\"Quill, Pro\",P1,K-7,\"two\r\nlines are fine here\"\r\n"             // 2-3
    "1002,rene@example.com,M\xC3\xBCller,Ren\xC3\xA9,Quill,P1,K-1,stored already\r\n"                    // 4
    "1003,bob@example.com,\"Bo\r\nb\",Bob,Quill,P1,K-8,\r\n"                                               // 5-6
    "1004,li@example.com,\xE6\x9D\x8E,Li,Quill,P1,K-9,\r\n"                                                // 7
    "1005,cy@example.com,Doe,Cy,Quill,P1,K-10-ABCDEFGHIJKLMNOPQRSTUV,\r\n";                                // 8

TEST_F(CommandLineTest, ImportAddsNewRowsSkipsDuplicatesAndRefusesWhatTheDataFileCannotHold) {
    Write(DataFile(), kDataFile);
    Write(folder / "sales.csv", kProcessorExport);
    const std::string summary =
        "added 2, duplicates 0, would update 1, refused 2: line 4: would update the stored registration of "
        "ProductID P1 and RegKey K-1, which holds another ProductName, OrderID; line 5: Surname holds a line break; "
        "line 8: "
        "RegKey is longer than 20 characters";

    // A dry run tells the same and changes nothing.
    const auto before = fs::last_write_time(DataFile());
    // Status 2 tells that rows were refused; a dry run also leaves the file's modification time as
    // it was.
    ProgramRun run = Quillmar({"import", "sales.csv", "--dry-run"});
    EXPECT_EQ(run.Status, 2) << run.Err;
    EXPECT_EQ(run.Out, summary + " (dry run: nothing was written)\n");
    EXPECT_EQ(Read(DataFile()), kDataFile);
    EXPECT_EQ(fs::last_write_time(DataFile()), before);

    run = Quillmar({"import", "sales.csv"});
    EXPECT_EQ(run.Status, 2) << run.Err;
    // A real import prints the same summary without the dry-run note and rewrites the file, the
    // stored rows first and the added ones after.
    EXPECT_EQ(run.Out, summary + "\n");
    // 李 does not fit Windows-1252, so the data file is now UTF-8 after a byte-order mark,
    // and the operator is told once. The order ids bring the order's columns in.
    EXPECT_EQ(Read(DataFile()), "\xEF\xBB\xBF" + kHeader.substr(0, kHeader.size() - 2) +
                                    "\tOrderID\tOrderDate\tProcessor\tQuantityLine\tStatus\tNote\r\n"
                                    "P1\tQuill € Pro\tRené\tMüller\trene@example.com\tK-1\t\t\t\t\t\t\r\n"
                                    "P2\tInk, \"Lite\"\tŠefik\tDoe\tsefik@example.com\tK-2\t\t\t\t\t\t\r\n"
                                    "P1\tQuill, Pro\tAnn\tAdams\tANN@example.com\tK-7\t1001\t\t\t\t\t\r\n"
                                    "P1\tQuill\tLi\t李\tli@example.com\tK-9\t1004\t\t\t\t\t\r\n");
    EXPECT_NE(run.Err.find("is written as UTF-8"), std::string::npos) << run.Err;
}

TEST_F(CommandLineTest, ImportReadsWindows1252AndTabDelimitedFilesIntoANewDataFile) {
    // The same row in a TSV and a CSV, whose column names are spelled differently from the table's
    // fields; both must be recognised and read as Windows-1252.
    Write(folder / "cp1252.tsv", "Email\tFirst Name\tSurname\r\nzoe@example.com\tZo\xEB\t\x8Etek\r\n");
    Write(folder / "cp1252.csv", "email,firstname,surname\r\nzoe@example.com,Zo\xEB,\x8Etek\r\n");
    for (const char* file : {"cp1252.tsv", "cp1252.csv"}) {
        SCOPED_TRACE(file);
        // Each file is imported into a new data file, which stays Windows-1252 without a
        // byte-order mark because every value fits it.
        fs::remove(DataFile());
        const ProgramRun run = Quillmar({"import", file});
        EXPECT_EQ(run.Status, 0) << run.Err;
        EXPECT_EQ(Read(DataFile()), kHeader + "\t\tZo\xEB\t\x8Etek\tzoe@example.com\t\r\n");
    }
}

TEST_F(CommandLineTest, FindWritesTheRegistrationsThatHoldTheTextAsCsv) {
    Write(DataFile(), kDataFile);
    const std::string header = "ProductID,ProductName,FirstName,Surname,EmailAddress,RegKey,OrderID,OrderDate,"
                               "Processor,QuantityLine,Status,Note\r\n";
    struct Case {
        const char* text;
        std::string rows;
    };
    // The search ignores case: an upper-case text and k-2 both find their rows, and a text that no
    // row holds gives the header alone.
    const Case cases[] = {
        {"M\xC3\x9CLLER", "P1,Quill \xE2\x82\xAC Pro,Ren\xC3\xA9,M\xC3\xBCller,rene@example.com,K-1,,,,,,\r\n"},
        {"k-2", "P2,\"Ink, \"\"Lite\"\"\",\xC5\xA0\x65\x66ik,Doe,sefik@example.com,K-2,,,,,,\r\n"},
        {"nobody", ""},
        {"\xE6\x9D\x8E", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const ProgramRun run = Quillmar({"find", c.text});
        EXPECT_EQ(run.Status, 0) << run.Err;
        EXPECT_EQ(run.Out, header + c.rows);
    }
}

TEST_F(CommandLineTest, CommandsWaitForNoOneAndChangeNothingWhileAnotherHoldsTheDataFile) {
    Write(DataFile(), kDataFile);
    Write(folder / "one.csv", "Email,Product ID\r\nnew@example.com,P9\r\n");
    {
        // The lock is held as an open window would hold it; the commands must exit with status 3
        // at once, not wait for it.
        TDataFileLock window(DataFile().string());
        ASSERT_TRUE(window.Acquired());
        for (std::vector<std::string> arguments : {std::vector<std::string>{"import", "one.csv"},
                                                   std::vector<std::string>{"export"}}) {
            SCOPED_TRACE(arguments.front());
            const ProgramRun run = Quillmar(arguments);
            EXPECT_EQ(run.Status, 3);
            EXPECT_NE(run.Err.find("is open in another Quillmar window"), std::string::npos) << run.Err;
            EXPECT_EQ(run.Out, "");
        }
    }
    // The data file is unchanged, and once the lock is released the same import succeeds.
    EXPECT_EQ(Read(DataFile()), kDataFile);
    EXPECT_EQ(Quillmar({"import", "one.csv"}).Status, 0);
}

TEST_F(CommandLineTest, ADataFileThatCannotBeReadInFullIsNotWrittenOver) {
    struct Case {
        std::string file;
        const char* err;
    };
    const Case cases[] = {
        // A bad line stops the load.
        {kHeader + "P1\ta\tb\tc\td\te\tf\tg\r\n", "List index out of bounds (6)"},
        // A value longer than its field would be written back cut.
        {kHeader + "P1\ta\tb\tc\td\t" + std::string(25, 'K') + "\r\n",
         "RegKey values longer than 20 characters were cut (record 1)"},
        // A NUL byte ends the reading: the records after it are not in the table.
        {kHeader + "P1\ta\tb\tc\td\te\r\nP2\ta" + std::string(1, '\0') + "\tb\tc\td\te\r\nP3\t\t\t\t\t\r\n",
         "a NUL byte in line 3 ended the reading"},
        {"Prod" + std::string(1, '\0') + kHeader.substr(4) + "P1\ta\tb\tc\td\te\r\n",
         "a NUL byte in line 1 ended the reading"},
        // One line that names none of the fields is some other file.
        {"Dear customer, thank you for your order.\r\n", "its header line names none of the window's fields"},
    };
    Write(folder / "one.csv", "Email,Product ID\r\nnew@example.com,P9\r\n");
    // Status 6: a data file that cannot be read in full is refused by import, so nothing is
    // written over it.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.err);
        Write(DataFile(), c.file);
        const ProgramRun run = Quillmar({"import", "one.csv"});
        EXPECT_EQ(run.Status, 6);
        EXPECT_NE(run.Err.find(c.err), std::string::npos) << run.Err;
        EXPECT_EQ(Read(DataFile()), c.file);
    }
    // What only reads the file answers with what was read, and says what it left out.
    const std::string cut = kHeader + "P1\ta\tb\tc\td\te\r\nP2\t" + std::string(1, '\0') + "\r\nP3\t\t\t\t\t\r\n";
    Write(DataFile(), cut);
    for (const char* command : {"export", "find"}) {
        SCOPED_TRACE(command);
        const ProgramRun run = command == std::string("find") ? Quillmar({"find", "P"}) : Quillmar({"export"});
        // Commands that only read answer with the rows read, status 0, and warn on standard error
        // of what was left out.
        EXPECT_EQ(run.Status, 0) << run.Err;
        EXPECT_NE(run.Out.find("P2"), std::string::npos) << run.Out;
        EXPECT_EQ(run.Out.find("P3"), std::string::npos) << run.Out;
        EXPECT_NE(run.Err.find("warning: the data file Quillmar.DAT was not read in full: a NUL byte in line 3"),
                  std::string::npos)
            << run.Err;
    }
    EXPECT_EQ(Read(DataFile()), cut);
}

// Each kind of failure ends with its own status, which the help lists, and says its cause.
TEST_F(CommandLineTest, EachKindOfFailureHasItsOwnStatusAndTellsItsCause) {
    Write(DataFile(), kDataFile);
    struct Case {
        std::vector<std::string> arguments;
        std::string redirect;  // of standard output
        int status;
        const char* err;
    };
    // Status 5 is a write that failed (a full standard output or a missing folder); status 4 is a
    // file that could not be opened.
    const Case cases[] = {
        {{"export"}, ">/dev/full", 5, "Stream write error. The standard output cannot be written."},
        {{"find", "K"}, ">/dev/full", 5, "The standard output cannot be written."},
        {{"export", "-o", "no/such/folder/out.csv"}, "", 5,
         "Cannot create file no/such/folder/out.csv. The folder no/such/folder does not exist."},
        {{"import", "missing.csv"}, "", 4, "Cannot open file missing.csv"},
        {{"--data", "folder.DAT", "export"}, "", 4, "Cannot open file folder.DAT"},
    };
    // A folder named like a data file cannot be opened as a file, which gives status 4.
    fs::create_directory(folder / "folder.DAT");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments.front() + " " + c.arguments.back());
        const ProgramRun run = Quillmar(c.arguments, "", c.redirect);
        EXPECT_EQ(run.Status, c.status) << run.Err;
        EXPECT_NE(run.Err.find(c.err), std::string::npos) << run.Err;
    }
    const ProgramRun help = Quillmar({"--help"});
    for (const char* line : {"  2  the import refused rows", "  3  the data file is open in another Quillmar window",
                             "  5  a file or the standard output cannot be written", "  7  the shared store"})
        EXPECT_NE(help.Out.find(line), std::string::npos) << line;
    EXPECT_EQ(Read(DataFile()), kDataFile);
}

TEST_F(CommandLineTest, UserDataIsTheDataFileInTheUsersDataFolderMadeWhenMissing) {
    Write(folder / "one.csv", "Email,Product ID\r\nnew@example.com,P9\r\n");
    const fs::path dataHome = folder / "data home";
    // XDG_DATA_HOME is quoted because its path holds a space.
    ProgramRun run = Quillmar({"--user-data", "import", "one.csv"}, "XDG_DATA_HOME=" + Quoted(dataHome.string()));
    EXPECT_EQ(run.Status, 0) << run.Err;
    const fs::path made = dataHome / "quillmar";
    EXPECT_EQ(Read(made / "Quillmar.DAT"), kHeader + "P9\t\t\t\tnew@example.com\t\r\n");
    // The folder the program makes is readable and writable by its owner alone.
    EXPECT_EQ(fs::status(made).permissions() & fs::perms::all, fs::perms::owner_all);
    // Without XDG_DATA_HOME: ~/.local/share.
    run = Quillmar({"find", "new@", "--user-data"}, "-u XDG_DATA_HOME HOME=" + Quoted((folder / "home").string()));
    EXPECT_EQ(run.Status, 0) << run.Err;
    EXPECT_TRUE(fs::is_directory(folder / "home/.local/share/quillmar"));
    // --user-data never uses the data file of the working folder.
    EXPECT_FALSE(fs::exists(DataFile()));
}

}  // namespace
