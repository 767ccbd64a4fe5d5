/*
 * Converts text between a code page's bytes and QString: UTF-8 goes through Qt's UTF-8 conversion,
 * and any other page goes through TControl's Windows-1252 conversion.
 */
#include "widgets/codepagetext.h"

#include "dataset/fields.h"
#include "widgets/controls.h"

QString CodePageTextToQString(const AnsiString& text, TCodePage codePage) {
    return codePage == cpUtf8 ? QString::fromStdString(text) : TControl::ToQString(text);
}

bool QStringToCodePageText(const QString& text, TCodePage codePage, AnsiString& out) {
    if (codePage != cpUtf8) return TControl::ToAnsi(text, out);
    out = text.toStdString();
    return true;
}

TCodePage FieldCodePage(const TField* field) {
    const auto* text = dynamic_cast<const TStringField*>(field);
    return text ? text->CodePage() : cpWindows1252;
}
