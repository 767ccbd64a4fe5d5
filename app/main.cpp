// The program: the command line first (its help, version and commands need no display);
// otherwise the application object, the registration window as its main window, and the
// message loop until that window has closed. With --store the window works on a shared
// store instead of the data file.
#include <QCoreApplication>
#include <QLabel>

#include <chrono>
#include <cstdio>
#include <memory>

#include "app/commandline.h"
#include "app/desktop.h"
#include "app/storecommand.h"
#include "app/storelink.h"
#include "app/uRegDB.h"
#include "store/datafilestore.h"
#include "widgets/forms.h"

int main(int argc, char** argv) {
    // The data file's and the store's commands, the help and the version, or the window's
    // data file or store.
    const TCommandLine commandLine = RunCommandLine(std::vector<std::string>(argv, argv + argc));
    if (commandLine.ExitStatus) return *commandLine.ExitStatus;

    TApplication application(argc, argv);
    Application->Initialize();
    UseDesktopIdentity();
    std::unique_ptr<TRegistrationStore> store;
    if (commandLine.Store) {
        try {
            // A server that is slow to answer leaves no blank screen: after a moment a small
            // window says that the store is being reached, and the program answers its
            // window system's events meanwhile.
            std::unique_ptr<QLabel> connecting;
            store = ConnectStore(*commandLine.Store, [&](std::chrono::milliseconds waited) {
                if (!connecting && waited >= std::chrono::milliseconds(300)) {
                    connecting = std::make_unique<QLabel>(QString::fromStdString(StartWaitingMessage));
                    connecting->setWindowTitle(QStringLiteral("Quillmar"));
                    connecting->setMargin(24);
                    connecting->show();
                }
                QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
            });
        } catch (const std::exception& error) {
            std::fprintf(stderr, "%s\n", error.what());
            Application->ShowException(error);
            return 1;
        }
    } else {
        store = std::make_unique<TDataFileStore>(commandLine.DataFile);
    }
    Application->CreateForm(Form1, std::move(store));
    Application->Run();
    return 0;
}
