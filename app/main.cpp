// The program: the command line first (its help, version and commands need no display);
// otherwise the application object, the registration window as its main window, and the
// message loop until that window has closed. With --store the window works on a shared
// store instead of the data file.
#include <cstdio>

#include "app/commandline.h"
#include "app/desktop.h"
#include "app/storecommand.h"
#include "app/storelink.h"
#include "app/uRegDB.h"
#include "widgets/forms.h"

int main(int argc, char** argv) {
    // The data file's and the store's commands, the help and the version, or the window's
    // data file or store.
    const TCommandLine commandLine = RunCommandLine(std::vector<std::string>(argv, argv + argc));
    if (commandLine.ExitStatus) return *commandLine.ExitStatus;
    DataFileName = commandLine.DataFile;

    TApplication application(argc, argv);
    Application->Initialize();
    UseDesktopIdentity();
    if (commandLine.Store) {
        try {
            SetWindowStore(ConnectStore(*commandLine.Store));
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
