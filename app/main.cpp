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
#include "store/pgstore.h"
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
    // A server that is slow to answer leaves no blank screen: after a moment a small window
    // says that the store is being reached, and then that its registrations are read (and
    // whether the server has gone silent meanwhile), and the program answers its window
    // system's events, until the registration window is made.
    std::unique_ptr<QLabel> starting;
    TPgStore* shared = nullptr;  // once connected
    const auto whileStarting = [&](std::chrono::milliseconds waited) {
        using namespace std::chrono_literals;
        if (!starting && waited >= 300ms) {
            starting = std::make_unique<QLabel>();
            starting->setWindowTitle(QStringLiteral("Quillmar"));
            starting->setMargin(24);
        }
        if (starting) {
            const char* text = !shared                                    ? StartWaitingMessage
                               : shared->Connection().Silence() >= 1s ? StartLoadingWaitingMessage
                                                                          : StartLoadingMessage;
            if (starting->text() != QLatin1String(text)) starting->setText(QString::fromLatin1(text));
            starting->show();
        }
        // Once the registration window is being made, a close request (a termination signal,
        // which comes through a socket) waits until its table is loaded.
        QCoreApplication::processEvents(shared ? QEventLoop::ExcludeUserInputEvents | QEventLoop::ExcludeSocketNotifiers
                                               : QEventLoop::ExcludeUserInputEvents);
    };
    if (commandLine.Store) {
        try {
            store = ConnectStore(*commandLine.Store, whileStarting);
            shared = dynamic_cast<TPgStore*>(store.get());
        } catch (const std::exception& error) {
            std::fprintf(stderr, "%s\n", error.what());
            Application->ShowException(error);
            return 1;
        }
    } else {
        store = std::make_unique<TDataFileStore>(commandLine.DataFile);
    }
    Application->CreateForm(Form1, std::move(store));
    starting.reset();
    Application->Run();
    return 0;
}
