// Text conversion at the window system's edge for text in a given code page: a UTF-8
// table's text is UTF-8 and holds every character; Windows-1252 converts as
// TControl::ToQString and TControl::ToAnsi do.
#pragma once

#include <QString>

#include "base/ansistring.h"
#include "base/unicodetext.h"

class TField;

QString CodePageTextToQString(const AnsiString& text, TCodePage codePage);
// False for text the code page cannot hold (never for UTF-8).
bool QStringToCodePageText(const QString& text, TCodePage codePage, AnsiString& out);
// The code page of a field's text: its table's for a string field, else Windows-1252.
TCodePage FieldCodePage(const TField* field);
