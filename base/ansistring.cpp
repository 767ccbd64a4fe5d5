#include "base/ansistring.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <iterator>

#include "base/unicodetext.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

// Code points of the bytes 0x80 to 0x9F; the rest of the code page equals Latin-1.
constexpr char32_t kHighControls[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
    0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
};

}  // namespace

char32_t Cp1252ToCodePoint(unsigned char byte) {
    if (byte >= 0x80 && byte < 0xA0) return kHighControls[byte - 0x80];
    return byte;
}

namespace {

// The UTF-8 form of every Windows-1252 byte from 0x80 on: its bytes, lowest first, and
// their count, so that a conversion writes each character by one look-up.
struct TUtf8Form {
    uint8_t Bytes[3];
    uint8_t Length;
};

constexpr std::array<TUtf8Form, 128> MakeUtf8Forms() {
    std::array<TUtf8Form, 128> forms{};
    for (int b = 0x80; b < 0x100; ++b) {
        const char32_t cp = b < 0xA0 ? kHighControls[b - 0x80] : static_cast<char32_t>(b);
        TUtf8Form& form = forms[static_cast<size_t>(b - 0x80)];
        if (cp < 0x800) {
            form = {{static_cast<uint8_t>(0xC0 | (cp >> 6)), static_cast<uint8_t>(0x80 | (cp & 0x3F)), 0}, 2};
        } else {
            form = {{static_cast<uint8_t>(0xE0 | (cp >> 12)), static_cast<uint8_t>(0x80 | ((cp >> 6) & 0x3F)),
                     static_cast<uint8_t>(0x80 | (cp & 0x3F))},
                    3};
        }
    }
    return forms;
}

constexpr std::array<TUtf8Form, 128> kUtf8Forms = MakeUtf8Forms();

// The Windows-1252 byte of each code point below U+0800 (the two-byte characters) and of
// each from U+2000 to U+21FF (the three-byte ones the code page holds: dashes, quotes, the
// euro sign, the trade mark sign), 0 where the code page has none. No code point past
// U+007F has the byte 0, so 0 can mean none.
constexpr char32_t kLowSpan = 0x800;
constexpr char32_t kPunctuationFrom = 0x2000, kPunctuationSpan = 0x200;

constexpr std::array<uint8_t, kLowSpan> MakeLowBytes() {
    std::array<uint8_t, kLowSpan> bytes{};
    for (int b = 0; b < 0x100; ++b) {
        const char32_t cp = b >= 0x80 && b < 0xA0 ? kHighControls[b - 0x80] : static_cast<char32_t>(b);
        if (cp < kLowSpan) bytes[cp] = static_cast<uint8_t>(b);
    }
    return bytes;
}

constexpr std::array<uint8_t, kPunctuationSpan> MakePunctuationBytes() {
    std::array<uint8_t, kPunctuationSpan> bytes{};
    for (int b = 0x80; b < 0xA0; ++b) {
        const char32_t cp = kHighControls[b - 0x80];
        if (cp >= kPunctuationFrom && cp < kPunctuationFrom + kPunctuationSpan)
            bytes[cp - kPunctuationFrom] = static_cast<uint8_t>(b);
    }
    return bytes;
}

constexpr std::array<uint8_t, kLowSpan> kLowBytes = MakeLowBytes();
constexpr std::array<uint8_t, kPunctuationSpan> kPunctuationBytes = MakePunctuationBytes();

// Every code point the code page holds is in one of the two tables.
constexpr bool EveryByteHasItsCodePoint() {
    for (int b = 0x80; b < 0xA0; ++b) {
        const char32_t cp = kHighControls[b - 0x80];
        const bool low = cp < kLowSpan && kLowBytes[cp] == b;
        const bool punctuation = cp >= kPunctuationFrom && cp < kPunctuationFrom + kPunctuationSpan &&
                                 kPunctuationBytes[cp - kPunctuationFrom] == b;
        if (!low && !punctuation) return false;
    }
    return true;
}
static_assert(EveryByteHasItsCodePoint());

}  // namespace

bool CodePointToCp1252(char32_t codePoint, unsigned char& byte) {
    uint8_t found = 0;
    if (codePoint < kLowSpan)
        found = kLowBytes[codePoint];
    else if (codePoint >= kPunctuationFrom && codePoint < kPunctuationFrom + kPunctuationSpan)
        found = kPunctuationBytes[codePoint - kPunctuationFrom];
    if (found == 0 && codePoint != 0) return false;
    byte = found;
    return true;
}

namespace {

// The length of the run of ASCII bytes at the start of text[0, length), eight at a time.
size_t AsciiRun(const char* text, size_t length) {
    size_t i = 0;
    for (; i + 8 <= length; i += 8) {
        uint64_t word = 0;
        std::memcpy(&word, text + i, 8);
        const uint64_t high = word & 0x8080808080808080ull;
        if (high == 0) continue;
        // The lowest byte of the word is the first of the text where the machine reads so.
        if constexpr (std::endian::native == std::endian::little) return i + static_cast<size_t>(std::countr_zero(high) / 8);
        break;
    }
    while (i < length && static_cast<unsigned char>(text[i]) < 0x80) ++i;
    return i;
}

}  // namespace

bool IsAscii(std::string_view text) { return AsciiRun(text.data(), text.size()) == text.size(); }

void AppendCp1252AsUtf8(std::string& out, std::string_view text) {
    // The exact length first, so that the characters are written straight into place.
    size_t extra = 0;
    for (size_t i = AsciiRun(text.data(), text.size()); i < text.size();) {
        const auto byte = static_cast<unsigned char>(text[i++]);
        if (byte >= 0x80) {
            extra += kUtf8Forms[byte - 0x80].Length - 1u;
        } else {
            i += AsciiRun(text.data() + i, text.size() - i);
        }
    }
    const size_t start = out.size();
    out.resize(start + text.size() + extra);
    char* to = out.data() + start;
    // Runs of ASCII, which most text is, are copied whole.
    for (size_t i = 0; i < text.size();) {
        const size_t run = AsciiRun(text.data() + i, text.size() - i);
        std::memcpy(to, text.data() + i, run);
        to += run;
        i += run;
        for (; i < text.size() && static_cast<unsigned char>(text[i]) >= 0x80; ++i) {
            const TUtf8Form& form = kUtf8Forms[static_cast<unsigned char>(text[i]) - 0x80];
            to[0] = static_cast<char>(form.Bytes[0]);
            to[1] = static_cast<char>(form.Bytes[1]);
            if (form.Length == 3) to[2] = static_cast<char>(form.Bytes[2]);
            to += form.Length;
        }
    }
}

std::string Cp1252ToUtf8(std::string_view text) {
    std::string out;
    AppendCp1252AsUtf8(out, text);
    return out;
}
bool NextUtf8CodePoint(std::string_view utf8, size_t& pos, char32_t& codePoint) {
    const auto lead = static_cast<unsigned char>(utf8[pos]);
    size_t extra = 0;
    char32_t cp = 0;
    if (lead < 0x80) {
        cp = lead;
    } else if ((lead & 0xE0) == 0xC0) {
        cp = lead & 0x1F;
        extra = 1;
    } else if ((lead & 0xF0) == 0xE0) {
        cp = lead & 0x0F;
        extra = 2;
    } else if ((lead & 0xF8) == 0xF0) {
        cp = lead & 0x07;
        extra = 3;
    } else {
        return false;
    }
    if (utf8.size() - pos <= extra) return false;
    for (size_t k = 1; k <= extra; ++k) {
        const auto next = static_cast<unsigned char>(utf8[pos + k]);
        if ((next & 0xC0) != 0x80) return false;
        cp = (cp << 6) | (next & 0x3F);
    }
    // Overlong forms, UTF-16 surrogates and numbers past the last code point are not UTF-8.
    if ((extra == 1 && cp < 0x80) || (extra == 2 && cp < 0x800) || (extra == 3 && cp < 0x10000) ||
        (cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF)
        return false;
    pos += extra + 1;
    codePoint = cp;
    return true;
}

namespace {

// Appends the Windows-1252 form of the UTF-8 text to `out`; false at the first sequence that
// is not UTF-8 or holds a character the code page has not. Only two- and three-byte
// sequences can be such a character; each is decoded and looked up in place: a two-byte
// one is never overlong from C2 on, and the three-byte ones from U+2000 to U+21FF are
// neither overlong nor surrogates, so every other sequence is refused whether it is
// UTF-8 or not.
bool AppendUtf8AsCp1252(std::string& out, std::string_view utf8) {
    const size_t start = out.size();
    out.resize(start + utf8.size());
    char* to = out.data() + start;
    const auto* at = reinterpret_cast<const unsigned char*>(utf8.data());
    const auto* end = at + utf8.size();
    while (at < end) {
        const size_t run = AsciiRun(reinterpret_cast<const char*>(at), static_cast<size_t>(end - at));
        std::memcpy(to, at, run);
        to += run;
        at += run;
        while (at < end && *at >= 0x80) {
            const unsigned char lead = *at;
            uint8_t byte = 0;
            if (lead >= 0xC2 && lead <= 0xDF) {
                if (end - at < 2 || (at[1] & 0xC0) != 0x80) return false;
                byte = kLowBytes[(static_cast<char32_t>(lead & 0x1F) << 6) | (at[1] & 0x3Fu)];
                at += 2;
            } else if (lead == 0xE2) {
                if (end - at < 3 || (at[1] & 0xC0) != 0x80 || (at[2] & 0xC0) != 0x80) return false;
                const char32_t cp = (static_cast<char32_t>(lead & 0x0F) << 12) | (static_cast<char32_t>(at[1] & 0x3F) << 6) |
                                    (at[2] & 0x3Fu);
                if (cp < kPunctuationFrom || cp >= kPunctuationFrom + kPunctuationSpan) return false;
                byte = kPunctuationBytes[cp - kPunctuationFrom];
                at += 3;
            } else {
                return false;
            }
            if (byte == 0) return false;
            *to++ = static_cast<char>(byte);
        }
    }
    out.resize(static_cast<size_t>(to - out.data()));
    return true;
}

}  // namespace

bool Utf8ToCp1252(std::string_view utf8, AnsiString& out) {
    out.clear();
    return AppendUtf8AsCp1252(out, utf8);
}

bool AppendUtf8ToCp1252(AnsiString& out, std::string_view utf8) {
    const size_t start = out.size();
    if (AppendUtf8AsCp1252(out, utf8)) return true;
    out.resize(start);
    return false;
}

namespace {

constexpr std::array<unsigned char, 256> MakeFoldTable() {
    std::array<unsigned char, 256> table{};
    for (int c = 0; c < 256; ++c) table[static_cast<size_t>(c)] = static_cast<unsigned char>(c);
    for (int c = 'A'; c <= 'Z'; ++c) table[static_cast<size_t>(c)] = static_cast<unsigned char>(c + 0x20);
    // À..Þ, except the multiplication sign.
    for (int c = 0xC0; c <= 0xDE; ++c)
        if (c != 0xD7) table[static_cast<size_t>(c)] = static_cast<unsigned char>(c + 0x20);
    table[0x8A] = 0x9A;  // Š
    table[0x8C] = 0x9C;  // Œ
    table[0x8E] = 0x9E;  // Ž
    table[0x9F] = 0xFF;  // Ÿ
    return table;
}

constexpr std::array<unsigned char, 256> kFold = MakeFoldTable();

}  // namespace

unsigned char FoldCp1252(unsigned char c) { return kFold[c]; }

AnsiString FoldCp1252(std::string_view text) {
    AnsiString folded(text);
    for (char& c : folded) c = static_cast<char>(kFold[static_cast<unsigned char>(c)]);
    return folded;
}

bool ContainsFolded(std::string_view text, std::string_view foldedPart) {
    const size_t n = foldedPart.size();
    if (n == 0) return true;
    if (text.size() < n) return false;
    const auto* hay = reinterpret_cast<const unsigned char*>(text.data());
    const auto* part = reinterpret_cast<const unsigned char*>(foldedPart.data());
    const unsigned char head = part[0];
    for (size_t i = 0, last = text.size() - n; i <= last; ++i) {
        if (kFold[hay[i]] != head) continue;
        size_t j = 1;
        while (j < n && kFold[hay[i + j]] == part[j]) ++j;
        if (j == n) return true;
    }
    return false;
}

namespace {

// Whether no folded byte is the fold of more than two bytes (itself and one other case):
// TFoldedSearch looks for two bytes in place of the first folded byte.
constexpr bool AtMostTwoCases() {
    for (int folded = 0; folded < 256; ++folded) {
        int cases = 0;
        for (int c = 0; c < 256; ++c) cases += kFold[static_cast<size_t>(c)] == folded;
        if (cases > 2) return false;
    }
    return true;
}
static_assert(AtMostTwoCases());

// The bytes that fold to `folded`, itself and, for a letter, its other case, each sixteen
// times in its row.
void CasesOf(unsigned char folded, unsigned char (&first)[16], unsigned char (&second)[16]) {
    unsigned char other = folded;
    for (int c = 0; c < 256; ++c)
        if (kFold[static_cast<size_t>(c)] == folded && c != folded) other = static_cast<unsigned char>(c);
    std::fill(std::begin(first), std::end(first), folded);
    std::fill(std::begin(second), std::end(second), other);
}

#if defined(__SSE2__)
// text[0, length), 1 <= length <= 16, in the low lanes of a vector, zeros above. The bytes
// are read in two overlapping pieces, so that nothing past the text is read.
__m128i ShortText(const unsigned char* text, size_t length) {
    uint64_t low = 0, high = 0;
    if (length >= 8) {
        std::memcpy(&low, text, 8);
        if (length > 8) {
            std::memcpy(&high, text + length - 8, 8);
            high >>= 8 * (16 - length);
        }
    } else if (length >= 4) {
        uint32_t head = 0, tail = 0;
        std::memcpy(&head, text, 4);
        std::memcpy(&tail, text + length - 4, 4);
        low = head | (static_cast<uint64_t>(tail) << (8 * (length - 4)));
    } else {
        for (size_t k = 0; k < length; ++k) low |= static_cast<uint64_t>(text[k]) << (8 * k);
    }
    return _mm_set_epi64x(static_cast<long long>(high), static_cast<long long>(low));
}

// The lanes of `block` that hold the byte of row `a` or of row `b`.
unsigned LanesOf(__m128i block, const unsigned char (&a)[16], const unsigned char (&b)[16]) {
    const __m128i hits = _mm_or_si128(_mm_cmpeq_epi8(block, _mm_load_si128(reinterpret_cast<const __m128i*>(a))),
                                      _mm_cmpeq_epi8(block, _mm_load_si128(reinterpret_cast<const __m128i*>(b))));
    return static_cast<unsigned>(_mm_movemask_epi8(hits));
}
#endif

}  // namespace

TFoldedSearch::TFoldedSearch(std::string_view text) : FFolded(FoldCp1252(text)) {
    if (!FFolded.empty()) CasesOf(static_cast<unsigned char>(FFolded[0]), FCases[0], FCases[1]);
    if (FFolded.size() >= 2) CasesOf(static_cast<unsigned char>(FFolded[1]), FCases[2], FCases[3]);
}

bool TFoldedSearch::RestAt(const unsigned char* at, size_t from) const {
    const auto* part = reinterpret_cast<const unsigned char*>(FFolded.data());
    for (size_t j = from, n = FFolded.size(); j < n; ++j)
        if (kFold[at[j]] != part[j]) return false;
    return true;
}

size_t TFoldedSearch::FindIn(const char* text, size_t length) const {
    const size_t n = FFolded.size();
    if (n == 0) return 0;
    if (length < n) return npos;
    const auto* hay = reinterpret_cast<const unsigned char*>(text);
    const size_t last = length - n;  // the last position the text can stand at
#if defined(__SSE2__)
    // A position is a candidate when its byte folds to the first folded byte and the next
    // one to the second; only candidates are compared in full.
    const bool two = n >= 2;
    const auto candidates = [&](__m128i block, __m128i next) {
        const unsigned lanes = LanesOf(block, FCases[0], FCases[1]);
        return two ? lanes & LanesOf(next, FCases[2], FCases[3]) : lanes;
    };
    const size_t from = two ? 2 : 1;
    if (length <= 16) {
        const __m128i block = ShortText(hay, length);
        unsigned mask = candidates(block, _mm_srli_si128(block, 1)) & ((2u << last) - 1);
        for (; mask != 0; mask &= mask - 1) {
            const auto start = static_cast<size_t>(std::countr_zero(mask));
            if (RestAt(hay + start, from)) return start;
        }
        return npos;
    }
    // Sixteen positions at a time, each block with the byte after it; the final block
    // overlaps the one before and the positions already looked at are masked off.
    const size_t span = two ? 17 : 16;
    for (size_t i = 0; i <= last; i += 16) {
        const size_t at = std::min(i, length - span);
        const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(hay + at));
        const __m128i next = two ? _mm_loadu_si128(reinterpret_cast<const __m128i*>(hay + at + 1)) : block;
        unsigned mask = candidates(block, next) & (0xFFFFu << (i - at));
        for (; mask != 0; mask &= mask - 1) {
            const size_t start = at + static_cast<size_t>(std::countr_zero(mask));
            if (start > last) return npos;
            if (RestAt(hay + start, from)) return start;
        }
    }
    return npos;
#else
    for (size_t i = 0; i <= last; ++i) {
        const unsigned char c = hay[i];
        if ((c == FCases[0][0] || c == FCases[1][0]) && RestAt(hay + i, 1)) return i;
    }
    return npos;
#endif
}
