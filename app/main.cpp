// The program: the command line first (its help, version and commands need no display);
// otherwise the application object, the registration window as its main window, and the
// message loop until that window has closed. With --store the window works on a shared
// store, and `init` prepares that store's database.
#include <cstdio>

#include "app/commandline.h"
#include "app/desktop.h"
#include "app/storecommand.h"
#include "app/storelink.h"
#include "app/uRegDB.h"
#include "widgets/forms.h"

int main(int argc, char** argv) {
    const TStoreArguments store = ParseStoreArguments(argc, argv);
    if (!store.Error.empty()) {
        std::fprintf(stderr, "%s\n", store.Error.c_str());
        return 2;
    }
    // The subcommands of a shared store.
    const std::string command = store.Rest.size() > 1 ? store.Rest[1] : "";
    if (command == "init" || (store.ConnectionString && (command == "import" || command == "export"))) {
        if (!store.ConnectionString) {
            std::fprintf(stderr, "init prepares a shared store: Quillmar --store URI init\n");
            return 2;
        }
        if (command != "init" && store.Rest.size() != 3) {
            std::fprintf(stderr, "Quillmar --store URI %s FILE\n", command.c_str());
            return 2;
        }
        std::string out, err;
        const int status = command == "init"     ? RunStoreInit(*store.ConnectionString, out, err)
                           : command == "import" ? RunStoreImport(*store.ConnectionString, store.Rest[2], out, err)
                                                 : RunStoreExport(*store.ConnectionString, store.Rest[2], out, err);
        std::fputs(out.c_str(), stdout);
        std::fputs(err.c_str(), stderr);
        return status;
    }
    // The data file's commands, the help and the version, or the data file of the window.
    const TCommandLine commandLine = RunCommandLine(store.Rest);
    if (commandLine.ExitStatus) return *commandLine.ExitStatus;
    DataFileName = commandLine.DataFile;

    TApplication application(argc, argv);
    Application->Initialize();
    UseDesktopIdentity();
    if (store.ConnectionString) {
        try {
            SetWindowStore(ConnectStore(*store.ConnectionString));
        } catch (const std::exception& error) {
            std::fprintf(stderr, "%s\n", error.what());
            Application->ShowException(error);
            return 1;
        }
    }
    Application->CreateForm(Form1);
    Application->Run();
    return 0;
}
