// Single-byte text in the Western Windows code page (Windows-1252), and its
// conversion to and from the UTF-8 that the window system speaks.
#pragma once

#include <string>
#include <string_view>

// Bytes of Windows-1252 text. The table, its fields and the data file hold this form.
using AnsiString = std::string;

// The Unicode code point of one Windows-1252 byte. The five bytes the code page leaves
// undefined (0x81, 0x8D, 0x8F, 0x90, 0x9D) map to the C1 controls of the same number, as
// the Windows conversion does, so that every byte survives a round trip.
char32_t Cp1252ToCodePoint(unsigned char byte);

// The Windows-1252 byte of a code point; false when the code page cannot hold it.
bool CodePointToCp1252(char32_t codePoint, unsigned char& byte);

// Windows-1252 bytes to UTF-8; never fails. Runs of ASCII are copied whole, every other
// byte is written by one table look-up.
std::string Cp1252ToUtf8(std::string_view text);
// The same conversion appended to `out`.
void AppendCp1252AsUtf8(std::string& out, std::string_view text);

// Whether every byte of `text` is ASCII (below 0x80): the same bytes in either code page.
bool IsAscii(std::string_view text);

// Reads the code point that starts at `pos` of `utf8` and moves `pos` past it; false, with
// `pos` unchanged, when the bytes there are not valid UTF-8. `pos` must be inside `utf8`.
bool NextUtf8CodePoint(std::string_view utf8, size_t& pos, char32_t& codePoint);

// UTF-8 to Windows-1252. False, with `out` unspecified, when the input is not valid UTF-8
// or holds a character that the code page cannot hold: such text is refused, never
// replaced by a question mark.
bool Utf8ToCp1252(std::string_view utf8, AnsiString& out);
// The same conversion appended to `out`; false, with `out` as it was, where Utf8ToCp1252
// refuses.
bool AppendUtf8ToCp1252(AnsiString& out, std::string_view utf8);

// The letter in lower case, for the Windows-1252 letters that have two cases (A-Z, the
// accented capitals from 0xC0, and Š, Œ, Ž, Ÿ); every other byte as it is. Accents are
// kept: "e" and "é" stay different.
unsigned char FoldCp1252(unsigned char c);
// The text with every letter folded so.
AnsiString FoldCp1252(std::string_view text);
// Whether `text` holds `foldedPart` (already folded) ignoring case; an empty part is held
// by every text.
bool ContainsFolded(std::string_view text, std::string_view foldedPart);

// One text looked for in many others, ignoring case as FoldCp1252 folds it: the answers of
// ContainsFolded, prepared once for a search that reads a whole table. Sixteen positions
// are looked at at once for the cases of the text's first two bytes, and only where they
// stand is the rest compared.
class TFoldedSearch {
public:
    static constexpr size_t npos = std::string_view::npos;
    TFoldedSearch() = default;
    explicit TFoldedSearch(std::string_view text);
    // The text looked for, folded.
    const AnsiString& Folded() const { return FFolded; }
    // The first position in text[0, length) at which the text looked for stands in some
    // case; npos when it stands nowhere. An empty text stands at 0.
    size_t FindIn(const char* text, size_t length) const;
    bool In(std::string_view text) const { return FindIn(text.data(), text.size()) != npos; }

private:
    // Whether the folded text from its byte `from` on stands at `at` (from `at + from` on).
    bool RestAt(const unsigned char* at, size_t from) const;
    AnsiString FFolded;
    // The bytes that fold to the first folded byte (rows 0 and 1, the same when only one
    // byte does) and to the second (rows 2 and 3), each sixteen times, as they are compared.
    alignas(16) unsigned char FCases[4][16] = {};
};
