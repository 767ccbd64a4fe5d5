// The whole-file writer is careful with what is under the name: owners, links, things that
// are not files, the leftovers of killed saves, and the cause of a failure.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "base/textfiles.h"
#include "base/datafilelock.h"
#include "base/files.h"
#include "tests/ordinary_user.h"
#include "tests/support.h"

namespace fs = std::filesystem;

namespace {

// Entries() lets each test check what a save or a lock left beside the data file.
class CarefulSave : public ::testing::Test {
protected:
    // Names are sorted so tests can compare them with a sorted list whatever order the folder
    // yields.
    std::vector<std::string> Entries() const {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }
    // The cause a failed save gives, or "saved".
    static std::string ReasonOf(const std::string& fileName) {
        try {
            // Only EStreamError is caught, so any other exception leaves ReasonOf and fails the
            // test.
            WriteFileAtomically(fileName, "new\r\n");
        } catch (const EStreamError& e) {
            return e.Reason();
        }
        // Tests that only need to know a save was refused compare against this word with
        // EXPECT_NE.
        return "saved";
    }
    // The folder is declared before dir and data because members are built in declaration order,
    // and both are derived from its path.
    TempFolder folder;
    fs::path dir = folder.Path();
    std::string data = (dir / "Quillmar.DAT").string();
};

}  // namespace

TEST_F(CarefulSave, NothingButARegularFileIsReplacedAndTheReasonSaysWhy) {
    struct Case {
        const char* what;
        std::function<void(const fs::path& name)> make;
        // The expected message is the name followed by this text, e.g. data + " is a folder."
        std::string reason;  // after the file's name
    };
    // A link is judged by what it leads to, so a link to /dev/null gets the pipe's reason and a
    // link to a folder the folder's; only a dangling link has its own.
    const Case cases[] = {
        {"a folder", [](const fs::path& name) { fs::create_directory(name); }, " is a folder."},
        {"a pipe", [](const fs::path& name) { ::mkfifo(name.c_str(), 0600); },
         " is a device, a pipe or a socket, not a file; it is never replaced."},
        {"a link to a device", [](const fs::path& name) { fs::create_symlink("/dev/null", name); },
         " is a device, a pipe or a socket, not a file; it is never replaced."},
        {"a link to a folder", [this](const fs::path& name) { fs::create_symlink(dir, name); }, " is a folder."},
        {"a link that leads nowhere", [this](const fs::path& name) { fs::create_symlink(dir / "gone", name); },
         " is a link to a file that does not exist."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        c.make(data);
        // symlink_status does not follow a link, so comparing the type before and after shows the
        // link, pipe or folder itself was left in place and not swapped for a file.
        const auto type = fs::symlink_status(data).type();
        EXPECT_EQ(ReasonOf(data), data + c.reason);
        EXPECT_EQ(fs::symlink_status(data).type(), type);
        // No temporary file is left beside the name after the refusal.
        EXPECT_EQ(Entries(), std::vector<std::string>{"Quillmar.DAT"});
        // remove takes away the link, not its target, or the empty folder, so the next case can
        // make its own thing under the same name.
        fs::remove(data);
    }
    // The dangling link's target was not created by the refused save.
    EXPECT_FALSE(fs::exists(dir / "gone"));
}

TEST_F(CarefulSave, ASaveThroughALinkKeepsTheLinkAndWritesTheFileItNames) {
    fs::create_directory(dir / "real");
    WriteBytes(dir / "real" / "Quillmar.DAT", "old\r\n");
    fs::create_symlink(dir / "real" / "Quillmar.DAT", data);
    WriteFileAtomically(data, "new\r\n");
    // The name stays a link and only the file it points at gets the new bytes.
    EXPECT_TRUE(fs::is_symlink(data));
    EXPECT_EQ(ReadBytes(dir / "real" / "Quillmar.DAT"), "new\r\n");
}

// As root in a folder another user may write, a link planted there to one of root's files
// must not make the save write over that file.
TEST_F(CarefulSave, ALinkThatAnotherUserMadeInAFolderOthersCanWriteIsNotFollowed) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs a second user: run as root";
    const fs::path victim = dir / "victim";
    WriteBytes(victim, "root's own file\n");
    fs::create_directory(dir / "shared");
    // Mode 01777 is writable by everyone with the sticky bit set, like a shared temporary folder.
    ASSERT_EQ(::chmod((dir / "shared").c_str(), 01777), 0);
    const std::string planted = (dir / "shared" / "Quillmar.DAT").string();
    fs::create_symlink(victim, planted);
    // lchown changes the owner of the link itself, not of the victim it points at, so the link
    // appears made by the other user.
    ASSERT_EQ(::lchown(planted.c_str(), kOrdinaryUser, kOrdinaryGroup), 0);
    const std::string notFollowed =
        planted + " is a link that another user made in a folder others can write; it is not followed.";
    EXPECT_EQ(ReasonOf(planted), notFollowed);
    EXPECT_EQ(ReadBytes(victim), "root's own file\n");
    EXPECT_TRUE(fs::is_symlink(planted));
    // Nor is it followed to read the file, to lock it or to sweep beside it.
    WriteBytes(dir / "victim.new-abc123", "another folder's file");
    try {
        ReadWholeFile(planted);
        ADD_FAILURE() << "read through the planted link";
    } catch (const EFOpenError& e) {
        EXPECT_EQ(e.Reason(), notFollowed);
    }
    {
        TDataFileLock lock(planted);
        EXPECT_FALSE(lock.Acquired());
        EXPECT_NE(lock.Reason().find(notFollowed), std::string::npos) << lock.Reason();
    }
    EXPECT_TRUE(fs::exists(dir / "victim.new-abc123"));
    // A lock file of the form ".NAME.lock" would show the lock followed the link to the victim.
    EXPECT_FALSE(fs::exists(dir / ".victim.lock"));

    // The same folder owned by that user and writable by no one else: still theirs to plant in.
    ASSERT_EQ(::chown((dir / "shared").c_str(), kOrdinaryUser, kOrdinaryGroup), 0);
    ASSERT_EQ(::chmod((dir / "shared").c_str(), 0755), 0);
    // Only a refusal is checked here, not its wording.
    EXPECT_NE(ReasonOf(planted), "saved");
    EXPECT_EQ(ReadBytes(victim), "root's own file\n");
}

TEST_F(CarefulSave, TheReplacedFileKeepsItsOwnerGroupAndMode) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs a second user: run as root";
    WriteBytes(data, "old\r\n");
    ASSERT_EQ(::chown(data.c_str(), kOrdinaryUser, kOrdinaryGroup), 0);
    ASSERT_EQ(::chmod(data.c_str(), 0600), 0);
    WriteFileAtomically(data, "new\r\n");
    struct stat st {};
    ASSERT_EQ(::stat(data.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, kOrdinaryUser);
    EXPECT_EQ(st.st_gid, kOrdinaryGroup);
    // The mask drops the file-type bits and keeps permissions plus the setuid, setgid and sticky
    // bits.
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_EQ(ReadBytes(data), "new\r\n");
}

TEST_F(CarefulSave, AFolderThatCannotBeWrittenIsNamedAsTheCause) {
    EXPECT_TRUE(AsOrdinaryUser([] {
        // mkdtemp fills in the X's in place, so the pattern must be a writable array.
        char pattern[] = "/tmp/quillmar-folder-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        const fs::path folder = pattern;
        const std::string file = (folder / "Quillmar.DAT").string();
        WriteBytes(file, "old\r\n");
        // The file stays writable but its folder does not, so nothing can be made beside the file;
        // the message names the file while the reason names the folder.
        ASSERT_EQ(::chmod(folder.c_str(), 0555), 0);
        try {
            WriteFileAtomically(file, "new\r\n");
            ADD_FAILURE() << "saved into a folder that cannot be written";
        } catch (const EFCreateError& e) {
            EXPECT_EQ(e.Message(), "Cannot create file " + file);
            EXPECT_EQ(e.Reason(), "The folder " + folder.string() + " cannot be written.");
        }
        EXPECT_EQ(ReadBytes(file), "old\r\n");
        ::chmod(folder.c_str(), 0755);
        // This folder lies outside the fixture's TempFolder, so it is removed here.
        fs::remove_all(folder);
    }));
}

TEST_F(CarefulSave, TakingTheLockRemovesWhatKilledSavesLeftAndNothingElse) {
    WriteBytes(data, "data\r\n");
    // Near misses that must stay: a backup, a suffix with five or seven characters, one holding a
    // dot, and another data file's leftover.
    const std::vector<std::string> kept = {"Quillmar.DAT", "Quillmar.DAT.bak", "Quillmar.DAT.bak100",
                                           "Quillmar.DAT.new-abc12", "Quillmar.DAT.new-abc1234",
                                           "Quillmar.DAT.new-ab.123", "Other.DAT.new-abc123"};
    for (const std::string& name : kept)
        if (name != "Quillmar.DAT") WriteBytes(dir / name, "x");
    // Only these two, with exactly six letters or digits after ".new-", are expected to go.
    for (const char* stale : {"Quillmar.DAT.new-abc123", "Quillmar.DAT.new-Z9y8X7"}) WriteBytes(dir / stale, "half");
    // A link of that form is not a file a save made.
    fs::create_symlink(dir / "Quillmar.DAT.bak", dir / "Quillmar.DAT.new-link00");

    TDataFileLock lock(data);
    ASSERT_TRUE(lock.Acquired());
    std::vector<std::string> expected = kept;
    expected.push_back(".Quillmar.DAT.lock");
    expected.push_back("Quillmar.DAT.new-link00");
    std::sort(expected.begin(), expected.end());
    // Expected is the kept names plus the new lock file and the link, with both stale files gone.
    EXPECT_EQ(Entries(), expected);
}
