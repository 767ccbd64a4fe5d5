/*
 * Converts the packed decimal record to and from currency values, text and doubles, and orders two
 * records by value. Unpack reads the nibbles into a Decimal (sign, place count, digit string), and
 * Split cuts that into whole and fraction strings with padding zeros dropped. The public functions
 * then work on those strings, so any number of places stays exact. Pack writes a digit string back
 * into a record.
 */
#include "dataset/bcd.h"

#include <cmath>
#include <cstring>
#include <limits>

#include "base/sysutils.h"

namespace {

// The value is the digits read as an integer divided by ten to the power of places: "12345" with
// places 2 is 123.45.
struct Decimal {
    bool negative = false;
    int places = 0;
    std::string digits;  // without leading zeros; "" is zero
};

// Even indexes read the high nibble and odd ones the low nibble, so digit 3 is the low half of
// Fraction[1].
int DigitAt(const TBcd& bcd, int index) {
    const uint8_t byte = bcd.Fraction[index / 2];
    return index % 2 == 0 ? byte >> 4 : byte & 0x0F;
}

// Fails when the precision is over 64, the places exceed the precision, or any nibble is above 9.
bool Unpack(const TBcd& bcd, Decimal& out) {
    if (bcd.Precision > 64) return false;
    out.negative = (bcd.SignSpecialPlaces & 0x80) != 0;
    out.places = bcd.SignSpecialPlaces & 0x3F;
    if (out.places > bcd.Precision) return false;
    out.digits.clear();
    for (int i = 0; i < bcd.Precision; ++i) {
        const int d = DigitAt(bcd, i);
        if (d > 9) return false;
        // Leading zeros are skipped only while more digits remain than there are places, so zeros
        // inside the fraction stay: precision 4, places 2, nibbles 0,0,0,5 gives "05".
        if (out.digits.empty() && d == 0 && bcd.Precision - i > out.places) continue;
        out.digits += static_cast<char>('0' + d);
    }
    // Keep exactly `places` digits after the point by left padding.
    while (static_cast<int>(out.digits.size()) < out.places) out.digits.insert(0, "0");
    // A value whose digits are all zero loses its sign, so a negative zero prints and compares as
    // zero.
    if (out.digits.find_first_not_of('0') == std::string::npos) out.negative = false;
    return true;
}

// The digit count becomes the precision, so callers must pass at most 64 digits.
TBcd Pack(bool negative, const std::string& digits, int places) {
    TBcd bcd;
    bcd.Precision = static_cast<uint8_t>(digits.size());
    bcd.SignSpecialPlaces = static_cast<uint8_t>((negative ? 0x80 : 0) | (places & 0x3F));
    for (size_t i = 0; i < digits.size(); ++i) {
        const uint8_t d = static_cast<uint8_t>(digits[i] - '0');
        // An even index assigns the whole byte, which clears its low nibble before the odd digit
        // is ORed in.
        if (i % 2 == 0)
            bcd.Fraction[i / 2] = static_cast<uint8_t>(d << 4);
        else
            bcd.Fraction[i / 2] |= d;
    }
    return bcd;
}

// Integer part and fraction part of a decimal, each without padding surprises.
void Split(const Decimal& d, std::string& whole, std::string& frac) {
    // Unpack pads the digits to at least places, so the cut never underflows. Stripping makes
    // "01.50" and "1.5" split into the same parts.
    const size_t cut = d.digits.size() - static_cast<size_t>(d.places);
    whole = d.digits.substr(0, cut);
    frac = d.digits.substr(cut);
    const size_t nz = whole.find_first_not_of('0');
    whole = nz == std::string::npos ? "" : whole.substr(nz);
    while (!frac.empty() && frac.back() == '0') frac.pop_back();
}

// Whole parts carry no leading zeros, so the longer one is larger. Fractions are zero-padded to
// equal length: 2.5 against 2.45 compares "50" with "45" and gives 1.
int CompareMagnitude(const Decimal& a, const Decimal& b) {
    std::string aw, af, bw, bf;
    Split(a, aw, af);
    Split(b, bw, bf);
    if (aw.size() != bw.size()) return aw.size() < bw.size() ? -1 : 1;
    if (int c = aw.compare(bw); c != 0) return c < 0 ? -1 : 1;
    const size_t n = std::max(af.size(), bf.size());
    af.resize(n, '0');
    bf.resize(n, '0');
    if (int c = af.compare(bf); c != 0) return c < 0 ? -1 : 1;
    return 0;
}

}  // namespace

// The digits are padded to at least five, so four places and one whole digit always exist: 12345
// gives 1.2345 and 5 gives "00005", that is 0.0005.
TBcd CurrToBcd(TCurrency value) {
    const bool negative = value < 0;
    // The magnitude of the smallest value does not fit a signed 64-bit integer.
    uint64_t magnitude = negative ? uint64_t(0) - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
    std::string digits;
    while (magnitude > 0) {
        digits.insert(digits.begin(), static_cast<char>('0' + magnitude % 10));
        magnitude /= 10;
    }
    while (digits.size() < 5) digits.insert(0, "0");
    return Pack(negative && value != 0, digits, 4);
}

// A record that unpacks badly, or whose magnitude exceeds the range, returns false and leaves
// value untouched.
bool BcdToCurr(const TBcd& bcd, TCurrency& value) {
    Decimal d;
    if (!Unpack(bcd, d)) return false;
    std::string whole, frac;
    Split(d, whole, frac);
    // Round to four places, half to even.
    bool roundUp = false;
    if (frac.size() > 4) {
        const std::string rest = frac.substr(4);
        frac.resize(4);
        const char first = rest[0];
        const bool tail = rest.find_first_not_of('0', 1) != std::string::npos;
        const int lastKept = frac.empty() ? 0 : frac.back() - '0';
        // Half to even: fraction "12345" keeps "1234", since 4 is even, and "12355" rounds up to
        // 0.1236.
        roundUp = first > '5' || (first == '5' && (tail || lastKept % 2 == 1));
    }
    frac.resize(4, '0');
    const std::string all = whole + frac;
    unsigned __int128 magnitude = 0;
    for (char c : all) {
        magnitude = magnitude * 10 + static_cast<unsigned>(c - '0');
        // Stops accumulating once above two to the 64th, so a long whole part cannot overflow the
        // 128-bit sum. The limit check below rejects it.
        if (magnitude > (static_cast<unsigned __int128>(1) << 64)) return false;
    }
    if (roundUp) magnitude += 1;
    // A negative value may reach one past the maximum, the magnitude of the smallest int64_t.
    const unsigned __int128 limit =
        d.negative ? static_cast<unsigned __int128>(std::numeric_limits<int64_t>::max()) + 1
                   : static_cast<unsigned __int128>(std::numeric_limits<int64_t>::max());
    if (magnitude > limit) return false;
    value = d.negative ? static_cast<int64_t>(0 - static_cast<uint64_t>(magnitude))
                       : static_cast<int64_t>(magnitude);
    return true;
}

// Goes through the text form. A failed parse gives 0.0, and so does an invalid record, which
// prints as "0".
double BcdToDouble(const TBcd& bcd) {
    double v = 0;
    return TryStrToFloat(BcdToStr(bcd), v) ? v : 0.0;
}

int BcdCompare(const TBcd& a, const TBcd& b) {
    Decimal x, y;
    const bool okX = Unpack(a, x), okY = Unpack(b, y);
    // Invalid records order below valid ones, and two invalid records are equal.
    if (!okX || !okY) return okX == okY ? 0 : (okX ? 1 : -1);
    const bool zeroX = x.digits.find_first_not_of('0') == std::string::npos;
    const bool zeroY = y.digits.find_first_not_of('0') == std::string::npos;
    const int signX = zeroX ? 0 : (x.negative ? -1 : 1);
    const int signY = zeroY ? 0 : (y.negative ? -1 : 1);
    if (signX != signY) return signX < signY ? -1 : 1;
    if (signX == 0) return 0;
    const int c = CompareMagnitude(x, y);
    return signX < 0 ? -c : c;
}

// An invalid record prints as "0". Places 2 over "12300" print as "123".
std::string BcdToStr(const TBcd& bcd) {
    Decimal d;
    if (!Unpack(bcd, d)) return "0";
    std::string whole, frac;
    Split(d, whole, frac);
    if (whole.empty()) whole = "0";
    std::string out = d.negative ? "-" : "";
    out += whole;
    if (!frac.empty()) out += "." + frac;
    return out;
}

bool TryStrToBcd(const std::string& text, TBcd& bcd) {
    const std::string t = Trim(text);
    size_t i = 0;
    bool negative = false;
    if (i < t.size() && (t[i] == '+' || t[i] == '-')) negative = t[i++] == '-';
    std::string whole, frac;
    while (i < t.size() && t[i] >= '0' && t[i] <= '9') whole += t[i++];
    if (i < t.size() && t[i] == '.') {
        ++i;
        while (i < t.size() && t[i] >= '0' && t[i] <= '9') frac += t[i++];
    }
    // Accepts ".5" and "5.", but rejects "", ".", a bare sign and any trailing character.
    if (i != t.size() || (whole.empty() && frac.empty())) return false;
    const size_t nz = whole.find_first_not_of('0');
    whole = nz == std::string::npos ? "" : whole.substr(nz);
    // The place count must fit the 6-bit field, and the digits must fit the 64 nibbles.
    if (whole.size() + frac.size() > 64 || frac.size() > 63) return false;
    std::string digits = whole + frac;
    // Input such as "000" has no digits left after trimming and is stored as a single zero with no
    // places.
    if (digits.empty()) digits = "0";
    const bool zero = digits.find_first_not_of('0') == std::string::npos;
    bcd = Pack(negative && !zero, digits, static_cast<int>(frac.size()));
    return true;
}

// Values outside the bounds, and NaN or infinities, are rejected before the cast to int64_t.
bool DoubleToCurr(double value, TCurrency& currency) {
    const double scaled = std::nearbyint(value * CurrencyScale);
    if (!std::isfinite(scaled) || scaled >= 9.2233720368547758e18 || scaled < -9.2233720368547758e18)
        return false;
    currency = static_cast<int64_t>(scaled);
    return true;
}
