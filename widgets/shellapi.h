// The desktop's "open with the default program".
#pragma once

#include <functional>

#include "base/ansistring.h"

inline constexpr int SW_HIDE = 0;
inline constexpr int SW_SHOWNORMAL = 1;
inline constexpr int SW_SHOW = 5;

// One request to open a file or an address, as the desktop would get it.
struct TShellExecuteRequest {
    AnsiString Operation;  // empty: the default verb, "open"
    AnsiString File;
    int ShowCmd = SW_SHOW;
};

// Takes the request instead of the desktop.
using TShellExecuteHook = std::function<void(const TShellExecuteRequest&)>;
void SetShellExecuteHook(TShellExecuteHook hook);

// Opens `file` with the program the desktop associates with it: the desktop's opener
// (xdg-open) is started detached with the file as its one argument and no shell in
// between, so nothing in the text is interpreted. The opener is not waited for. False
// when the opener could not be started or the operation is not "open".
bool ShellExecute(const AnsiString& operation, const AnsiString& file, int showCmd);
