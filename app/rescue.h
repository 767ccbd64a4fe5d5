// The rescue file: where the records go when the program must end and its data file
// cannot be written.
#pragma once

#include <ctime>
#include <functional>
#include <string>
#include <vector>

// The folder of rescue files: $XDG_STATE_HOME/quillmar, or ~/.local/state/quillmar when
// XDG_STATE_HOME is unset, empty or not an absolute path.
std::string RescueFolder();
// The path of the file `name` in the rescue folder, which is made when missing (private to
// the user); empty when it cannot be made.
std::string StateFile(const std::string& name);

// The places a rescue file is tried in, in turn: the rescue folder, the data file's own
// folder, the home folder, and the temporary folder ($TMPDIR, else /tmp).
std::vector<std::string> RescuePlaces(const std::string& dataFileName);

// Reserves, in the first of RescuePlaces where that works, a new file named after
// `dataFileName` and the local date and time `now` ("Quillmar-2026-12-16-173005.DAT", then
// "-2", "-3", ... when taken), readable and writable by the user alone, and has `write`
// write the records to that name; the rescue folder is made when missing (new folders
// private to the user). Returns the file's path. A place where the file cannot be made or
// written leaves no file behind, and the next is tried; when none works, raises
// EFCreateError whose Reason() names each place with its cause.
std::string WriteRescueFile(const std::string& dataFileName, std::time_t now,
                            const std::function<void(const std::string& fileName)>& write);
