// The shared store on the command line: `--store URI` (or the QUILLMAR_STORE environment
// variable) chooses it, and `Quillmar --store URI init` prepares its database.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "store/store.h"

// What the arguments say about the store.
struct TStoreArguments {
    // The connection string, from --store or else QUILLMAR_STORE; none for the data file.
    std::optional<std::string> ConnectionString;
    // The arguments without --store and its value, the program's name first.
    std::vector<std::string> Rest;
    // Not empty when the arguments cannot be used; the program ends with it.
    std::string Error;
};
TStoreArguments ParseStoreArguments(int argc, char** argv);

// The store a connection string names, connected and with its schema checked.
std::unique_ptr<TRegistrationStore> ConnectStore(const std::string& connectionString);

// `init`: creates the schema in the store's database, or says it is there already. Writes
// what it did to `out` and failures to `err`; returns the program's exit status.
int RunStoreInit(const std::string& connectionString, std::string& out, std::string& err);

// `import FILE`: adds every registration of a data file to the store, in one transaction (all
// or none). `export FILE`: writes every registration of the store to a data file, under the
// file's lock. Same outputs as RunStoreInit.
int RunStoreImport(const std::string& connectionString, const std::string& fileName, std::string& out,
                   std::string& err);
int RunStoreExport(const std::string& connectionString, const std::string& fileName, std::string& out,
                   std::string& err);

// The refusal of a password on the command line, where other users of the machine can see it.
inline constexpr const char* PasswordOnCommandLineMessage =
    "The store's connection string holds a password, and a command line can be seen by every "
    "user of this computer. Give the password through ~/.pgpass, the PGPASSWORD environment "
    "variable or a service file instead.";
