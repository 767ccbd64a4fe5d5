#include "widgets/filedialogs.h"

#include <QApplication>
#include <QFile>
#include <QFileDialog>

namespace {

TFileDialogHook& Hook() {
    static TFileDialogHook hook;
    return hook;
}

}  // namespace

void SetFileDialogHook(TFileDialogHook hook) { Hook() = std::move(hook); }

std::optional<std::string> ShowFileDialog(const TFileDialogRequest& request) {
    if (Hook()) return Hook()(request);
    const QString title = QString::fromStdString(Cp1252ToUtf8(request.Title));
    const QString filter = QString::fromStdString(request.Filter);
    QWidget* parent = QApplication::activeWindow();
    const QString chosen = request.Kind == fdOpen
                               ? QFileDialog::getOpenFileName(parent, title, QString(), filter)
                               : QFileDialog::getSaveFileName(parent, title, QFile::decodeName(request.FileName.c_str()),
                                                              filter);
    if (chosen.isEmpty()) return std::nullopt;
    return QFile::encodeName(chosen).toStdString();
}
