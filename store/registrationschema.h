// The registration's schema: its fields in the record's field order, each with its name in
// the table and its size in characters, and the one builder that gives a table these fields.
// The stores, the import and export, the window and the benchmarks all take the fields from
// here, so a new field is one more line in kRegistrationFields (and one more name in
// TRegistrationFieldIndex when code needs its position by name).
#pragma once

#include <array>
#include <cstddef>
#include <string_view>

#include "base/ansistring.h"
#include "memdata/dxmdaset.h"

struct TRegistrationFieldDef {
    const char* Name;
    int Size;
};

inline constexpr TRegistrationFieldDef kRegistrationFields[] = {
    {"ProductID", 15},
    {"ProductName", 25},
    {"FirstName", 25},
    {"Surname", 25},
    {"EmailAddress", 255},
    {"RegKey", 20},
};
constexpr int kRegistrationFieldCount = static_cast<int>(std::size(kRegistrationFields));

// The positions of the fields that code names, in a registration's values and in the table.
enum TRegistrationFieldIndex { rfProductID, rfProductName, rfFirstName, rfSurname, rfEmailAddress, rfRegKey };

// The values of a registration, in field order, as UTF-8 text (the registration table holds
// its strings as UTF-8, so a customer's name is kept as the customer wrote it); an empty text
// stands for an empty or null field.
using TRegistrationValues = std::array<AnsiString, kRegistrationFieldCount>;

// The fields' names and sizes on their own, in field order.
inline constexpr auto kRegistrationFieldNames = [] {
    std::array<const char*, kRegistrationFieldCount> names{};
    for (size_t f = 0; f < names.size(); ++f) names[f] = kRegistrationFields[f].Name;
    return names;
}();
inline constexpr auto kRegistrationFieldSizes = [] {
    std::array<int, kRegistrationFieldCount> sizes{};
    for (size_t f = 0; f < sizes.size(); ++f) sizes[f] = kRegistrationFields[f].Size;
    return sizes;
}();

static_assert(std::string_view(kRegistrationFields[rfProductID].Name) == "ProductID" &&
              std::string_view(kRegistrationFields[rfProductName].Name) == "ProductName" &&
              std::string_view(kRegistrationFields[rfFirstName].Name) == "FirstName" &&
              std::string_view(kRegistrationFields[rfSurname].Name) == "Surname" &&
              std::string_view(kRegistrationFields[rfEmailAddress].Name) == "EmailAddress" &&
              std::string_view(kRegistrationFields[rfRegKey].Name) == "RegKey",
              "TRegistrationFieldIndex names the positions of kRegistrationFields");

using TRegistrationFields = std::array<TStringField*, kRegistrationFieldCount>;

// Gives `table`, which must be closed and have no fields yet, the registration's fields as
// persistent string fields owned by `owner` (by the table when none is given), in field
// order, and returns them in that order. When the table has a name, each field's component
// name is the table's followed by the field's ("dxMemData1Surname"). The table holds its
// strings in `codePage`: UTF-8 for the program; the benchmarks also build a Windows-1252 one.
inline TRegistrationFields AddRegistrationFields(TdxMemData& table, TComponent* owner = nullptr,
                                                 TCodePage codePage = cpUtf8) {
    table.SetCodePage(codePage);
    TRegistrationFields fields{};
    for (size_t f = 0; f < fields.size(); ++f) {
        auto* field = new TStringField(owner ? owner : &table);
        if (!table.Name().empty()) field->SetName(table.Name() + kRegistrationFields[f].Name);
        field->SetFieldName(kRegistrationFields[f].Name);
        field->SetSize(kRegistrationFields[f].Size);
        field->SetDataSet(&table);
        fields[f] = field;
    }
    return fields;
}
