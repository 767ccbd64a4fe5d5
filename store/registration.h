// A registration as a store holds it, and the failures of a store.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "base/ansistring.h"
#include "base/sysutils.h"

// The six values of a registration, in field order, as Windows-1252 text; an empty text
// stands for an empty or null field.
constexpr int kRegistrationFieldCount = 6;
using TRegistrationValues = std::array<AnsiString, kRegistrationFieldCount>;
// The fields' names in the table and their sizes in characters.
inline constexpr std::array<const char*, kRegistrationFieldCount> kRegistrationFieldNames = {
    "ProductID", "ProductName", "FirstName", "Surname", "EmailAddress", "RegKey"};
inline constexpr std::array<int, kRegistrationFieldCount> kRegistrationFieldSizes = {15, 25, 25, 25, 255, 20};

// A registration with its key in the store and the version of its row.
struct TStoredRegistration {
    int64_t Id = 0;
    int64_t Version = 0;
    TRegistrationValues Values;
};

// A store failed: it cannot be reached, refused a statement, or holds what it should not.
class EStoreError : public Exception {
public:
    using Exception::Exception;
};
// The store holds no schema, or one this program cannot use.
class EStoreSchemaError : public EStoreError {
public:
    using EStoreError::EStoreError;
};
// The connection to the store is gone; what was being written was not written.
class EStoreConnectionLost : public EStoreError {
public:
    using EStoreError::EStoreError;
};
// Another operator changed or deleted the registration meanwhile; nothing was written.
class EStoreConflict : public EStoreError {
public:
    using EStoreError::EStoreError;
};
