// File names as the operator reads them in the window's texts, which hold Windows-1252.
#pragma once

#include <string>

#include "base/ansistring.h"

// A path (bytes as the file system has them, UTF-8 by convention) for the operator to read:
// Windows-1252 where it can be, as it is otherwise.
AnsiString PathForDisplay(const std::string& path);
