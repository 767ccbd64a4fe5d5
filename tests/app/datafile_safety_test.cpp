// Where the rescue file goes and how it is named, and the data file's size against the
// memory the machine has.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <sys/stat.h>

#include <ctime>
#include <optional>

#include "store/datafileguard.h"
#include "app/rescue.h"
#include "base/files.h"
#include "base/sysutils.h"
#include "tests/support.h"

namespace fs = std::filesystem;

namespace {

// Sets an environment variable for one scope; none unsets it.
class ScopedEnv {
public:
    // The earlier value is read before anything changes, so the destructor can put it back; when
    // the variable was unset beforehand, FOld stays empty and the destructor unsets it again.
    ScopedEnv(const char* name, std::optional<std::string> value) : FName(name) {
        if (const char* old = ::getenv(name)) FOld = old;
        if (value) ::setenv(name, value->c_str(), 1);
        else ::unsetenv(name);
    }
    ~ScopedEnv() {
        if (FOld) ::setenv(FName, FOld->c_str(), 1);
        else ::unsetenv(FName);
    }

private:
    // Only the pointer is kept, so the name must outlive the object; every use here passes a
    // string literal.
    const char* FName;
    std::optional<std::string> FOld;
};

// Masking with 07777 keeps the permission, setuid, setgid and sticky bits and drops the file-type
// bits; a failed stat gives 0, so a missing path never matches 0600 or 0700.
mode_t ModeOf(const fs::path& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

}  // namespace

TEST(RescueFile, TheFolderIsTheUsersStateFolderUnlessThatIsNotAnAbsolutePath) {
    struct Case {
        std::optional<std::string> state;
        const char* folder;
    };
    // An absolute value has the program's folder appended; unset, empty and relative values all
    // fall back to the folder under HOME.
    const Case cases[] = {
        {"/srv/state", "/srv/state/quillmar"},
        {std::nullopt, "/home/ann/.local/state/quillmar"},
        {"", "/home/ann/.local/state/quillmar"},
        {"relative/state", "/home/ann/.local/state/quillmar"},
    };
    // HOME is fixed so that the fallback folder is the same on every machine.
    const ScopedEnv home("HOME", "/home/ann");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.state.value_or("(unset)"));
        // Declared inside the loop so each case's value is undone before the next case sets its
        // own.
        const ScopedEnv state("XDG_STATE_HOME", c.state);
        EXPECT_EQ(RescueFolder(), c.folder);
    }
}

TEST(RescueFile, IsMadeWithItsFoldersPrivateAndNamedByDateAndTimeNeverOverwritten) {
    TempFolder temp;
    const ScopedEnv state("XDG_STATE_HOME", (temp.Path() / "deep/state").string());
    // tm_year counts from 1900 and tm_mon from 0, so 11 is the twelfth month; tm_isdst of -1 lets
    // mktime decide daylight saving, so the stamp in the name reads 173005 in local time.
    std::tm when{};
    when.tm_year = 2026 - 1900;
    when.tm_mon = 11;
    when.tm_mday = 16;
    when.tm_hour = 17;
    when.tm_min = 30;
    when.tm_sec = 5;
    when.tm_isdst = -1;
    const std::time_t now = std::mktime(&when);
    // WriteRescueFile only picks the name; the callback does the writing, so tests can make a
    // place fail by throwing.
    auto write = [](const std::string& name) { WriteFileAtomically(name, "records"); };
    const fs::path folder = temp.Path() / "deep/state/quillmar";
    // The data file's own folder is dropped: the stem, then the date and HHMMSS, then the original
    // extension.
    EXPECT_EQ(WriteRescueFile("data/Quillmar.DAT", now, write), (folder / "Quillmar-2026-12-16-173005.DAT").string());
    // The same stem at the same second finds the first file already there, so "-2" goes before the
    // extension instead of overwriting it.
    EXPECT_EQ(WriteRescueFile("Quillmar.DAT", now, write), (folder / "Quillmar-2026-12-16-173005-2.DAT").string());
    // With no extension the stamp goes at the very end.
    EXPECT_EQ(WriteRescueFile("registrations", now, write), (folder / "registrations-2026-12-16-173005").string());
    EXPECT_EQ(ReadBytes(folder / "Quillmar-2026-12-16-173005.DAT"), "records");
    EXPECT_EQ(ModeOf(folder / "Quillmar-2026-12-16-173005.DAT"), 0600u);
    // All three levels made for the rescue folder (deep, deep/state and the program's folder) must
    // be 0700.
    for (const fs::path& made : {folder, folder.parent_path(), folder.parent_path().parent_path()})
        EXPECT_EQ(ModeOf(made), 0700u) << made;
}

// Where the rescue folder cannot take the file, the data file's folder, the home folder and
// the temporary folder are tried in turn; a place that fails keeps nothing.
TEST(RescueFile, APlaceThatFailsLeavesNothingAndTheNextIsTried) {
    TempFolder temp;
    for (const char* folder : {"data", "home", "tmp"}) fs::create_directory(temp.Path() / folder);
    const ScopedEnv home("HOME", (temp.Path() / "home").string());
    const ScopedEnv tmp("TMPDIR", (temp.Path() / "tmp").string());
    // A file where the rescue folder should be.
    WriteBytes(temp.Path() / "blocked", "");
    // XDG_STATE_HOME names a regular file, so the rescue folder under it can never be created.
    const ScopedEnv blocked("XDG_STATE_HOME", (temp.Path() / "blocked").string());
    const std::string dataFile = (temp.Path() / "data" / "Quillmar.DAT").string();
    // The blocked place is still listed first; it fails when used, not when listed.
    EXPECT_EQ(RescuePlaces(dataFile), (std::vector<std::string>{(temp.Path() / "blocked/quillmar").string(),
                                                               (temp.Path() / "data").string(),
                                                               (temp.Path() / "home").string(),
                                                               (temp.Path() / "tmp").string()}));
    // Only the temporary folder lets the write through.
    auto write = [&](const std::string& name) {
        // rfind with position 0 is a prefix test: any name outside tmp throws as a full disk
        // would.
        if (name.rfind((temp.Path() / "tmp").string(), 0) != 0) throw EWriteError("Stream write error", "The disk is full.");
        WriteFileAtomically(name, "records");
    };
    // The time is 0 because only the folder matters here, not the stamp in the name.
    const std::string rescued = WriteRescueFile(dataFile, 0, write);
    EXPECT_EQ(fs::path(rescued).parent_path(), temp.Path() / "tmp");
    EXPECT_EQ(ReadBytes(rescued), "records");
    EXPECT_EQ(ModeOf(rescued), 0600u);
    // The callback was called with names in data and home, yet both stay empty after their throws.
    EXPECT_TRUE(fs::is_empty(temp.Path() / "data"));
    EXPECT_TRUE(fs::is_empty(temp.Path() / "home"));

    // Nowhere: every place is named with its cause.
    try {
        // With every write failing, the EFCreateError reason must name each of the four places
        // together with its own cause.
        WriteRescueFile(dataFile, 0, [](const std::string&) { throw EWriteError("Stream write error", "The disk is full."); });
        ADD_FAILURE() << "a rescue file was kept";
    } catch (const EFCreateError& e) {
        for (const char* place : {"blocked/quillmar: The folder cannot be made", "data: The disk is full.",
                                  "home: The disk is full.", "tmp: The disk is full."})
            EXPECT_NE(e.Reason().find(place), std::string::npos) << e.Reason();
    }
    EXPECT_TRUE(fs::is_empty(temp.Path() / "data"));
    // tmp still holds only the file from the first rescue; the failed attempt added nothing.
    EXPECT_EQ(std::distance(fs::directory_iterator(temp.Path() / "tmp"), {}), 1);
}

TEST(DataFileMemory, AFileIsRefusedExactlyWhenItsRecordsWouldNotFit) {
    TempFolder temp;
    const fs::path file = temp.Path() / "Quillmar.DAT";
    // The header, 1000 lines and the unterminated "last" make 1002 lines, hence 1002 below; the
    // smaller result for 1001 shows that the line count matters.
    std::string bytes = "ProductID\r\n";
    for (int i = 0; i < 1000; ++i) bytes += "P" + std::to_string(i) + "\r\n";
    bytes += "last";  // a last line without its line break counts too
    WriteBytes(file, bytes);
    const uint64_t needed = MemoryForDataFile(bytes.size(), 1002);
    EXPECT_GT(needed, MemoryForDataFile(bytes.size(), 1001));
    // Exactly the needed amount passes and one byte less is refused: the limit is inclusive.
    EXPECT_EQ(DataFileTooLarge(file.string(), needed), std::nullopt);
    const std::optional<std::string> refused = DataFileTooLarge(file.string(), needed - 1);
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->rfind(file.string() + " is too large for the memory this computer has free", 0), 0u) << *refused;
    // Unknown memory, a missing file or a folder: nothing to refuse.
    EXPECT_EQ(DataFileTooLarge(file.string(), std::nullopt), std::nullopt);
    // Even 1 byte of free memory refuses nothing when there is no regular file to measure.
    EXPECT_EQ(DataFileTooLarge((temp.Path() / "missing").string(), 1), std::nullopt);
    EXPECT_EQ(DataFileTooLarge(temp.Path().string(), 1), std::nullopt);
}

TEST(DataFileMemory, TheMachinesAvailableMemoryIsRead) {
    const std::optional<uint64_t> available = AvailableMemory();
    ASSERT_TRUE(available);
    // Only that some positive amount is read; the real figure differs from machine to machine.
    EXPECT_GT(*available, 0u);
}

TEST(DataFileStamp, TellsVersionsOfAFileApart) {
    TempFolder temp;
    const std::string file = (temp.Path() / "f").string();
    // A missing file still gives a stamp, with Exists false.
    EXPECT_FALSE(TFileStamp::Of(file).Exists);
    WriteBytes(file, "one");
    const TFileStamp first = TFileStamp::Of(file);
    EXPECT_TRUE(first.Exists);
    EXPECT_EQ(first, TFileStamp::Of(file));
    WriteBytes(file, "two!");
    // The rewrite has a different length from the old content and must compare unequal to the
    // first stamp.
    EXPECT_NE(first, TFileStamp::Of(file));
}
