#include "widgets/shellapi.h"

#include <QProcess>
#include <QStringList>

#include "base/sysutils.h"
#include "widgets/controls.h"

namespace {

TShellExecuteHook& Hook() {
    static TShellExecuteHook hook;
    return hook;
}

}  // namespace

void SetShellExecuteHook(TShellExecuteHook hook) { Hook() = std::move(hook); }

bool ShellExecute(const AnsiString& operation, const AnsiString& file, int showCmd) {
    if (Hook()) {
        Hook()({operation, file, showCmd});
        return true;
    }
    if (!operation.empty() && !SameText(operation, "open")) return false;
    return QProcess::startDetached(QStringLiteral("xdg-open"), QStringList{TControl::ToQString(file)});
}
