#include "widgets/shellapi.h"

#include <QProcess>
#include <memory>
#include <QStringList>

#include "base/sysutils.h"
#include "widgets/controls.h"

namespace {

TShellExecuteHook& Hook() {
    static TShellExecuteHook hook;
    return hook;
}

constexpr const char* kOpener = "xdg-open";

// The opener's exit statuses as its manual gives them.
AnsiString OpenerStatus(int status) {
    switch (status) {
        case 1: return "the address was not understood";
        case 2: return "the file does not exist";
        case 3: return "no program for it was found";
        case 4: return "the program that was found failed";
        default: return "it ended with status " + std::to_string(status);
    }
}

// Text the opener wrote, for a status bar: its first line, without a character the
// code page cannot hold.
AnsiString FirstLine(const QByteArray& output) {
    QString line = QString::fromLocal8Bit(output).section(QLatin1Char('\n'), 0, 0).trimmed();
    AnsiString text;
    for (const QChar c : line) {
        AnsiString one;
        if (TControl::ToAnsi(QString(c), one)) text += one;
    }
    constexpr size_t kLongest = 200;
    if (text.size() > kLongest) text = text.substr(0, kLongest) + "\x85";
    return text;
}

}  // namespace

void SetShellExecuteHook(TShellExecuteHook hook) { Hook() = std::move(hook); }

bool ShellExecute(const AnsiString& operation, const AnsiString& file, int showCmd) {
    return ShellExecute(operation, file, showCmd, nullptr);
}

bool ShellExecute(const AnsiString& operation, const AnsiString& file, int showCmd, TShellFailedEvent failed) {
    if (Hook()) {
        Hook()({operation, file, showCmd, std::move(failed)});
        return true;
    }
    if (!operation.empty() && !SameText(operation, "open")) return false;
    const QStringList arguments{TControl::ToQString(file)};
    if (!failed) return QProcess::startDetached(QString::fromLatin1(kOpener), arguments);
    // The process object has no parent and is freed once the opener has ended: at the
    // program's end it is left alone, so the opener (which may be the mail program itself)
    // goes on.
    auto* opener = new QProcess;
    opener->setProcessChannelMode(QProcess::SeparateChannels);
    opener->setStandardOutputFile(QProcess::nullDevice());
    auto report = std::make_shared<TShellFailedEvent>(std::move(failed));
    QObject::connect(opener, &QProcess::errorOccurred, opener, [opener, report](QProcess::ProcessError error) {
        if (error != QProcess::FailedToStart) return;
        if (*report) (*report)(std::string(kOpener) + " could not be started (" + FirstLine(opener->errorString().toLocal8Bit()) + ")");
        *report = nullptr;
        opener->deleteLater();
    });
    QObject::connect(opener, &QProcess::finished, opener, [opener, report](int status, QProcess::ExitStatus how) {
        if (*report && (how != QProcess::NormalExit || status != 0)) {
            AnsiString reason = std::string(kOpener) + ": " +
                                (how == QProcess::NormalExit ? OpenerStatus(status) : AnsiString("it crashed"));
            const AnsiString said = FirstLine(opener->readAllStandardError());
            if (!said.empty()) reason += " (" + said + ")";
            (*report)(reason);
        }
        *report = nullptr;
        opener->deleteLater();
    });
    opener->start(QString::fromLatin1(kOpener), arguments);
    return true;
}
