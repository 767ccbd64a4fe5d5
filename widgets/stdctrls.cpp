/*
 * Wraps Qt widgets as the label, one-line text box, push button and panel, each constructor making
 * its widget and handing it to SetWidget. Setters store the value in a field first and then pass
 * it to the widget when there is one, so later reads such as CaptionText or the panel's painting
 * work from the field. Text crosses between AnsiString and QString through the code-page
 * functions, chosen by the control's FCodePage. The edit's and button's widget signals reach their
 * handlers only while Handling() is true, and then through Dispatch. The panel's widget reads the
 * panel's fields each time it paints, so the panel's setters only ask for a repaint.
 */
#include "widgets/stdctrls.h"

#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <algorithm>

#include "widgets/codepagetext.h"

// ---------------------------------------------------------------------------------------
// TLabel

TLabel::TLabel(TComponent* owner) : TControl(owner) {
    auto* label = new QLabel;
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    // Plain text, so a caption with markup characters in it shows as written.
    label->setTextFormat(Qt::PlainText);
    SetWidget(label);
}

void TLabel::SetCaption(const AnsiString& value) {
    FCaption = value;
    if (auto* label = qobject_cast<QLabel*>(Widget())) label->setText(CaptionText());
    // WidgetSize measures the caption, so the bounds are applied again once the text has changed.
    ApplyBounds();
}

void TLabel::SetCodePage(TCodePage codePage) {
    FCodePage = codePage;
    // Sets the stored caption again so that it is decoded in the new code page.
    SetCaption(FCaption);
}

QString TLabel::CaptionText() const { return CodePageTextToQString(FCaption, FCodePage); }

void TLabel::SetFocusControl(TWinControl* control) {
    FFocusControl = control;
    auto* label = qobject_cast<QLabel*>(Widget());
    QWidget* target = control ? control->Widget() : nullptr;
    if (label) label->setBuddy(target);
    if (target) target->setAccessibleName(CaptionText());
}

QSize TLabel::WidgetSize(int width, int height) const {
    const QWidget* w = Widget();
    if (!w) return {width, height};
    // Flags 0 measure line by line at the line breaks. For example, with 40 by 13 asked and text
    // 52 by 13, the result is 52 by 13.
    const QSize text = w->fontMetrics().size(0, CaptionText());
    return {std::max(width, text.width()), std::max(height, text.height())};
}

// ---------------------------------------------------------------------------------------
// TEdit

namespace {

// A UTF-8 box takes every character but the line breaks and tabs.
class TNoLineBreakValidator : public QValidator {
public:
    using QValidator::QValidator;
    // One tab, CR or LF anywhere makes the whole input Invalid, so a pasted text with a line break
    // is refused whole rather than trimmed.
    State validate(QString& input, int& /*position*/) const override {
        for (QChar c : input)
            if (c == QLatin1Char('\t') || c == QLatin1Char('\r') || c == QLatin1Char('\n')) return Invalid;
        return Acceptable;
    }
};

}  // namespace

TEdit::TEdit(TComponent* owner) : TWinControl(owner) {
    auto* edit = new QLineEdit;
    // Matches FCodePage's default of Windows-1252.
    edit->setValidator(new TCodePageValidator(edit));
    QObject::connect(edit, &QLineEdit::textChanged, edit, [this] {
        // textChanged also fires for SetText, so OnChange runs for text set by code as well as
        // typed text.
        if (Handling() && FOnChange) Dispatch([this] { FOnChange(this); });
    });
    SetWidget(edit);
    SetTabStop(true);
}

QLineEdit* TEdit::Editor() const { return qobject_cast<QLineEdit*>(Widget()); }

AnsiString TEdit::Text() const {
    AnsiString text;
    if (QLineEdit* e = Editor()) QStringToCodePageText(e->text(), FCodePage, text);
    return text;
}

void TEdit::SetText(const AnsiString& value) {
    if (QLineEdit* e = Editor()) e->setText(CodePageTextToQString(value, FCodePage));
}

void TEdit::SetCodePage(TCodePage codePage) {
    FCodePage = codePage;
    if (QLineEdit* e = Editor()) {
        const QValidator* old = e->validator();
        if (codePage == cpUtf8) e->setValidator(new TNoLineBreakValidator(e));
        else e->setValidator(new TCodePageValidator(e));
        // The old validator is deleted only after the new one is installed, so the edit never
        // holds a freed validator.
        delete old;
    }
}

void TEdit::SetTextHint(const AnsiString& value) {
    FTextHint = value;
    if (QLineEdit* e = Editor()) e->setPlaceholderText(ToQString(value));
}

int TEdit::MaxLength() const {
    const QLineEdit* e = Editor();
    return e ? e->maxLength() : 0;
}

void TEdit::SetMaxLength(int value) {
    // Zero or a negative value means no limit, 32767 as in QLineEdit's default. MaxLength then
    // reports 32767, not the value given.
    if (QLineEdit* e = Editor()) e->setMaxLength(value > 0 ? value : 32767);
}

void TEdit::SelectAll() {
    if (QLineEdit* e = Editor()) e->selectAll();
}

// ---------------------------------------------------------------------------------------
// TButton

TButton::TButton(TComponent* owner) : TWinControl(owner) {
    auto* button = new QPushButton;
    // Without this, a focused button could become the one Enter presses in a dialog.
    button->setAutoDefault(false);
    QObject::connect(button, &QPushButton::clicked, button, [this] {
        if (Handling()) Dispatch([this] { Click(); });
    });
    SetWidget(button);
    SetTabStop(true);
}

void TButton::SetCaption(const AnsiString& value) {
    FCaption = value;
    if (auto* button = qobject_cast<QPushButton*>(Widget())) button->setText(ToQString(value));
}

void TButton::Click() {
    if (FOnClick) FOnClick(this);
}

// ---------------------------------------------------------------------------------------
// TPanel

// Paints the panel's bevels and caption.
class TPanelWidget : public QWidget {
public:
    explicit TPanelWidget(TPanel* panel) : FPanel(panel) { setAutoFillBackground(true); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        QRect r = rect();
        const QColor light = palette().color(QPalette::Light);
        const QColor dark = palette().color(QPalette::Dark);
        auto bevel = [&](TPanelBevel kind) {
            if (kind == bvNone) return;
            // Each pass draws a one-pixel frame and then shrinks the rectangle by one on every
            // side. With width 2, a raised outer and a lowered inner bevel use 4 pixels per side.
            // bvSpace only shrinks, and the caption is centred in what is left.
            for (int i = 0; i < FPanel->FBevelWidth; ++i) {
                if (kind != bvSpace) {
                    const QColor topLeft = kind == bvRaised ? light : dark;
                    const QColor bottomRight = kind == bvRaised ? dark : light;
                    painter.setPen(topLeft);
                    painter.drawLine(r.topLeft(), r.topRight());
                    painter.drawLine(r.topLeft(), r.bottomLeft());
                    painter.setPen(bottomRight);
                    painter.drawLine(r.bottomLeft(), r.bottomRight());
                    painter.drawLine(r.topRight(), r.bottomRight());
                }
                r.adjust(1, 1, -1, -1);
            }
        };
        bevel(FPanel->FBevelOuter);
        bevel(FPanel->FBevelInner);
        if (!FPanel->FCaption.empty()) {
            painter.setPen(palette().color(QPalette::WindowText));
            painter.drawText(r, Qt::AlignCenter, TControl::ToQString(FPanel->FCaption));
        }
    }

private:
    TPanel* FPanel;
};

TPanel::TPanel(TComponent* owner) : TWinControl(owner) { SetWidget(new TPanelWidget(this)); }

void TPanel::SetCaption(const AnsiString& value) {
    FCaption = value;
    if (QWidget* w = Widget()) w->update();
}

void TPanel::SetBevelOuter(TPanelBevel value) {
    FBevelOuter = value;
    if (QWidget* w = Widget()) w->update();
}

void TPanel::SetBevelInner(TPanelBevel value) {
    FBevelInner = value;
    if (QWidget* w = Widget()) w->update();
}

void TPanel::SetBevelWidth(int value) {
    // Widths below 1 become 1, so any bevel other than bvNone takes at least one pixel.
    FBevelWidth = std::max(value, 1);
    if (QWidget* w = Widget()) w->update();
}
