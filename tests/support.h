// Small helpers shared by the test programs: whole-file bytes and the text of a raised error.
#pragma once

#include <exception>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>

#include <unistd.h>

#include "base/sysutils.h"

// A fresh folder under /tmp, removed with everything in it when the object goes.
class TempFolder {
public:
    TempFolder() {
        char pattern[] = "/tmp/quillmar-test-XXXXXX";
        if (::mkdtemp(pattern)) FPath = pattern;
    }
    ~TempFolder() {
        std::error_code ignored;
        std::filesystem::permissions(FPath, std::filesystem::perms::owner_all, ignored);
        std::filesystem::remove_all(FPath, ignored);
    }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;
    const std::filesystem::path& Path() const { return FPath; }

private:
    std::filesystem::path FPath;
};

inline std::string ReadBytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

inline void WriteBytes(const std::filesystem::path& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary);
    out << bytes;
}

// The message of the system's own error that `body` raises; empty when it raises none.
template <typename Body>
std::string ErrorOf(Body&& body) {
    try {
        body();
    } catch (const Exception& e) {
        return e.Message();
    } catch (const std::exception& e) {
        return std::string("unexpected exception: ") + e.what();
    }
    return {};
}

// The errors a load may raise for a file it cannot take: a line with more pieces than the
// header, a piece its field cannot convert, a value out of its field's range, a record that
// needs an automatic number when the field's largest is in use.
inline bool IsDocumentedLoadError(const std::string& message) {
    static const std::regex documented(
        "List index out of bounds \\(-?[0-9]+\\)"
        "|'.*' is not a valid (integer|floating point|boolean) value for field '.*'"
        "|'.*' is not a valid (date|time|date and time)"
        "|.* is not a valid value for field '.*'\\. The allowed range is .* to .*"
        "|Field '.*' has no next value: its largest value is in use",
        std::regex::extended);
    return std::regex_match(message, documented);
}
