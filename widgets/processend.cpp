#include "widgets/processend.h"

#include <fcntl.h>
#include <unistd.h>

#include <QApplication>
#include <QDialog>
#include <QSocketNotifier>
#include <QThread>
#include <QTimer>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <iterator>

#include "widgets/dialogs.h"
#include "widgets/forms.h"

namespace {

int gSignalPipe[2] = {-1, -1};
constexpr int kTerminationSignals[] = {SIGTERM, SIGHUP, SIGINT};
struct sigaction gPreviousActions[std::size(kTerminationSignals)];

// Only async-signal-safe work here: the byte wakes the message loop.
extern "C" void OnTerminationSignal(int signal) {
    const int saved = errno;
    const auto byte = static_cast<unsigned char>(signal);
    if (gSignalPipe[1] >= 0) {
        [[maybe_unused]] ssize_t n = ::write(gSignalPipe[1], &byte, 1);
    }
    errno = saved;
}

QtMessageHandler gPreviousHandler = nullptr;

// While the program runs: the platform's warning that the display connection broke is
// the last moment the program has before the platform ends it, so the main form gets
// its close request then. Every message goes on to the handler before ours.
void RunningMessageHandler(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    static bool displayLost = false;
    if (type == QtWarningMsg && !displayLost && message.startsWith(QLatin1String("The X11 connection broke")) &&
        Application && QThread::currentThread() == QCoreApplication::instance()->thread()) {
        displayLost = true;
        if (gPreviousHandler) gPreviousHandler(type, context, message);
        else std::fprintf(stderr, "%s\n", message.toLocal8Bit().constData());
        Application->DisplayLost();
        return;
    }
    if (gPreviousHandler) gPreviousHandler(type, context, message);
    else std::fprintf(stderr, "%s\n", message.toLocal8Bit().constData());
}

}  // namespace

TProcessEnd::TProcessEnd(TApplication& application) : FApplication(application) {}

TProcessEnd::~TProcessEnd() { Stop(); }

void TProcessEnd::WatchDisplay() {
    if (FWatchingDisplay) return;
    gPreviousHandler = qInstallMessageHandler(RunningMessageHandler);
    FWatchingDisplay = true;
}

void TProcessEnd::Stop() {
    HandleTerminationSignals(false);
    FEndTimer.reset();
    if (FWatchingDisplay) qInstallMessageHandler(gPreviousHandler);
    FWatchingDisplay = false;
}

bool TProcessEnd::QueryEndSession() {
    TForm* form = FApplication.MainForm();
    if (!form || form->Closed()) return true;
    if (ModalBoxesOpen() > 0 || form->Closing() || QApplication::activeModalWidget()) {
        RequestEnd();
        return true;
    }
    FEndPending = true;
    WithholdMessageBoxes(true);
    EndNow();
    form = FApplication.MainForm();
    return !form || form->Closed();
}

void TProcessEnd::RequestEnd() {
    TForm* form = FApplication.MainForm();
    if (!form || form->Closed()) {
        FApplication.Terminate();
        return;
    }
    // The close that answers an earlier request runs now.
    if (FEnding) return;
    FEndPending = true;
    WithholdMessageBoxes(true);
    // The boxes close; the handlers that showed them go on without an answer and return.
    while (QWidget* modal = QApplication::activeModalWidget()) {
        if (auto* dialog = qobject_cast<QDialog*>(modal)) dialog->reject();
        else modal->close();
        if (QApplication::activeModalWidget() == modal) break;
    }
    AnswerEndRequest();
}

void TProcessEnd::AnswerEndRequest() {
    if (!FEndPending) return;
    TForm* form = FApplication.MainForm();
    if (!form || form->Closed()) {
        FEndPending = false;
        WithholdMessageBoxes(false);
        FApplication.Terminate();
        return;
    }
    if (ModalBoxesOpen() > 0 || form->Closing()) {
        // Asked again from the message loop once the box's handler has returned.
        if (!FEndTimer) {
            FEndTimer = std::make_unique<QTimer>();
            FEndTimer->setSingleShot(true);
            FEndTimer->setInterval(10);
            QObject::connect(FEndTimer.get(), &QTimer::timeout, FEndTimer.get(), [this] { AnswerEndRequest(); });
        }
        FEndTimer->start();
        return;
    }
    EndNow();
}

void TProcessEnd::EndNow() {
    FEndPending = false;
    FEnding = true;
    const bool closed = FApplication.MainForm()->Close();
    FEnding = false;
    WithholdMessageBoxes(false);
    // The program goes on: whoever is there learns why.
    if (!closed) {
        const TMessageBoxRequest failure = TakeWithheldError();
        if (!failure.Text.empty()) ShowMessageBox(failure);
    }
}

void TProcessEnd::LastChanceClose() {
    TForm* form = FApplication.MainForm();
    if (!form || form->Closed()) return;
    const bool withheld = MessageBoxesWithheld();
    const bool ending = FEnding;
    WithholdMessageBoxes(true);
    FEnding = true;
    // Past the form's own guard: a close being answered now is cut short by the end.
    if (TControl::Dispatch([this] { FApplication.MainForm()->CloseQuery(); })) FApplication.MainForm()->FClosed = true;
    FEnding = ending;
    WithholdMessageBoxes(withheld);
}

void TProcessEnd::HandleTerminationSignals(bool on) {
    if (on == (FSignalNotifier != nullptr)) return;
    if (on) {
        if (::pipe2(gSignalPipe, O_CLOEXEC | O_NONBLOCK) != 0) {
            gSignalPipe[0] = gSignalPipe[1] = -1;
            return;
        }
        FSignalNotifier = std::make_unique<QSocketNotifier>(gSignalPipe[0], QSocketNotifier::Read);
        QObject::connect(FSignalNotifier.get(), &QSocketNotifier::activated, FSignalNotifier.get(),
                         [this] { SignalReceived(); });
        struct sigaction action {};
        action.sa_handler = OnTerminationSignal;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESTART;
        for (size_t i = 0; i < std::size(kTerminationSignals); ++i)
            ::sigaction(kTerminationSignals[i], &action, &gPreviousActions[i]);
    } else {
        for (size_t i = 0; i < std::size(kTerminationSignals); ++i)
            ::sigaction(kTerminationSignals[i], &gPreviousActions[i], nullptr);
        FSignalNotifier.reset();
        for (int& fd : gSignalPipe) {
            if (fd >= 0) ::close(fd);
            fd = -1;
        }
    }
}

void TProcessEnd::SignalReceived() {
    unsigned char bytes[64];
    while (::read(gSignalPipe[0], bytes, sizeof bytes) > 0) {
    }
    RequestEnd();
}
