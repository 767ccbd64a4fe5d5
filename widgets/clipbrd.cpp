/*
 * Reads and writes the desktop clipboard's plain text through Qt for the single shared TClipboard
 * that Clipboard() returns. Each call looks up the application's clipboard, and does nothing, or
 * returns an empty string, when there is none.
 */
#include "widgets/clipbrd.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>

#include "widgets/controls.h"

TClipboard& Clipboard() {
    static TClipboard clipboard;
    return clipboard;
}

QString TClipboard::AsUnicode() const {
    QClipboard* clipboard = QGuiApplication::clipboard();
    return clipboard ? clipboard->text(QClipboard::Clipboard) : QString();
}

void TClipboard::SetAsUnicode(const QString& text) {
    QClipboard* clipboard = QGuiApplication::clipboard();
    if (!clipboard) return;
    auto* data = new QMimeData;  // the clipboard takes it
    data->setText(text);
    clipboard->setMimeData(data, QClipboard::Clipboard);
}

void TClipboard::SetAsText(const AnsiString& text) { SetAsUnicode(TControl::ToQString(text)); }

void TClipboard::Clear() {
    if (QClipboard* clipboard = QGuiApplication::clipboard()) clipboard->clear(QClipboard::Clipboard);
}
