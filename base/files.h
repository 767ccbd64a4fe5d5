// The file plumbing that the program and its command-line tools share: the careful writer
// of whole files, names of links and folders, new files that never overwrite an old one,
// and backup copies of a data file.
#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>

// Writes `text` into a new file beside `fileName`, flushes it to disk and only then puts
// it in the old file's place, and flushes the folder, so that a failure or a crash never
// leaves a half-written or truncated file. The new file keeps the old one's owner, group
// (where we may give them) and mode. Through a link only a regular file is replaced, and a
// link that another user made in a folder others can write is not followed; a folder, a
// device or a pipe under the name is never replaced. "Cannot create file %s" when the
// file cannot be created or replaced, "Stream write error" when writing or flushing
// fails; both carry the cause as their Reason().
void WriteFileAtomically(const std::string& fileName, std::string_view text);

// Removes what saves of `fileName` that were killed half-way left beside it (their new
// files, not yet renamed). Only whoever holds the data file's lock may call it: nobody
// else can be saving then. Through a link it sweeps only where the save would write.
void RemoveStaleSaveFiles(const std::string& fileName);

// The name that every opening or removal of `fileName` uses, by the save's rules for links:
// any name but a link as it is; a link followed to the file it names, except a link that
// another user made in a folder others than we can write (it may have been planted there
// to send us to a file of ours) and a link that leads nowhere. For those the result is
// empty and `refusal` says why.
std::string FollowedName(const std::string& fileName, std::string& refusal);

// The folder part of a path: "." for a bare name, "/" for a name in the root.
std::string FolderOf(const std::string& path);

// Writes all of `bytes` to a file `name` that must not exist yet, so that an earlier file
// is never overwritten, and flushes it and its folder to disk. False when the name is
// taken; raises "Cannot create file %s" or "Stream write error" on other failures,
// leaving no half-written file behind.
bool WriteNewFile(const std::string& name, const std::string& bytes, mode_t mode);

// The backup names tried in turn beside a file: ".bak", then ".bak2", ".bak3", ...
std::string BackupName(const std::string& fileName, int attempt);

// Keeps `fileName` as it is under the first free backup name beside it and returns that
// name, or an empty name when there is no regular file to keep. The bytes are copied; a
// file that cannot be read is kept as a second link to the same contents instead. The
// copy is no more open to others than the original. Raises "Cannot open file %s" or
// "Cannot create file %s" when it cannot keep the file.
std::string KeepUnderBackupName(const std::string& fileName);
