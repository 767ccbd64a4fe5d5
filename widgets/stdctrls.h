// Standard controls: label, push button and panel.
#pragma once

#include "base/classes.h"
#include "base/unicodetext.h"
#include "widgets/controls.h"

class QLineEdit;

// A text on the form. Lines of a caption are separated by line breaks. The caption is
// Windows-1252 (the default) or UTF-8 when its code page is set so.
class TLabel : public TControl {
public:
    explicit TLabel(TComponent* owner);
    const AnsiString& Caption() const { return FCaption; }
    void SetCaption(const AnsiString& value);
    // The code page of Caption and SetCaption; a change shows the caption anew.
    TCodePage CodePage() const { return FCodePage; }
    void SetCodePage(TCodePage codePage);
    // The control the label names: screen readers call the control by the caption.
    TWinControl* FocusControl() const { return FFocusControl; }
    void SetFocusControl(TWinControl* control);

protected:
    // The widget is never narrower or lower than its text, so that a stand-in face a
    // little wider than the designed one does not cut the text off.
    QSize WidgetSize(int width, int height) const override;

private:
    QString CaptionText() const;
    AnsiString FCaption;
    TWinControl* FFocusControl = nullptr;
    TCodePage FCodePage = cpWindows1252;
};

// A one-line text box of its own, bound to no field. It refuses TAB, CR and LF, and in
// the Windows-1252 code page (the default) the characters it cannot hold, whether typed or
// pasted; with the UTF-8 code page it takes every other character.
class TEdit : public TWinControl {
public:
    explicit TEdit(TComponent* owner);
    AnsiString Text() const;
    void SetText(const AnsiString& value);
    // The code page of Text and SetText.
    TCodePage CodePage() const { return FCodePage; }
    void SetCodePage(TCodePage codePage);
    // The grey text shown while the box is empty.
    const AnsiString& TextHint() const { return FTextHint; }
    void SetTextHint(const AnsiString& value);
    int MaxLength() const;
    void SetMaxLength(int value);
    void SelectAll();
    // Runs whenever the text changes, typed or set.
    const TNotifyEvent& OnChange() const { return FOnChange; }
    void SetOnChange(TNotifyEvent handler) { FOnChange = std::move(handler); }
    QLineEdit* Editor() const;

protected:
    bool TakesClickFocus() const override { return true; }

private:
    AnsiString FTextHint;
    TNotifyEvent FOnChange;
    TCodePage FCodePage = cpWindows1252;
};

class TButton : public TWinControl {
public:
    explicit TButton(TComponent* owner);
    const AnsiString& Caption() const { return FCaption; }
    void SetCaption(const AnsiString& value);
    const TNotifyEvent& OnClick() const { return FOnClick; }
    void SetOnClick(TNotifyEvent handler) { FOnClick = std::move(handler); }
    // Runs OnClick, as a click does; its errors reach the caller.
    virtual void Click();

private:
    AnsiString FCaption;
    TNotifyEvent FOnClick;
};

enum TPanelBevel : uint8_t { bvNone, bvLowered, bvRaised, bvSpace };

// A raised or lowered area that holds other controls.
class TPanel : public TWinControl {
public:
    explicit TPanel(TComponent* owner);
    const AnsiString& Caption() const { return FCaption; }
    void SetCaption(const AnsiString& value);
    TPanelBevel BevelOuter() const { return FBevelOuter; }
    void SetBevelOuter(TPanelBevel value);
    TPanelBevel BevelInner() const { return FBevelInner; }
    void SetBevelInner(TPanelBevel value);
    int BevelWidth() const { return FBevelWidth; }
    void SetBevelWidth(int value);

private:
    friend class TPanelWidget;
    AnsiString FCaption;
    TPanelBevel FBevelOuter = bvRaised;
    TPanelBevel FBevelInner = bvNone;
    int FBevelWidth = 1;
};
