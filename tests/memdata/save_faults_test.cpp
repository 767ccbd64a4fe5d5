// The data file under faults: a save killed at a random moment, a disk that fills up, a
// write that fails, and files no save ever wrote (a 100 MB line, a header of 100,000 names,
// binary garbage, bytes that Windows-1252 leaves undefined).
//
// QUILLMAR_KILL_ROUNDS sets how many saves are killed (the CI default is kept small).
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "tests/memdata/registration_fixture.h"
#include "tests/support.h"

namespace fs = std::filesystem;

namespace {




// Everything in the folder except `keep`: the leftovers of saves that did not finish.
std::vector<fs::path> Leftovers(const fs::path& dir, const fs::path& keep) {
    std::vector<fs::path> out;
    for (const auto& entry : fs::directory_iterator(dir))
        if (entry.path() != keep) out.push_back(entry.path());
    return out;
}

long EnvNumber(const char* name, long fallback) {
    const char* text = std::getenv(name);
    return text && *text ? std::strtol(text, nullptr, 10) : fallback;
}


}  // namespace

class SaveUnderFaults : public RegistrationTable {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/quillmar-savefaults-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        dir = pattern;
        file = (dir / "Quillmar.DAT").string();
        table->Open();
    }
    void TearDown() override {
        FileFaults() = TFileFaults{};
        std::error_code ignored;
        fs::remove_all(dir, ignored);
    }

    // Fills the table with `count` records whose values carry `tag`.
    void Fill(int count, const std::string& tag) {
        for (int i = 0; i < count; ++i) {
            table->Append();
            ProductID->SetAsString(tag + std::to_string(i));
            ProductName->SetAsString("Product " + tag);
            FirstName->SetAsString("First" + std::to_string(i % 97));
            Surname->SetAsString("Surname" + std::to_string(i % 89));
            EmailAddress->SetAsString(tag + std::to_string(i) + "@example.com");
            RegKey->SetAsString("KEY-" + std::to_string(i * 7919));
            table->Post();
        }
    }

    // Saves the table as it is now and returns the text of the file.
    std::string SavedText() {
        const fs::path scratch = dir / "scratch";
        table->SaveToDelimitedFile(scratch.string());
        std::string text = ReadBytes(scratch);
        fs::remove(scratch);
        return text;
    }

    // Loads `path` and checks that the load either succeeds or stops with one of its
    // documented errors, leaving a table that still browses, saves and loads.
    void LoadChecked(TdxMemData* target, const std::string& path) {
        const std::string error = ErrorOf([&] { target->LoadFromDelimitedFile(path); });
        if (!error.empty()) {
            EXPECT_TRUE(IsDocumentedLoadError(error)) << error;
        }
        EXPECT_EQ(target->State(), dsBrowse);
        EXPECT_FALSE(target->ControlsDisabled());
        const int count = target->RecordCount();
        int visited = 0;
        for (target->First(); !target->Eof(); target->Next()) ++visited;
        EXPECT_EQ(visited, count);
        const fs::path again = dir / "again";
        target->SaveToDelimitedFile(again.string());
        target->LoadFromDelimitedFile(again.string());
        EXPECT_EQ(target->RecordCount(), count);
        fs::remove(again);
    }

    fs::path dir;
    std::string file;
};

// A child process saves two different tables over one file, turn about, and is killed at
// a random moment, many times. Whenever it dies, the file holds one complete save.
TEST_F(SaveUnderFaults, AKilledSaveLeavesTheOldFileOrTheNewOneComplete) {
    Fill(3000, "old");
    const std::string oldText = SavedText();
    TdxMemData* second = new TdxMemData(&owner);
    auto* secondId = new TStringField(&owner);
    secondId->SetFieldName("ProductID");
    secondId->SetSize(15);
    secondId->SetDataSet(second);
    auto* secondKey = new TStringField(&owner);
    secondKey->SetFieldName("RegKey");
    secondKey->SetSize(20);
    secondKey->SetDataSet(second);
    second->Open();
    for (int i = 0; i < 4000; ++i) {
        second->Append();
        secondId->SetAsString("new" + std::to_string(i));
        secondKey->SetAsString(std::string(20, static_cast<char>('a' + i % 26)));
        second->Post();
    }
    const fs::path newPath = dir / "new";
    second->SaveToDelimitedFile(newPath.string());
    const std::string newText = ReadBytes(newPath);
    fs::remove(newPath);
    ASSERT_NE(oldText, newText);

    table->SaveToDelimitedFile(file);
    // How long one save takes here; the kills land anywhere within a few saves.
    const auto start = std::chrono::steady_clock::now();
    second->SaveToDelimitedFile(file);
    table->SaveToDelimitedFile(file);
    const auto pair = std::chrono::duration_cast<std::chrono::microseconds>(
                          std::chrono::steady_clock::now() - start)
                          .count();
    const long window = std::max<long>(2 * pair, 200);

    const long rounds = EnvNumber("QUILLMAR_KILL_ROUNDS", 40);
    unsigned seed = 12345;
    int sawOld = 0, sawNew = 0, interrupted = 0;
    for (long round = 0; round < rounds; ++round) {
        std::fflush(nullptr);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            try {
                for (;;) {
                    second->SaveToDelimitedFile(file);
                    table->SaveToDelimitedFile(file);
                }
            } catch (...) {
            }
            ::_exit(3);
        }
        seed = seed * 1103515245u + 12345u;
        ::usleep(static_cast<useconds_t>((seed >> 8) % static_cast<unsigned>(window)));
        ::kill(child, SIGKILL);
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFSIGNALED(status)) << "the saving child stopped by itself";

        const std::string text = ReadBytes(file);
        if (text == oldText)
            ++sawOld;
        else if (text == newText)
            ++sawNew;
        else
            FAIL() << "round " << round << ": the file holds " << text.size()
                   << " bytes that are neither save";
        // A save that was cut short leaves its unfinished new file beside the data file;
        // the data file itself is never touched until the new one is complete.
        const auto leftovers = Leftovers(dir, file);
        if (!leftovers.empty()) ++interrupted;
        for (const fs::path& p : leftovers) fs::remove(p);
    }
    std::printf("[ kills ] %ld rounds: old file %d, new file %d, killed mid-save %d\n", rounds,
                sawOld, sawNew, interrupted);

    // The file the last kill left reads back completely.
    table->LoadFromDelimitedFile(file);
    EXPECT_EQ(table->RecordCount(), ReadBytes(file) == oldText ? 3000 : 4000);
}

// Faults through the seam, at every stage of the write: before the first byte, part way,
// and after the last byte (the flush to disk). The old file stays byte for byte, nothing is
// left beside it, and the table is unchanged.
TEST_F(SaveUnderFaults, AFailedWriteKeepsTheOldFileAndTheTable) {
    WriteBytes(file, "old file\r\n");
    Fill(200, "r");
    const std::string fullText = SavedText();
    GoTo("r17");

    struct Case {
        const char* what;
        std::function<void()> arm;
        std::string message;
    };
    const size_t size = fullText.size();
    const Case cases[] = {
        {"the file cannot be made", [] { FileFaults().Create = [](const std::string&) { return false; }; },
         "Cannot create file " + file},
        {"the disk is full at once", [] { FileFaults().Write = [](size_t) { return false; }; },
         "Stream write error"},
        {"the disk fills after one byte", [] { FileFaults().Write = [](size_t n) { return n < 1; }; },
         "Stream write error"},
        {"the disk fills half way",
         [size] { FileFaults().Write = [size](size_t n) { return n < size / 2; }; }, "Stream write error"},
        {"the flush after the last byte fails",
         [size] { FileFaults().Write = [size](size_t n) { return n < size; }; }, "Stream write error"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        c.arm();
        EXPECT_EQ(ErrorOf([&] { table->SaveToDelimitedFile(file); }), c.message);
        FileFaults() = TFileFaults{};
        EXPECT_EQ(ReadBytes(file), "old file\r\n");
        EXPECT_TRUE(Leftovers(dir, file).empty());
        EXPECT_EQ(table->State(), dsBrowse);
        EXPECT_EQ(table->RecordCount(), 200);
        EXPECT_EQ(ProductID->AsString(), "r17");
    }
    table->SaveToDelimitedFile(file);
    EXPECT_EQ(ReadBytes(file), fullText);
}

// A real write failure from the kernel: the process may write no file longer than 4096
// bytes. Run in a child so that the limit stays there.
TEST_F(SaveUnderFaults, AFileSizeLimitGivesAStreamWriteErrorAndKeepsTheOldFile) {
    Fill(500, "big");
    WriteBytes(file, "old file\r\n");
    int pipeEnds[2];
    ASSERT_EQ(::pipe(pipeEnds), 0);
    std::fflush(nullptr);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(pipeEnds[0]);
        ::signal(SIGXFSZ, SIG_IGN);
        struct rlimit limit {};
        ::getrlimit(RLIMIT_FSIZE, &limit);
        limit.rlim_cur = 4096;
        ::setrlimit(RLIMIT_FSIZE, &limit);
        const std::string error = ErrorOf([&] { table->SaveToDelimitedFile(file); });
        const ssize_t written = ::write(pipeEnds[1], error.data(), error.size());
        ::_exit(written == static_cast<ssize_t>(error.size()) ? 0 : 1);
    }
    ::close(pipeEnds[1]);
    std::string message;
    char chunk[256];
    for (ssize_t n; (n = ::read(pipeEnds[0], chunk, sizeof chunk)) > 0;) message.append(chunk, static_cast<size_t>(n));
    ::close(pipeEnds[0]);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(message, "Stream write error");
    EXPECT_EQ(ReadBytes(file), "old file\r\n");
    EXPECT_TRUE(Leftovers(dir, file).empty());
}

// A save whose pending edit is hidden by the filter when it is posted, so that no record
// stays visible: the edit is stored and the file holds the header alone.
TEST_F(SaveUnderFaults, SaveSucceedsWhenThePostedEditIsFilteredOut) {
    table->SetOnFilterRecord([this](TDataSet*, bool& accept) { accept = ProductID->AsString() != "X"; });
    AppendProducts({"A"});
    table->Edit();
    ProductID->SetAsString("X");
    EXPECT_EQ(ErrorOf([&] { table->SaveToDelimitedFile(file); }), "");
    EXPECT_EQ(ReadBytes(file), "ProductID\tProductName\tFirstName\tSurname\tEmailAddress\tRegKey\r\n");
    EXPECT_EQ(table->State(), dsBrowse);
    EXPECT_EQ(StoredProducts(), (std::vector<std::string>{"X"}));
}

// --- Files no save wrote ---------------------------------------------------------------

// One line of 100 MB: its first piece is cut to its field's size, only the first 1000
// characters after its first delimiter are read, and the next line loads as usual. The
// file is written in pieces so that the test itself holds little.
TEST_F(SaveUnderFaults, ALineOf100MegabytesLoadsCutToItsFields) {
    {
        std::ofstream out(file, std::ios::binary);
        out << "ProductID\tProductName\tFirstName\r\n";
        const std::string chunk(1 << 20, 'A');
        for (int i = 0; i < 50; ++i) out << chunk;
        out << '\t';
        const std::string other(1 << 20, 'B');
        for (int i = 0; i < 50; ++i) out << other;
        out << "\r\nnext\tline\tok\r\n";
    }
    ASSERT_GT(fs::file_size(file), 100u << 20);
    ASSERT_EQ(ErrorOf([&] { table->LoadFromDelimitedFile(file); }), "");
    ASSERT_EQ(table->RecordCount(), 2);
    table->First();
    EXPECT_EQ(ProductID->AsString(), std::string(15, 'A'));
    EXPECT_EQ(ProductName->AsString(), std::string(25, 'B'));
    EXPECT_TRUE(FirstName->IsNull());
    table->Next();
    EXPECT_EQ(ProductID->AsString(), "next");
    EXPECT_EQ(FirstName->AsString(), "ok");
}

// A header of 100,000 names and record lines as long: only the start of each line is read,
// and what is read either loads or stops with the list error.
TEST_F(SaveUnderFaults, AHeaderOf100000NamesNeitherCrashesNorHangs) {
    std::string header = "ProductID";
    std::string line = "P1";
    for (int i = 0; i < 100000; ++i) {
        header += "\tName" + std::to_string(i);
        line += "\tv";
    }
    const struct {
        const char* what;
        std::string text;
    } cases[] = {
        {"names only", header + "\r\n"},
        {"a record as wide", header + "\r\n" + line + "\r\n"},
        {"the real names after many others", header + "\tProductName\r\nP2\tx\r\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        WriteBytes(file, c.text);
        LoadChecked(table, file);
    }
}

// Random bytes, with and without line ends, into a table whose fields convert their text:
// the loader takes what it can or stops with one of its errors, and the table stays usable.
TEST_F(SaveUnderFaults, BinaryGarbageLoadsOrStopsWithADocumentedError) {
    auto* typed = new TdxMemData(&owner);
    const struct {
        const char* name;
        TFieldType type;
    } kinds[] = {{"Text", ftString}, {"Number", ftInteger}, {"Amount", ftFloat},
                 {"Day", ftDate},    {"Yes", ftBoolean},    {"Small", ftSmallint}};
    for (const auto& k : kinds) {
        TField* f = CreateFieldOfType(&owner, k.type, k.type == ftString ? 8 : 0);
        f->SetFieldName(k.name);
        f->SetDataSet(typed);
    }
    typed->SetSortedField("Number");
    typed->Open();

    uint64_t state = 0x5EED;
    auto next = [&state] {
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        return static_cast<uint8_t>(state >> 56);
    };
    const std::string headers[] = {"", "Text\tNumber\tAmount\tDay\tYes\tSmall\r\n", "\xFF\xFE\t\x81\r\n"};
    for (int round = 0; round < 60; ++round) {
        SCOPED_TRACE(round);
        std::string bytes = headers[round % 3];
        const int size = 1 + static_cast<int>(next()) * 16;
        for (int i = 0; i < size; ++i) {
            uint8_t b = next();
            // Some rounds are mostly text with delimiters and line ends.
            if (round % 2 && b < 200) b = "0123456789.-+eE\t\t\r\nTtFf x"[b % 26];
            bytes += static_cast<char>(b);
        }
        WriteBytes(file, bytes);
        LoadChecked(typed, file);
        LoadChecked(table, file);
    }
}

// Bytes that Windows-1252 leaves undefined are ordinary bytes to the table: they load, stay
// as they are and save back byte for byte, in values and in header names alike.
TEST_F(SaveUnderFaults, UndefinedWindows1252BytesRoundTripUnchanged) {
    const std::string undefined = "\x81\x8D\x8F\x90\x9D";
    const std::string text = std::string("ProductID\tProductName\tFirstName\tSurname\tEmailAddress\tRegKey\r\n") +
                             undefined + "\t" + "a" + undefined + "z" + "\t\t\t\t\r\n";
    WriteBytes(file, text + undefined + "\tx\r\n");
    // A header made of them names no field: its column is skipped.
    const fs::path odd = dir / "odd";
    WriteBytes(odd, undefined + "\tProductID\r\nskipped\tkept\r\n");
    ASSERT_EQ(ErrorOf([&] { table->LoadFromDelimitedFile(odd.string()); }), "");
    table->First();
    EXPECT_EQ(ProductID->AsString(), "kept");

    ASSERT_EQ(ErrorOf([&] { table->LoadFromDelimitedFile(file); }), "");
    ASSERT_EQ(table->RecordCount(), 2);
    table->First();
    EXPECT_EQ(ProductID->AsString(), undefined);
    EXPECT_EQ(ProductName->AsString(), "a" + undefined + "z");
    table->SaveToDelimitedFile(file);
    EXPECT_EQ(ReadBytes(file), text + undefined + "\tx\t\t\t\t\r\n");
}
