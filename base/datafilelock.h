// One writer per data file. Whoever means to write a data file holds its lock from before
// the first read until the last write: an exclusive advisory lock (flock) on a small lock
// file beside the data file. The kernel drops the lock when the process ends in any way,
// so a crashed or killed program leaves nothing to clean up by hand; the lock file itself
// stays and is harmless.
#pragma once

#include <string>

class TDataFileLock {
public:
    // Tries once, without waiting, to take the lock of `dataFileName` (a link is followed
    // to the file it names, so that two names of one file share one lock). Acquired()
    // tells whether it was taken; it is held until the object is destroyed.
    explicit TDataFileLock(const std::string& dataFileName);
    ~TDataFileLock();
    TDataFileLock(const TDataFileLock&) = delete;
    TDataFileLock& operator=(const TDataFileLock&) = delete;

    // False only when another holder has the lock. Where no lock can be made at all (a
    // file system without advisory locks) there is no one to keep out and this is true.
    bool Acquired() const { return FAcquired; }
    const std::string& DataFileName() const { return FDataFileName; }

    // "<name> is open in another Quillmar window.", with the data file's name as given.
    std::string HeldElsewhereMessage() const;

    // The lock file of a data file: ".<name>.lock" in the data file's folder. Where it
    // cannot be made (a folder we may not write), the folder itself is locked instead; no
    // data file of such a folder can be replaced then anyway.
    static std::string LockFileName(const std::string& dataFileName);

private:
    std::string FDataFileName;
    int FFd = -1;
    bool FAcquired = false;
};
