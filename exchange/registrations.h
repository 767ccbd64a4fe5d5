// The registration record as the import, the export and the search see it, and the small
// interface through which they read and add registrations, whatever keeps them.
#pragma once

#include <array>
#include <functional>
#include <string>
#include <vector>

#include "base/ansistring.h"

class TdxMemData;

// The six string fields of a registration, in the record's field order, with their sizes in
// characters.
struct TRegistrationField {
    const char* Name;
    int Size;
};
inline constexpr std::array<TRegistrationField, 6> RegistrationFields{{
    {"ProductID", 15},
    {"ProductName", 25},
    {"FirstName", 25},
    {"Surname", 25},
    {"EmailAddress", 255},
    {"RegKey", 20},
}};
enum TRegistrationFieldIndex { rfProductID, rfProductName, rfFirstName, rfSurname, rfEmailAddress, rfRegKey };

// One registration: its values in Windows-1252, in the order of RegistrationFields. A null
// value is the empty text.
using TRegistration = std::array<AnsiString, RegistrationFields.size()>;

// Where registrations are kept, as the import, the export and the search use it.
class TRegistrationRecords {
public:
    virtual ~TRegistrationRecords() = default;
    // Hands every registration to `visit`, in the order the store keeps them.
    virtual void ForEach(const std::function<void(const TRegistration&)>& visit) = 0;
    // Adds the registrations, in order. Making them last (a save, a commit) is the caller's.
    virtual void Add(const std::vector<TRegistration>& registrations) = 0;
};

// The registrations of a table that has the six fields (others it may have are left alone).
// ForEach visits the records in the table's order and leaves the table on the record it was
// on; Add appends and posts one record per registration (a record whose post fails is
// cancelled, the error goes on). A table that is not active holds no registrations.
class TMemDataRegistrations : public TRegistrationRecords {
public:
    explicit TMemDataRegistrations(TdxMemData& table) : FTable(table) {}
    void ForEach(const std::function<void(const TRegistration&)>& visit) override;
    void Add(const std::vector<TRegistration>& registrations) override;

private:
    TdxMemData& FTable;
};

// Gives `table`, which must be closed and have no fields yet, the six registration fields
// as persistent string fields that it owns.
void AddRegistrationFields(TdxMemData& table);

// Every registration of `records`, in order.
std::vector<TRegistration> AllRegistrations(TRegistrationRecords& records);

// Windows-1252 text in lower case, its accented capitals (É, Š, Ÿ...) too.
AnsiString FoldCase(std::string_view text);

// The registrations of `records` in which some field holds `text`, ignoring case, in order.
// Every registration when `text` is empty.
std::vector<TRegistration> FindRegistrations(TRegistrationRecords& records, std::string_view text);
