#include "base/unicodetext.h"

#include <array>

#include <utf8proc.h>

#include "base/ansistring.h"

namespace {

// The reading of a byte that starts no valid character: past every code point, one value
// per byte, so that such bytes compare as themselves and after all text.
constexpr char32_t kStrayByte = 0x110000;

// Marks a code point of the short table below whose folding is more than one code point.
constexpr char32_t kSeveral = 0xFFFFFFFF;

// The folding of every code point below U+0800 (the one- and two-byte characters: Latin,
// Greek, Cyrillic, Armenian, Hebrew, Arabic...), taken from utf8proc once, so that the
// common letters fold by one look-up.
const std::array<char32_t, 0x800>& ShortFolds() {
    static const std::array<char32_t, 0x800> table = [] {
        std::array<char32_t, 0x800> folds{};
        for (char32_t cp = 0; cp < 0x800; ++cp) {
            char32_t out[3];
            folds[cp] = FoldCodePoint(cp, out) == 1 ? out[0] : kSeveral;
        }
        return folds;
    }();
    return table;
}

// The case-folded code points of a UTF-8 text, one at a time.
class TFoldedReader {
public:
    TFoldedReader(const uint8_t* text, size_t length) : FAt(text), FEnd(text + length) {}

    bool Next(char32_t& codePoint) {
        if (FPending < FCount) {
            codePoint = FFolded[FPending++];
            return true;
        }
        if (FAt == FEnd) return false;
        const uint8_t lead = *FAt;
        if (lead < 0x80) {
            ++FAt;
            codePoint = lead >= 'A' && lead <= 'Z' ? lead + ('a' - 'A') : lead;
            return true;
        }
        const std::string_view rest(reinterpret_cast<const char*>(FAt), static_cast<size_t>(FEnd - FAt));
        size_t pos = 0;
        char32_t cp = 0;
        if (!NextUtf8CodePoint(rest, pos, cp)) {
            ++FAt;
            codePoint = kStrayByte + lead;
            return true;
        }
        FAt += pos;
        if (cp < 0x800 && ShortFolds()[cp] != kSeveral) {
            codePoint = ShortFolds()[cp];
            return true;
        }
        FCount = FoldCodePoint(cp, FFolded);
        FPending = 1;
        codePoint = FFolded[0];
        return true;
    }

private:
    const uint8_t* FAt;
    const uint8_t* FEnd;
    char32_t FFolded[3] = {};
    int FCount = 0, FPending = 0;
};

}  // namespace

void AppendUtf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

bool IsUtf8(std::string_view text) {
    size_t pos = 0;
    char32_t cp = 0;
    while (pos < text.size()) {
        if (static_cast<unsigned char>(text[pos]) < 0x80) {
            ++pos;
        } else if (!NextUtf8CodePoint(text, pos, cp)) {
            return false;
        }
    }
    return true;
}

size_t Utf8PrefixBytes(std::string_view text, size_t count) {
    size_t pos = 0;
    char32_t cp = 0;
    for (size_t n = 0; n < count && pos < text.size(); ++n) {
        if (static_cast<unsigned char>(text[pos]) < 0x80 || !NextUtf8CodePoint(text, pos, cp)) ++pos;
    }
    return pos;
}

size_t Utf8Length(std::string_view text) {
    size_t pos = 0, n = 0;
    char32_t cp = 0;
    for (; pos < text.size(); ++n) {
        if (static_cast<unsigned char>(text[pos]) < 0x80 || !NextUtf8CodePoint(text, pos, cp)) ++pos;
    }
    return n;
}

int FoldCodePoint(char32_t codePoint, char32_t (&out)[3]) {
    utf8proc_int32_t folded[3];
    int last = 0;
    const utf8proc_ssize_t n = utf8proc_decompose_char(static_cast<utf8proc_int32_t>(codePoint), folded, 3,
                                                       UTF8PROC_CASEFOLD, &last);
    if (n < 1 || n > 3) {  // not a code point utf8proc knows: kept as it is
        out[0] = codePoint;
        return 1;
    }
    for (utf8proc_ssize_t i = 0; i < n; ++i) out[i] = static_cast<char32_t>(folded[i]);
    return static_cast<int>(n);
}

std::string FoldUtf8(std::string_view text) {
    std::string folded;
    folded.reserve(text.size());
    size_t pos = 0;
    while (pos < text.size()) {
        const auto lead = static_cast<unsigned char>(text[pos]);
        char32_t cp = 0;
        if (lead < 0x80) {
            folded += static_cast<char>(lead >= 'A' && lead <= 'Z' ? lead + ('a' - 'A') : lead);
            ++pos;
        } else if (!NextUtf8CodePoint(text, pos, cp)) {
            folded += static_cast<char>(lead);
            ++pos;
        } else {
            char32_t out[3];
            const int n = cp < 0x800 && ShortFolds()[cp] != kSeveral ? (out[0] = ShortFolds()[cp], 1)
                                                                       : FoldCodePoint(cp, out);
            for (int i = 0; i < n; ++i) AppendUtf8(folded, out[i]);
        }
    }
    return folded;
}

int CompareUtf8Folded(const uint8_t* first, size_t firstLength, const uint8_t* second, size_t secondLength) {
    TFoldedReader a(first, firstLength), b(second, secondLength);
    for (;;) {
        char32_t x = 0, y = 0;
        const bool hasX = a.Next(x), hasY = b.Next(y);
        if (!hasX || !hasY) return static_cast<int>(hasX) - static_cast<int>(hasY);
        if (x != y) return x < y ? -1 : 1;
    }
}

void AppendUtf8FoldedKey(std::string& out, const uint8_t* text, size_t length) {
    // No UTF-8 lead byte is F8 or above, so the mark of a stray byte sorts after every
    // code point's form and no key is the start of another by accident.
    static_assert(kStrayByte + 0xFF > 0x10FFFF);
    TFoldedReader reader(text, length);
    for (char32_t cp = 0; reader.Next(cp);) {
        if (cp < 0x80) {
            out += static_cast<char>(cp);
        } else if (cp >= kStrayByte) {
            out += '\xF8';
            out += static_cast<char>(cp - kStrayByte);
        } else {
            AppendUtf8(out, cp);
        }
    }
}

bool MatchUtf8Folded(const uint8_t* text, size_t textLength, const uint8_t* key, size_t keyLength, bool prefix) {
    TFoldedReader t(text, textLength), k(key, keyLength);
    for (;;) {
        char32_t x = 0, y = 0;
        if (!k.Next(y)) return prefix || !t.Next(x);
        if (!t.Next(x) || x != y) return false;
    }
}
