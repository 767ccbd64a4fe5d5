// File dialogs: a file to open, or a name to save under. Every dialog goes through one
// hook, so that a test answers it instead of a person.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "base/ansistring.h"

enum TFileDialogKind { fdOpen, fdSave };

// One dialog as it would be shown.
struct TFileDialogRequest {
    TFileDialogKind Kind = fdOpen;
    AnsiString Title;
    // The kinds of file offered, as "CSV files (*.csv);;All files (*)".
    std::string Filter;
    // The name proposed for a save.
    std::string FileName;
};

// Answers a dialog instead of showing it: the path chosen, none for Cancel.
using TFileDialogHook = std::function<std::optional<std::string>(const TFileDialogRequest&)>;
void SetFileDialogHook(TFileDialogHook hook);

// Shows the dialog (modal) and returns the path chosen, in the file system's encoding, or
// none when the user cancelled. A save asks before an existing file is replaced.
std::optional<std::string> ShowFileDialog(const TFileDialogRequest& request);
