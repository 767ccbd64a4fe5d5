/*
 * Conversions of Variant between its kinds, array access and value equality, with every failure
 * going through CastError, which throws EVariantError. Text converts by trying an integer parse,
 * then a float parse, then the words True and False in any case after trimming. A float becomes an
 * integer through RoundHalfEven, which rejects values no int64_t can hold. Equality brings both
 * sides to a common numeric kind and treats a failed conversion as inequality instead of letting
 * the exception out.
 */
#include "base/variant.h"

#include <cmath>
#include <limits>

#include "base/sysutils.h"

namespace {

// Marked noreturn so a switch can end its cases in it with no return after.
[[noreturn]] void CastError() { throw EVariantError(Msg::VarTypeCastError); }

int64_t RoundHalfEven(double value) {
    if (!std::isfinite(value) || value >= 9.2233720368547758e18 || value < -9.2233720368547758e18)
        CastError();
    return static_cast<int64_t>(std::nearbyint(value));  // default rounding: ties to even
}

}  // namespace

// The items sit behind a shared pointer to a const vector, so copies of the Variant share one
// vector that none of them can change.
Variant Variant::Array(std::vector<Variant> items) {
    Variant v;
    v.FType = varArray;
    v.FItems = std::make_shared<const std::vector<Variant>>(std::move(items));
    return v;
}

AnsiString Variant::AsString() const {
    switch (FType) {
        case varString: return FText;
        case varInteger: return IntToStr(FInt);
        case varBoolean: return FInt ? "True" : "False";
        case varDouble: return FloatToStr(FDouble);
        default: CastError();
    }
}

// The integer parse comes first so a digit text keeps every digit; a text such as "2.5" reaches
// the float parse and rounds to 2.
int64_t Variant::AsInt64() const {
    switch (FType) {
        case varInteger: return FInt;
        case varBoolean: return FInt ? -1 : 0;
        case varDouble: return RoundHalfEven(FDouble);
        case varString: {
            int64_t n = 0;
            if (TryStrToInt64(FText, n)) return n;
            double d = 0;
            if (TryStrToFloat(FText, d)) return RoundHalfEven(d);
            if (SameText(Trim(FText), "True")) return -1;
            if (SameText(Trim(FText), "False")) return 0;
            CastError();
        }
        default: CastError();
    }
}

// The range is checked on the 64-bit value, so 3e9 becomes 3000000000 and then raises.
int32_t Variant::AsInteger() const {
    int64_t n = AsInt64();
    if (n < std::numeric_limits<int32_t>::min() || n > std::numeric_limits<int32_t>::max())
        CastError();
    return static_cast<int32_t>(n);
}

// One float parse covers integer texts too; True and False give -1.0 and 0.0, as AsInt64 gives -1
// and 0.
double Variant::AsDouble() const {
    switch (FType) {
        case varInteger: return static_cast<double>(FInt);
        case varBoolean: return FInt ? -1.0 : 0.0;
        case varDouble: return FDouble;
        case varString: {
            double d = 0;
            if (TryStrToFloat(FText, d)) return d;
            if (SameText(Trim(FText), "True")) return -1.0;
            if (SameText(Trim(FText), "False")) return 0.0;
            CastError();
        }
        default: CastError();
    }
}

// For text the words are tried before numbers, on the trimmed text, so "0" gives false and "2.5"
// gives true.
bool Variant::AsBoolean() const {
    switch (FType) {
        case varInteger:
        case varBoolean: return FInt != 0;
        case varDouble: return FDouble != 0;
        case varString: {
            std::string t = Trim(FText);
            if (SameText(t, "True")) return true;
            if (SameText(t, "False")) return false;
            double d = 0;
            if (TryStrToFloat(t, d)) return d != 0;
            CastError();
        }
        default: CastError();
    }
}

// Only Array sets varArray, and it always sets FItems, so the type check guards the dereference.
int Variant::ArrayLength() const {
    if (FType != varArray) CastError();
    return static_cast<int>(FItems->size());
}

// One check covers a non-array and both ends of the range: with ArrayLength 3, indexes 0 to 2
// pass.
const Variant& Variant::operator[](int index) const {
    if (FType != varArray || index < 0 || index >= static_cast<int>(FItems->size())) CastError();
    return (*FItems)[static_cast<size_t>(index)];
}

// Cases are tried in order: Null, arrays, two texts, then numbers. If either side is a float both
// go through AsDouble, otherwise both go through AsInt64, so Variant(true) equals Variant(-1). A
// text such as "abc" compared with 1 throws inside and gives false.
bool Variant::operator==(const Variant& other) const {
    if (FType == varNull || other.FType == varNull) return FType == other.FType;
    if (FType == varArray || other.FType == varArray) {
        // The type test must come first: when only one side is an array, the other side's FItems
        // is empty and must not be dereferenced.
        if (FType != other.FType || FItems->size() != other.FItems->size()) return false;
        for (size_t i = 0; i < FItems->size(); ++i)
            if ((*FItems)[i] != (*other.FItems)[i]) return false;
        return true;
    }
    if (FType == varString && other.FType == varString) return FText == other.FText;
    try {
        if (FType == varDouble || other.FType == varDouble) return AsDouble() == other.AsDouble();
        return AsInt64() == other.AsInt64();
    } catch (const EVariantError&) {
        return false;
    }
}

Variant Null() { return Variant(); }
Variant VarArrayOf(std::vector<Variant> items) { return Variant::Array(std::move(items)); }
bool VarIsNull(const Variant& v) { return v.IsNull(); }
