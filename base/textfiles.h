// Whole text files: the string list of a file's lines, the reader, the writer that
// replaces a file only once the new one is complete, and the hooks through which tests
// make writes fail. The file plumbing around them (links, folders, new files, backup
// copies) is in base/files.h.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/classes.h"
#include "base/files.h"

// Hooks through which tests make file writes fail the way a full disk or a failing
// device does. Each is called before the real operation; returning false makes it fail.
struct TFileFaults {
    std::function<bool(const std::string& path)> Create;
    std::function<bool(size_t bytesSoFar)> Write;
};
TFileFaults& FileFaults();

// The lines of a text one after the other, without a string per line: split at CR LF, lone
// LF and lone CR; a NUL ends the text; a line end at the very end makes no extra empty
// line. The text must outlive the splitter and the lines it gives.
class TLineSplitter {
public:
    explicit TLineSplitter(std::string_view text);
    // False once every line has been given.
    bool Next(std::string_view& line);
    bool AtEnd() const { return FStart >= FText.size(); }
    // The line (from 1) in which a NUL ended the text, or 0 when the text held none; the
    // bytes from the NUL on are never given.
    int NulLine() const;

private:
    std::string_view FText;
    bool FHadNul = false;
    size_t FStart = 0;
    // The next CR and the next LF at or after FStart, each searched for again only once the
    // lines have passed it.
    size_t FNextCr = 0, FNextLf = 0;
};

// Lines of text, split as TLineSplitter splits them.
class TStringList : public TPersistent {
public:
    int Count() const { return static_cast<int>(FLines.size()); }
    const AnsiString& Strings(int index) const;  // EListError outside 0..Count-1
    void Add(AnsiString line) { FLines.push_back(std::move(line)); }
    void Clear() { FLines.clear(); }
    std::vector<AnsiString>& Lines() { return FLines; }
    const std::vector<AnsiString>& Lines() const { return FLines; }

    void SetText(std::string_view text);
    // Every line followed by CR LF.
    std::string Text() const;

    // Reads the whole file, opened for reading only; others may read it meanwhile but a
    // writer holding the file's advisory lock keeps us out. "Cannot open file %s".
    void LoadFromFile(const std::string& fileName);
    // Writes Text() with WriteFileAtomically (base/files.h): the old file is replaced only
    // once the new one is complete and on disk. "Cannot create file %s" when the file
    // cannot be created or replaced, "Stream write error" when writing fails.
    void SaveToFile(const std::string& fileName) const;

private:
    std::vector<AnsiString> FLines;
};

// Reads the whole of `fileName` with the rules of TStringList::LoadFromFile.
std::string ReadWholeFile(const std::string& fileName);
