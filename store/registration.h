// A registration as a store holds it, and the failures of a store.
#pragma once

#include <cstdint>
#include <string>

#include "base/ansistring.h"
#include "base/sysutils.h"
#include "store/registrationschema.h"

// A registration with its key in the store and the version of its row.
struct TStoredRegistration {
    int64_t Id = 0;
    int64_t Version = 0;
    TRegistrationValues Values;
    // Why the program cannot show this row (a value its field cannot hold); empty when it
    // can. Such a row is left out of the table, never written back cut.
    std::string Unshowable;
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
