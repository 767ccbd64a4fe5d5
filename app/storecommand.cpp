#include "app/storecommand.h"

#include <cstdlib>

#include "store/pgstore.h"

TStoreArguments ParseStoreArguments(int argc, char** argv) {
    TStoreArguments parsed;
    bool fromCommandLine = false;
    for (int i = 0; i < argc; ++i) {
        const std::string arg = argv[i];
        if (i > 0 && arg == "--store") {
            if (i + 1 >= argc) {
                parsed.Error = "--store needs a connection string or a postgresql:// URI";
                return parsed;
            }
            parsed.ConnectionString = argv[++i];
            fromCommandLine = true;
        } else if (i > 0 && arg.rfind("--store=", 0) == 0) {
            parsed.ConnectionString = arg.substr(8);
            fromCommandLine = true;
        } else {
            parsed.Rest.push_back(arg);
        }
    }
    if (!parsed.ConnectionString) {
        if (const char* variable = std::getenv("QUILLMAR_STORE"); variable && *variable)
            parsed.ConnectionString = variable;
    }
    if (fromCommandLine && TPgConnection::HoldsPassword(*parsed.ConnectionString))
        parsed.Error = PasswordOnCommandLineMessage;
    return parsed;
}

std::unique_ptr<TRegistrationStore> ConnectStore(const std::string& connectionString) {
    return std::make_unique<TPgStore>(connectionString);
}

int RunStoreInit(const std::string& connectionString, std::string& out, std::string& err) {
    try {
        TPgConnection connection(connectionString);
        const bool created = connection.Init();
        out = (created ? "Prepared the registrations in " : "The registrations are ready already in ") +
              connection.Description() + "\n";
        return 0;
    } catch (const std::exception& error) {
        err = std::string(error.what()) + "\n";
        return 1;
    }
}
