// The framework's binary-coded decimal record: the stored form of ftBCD fields.
#pragma once

#include <cstdint>
#include <string>

// 34 bytes: the number of digits, the sign (bit 7) with the count of decimal places (bits
// 0-5), then up to 64 decimal digits packed two to a byte, most significant first.
struct TBcd {
    uint8_t Precision = 0;
    uint8_t SignSpecialPlaces = 0;
    uint8_t Fraction[32] = {};
};
static_assert(sizeof(TBcd) == 34, "the decimal record is 34 bytes");

// A currency value is a count of ten-thousandths held in 64 bits.
using TCurrency = int64_t;
inline constexpr int64_t CurrencyScale = 10000;

TBcd CurrToBcd(TCurrency value);
// False when the record holds no valid number or it does not fit a currency value; digits
// beyond four places are rounded half to even.
bool BcdToCurr(const TBcd& bcd, TCurrency& value);
double BcdToDouble(const TBcd& bcd);
// -1, 0 or 1 by numeric value (exact, any number of places).
int BcdCompare(const TBcd& a, const TBcd& b);
// "-123.45": no exponent, no group separators, trailing zero places dropped.
std::string BcdToStr(const TBcd& bcd);
// Reads "[-+]digits[.digits]" with at most 64 digits.
bool TryStrToBcd(const std::string& text, TBcd& bcd);
// Nearest value with four places; false for a value outside the currency range or NaN.
bool DoubleToCurr(double value, TCurrency& currency);
