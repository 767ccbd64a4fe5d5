// The desktop's "open with the default program".
#pragma once

#include <functional>

#include "base/ansistring.h"

inline constexpr int SW_HIDE = 0;
inline constexpr int SW_SHOWNORMAL = 1;
inline constexpr int SW_SHOW = 5;

// Told, once the opener has failed, why the file could not be opened (Windows-1252 text).
using TShellFailedEvent = std::function<void(const AnsiString& Reason)>;

// One request to open a file or an address, as the desktop would get it.
struct TShellExecuteRequest {
    AnsiString Operation;  // empty: the default verb, "open"
    AnsiString File;
    int ShowCmd = SW_SHOW;
    // Whom to tell when the opener cannot be started or ends with a failure; may be empty.
    TShellFailedEvent Failed;
};

// Takes the request instead of the desktop.
using TShellExecuteHook = std::function<void(const TShellExecuteRequest&)>;
void SetShellExecuteHook(TShellExecuteHook hook);

// Opens `file` with the program the desktop associates with it: the desktop's opener
// (xdg-open) is started detached with the file as its one argument and no shell in
// between, so nothing in the text is interpreted. The opener is not waited for. False
// when the opener could not be started or the operation is not "open".
bool ShellExecute(const AnsiString& operation, const AnsiString& file, int showCmd);
// The same, and `failed` is told later, from the event loop, when the opener could not be
// started or ends with a failure status (a missing mail program, say), with the reason and
// the first line the opener wrote on its error output. The opener is still not waited for,
// and it goes on when the program ends first.
bool ShellExecute(const AnsiString& operation, const AnsiString& file, int showCmd, TShellFailedEvent failed);
