/*
 * Handles file dialogs the way message boxes are handled: no answer while boxes are withheld, the
 * hook's answer when one is set, and Qt's static open or save dialog otherwise, each counted as
 * open through TModalBoxScope.
 */
#include "widgets/filedialogs.h"

#include <QApplication>
#include <QFile>
#include <QFileDialog>

#include "widgets/dialogs.h"

namespace {

TFileDialogHook& Hook() {
    static TFileDialogHook hook;
    return hook;
}

}  // namespace

void SetFileDialogHook(TFileDialogHook hook) { Hook() = std::move(hook); }

std::optional<std::string> ShowFileDialog(const TFileDialogRequest& request) {
    // Nobody answers while the program ends.
    if (MessageBoxesWithheld()) return std::nullopt;
    const TModalBoxScope open;
    if (Hook()) {
        std::optional<std::string> chosen = Hook()(request);
        // Withholding may start during the hook; its choice is then dropped.
        return MessageBoxesWithheld() ? std::nullopt : chosen;
    }
    // The title is Windows-1252 text, while the proposed and chosen names go through QFile's
    // decodeName and encodeName, so paths stay in the file system's encoding.
    const QString title = QString::fromStdString(Cp1252ToUtf8(request.Title));
    const QString filter = QString::fromStdString(request.Filter);
    QWidget* parent = QApplication::activeWindow();
    const QString chosen = request.Kind == fdOpen
                               ? QFileDialog::getOpenFileName(parent, title, QString(), filter)
                               : QFileDialog::getSaveFileName(parent, title, QFile::decodeName(request.FileName.c_str()),
                                                              filter);
    // An empty name from Qt means the user cancelled.
    if (chosen.isEmpty() || MessageBoxesWithheld()) return std::nullopt;
    return QFile::encodeName(chosen).toStdString();
}
