/*
 * Converts a path to Windows-1252 text, keeping its bytes unchanged when conversion fails.
 */
#include "base/displaypath.h"

AnsiString PathForDisplay(const std::string& path) {
    AnsiString text;
    return Utf8ToCp1252(path, text) ? text : path;
}
