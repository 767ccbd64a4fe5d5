// One writer per data file. Whoever means to write a data file holds its lock from before
// the first read until the last write: an exclusive advisory lock (flock) on a small lock
// file beside the data file. The kernel drops the lock when the process ends in any way,
// so a crashed or killed program leaves nothing to clean up by hand; the lock file itself
// stays and is harmless.
//
// Every writer must meet the same lock file. So the lock file is made readable by every
// user (a lock needs no more than reading), and a lock file that cannot be made or opened
// is never replaced by a lock on something else: the lock is then not acquired, with the
// reason, and whoever asked writes nothing.
#pragma once

#include <string>

class TDataFileLock {
public:
    // Tries once, without waiting, to take the lock of `dataFileName` (a link is followed
    // by the save's rules, so that two names of one file share one lock). Acquired() tells
    // whether it was taken; it is held until the object is destroyed.
    explicit TDataFileLock(const std::string& dataFileName);
    ~TDataFileLock();
    TDataFileLock(const TDataFileLock&) = delete;
    TDataFileLock& operator=(const TDataFileLock&) = delete;

    bool Acquired() const { return FFd >= 0; }
    const std::string& DataFileName() const { return FDataFileName; }

    // Why the lock was not acquired: "<name> is open in another Quillmar window." (the data
    // file's name as given) when another holder has it, else what kept the lock file from
    // being made or used. Empty once acquired.
    const std::string& Reason() const { return FReason; }
    // The text for another holder, whatever the reason was.
    std::string HeldElsewhereMessage() const;

    // Before a write: true when the lock is still the one every other writer meets. A lock
    // file that someone removed (or replaced) since it was taken is made and locked anew;
    // false, with Reason() set, when that cannot be done, because another holder has the
    // new one by now or it cannot be made.
    bool Confirm();

    // The lock file of a data file: ".<name>.lock" in the data file's folder (the folder
    // of the file a link leads to); empty for a link that is not followed.
    static std::string LockFileName(const std::string& dataFileName);

private:
    bool Take();

    std::string FDataFileName;
    int FFd = -1;
    std::string FReason;
};
