// The small interface through which the import, the export and the search read and add
// registrations, whatever keeps them.
#pragma once

#include <array>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/ansistring.h"
#include "store/registration.h"

class TdxMemData;

// Where registrations are kept, as the import, the export and the search use it.
class TRegistrationRecords {
public:
    virtual ~TRegistrationRecords() = default;
    // Hands every registration to `visit`, in the order the store keeps them.
    virtual void ForEach(const std::function<void(const TRegistrationValues&)>& visit) = 0;
    // Adds the registrations, in order. Making them last (a save, a commit) is the caller's.
    virtual void Add(const std::vector<TRegistrationValues>& registrations) = 0;
};

// The registrations of a table that has the registration's fields (others it may have are left alone).
// ForEach visits the records in the table's order and leaves the table on the record it was
// on; Add appends and posts one record per registration (a record whose post fails is
// cancelled, the error goes on). A table that is not active holds no registrations.
class TMemDataRegistrations : public TRegistrationRecords {
public:
    explicit TMemDataRegistrations(TdxMemData& table) : FTable(table) {}
    void ForEach(const std::function<void(const TRegistrationValues&)>& visit) override;
    void Add(const std::vector<TRegistrationValues>& registrations) override;

private:
    TdxMemData& FTable;
};

// Every registration of `records`, in order.
std::vector<TRegistrationValues> AllRegistrations(TRegistrationRecords& records);

// The registrations of `records` in which some field holds `text`, ignoring case by
// Unicode case folding (FoldUtf8), in order.
// Every registration when `text` is empty.
std::vector<TRegistrationValues> FindRegistrations(TRegistrationRecords& records, std::string_view text);
