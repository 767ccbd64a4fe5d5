// The rescue file: where the records go when the program must end and its data file
// cannot be written.
#pragma once

#include <ctime>
#include <functional>
#include <string>

// The folder of rescue files: $XDG_STATE_HOME/quillmar, or ~/.local/state/quillmar when
// XDG_STATE_HOME is unset, empty or not an absolute path.
std::string RescueFolder();

// Makes the rescue folder when missing (new folders private to the user), reserves in it
// a new file named after `dataFileName` and the local date and time `now`
// ("Quillmar-2026-12-16-173005.DAT", then "-2", "-3", ... when taken), readable and
// writable by the user alone, and has `write` write the records to that name. Returns
// the file's path; raises when nothing could be kept there, leaving no file behind.
std::string WriteRescueFile(const std::string& dataFileName, std::time_t now,
                            const std::function<void(const std::string& fileName)>& write);
