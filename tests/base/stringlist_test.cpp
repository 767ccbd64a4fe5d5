// The string list: splitting text into lines, joining them, and reading and writing files.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "base/classes.h"
#include "base/sysutils.h"
#include "tests/support.h"

namespace fs = std::filesystem;

namespace {

std::vector<std::string> LinesOf(std::string_view text) {
    TStringList list;
    // SetText splits the text and Lines returns the result.
    list.SetText(text);
    return list.Lines();
}



// A fresh folder under /tmp, removed with everything in it at the end of the test.
class StringListFile : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/quillmar-stringlist-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        dir = pattern;
    }
    void TearDown() override {
        // Faults are cleared first so one armed by a failed test cannot reach the next test.
        FileFaults() = TFileFaults{};
        // The error_code form keeps teardown from throwing if removal fails.
        std::error_code ignored;
        fs::remove_all(dir, ignored);
    }
    std::vector<std::string> Entries() const {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(dir))
            names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }
    fs::path dir;
};

}  // namespace

TEST(StringList, SplitsAtEveryKindOfLineEnd) {
    using Lines = std::vector<std::string>;
    struct Case {
        std::string text;
        Lines lines;
    };
    // Each of CR, LF and CRLF ends a line; so "\r\n" alone gives one empty line, while "" gives
    // none.
    const Case cases[] = {
        {"", {}},
        {"\r\n", {""}},
        {"\n", {""}},
        {"\r", {""}},
        {"a", {"a"}},
        {"a\r\nb\r\n", {"a", "b"}},
        {"a\nb\n", {"a", "b"}},
        {"a\rb\r", {"a", "b"}},
        {"a\r\nb\nc\rd", {"a", "b", "c", "d"}},
        {"a\r\n\r\nb\r\n", {"a", "", "b"}},        // an empty line inside is a line
        {"a\n\rb", {"a", "", "b"}},                // LF then CR: two line ends
        {"a\r\n\r\n", {"a", ""}},                  // only the last line end makes no line
        {std::string("a\r\nb\0c\r\nd", 9), {"a", "b"}},  // a NUL ends the text
        {std::string("\0a", 2), {}},
    };
    for (const Case& c : cases) EXPECT_EQ(LinesOf(c.text), c.lines) << "text: " << c.text;
}

TEST(StringList, TextEndsEveryLineWithCrLf) {
    TStringList list;
    EXPECT_EQ(list.Text(), "");
    list.Add("a");
    list.Add("");
    list.Add("b\tc");
    // Every line, the last included, gets CRLF, so three lines with an empty one give
    // "a\r\n\r\nb\tc\r\n".
    EXPECT_EQ(list.Text(), "a\r\n\r\nb\tc\r\n");
    EXPECT_EQ(list.Strings(2), "b\tc");
    // Strings throws EListError past the last index, naming the index, and also for -1.
    try {
        list.Strings(3);
        FAIL() << "no error past the last line";
    } catch (const EListError& e) {
        EXPECT_STREQ(e.what(), "List index out of bounds (3)");
    }
    EXPECT_THROW(list.Strings(-1), EListError);
}

TEST_F(StringListFile, SavedTextLoadsBackByteForByte) {
    TStringList list;
    list.Add("ProductID\tName");
    list.Add("\x80\xE9\xFF\t");  // Windows-1252 bytes are kept as they are
    list.Add("");
    const fs::path file = dir / "data.dat";
    list.SaveToFile(file.string());
    // The empty last line is saved as a second "\r\n"; loading back gives three lines again,
    // because only the final line end makes no line.
    EXPECT_EQ(ReadBytes(file), "ProductID\tName\r\n\x80\xE9\xFF\t\r\n\r\n");

    TStringList back;
    back.LoadFromFile(file.string());
    EXPECT_EQ(back.Lines(), list.Lines());
    // The save leaves no temporary file beside the one it wrote.
    EXPECT_EQ(Entries(), std::vector<std::string>{"data.dat"});  // nothing left beside it
}

TEST_F(StringListFile, ASaveReplacesTheOldFileAndKeepsItsMode) {
    const fs::path file = dir / "data.dat";
    // The old contents are longer than the new, so a leftover tail would show in the read-back.
    WriteBytes(file, "old contents that are longer than the new ones\r\n");
    ::chmod(file.c_str(), 0640);
    TStringList list;
    list.Add("new");
    list.SaveToFile(file.string());
    EXPECT_EQ(ReadBytes(file), "new\r\n");
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    // Mode 0640 survives the replacement.
    EXPECT_EQ(st.st_mode & 07777, 0640u);
}

TEST_F(StringListFile, ReadErrorsNameTheFileAsPassed) {
    const std::string missing = (dir / "missing.dat").string();
    TStringList list;
    list.Add("kept");
    EXPECT_EQ(ErrorOf([&] { list.LoadFromFile(missing); }), "Cannot open file " + missing);
    // A folder under the name gets the same message as a missing file.
    EXPECT_EQ(ErrorOf([&] { list.LoadFromFile(dir.string()); }),
              "Cannot open file " + dir.string());
    EXPECT_THROW(list.LoadFromFile(missing), EFOpenError);
    // A pipe under the name is refused at once instead of waiting for a writer.
    const fs::path pipe = dir / "pipe.dat";
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    EXPECT_EQ(ErrorOf([&] { list.LoadFromFile(pipe.string()); }), "Cannot open file " + pipe.string());
    // The failed loads left the list's earlier line in place.
    EXPECT_EQ(list.Lines(), std::vector<std::string>{"kept"});
}

TEST_F(StringListFile, ReadersShareTheFileButAWriterLockKeepsThemOut) {
    const fs::path file = dir / "data.dat";
    WriteBytes(file, "a\r\n");
    const int other = ::open(file.c_str(), O_RDONLY);
    ASSERT_GE(other, 0);

    // A shared lock held elsewhere does not stop a load.
    ASSERT_EQ(::flock(other, LOCK_SH | LOCK_NB), 0);
    TStringList list;
    EXPECT_NO_THROW(list.LoadFromFile(file.string()));
    EXPECT_EQ(list.Count(), 1);

    ASSERT_EQ(::flock(other, LOCK_UN), 0);
    // With an exclusive lock held elsewhere the load fails at once; were it to wait, the test
    // would hang.
    ASSERT_EQ(::flock(other, LOCK_EX | LOCK_NB), 0);
    EXPECT_EQ(ErrorOf([&] { list.LoadFromFile(file.string()); }),
              "Cannot open file " + file.string());
    ::close(other);
}

TEST_F(StringListFile, AFailedSaveLeavesTheOldFileAsItWas) {
    const fs::path file = dir / "data.dat";
    const std::string old = "ProductID\r\nA1\r\nA2\r\n";
    TStringList list;
    list.Add("ProductID");
    // 20000 lines make a text of several hundred kilobytes, so a save needs many writes and "a
    // later write" can fail partway.
    for (int i = 0; i < 20000; ++i) list.Add("replacement line " + std::to_string(i));

    struct Case {
        const char* what;
        std::function<void()> arm;
        std::string message;
    };
    const std::string createError = "Cannot create file " + file.string();
    const Case cases[] = {
        {"the file cannot be created",
         [] { FileFaults().Create = [](const std::string&) { return false; }; }, createError},
        {"the first write fails",
         [] { FileFaults().Write = [](size_t) { return false; }; }, "Stream write error"},
        {"a later write fails",
         [] { FileFaults().Write = [](size_t soFar) { return soFar < 1000; }; },
         "Stream write error"},
        {"the write fails once all bytes are in",
         [&] {
             // The length is taken from Text(), the same bytes the save writes, so only the call
             // made once every byte is written fails.
             const size_t all = list.Text().size();
             FileFaults().Write = [all](size_t soFar) { return soFar < all; };
         },
         "Stream write error"},
    };
    for (const Case& c : cases) {
        // The old file is written again before each case so every case starts from the same state.
        WriteBytes(file, old);
        c.arm();
        EXPECT_EQ(ErrorOf([&] { list.SaveToFile(file.string()); }), c.message) << c.what;
        // The fault is cleared before the checks and before the next case.
        FileFaults() = TFileFaults{};
        EXPECT_EQ(ReadBytes(file), old) << c.what;
        // No temporary file is left after any failure.
        EXPECT_EQ(Entries(), std::vector<std::string>{"data.dat"}) << c.what;
    }
}

TEST_F(StringListFile, ASaveWhereNoFileCanBeMadeFails) {
    WriteBytes(dir / "plain", "x");
    TStringList list;
    list.Add("a");
    for (const fs::path& target : {dir / "plain" / "data.dat",  // the folder is a file
                                   dir / "none" / "data.dat",   // the folder is missing
                                   dir}) {                      // the name is a folder
        EXPECT_EQ(ErrorOf([&] { list.SaveToFile(target.string()); }),
                  "Cannot create file " + target.string());
    }
    // The plain file that stood where a folder was needed is unchanged.
    EXPECT_EQ(ReadBytes(dir / "plain"), "x");
}

TEST_F(StringListFile, AFileWeMayNotWriteIsNotReplaced) {
    const fs::path file = dir / "data.dat";
    WriteBytes(file, "old\r\n");
    ::chmod(file.c_str(), 0444);
    // The folder lets anyone rename over the file; only the file's own mode forbids it.
    ::chmod(dir.c_str(), 0777);
    auto attempt = [&] {
        TStringList list;
        list.Add("new");
        return ErrorOf([&] { list.SaveToFile(file.string()); });
    };
    if (::geteuid() != 0) {
        EXPECT_EQ(attempt(), "Cannot create file " + file.string());
    } else {
        // The superuser may write every file: try as an ordinary user in a child.
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // The group is set before the user, since once the user is dropped the group can no
            // longer be changed; exit status 2 marks a failed drop.
            if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(2);
            ::_exit(attempt() == "Cannot create file " + file.string() ? 0 : 1);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        // The child must exit normally, and status 0 means it got the expected message; _exit
        // skips the parent's exit handlers in the child.
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 0);
    }
    EXPECT_EQ(ReadBytes(file), "old\r\n");
}

TEST_F(StringListFile, ASaveThroughALinkReplacesTheFileItPointsAt) {
    const fs::path file = dir / "data.dat";
    const fs::path link = dir / "link.dat";
    WriteBytes(file, "old\r\n");
    fs::create_symlink(file, link);
    TStringList list;
    list.Add("new");
    list.SaveToFile(link.string());
    // The name stays a link and the file it points at gets the new text.
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(ReadBytes(file), "new\r\n");
}
