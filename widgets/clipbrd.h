// The desktop's clipboard.
#pragma once

#include <QString>

#include "base/ansistring.h"

class TClipboard {
public:
    // The clipboard's plain text.
    QString AsUnicode() const;
    void SetAsUnicode(const QString& text);
    // Windows-1252 text, placed as Unicode plain text.
    void SetAsText(const AnsiString& text);
    void Clear();
};

TClipboard& Clipboard();
