// Common controls: the status bar and the rich edit box.
#pragma once

#include <vector>

#include "base/unicodetext.h"
#include "widgets/controls.h"

// A bar of one text area at the window's edge.
class TStatusBar : public TWinControl {
public:
    explicit TStatusBar(TComponent* owner);
    const AnsiString& SimpleText() const { return FSimpleText; }
    // The text in `codePage`: UTF-8 for a text that names values of a UTF-8 table. Its
    // tooltip is the text itself, or its long form given by SetHint after it; a new text
    // clears that hint.
    void SetSimpleText(const AnsiString& value, TCodePage codePage = cpWindows1252);
    TCodePage SimpleTextCodePage() const { return FSimpleTextCodePage; }
    // The grip in the bar's far corner that resizes the window.
    bool SizeGrip() const;
    void SetSizeGrip(bool value);

protected:
    void UpdateHint() override;

private:
    AnsiString FSimpleText;
    TCodePage FSimpleTextCodePage = cpWindows1252;
};

class TRichEdit;

// The lines of a rich edit box.
class TRichEditLines {
public:
    int Count() const { return static_cast<int>(FLines.size()); }
    // EListError outside 0..Count-1.
    const AnsiString& Strings(int index) const;
    void Add(const AnsiString& line);
    void Clear();
    // Every line followed by CR LF.
    AnsiString Text() const;

private:
    friend class TRichEdit;
    explicit TRichEditLines(TRichEdit* owner) : FOwner(owner) {}
    TRichEdit* FOwner;
    std::vector<AnsiString> FLines;
};

// A multi-line text box. Its text is Unicode inside and Windows-1252 in its lines, or
// UTF-8 when its code page is set so.
class TRichEdit : public TWinControl {
public:
    explicit TRichEdit(TComponent* owner);
    TCodePage CodePage() const { return FCodePage; }
    void SetCodePage(TCodePage codePage) { FCodePage = codePage; }
    TRichEditLines& Lines() { return FLines; }
    const TRichEditLines& Lines() const { return FLines; }
    void SelectAll();
    // The selected text, lines separated by CR LF.
    AnsiString SelText() const;
    // Puts the selection on the clipboard as plain text with CR LF between its lines;
    // nothing happens without a selection.
    void CopyToClipboard();

protected:
    bool TakesClickFocus() const override { return true; }

private:
    friend class TRichEditLines;
    void ShowLines();
    void ReadLines();
    TCodePage FCodePage = cpWindows1252;
    QString SelectedText() const;

    TRichEditLines FLines{this};
    bool FShowing = false;
};
