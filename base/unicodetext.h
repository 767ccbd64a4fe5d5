// UTF-8 text for the tables that hold their strings in UTF-8: the code page of a table's
// text, counting and cutting by characters (code points), and Unicode case folding through
// utf8proc, the small C library that carries the Unicode character tables.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// The code page of a table's text, by the numbers the code pages are known by. A table made
// without one holds Windows-1252.
enum TCodePage : uint16_t { cpWindows1252 = 1252, cpUtf8 = 65001 };

// The code point as UTF-8, appended to `out` (1 to 4 bytes; the caller passes a code point).
void AppendUtf8(std::string& out, char32_t codePoint);

// Whether `text` is valid UTF-8 throughout.
bool IsUtf8(std::string_view text);

// The characters of `text`: its code points, where a byte that starts no valid character
// counts as one character of its own.
size_t Utf8Length(std::string_view text);

// The bytes of the first `count` characters of `text` (counted as Utf8Length counts them):
// a cut there never falls inside a character.
size_t Utf8PrefixBytes(std::string_view text, size_t count);

// The bytes of the first `count` characters of `text` in `codePage`, and its length in
// characters: a Windows-1252 character is one byte. A text of no more bytes than `count`
// needs no counting.
inline size_t CharacterPrefixBytes(std::string_view text, size_t count, TCodePage codePage) {
    if (text.size() <= count) return text.size();
    return codePage == cpUtf8 ? Utf8PrefixBytes(text, count) : count;
}
inline size_t CharacterCount(std::string_view text, TCodePage codePage) {
    return codePage == cpUtf8 ? Utf8Length(text) : text.size();
}

// The Unicode full case folding of one code point, as utf8proc gives it: 1 to 3 code points
// written to `out`, the count returned ("A" -> "a", "ß" -> "ss", "Σ" -> "σ").
int FoldCodePoint(char32_t codePoint, char32_t (&out)[3]);

// The text with every character case-folded so; bytes that are not UTF-8 stay as they are.
std::string FoldUtf8(std::string_view text);

// -1, 0 or +1: the two UTF-8 texts compared code point by code point after case folding,
// a text that is the start of the other first. A byte that is not UTF-8 compares as a
// character of its own after every code point.
int CompareUtf8Folded(const uint8_t* first, size_t firstLength, const uint8_t* second, size_t secondLength);

// Appends to `out` the folded sort key of a UTF-8 text: bytes whose order, byte by byte with
// a key that is the start of another first, is the order CompareUtf8Folded gives the texts.
// Each folded code point is written as UTF-8 (whose byte order is code point order), a
// byte that is not UTF-8 as F8 and itself (after every code point, as the compare puts it).
// A sort folds each text once into its key instead of at every compare. The key holds no
// zero byte when the text holds none.
void AppendUtf8FoldedKey(std::string& out, const uint8_t* text, size_t length);

// Whether the UTF-8 text equals `key` after case folding or, with `prefix`, begins with it.
bool MatchUtf8Folded(const uint8_t* text, size_t textLength, const uint8_t* key, size_t keyLength, bool prefix);
