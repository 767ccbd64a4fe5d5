// The shared store's subcommands, which the command line (app/commandline.h) runs once
// `--store URI` or the QUILLMAR_STORE environment variable has chosen a store:
// `Quillmar --store URI init` prepares its database, import and export move registrations
// between a data file and the store.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "store/store.h"

// The store a connection string names, connected and with its schema checked; `whileWaiting`
// is called about every 20 ms meanwhile while the server has not answered, with how long the
// start has waited.
std::unique_ptr<TRegistrationStore> ConnectStore(const std::string& connectionString,
                                                 const std::function<void(std::chrono::milliseconds)>& whileWaiting = {});

// `init`: creates the schema in the store's database, or says it is there already. Writes
// what it did to `out` and failures to `err`; returns the program's exit status.
int RunStoreInit(const std::string& connectionString, std::string& out, std::string& err);

// `import FILE`: adds every registration of a data file to the store, in one transaction (all
// or none). A comma-separated file (by the import's rule, ImportDelimiter) is read with the
// import's rules instead: the rows not yet stored go in with one transaction, refused rows
// are named and make the status 2; `dryRun` only tells what would happen, for such a file
// alone. `export FILE`: writes every registration of the store to a data file, under the
// file's lock; rows the program cannot show are named on `err` and make the status 2. Same
// outputs as RunStoreInit.
int RunStoreImport(const std::string& connectionString, const std::string& fileName, bool dryRun,
                   std::string& out, std::string& err);
int RunStoreExport(const std::string& connectionString, const std::string& fileName, std::string& out,
                   std::string& err);

// Standard error's word on the registrations of `store` that a command's answer leaves out
// because the program cannot show them (another program wrote them): how many, and why for
// each, one per line; empty when none is left out.
std::string StoredRowsLeftOutText(const TRegistrationStore& store);

// The refusal of a password on the command line, where other users of the machine can see it.
inline constexpr const char* PasswordOnCommandLineMessage =
    "The store's connection string holds a password, and a command line can be seen by every "
    "user of this computer. Give the password through ~/.pgpass, the PGPASSWORD environment "
    "variable or a service file instead.";
