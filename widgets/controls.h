// The base of the visual components: a control owns one Qt widget and places it by the
// design's pixels; a windowed control holds child controls, a tab order and the alignment
// of its aligned children.
#pragma once

#include <QFont>
#include <QPointer>
#include <QString>
#include <QValidator>
#include <QWidget>
#include <cstdint>
#include <string>
#include <vector>

#include "base/classes.h"

enum TAlign : uint8_t { alNone, alTop, alBottom, alLeft, alRight, alClient };

// The system colours the design uses; they follow the desktop's palette.
enum TColor : int32_t {
    clWindow = static_cast<int32_t>(0xFF000005),
    clWindowText = static_cast<int32_t>(0xFF000008),
    clBtnFace = static_cast<int32_t>(0xFF00000F),
};

// A character face by name and its height in pixels.
class TFont {
public:
    const std::string& Name() const { return FName; }
    void SetName(const std::string& name) { FName = name; }
    // Character height in pixels (without the internal leading).
    int Height() const { return FHeight; }
    void SetHeight(int pixels) { FHeight = pixels; }
    // Points at 96 pixels per inch.
    int Size() const { return (FHeight * 72 + 48) / 96; }
    void SetSize(int points) { FHeight = (points * 96 + 36) / 72; }
    TColor Color() const { return FColor; }
    void SetColor(TColor color) { FColor = color; }
    // The Qt font. When the named face is not installed, the desktop's sans-serif face
    // stands in, narrowed to the designed face's widths so that texts fit the design's
    // boxes.
    QFont ToQFont() const;

private:
    std::string FName = "MS Sans Serif";
    int FHeight = 11;
    TColor FColor = clWindowText;
};

class TWinControl;
class TForm;

// Refuses text that holds a character Windows-1252 cannot hold, a TAB, a CR or an LF; a
// refused keystroke or paste leaves the box as it was.
class TCodePageValidator : public QValidator {
public:
    using QValidator::QValidator;
    State validate(QString& input, int& position) const override;
};

class TControl : public TComponent {
public:
    explicit TControl(TComponent* owner);
    ~TControl() override;
    // The widget carries the control's name too.
    void SetName(const std::string& name) override;

    int Left() const { return FLeft; }
    int Top() const { return FTop; }
    int Width() const { return FWidth; }
    int Height() const { return FHeight; }
    void SetLeft(int value) { SetBounds(value, FTop, FWidth, FHeight); }
    void SetTop(int value) { SetBounds(FLeft, value, FWidth, FHeight); }
    void SetWidth(int value) { SetBounds(FLeft, FTop, value, FHeight); }
    void SetHeight(int value) { SetBounds(FLeft, FTop, FWidth, value); }
    virtual void SetBounds(int left, int top, int width, int height);

    TWinControl* Parent() const { return FParent; }
    void SetParent(TWinControl* parent);
    // The form the control sits on, through its parents; none when it has no form.
    TForm* ParentForm() const;

    // The design's visibility; Showing tells whether it is on the screen now.
    bool Visible() const { return FVisible; }
    void SetVisible(bool value);
    bool Showing() const;
    bool Enabled() const { return FEnabled; }
    void SetEnabled(bool value);
    TAlign Align() const { return FAlign; }
    void SetAlign(TAlign value);

    // The hint is shown as a tooltip when ShowHint is on.
    const AnsiString& Hint() const { return FHint; }
    void SetHint(const AnsiString& value);
    bool ShowHint() const { return FShowHint; }
    void SetShowHint(bool value);

    // The control's Qt widget; none once the window system has destroyed it.
    QWidget* Widget() const { return FWidget.data(); }

    // Text conversion at the window system's edge: the controls hold Windows-1252, Qt
    // speaks Unicode. ToAnsi is false for text the code page cannot hold.
    static QString ToQString(const AnsiString& text);
    static bool ToAnsi(const QString& text, AnsiString& out);

    // Runs code that the window system called into. An exception that leaves it goes to
    // the application's error box, never back into Qt; false when one did.
    template <typename Handler>
    static bool Dispatch(Handler&& handler) {
        try {
            handler();
            return true;
        } catch (const std::exception& error) {
            ApplicationHandleException(error);
        } catch (...) {
            ApplicationHandleException(Exception("Unexpected error"));
        }
        return false;
    }

protected:
    // Takes the control's widget; the control deletes it when it goes, unless the
    // widget's Qt parent went first and took it along.
    void SetWidget(QWidget* widget);
    // True while the control may react to the window system: not while it is destroyed.
    bool Handling() const { return !ComponentState().Contains(csDestroying); }
    virtual void UpdateHint();
    // The size the widget gets for the control's size; a label widens to show its text.
    virtual QSize WidgetSize(int width, int height) const { return {width, height}; }
    void ApplyBounds();
    // The aligning parent places the control without realigning again.
    void PlaceAligned(int left, int top, int width, int height);

private:
    friend class TWinControl;

    QPointer<QWidget> FWidget;
    TWinControl* FParent = nullptr;
    int FLeft = 0, FTop = 0, FWidth = 0, FHeight = 0;
    bool FVisible = true;
    bool FEnabled = true;
    bool FShowHint = false;
    TAlign FAlign = alNone;
    AnsiString FHint;
};

class TWinControl : public TControl {
public:
    explicit TWinControl(TComponent* owner);
    ~TWinControl() override;

    int ControlCount() const { return static_cast<int>(FControls.size()); }
    TControl* Controls(int index) const;

    // The position among the parent's windowed children that Tab visits.
    int TabOrder() const;
    void SetTabOrder(int value);
    bool TabStop() const { return FTabStop; }
    void SetTabStop(bool value);
    bool CanFocus() const;
    bool Focused() const;
    void SetFocus();

    virtual int ClientWidth() const { return Width(); }
    virtual int ClientHeight() const { return Height(); }
    // The area, from the client area's top-left corner, that aligned children fill.
    virtual QSize AlignArea() const { return {ClientWidth(), ClientHeight()}; }
    // Whether an aligned child follows the client area's own edges even where AlignArea is
    // smaller (a status bar at the window's bottom edge); such children are placed first.
    virtual bool AlignsToClientEdge(const TControl* /*control*/) const { return false; }
    void SetBounds(int left, int top, int width, int height) override;
    // Places the aligned children inside the client area: top ones from the top down in
    // the order of their tops, bottom ones from the bottom up, and so on.
    void AlignControls();
    // This control's windowed children and theirs, in the order Tab visits them.
    void GetTabOrderList(std::vector<TWinControl*>& list) const;

protected:
    // Whether a click focuses the control when it is no tab stop.
    virtual bool TakesClickFocus() const { return false; }
    void UpdateFocusPolicy();

private:
    friend class TControl;
    void InsertControl(TControl* control);
    void RemoveControl(TControl* control);

    std::vector<TControl*> FControls;
    std::vector<TWinControl*> FTabList;
    bool FTabStop = false;
    bool FAligning = false;
};
