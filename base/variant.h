// The tagged value used for key values, lookup results and field values set by value.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/ansistring.h"

enum TVarType : uint8_t { varNull, varString, varInteger, varBoolean, varDouble, varArray };

class Variant {
public:
    Variant() = default;  // Null
    Variant(const char* text) : FType(varString), FText(text) {}
    Variant(AnsiString text) : FType(varString), FText(std::move(text)) {}
    Variant(int value) : FType(varInteger), FInt(value) {}
    Variant(int64_t value) : FType(varInteger), FInt(value) {}
    Variant(bool value) : FType(varBoolean), FInt(value ? 1 : 0) {}
    Variant(double value) : FType(varDouble), FDouble(value) {}

    static Variant Array(std::vector<Variant> items);

    TVarType Type() const { return FType; }
    bool IsNull() const { return FType == varNull; }
    bool IsArray() const { return FType == varArray; }

    // Conversions; each raises EVariantError "Invalid variant type conversion" when the
    // value cannot be converted (Null and arrays never convert to a plain value).
    AnsiString AsString() const;  // Boolean gives "True" / "False"
    int64_t AsInt64() const;      // floats round half to even; True gives -1
    int32_t AsInteger() const;    // as AsInt64, and the result must fit
    double AsDouble() const;
    bool AsBoolean() const;       // numbers: non-zero; texts: "True"/"False" in any case

    // Array access; an index outside the array raises EVariantError.
    int ArrayLength() const;
    const Variant& operator[](int index) const;

    // Equality as values: Null equals only Null, texts compare exactly, numbers by value
    // (an integer and a float compare numerically), Booleans with Booleans and numbers
    // (True as -1), a text with a number or Boolean through conversion to that kind.
    bool operator==(const Variant& other) const;
    bool operator!=(const Variant& other) const { return !(*this == other); }

private:
    TVarType FType = varNull;
    int64_t FInt = 0;
    double FDouble = 0;
    AnsiString FText;
    std::shared_ptr<const std::vector<Variant>> FItems;
};

Variant Null();
Variant VarArrayOf(std::vector<Variant> items);
bool VarIsNull(const Variant& v);
