// The data-file lock: one holder at a time, across processes and within one, released
// when its holder ends however it ends.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>

#include "base/datafilelock.h"
#include "tests/ordinary_user.h"
#include "tests/support.h"

namespace fs = std::filesystem;

namespace {

class DataFileLock : public ::testing::Test {
protected:
    void SetUp() override { WriteBytes(data, "ProductID\r\n"); }
    TempFolder folder;
    fs::path dir = folder.Path();
    std::string data = (dir / "Quillmar.DAT").string();
};

// A child process that takes the lock of `fileName`, says on a pipe whether it got it,
// and holds it until its end.
class LockHolder {
public:
    explicit LockHolder(const std::string& fileName) {
        int ready[2];
        if (::pipe(ready) != 0) return;
        FPid = ::fork();
        if (FPid == 0) {
            ::close(ready[0]);
            TDataFileLock lock(fileName);
            const char got = lock.Acquired() ? 'y' : 'n';
            [[maybe_unused]] ssize_t n = ::write(ready[1], &got, 1);
            for (;;) ::pause();
        }
        ::close(ready[1]);
        char got = 0;
        if (::read(ready[0], &got, 1) == 1) FAcquired = got == 'y';
        ::close(ready[0]);
    }
    ~LockHolder() { End(); }
    bool Acquired() const { return FAcquired; }
    // Killed, as a crash or `kill -9` ends a program: it has no chance to let go itself.
    void End() {
        if (FPid <= 0) return;
        ::kill(FPid, SIGKILL);
        ::waitpid(FPid, nullptr, 0);
        FPid = -1;
    }

private:
    pid_t FPid = -1;
    bool FAcquired = false;
};

}  // namespace

TEST_F(DataFileLock, OneHolderAtATimeAcrossProcessesUntilTheHolderDies) {
    LockHolder other(data);
    ASSERT_TRUE(other.Acquired());
    {
        TDataFileLock lock(data);
        EXPECT_FALSE(lock.Acquired());
        EXPECT_EQ(lock.HeldElsewhereMessage(), data + " is open in another Quillmar window.");
    }
    other.End();
    TDataFileLock lock(data);
    EXPECT_TRUE(lock.Acquired());
    // While we hold it, a new process is kept out in turn.
    LockHolder late(data);
    EXPECT_FALSE(late.Acquired());
}

TEST_F(DataFileLock, TwoHoldersInOneProcessExcludeEachOtherAndTheLockEndsWithItsObject) {
    auto first = std::make_unique<TDataFileLock>(data);
    ASSERT_TRUE(first->Acquired());
    EXPECT_FALSE(TDataFileLock(data).Acquired());
    first.reset();
    EXPECT_TRUE(TDataFileLock(data).Acquired());
}

TEST_F(DataFileLock, TheMessageNamesTheFileAsGiven) {
    const fs::path previous = fs::current_path();
    fs::current_path(dir);
    LockHolder other("Quillmar.DAT");
    TDataFileLock lock("Quillmar.DAT");
    fs::current_path(previous);
    EXPECT_FALSE(lock.Acquired());
    EXPECT_EQ(lock.HeldElsewhereMessage(), "Quillmar.DAT is open in another Quillmar window.");
}

TEST_F(DataFileLock, ALinkAndTheFileItNamesShareOneLock) {
    fs::create_directory(dir / "elsewhere");
    fs::create_symlink(data, dir / "elsewhere" / "Quillmar.DAT");
    LockHolder other(data);
    EXPECT_FALSE(TDataFileLock((dir / "elsewhere" / "Quillmar.DAT").string()).Acquired());
    EXPECT_EQ(TDataFileLock::LockFileName((dir / "elsewhere" / "Quillmar.DAT").string()),
              (dir / ".Quillmar.DAT.lock").string());
}

TEST_F(DataFileLock, WorksForADataFileNotYetMadeAndLeavesTheDataFileAlone) {
    fs::remove(data);
    LockHolder other(data);
    EXPECT_TRUE(other.Acquired());
    EXPECT_FALSE(TDataFileLock(data).Acquired());
    EXPECT_FALSE(fs::exists(data));
}

// Where no lock file can be made or used beside the data file, nothing else is locked in
// its place: the lock is not acquired, and the reason says why.
TEST_F(DataFileLock, ALockNameThatIsNoPlainFileGivesNoLockAndTheReason) {
    const std::string lockName = TDataFileLock::LockFileName(data);
    struct Case {
        const char* what;
        void (*make)(const std::string& name);
        const char* reason;
    };
    const Case cases[] = {
        {"a folder", [](const std::string& name) { fs::create_directory(name); }, "is not a plain file"},
        {"a link", [](const std::string& name) { fs::create_symlink("/etc/passwd", name); }, "is a link"},
        {"a pipe", [](const std::string& name) { ::mkfifo(name.c_str(), 0600); }, "is not a plain file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        c.make(lockName);
        TDataFileLock lock(data);
        EXPECT_FALSE(lock.Acquired());
        EXPECT_NE(lock.Reason().find("its lock file " + lockName + " " + c.reason), std::string::npos)
            << lock.Reason();
        std::error_code ignored;
        fs::remove(lockName, ignored);
        EXPECT_TRUE(TDataFileLock(data).Acquired());
        fs::remove(lockName);
    }
}

// Another user who may write the data file meets the same lock, whatever the umask of its
// maker; a lock file that cannot be opened keeps that user from writing.
TEST_F(DataFileLock, EveryUserMeetsTheOneLockFileOrTakesNoLock) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs a second user: run as root";
    ASSERT_EQ(::chmod(dir.c_str(), 0777), 0);
    const mode_t previous = ::umask(077);
    auto held = std::make_unique<TDataFileLock>(data);
    ::umask(previous);
    ASSERT_TRUE(held->Acquired());
    struct stat st {};
    ASSERT_EQ(::stat(TDataFileLock::LockFileName(data).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0644u);
    const std::string file = data;
    EXPECT_TRUE(AsOrdinaryUser([&] {
        TDataFileLock lock(file);
        EXPECT_FALSE(lock.Acquired());
        EXPECT_EQ(lock.Reason(), file + " is open in another Quillmar window.");
    }));
    held.reset();
    // A lock file that user may not open.
    ASSERT_EQ(::chmod(TDataFileLock::LockFileName(data).c_str(), 0600), 0);
    EXPECT_TRUE(AsOrdinaryUser([&] {
        TDataFileLock lock(file);
        EXPECT_FALSE(lock.Acquired());
        EXPECT_NE(lock.Reason().find("cannot be made or opened (no permission)"), std::string::npos) << lock.Reason();
    }));
}

// A lock file removed under its holder (by anyone who may write the folder) lets a second
// writer take a new one; the first then learns of it before it writes.
TEST_F(DataFileLock, AHolderWhoseLockFileWasRemovedTakesItAgainOrWritesNothing) {
    const std::string lockName = TDataFileLock::LockFileName(data);
    TDataFileLock first(data);
    ASSERT_TRUE(first.Acquired());
    EXPECT_TRUE(first.Confirm());
    fs::remove(lockName);
    {
        LockHolder second(data);
        EXPECT_TRUE(second.Acquired());
        EXPECT_FALSE(first.Confirm());
        EXPECT_NE(first.Reason().find("was removed while this window held it"), std::string::npos) << first.Reason();
        EXPECT_FALSE(first.Acquired());
    }
    TDataFileLock third(data);
    ASSERT_TRUE(third.Acquired());
    fs::remove(lockName);
    // Nobody took it meanwhile: the holder makes it anew, and holds it against the next.
    EXPECT_TRUE(third.Confirm());
    EXPECT_TRUE(fs::exists(lockName));
    LockHolder late(data);
    EXPECT_FALSE(late.Acquired());
}
