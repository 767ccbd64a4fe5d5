/*
 * Provides the root exception, the Format function, and the ASCII text and number conversions.
 * Format walks the pattern once and takes arguments in order; the letter after '%' is never
 * checked, so the type an argument holds decides how it is written. The number readers trim
 * blanks, then parse with std::from_chars and accept a text only when every remaining byte is
 * used. They assign the output only on success.
 */
#include "base/sysutils.h"

#include <cctype>
#include <charconv>
#include <cmath>
#include <limits>

Exception::Exception(std::string message) : FMessage(std::move(message)) {}

// Format("%s of %d%%", {"3", int64_t{5}}) gives "3 of 5%"; a string passed for %d is still written
// as text.
std::string Format(std::string_view pattern, std::initializer_list<FormatArg> args) {
    std::string out;
    out.reserve(pattern.size() + 16);
    auto next = args.begin();
    for (size_t i = 0; i < pattern.size(); ++i) {
        char c = pattern[i];
        // A '%' that is the last character is copied as it is.
        if (c != '%' || i + 1 >= pattern.size()) {
            out += c;
            continue;
        }
        char spec = pattern[++i];
        if (spec == '%') {
            out += '%';
            continue;
        }
        // Once the arguments run out, later specifiers stay in the output literally: Format("%s
        // %s", {"a"}) gives "a %s".
        if (next == args.end()) {
            out += '%';
            out += spec;
            continue;
        }
        const FormatArg& arg = *next++;
        if (const auto* s = std::get_if<std::string>(&arg)) {
            out += *s;
        } else if (const auto* n = std::get_if<int64_t>(&arg)) {
            out += IntToStr(*n);
        } else {
            out += FloatToStr(std::get<double>(arg));
        }
    }
    return out;
}

void Abort() { throw EAbort("Operation aborted"); }

// ListIndexError(7) raises with "List index out of bounds (7)".
void ListIndexError(int64_t index) { throw EListError(Format(Msg::ListIndexError, {index})); }

std::string UpperCase(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return out;
}

std::string LowerCase(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

bool SameText(std::string_view a, std::string_view b) {
    // Compares byte by byte after folding only 'a'..'z'; texts of different lengths are never
    // equal.
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'a' && x <= 'z') x = static_cast<char>(x - 'a' + 'A');
        if (y >= 'a' && y <= 'z') y = static_cast<char>(y - 'a' + 'A');
        if (x != y) return false;
    }
    return true;
}

std::string Trim(std::string_view text) {
    // Every byte up to ' ' (0x20) counts as blank, including tab, CR, LF and other control bytes;
    // bytes of 0x80 and above are kept.
    size_t b = 0, e = text.size();
    while (b < e && static_cast<unsigned char>(text[b]) <= ' ') ++b;
    while (e > b && static_cast<unsigned char>(text[e - 1]) <= ' ') --e;
    return std::string(text.substr(b, e - b));
}

std::string IntToStr(int64_t value) {
    // 24 bytes hold the longest int64 text, the 20 characters of -9223372036854775808.
    char buf[24];
    auto res = std::to_chars(buf, buf + sizeof buf, value);
    return std::string(buf, res.ptr);
}

std::string FloatToStr(double value) {
    if (std::isnan(value)) return "NaN";
    if (std::isinf(value)) return value > 0 ? "INF" : "-INF";
    char buf[40];
    auto res = std::to_chars(buf, buf + sizeof buf, value);
    return std::string(buf, res.ptr);
}

bool TryStrToInt64(std::string_view text, int64_t& value) {
    std::string t = Trim(text);
    std::string_view s = t;
    bool negative = false;
    // The sign comes before the hexadecimal mark, so "-$1F" gives -31, while "$-1F" fails because
    // from_chars into an unsigned type takes no sign.
    if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
        negative = s[0] == '-';
        s.remove_prefix(1);
    }
    int base = 10;
    if (!s.empty() && s[0] == '$') {
        base = 16;
        s.remove_prefix(1);
    } else if (s.size() > 1 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
        base = 16;
        s.remove_prefix(2);
    }
    if (s.empty()) return false;
    // The magnitude is parsed unsigned so that "-9223372036854775808", one past the int64 maximum,
    // can still be read as the minimum.
    uint64_t magnitude = 0;
    auto res = std::from_chars(s.data(), s.data() + s.size(), magnitude, base);
    // Trailing text such as "12ab" leaves res.ptr short of the end, and the text is rejected.
    if (res.ec != std::errc() || res.ptr != s.data() + s.size()) return false;
    if (negative) {
        if (magnitude > uint64_t(std::numeric_limits<int64_t>::max()) + 1) return false;
        value = magnitude == uint64_t(std::numeric_limits<int64_t>::max()) + 1
                    ? std::numeric_limits<int64_t>::min()
                    : -static_cast<int64_t>(magnitude);
    } else {
        if (magnitude > uint64_t(std::numeric_limits<int64_t>::max())) return false;
        value = static_cast<int64_t>(magnitude);
    }
    return true;
}

bool TryStrToInt(std::string_view text, int32_t& value) {
    int64_t wide = 0;
    if (!TryStrToInt64(text, wide)) return false;
    // A value outside int32 fails: "2147483648" is false and leaves value untouched.
    if (wide < std::numeric_limits<int32_t>::min() || wide > std::numeric_limits<int32_t>::max())
        return false;
    value = static_cast<int32_t>(wide);
    return true;
}

bool TryStrToFloat(std::string_view text, double& value) {
    std::string t = Trim(text);
    if (t.empty()) return false;
    std::string upper = UpperCase(t);
    // Compared after upper-casing, so "nan" and "Inf" are accepted, but "+NaN" and "-NaN" are not
    // and then fail the character check below.
    if (upper == "NAN") {
        value = std::numeric_limits<double>::quiet_NaN();
        return true;
    }
    if (upper == "INF" || upper == "+INF") {
        value = std::numeric_limits<double>::infinity();
        return true;
    }
    if (upper == "-INF") {
        value = -std::numeric_limits<double>::infinity();
        return true;
    }
    std::string_view s = t;
    // from_chars takes no leading '+', so a single one is stripped here; "++1" still fails.
    if (s[0] == '+') s.remove_prefix(1);
    if (s.empty()) return false;
    // Only plain decimal forms: from_chars would also take "inf" spellings we do not write.
    for (char c : s)
        if (!(std::isdigit(static_cast<unsigned char>(c)) || c == '.' || c == '-' || c == '+' ||
              c == 'e' || c == 'E'))
            return false;
    double parsed = 0;
    // Out-of-range text such as "1e400" gives result_out_of_range and is rejected.
    auto res = std::from_chars(s.data(), s.data() + s.size(), parsed);
    if (res.ec != std::errc() || res.ptr != s.data() + s.size()) return false;
    value = parsed;
    return true;
}
