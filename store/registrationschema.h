// The registration's schema: its fields in the record's field order, each with its name in
// the table and its size in characters, and the one builder that gives a table these fields.
// The six designed fields come first, in their order and sizes; the order's fields follow
// them (kOrderFieldsFrom on), so that a data file of the six alone still loads as it did.
// The stores, the import and export, the window and the benchmarks all take the fields from
// here, so a new field is one more line in kRegistrationFields (and one more name in
// TRegistrationFieldIndex when code needs its position by name).
#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "base/ansistring.h"
#include "memdata/dxmdaset.h"

struct TRegistrationFieldDef {
    const char* Name;
    int Size;
    const char* Label;  // as the window's label names it to the operator
};

inline constexpr TRegistrationFieldDef kRegistrationFields[] = {
    {"ProductID", 15, "Product ID"},
    {"ProductName", 25, "Product Name"},
    {"FirstName", 25, "First Name"},
    {"Surname", 25, "Surname"},
    {"EmailAddress", 255, "Email Address"},
    {"RegKey", 20, "Reg Key"},
    // The order the registration came from, as a payment processor sold it: its identifier,
    // its date (YYYY-MM-DD), the processor, the unit's place among the order's units ("1 of
    // 3"), what became of it (one of the kOrderStatuses) and a note. A line of the data file
    // with every field full stays inside the 1000 characters its reader takes after the
    // first TAB.
    {"OrderID", 100, "Order ID"},
    {"OrderDate", 25, "Order Date"},
    {"Processor", 20, "Processor"},
    {"QuantityLine", 20, "Quantity"},
    {"Status", 10, "Status"},
    {"Note", 255, "Note"},
};
constexpr int kRegistrationFieldCount = static_cast<int>(std::size(kRegistrationFields));

// The positions of the fields that code names, in a registration's values and in the table.
enum TRegistrationFieldIndex {
    rfProductID,
    rfProductName,
    rfFirstName,
    rfSurname,
    rfEmailAddress,
    rfRegKey,
    rfOrderID,
    rfOrderDate,
    rfProcessor,
    rfQuantityLine,
    rfStatus,
    rfNote
};
// The first of the order's fields; the designed ones stand before it.
constexpr int kOrderFieldsFrom = rfOrderID;
// The values the Status of an order's registration takes.
inline constexpr const char* kOrderStatuses[] = {"active", "refunded", "revoked", "trial"};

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
              std::string_view(kRegistrationFields[rfRegKey].Name) == "RegKey" &&
              std::string_view(kRegistrationFields[rfOrderID].Name) == "OrderID" &&
              std::string_view(kRegistrationFields[rfNote].Name) == "Note" && rfNote + 1 == kRegistrationFieldCount,
              "TRegistrationFieldIndex names the positions of kRegistrationFields");

using TRegistrationFields = std::array<TStringField*, kRegistrationFieldCount>;

// Gives `table`, which must be closed and have no fields yet, the registration's fields as
// persistent string fields owned by `owner` (by the table when none is given), in field
// order, and returns them in that order. When the table has a name, each field's component
// name is the table's followed by the field's ("dxMemData1Surname"). The table holds its
// strings in `codePage`: UTF-8 for the program; the benchmarks also build a Windows-1252 one.
// The order's fields are optional in the data file: a file written while none of them holds
// a value, and read without their columns, keeps the designed six columns alone, so that
// older versions read it as before and a file loaded and closed unchanged keeps its bytes.
inline TRegistrationFields AddRegistrationFields(TdxMemData& table, TComponent* owner = nullptr,
                                                 TCodePage codePage = cpUtf8) {
    table.SetCodePage(codePage);
    std::vector<std::string> orderFields;
    for (int f = kOrderFieldsFrom; f < kRegistrationFieldCount; ++f) orderFields.emplace_back(kRegistrationFields[f].Name);
    table.SetOptionalFileFields(std::move(orderFields));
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
