/*
 * Builds the status bar and the rich edit box on Qt widgets. TStatusBar keeps its text and that
 * text's code page so its tooltip can be rebuilt whenever the hint changes. TRichEdit keeps its
 * lines as code-page bytes in TRichEditLines: Add and Clear push them to the QTextEdit through
 * ShowLines, and typing pulls the widget's text back through ReadLines. FShowing keeps ReadLines
 * from reading back what ShowLines is writing.
 */
#include "widgets/comctrls.h"

#include <QStatusBar>
#include <QTextCursor>
#include <QTextEdit>

#include "widgets/clipbrd.h"
#include "widgets/codepagetext.h"

// ---------------------------------------------------------------------------------------
// TStatusBar

TStatusBar::TStatusBar(TComponent* owner) : TWinControl(owner) {
    auto* bar = new QStatusBar;
    bar->setSizeGripEnabled(true);
    SetWidget(bar);
}

void TStatusBar::SetSimpleText(const AnsiString& value, TCodePage codePage) {
    FSimpleText = value;
    FSimpleTextCodePage = codePage;
    if (auto* bar = qobject_cast<QStatusBar*>(Widget())) bar->showMessage(CodePageTextToQString(value, codePage));
    // A hint given for an earlier text says nothing of this one.
    SetHint(AnsiString());
}

void TStatusBar::UpdateHint() {
    // A text longer than the bar is there whole when the pointer rests on it: the hint that
    // was given for it when there is one, the text itself otherwise.
    if (QWidget* bar = Widget())
        bar->setToolTip(ShowHint() && !Hint().empty() ? ToQString(Hint())
                                                       : CodePageTextToQString(FSimpleText, FSimpleTextCodePage));
}

bool TStatusBar::SizeGrip() const {
    const auto* bar = qobject_cast<const QStatusBar*>(Widget());
    return bar && bar->isSizeGripEnabled();
}

void TStatusBar::SetSizeGrip(bool value) {
    if (auto* bar = qobject_cast<QStatusBar*>(Widget())) bar->setSizeGripEnabled(value);
}

// ---------------------------------------------------------------------------------------
// TRichEdit

const AnsiString& TRichEditLines::Strings(int index) const {
    if (index < 0 || index >= Count()) ListIndexError(index);
    return FLines[static_cast<size_t>(index)];
}

void TRichEditLines::Add(const AnsiString& line) {
    FLines.push_back(line);
    FOwner->ShowLines();
}

void TRichEditLines::Clear() {
    FLines.clear();
    FOwner->ShowLines();
}

AnsiString TRichEditLines::Text() const {
    AnsiString text;
    for (const AnsiString& line : FLines) {
        text += line;
        text += "\r\n";
    }
    return text;
}

TRichEdit::TRichEdit(TComponent* owner) : TWinControl(owner) {
    auto* edit = new QTextEdit;
    edit->setAcceptRichText(false);
    edit->setLineWrapMode(QTextEdit::NoWrap);
    // Typing into the box changes its lines.
    QObject::connect(edit, &QTextEdit::textChanged, edit, [this] {
        // Skipped while ShowLines sets the text, because setPlainText also emits textChanged.
        if (Handling() && !FShowing) ReadLines();
    });
    SetWidget(edit);
    SetTabStop(true);
}

void TRichEdit::ShowLines() {
    auto* edit = qobject_cast<QTextEdit*>(Widget());
    if (!edit) return;
    QStringList lines;
    for (const AnsiString& line : FLines.FLines) lines << CodePageTextToQString(line, FCodePage);
    FShowing = true;
    // Lines are joined with LF in the widget, while Text() separates them with CR LF.
    edit->setPlainText(lines.join(QLatin1Char('\n')));
    FShowing = false;
}

void TRichEdit::ReadLines() {
    auto* edit = qobject_cast<QTextEdit*>(Widget());
    if (!edit) return;
    FLines.FLines.clear();
    const QString text = edit->toPlainText();
    // An empty box gives no lines; splitting "" would give one empty line.
    if (text.isEmpty()) return;
    for (const QString& line : text.split(QLatin1Char('\n'))) {
        AnsiString ansi;
        // A character the code page cannot hold is dropped from the line's stored form.
        if (!QStringToCodePageText(line, FCodePage, ansi)) {
            ansi.clear();
            for (QChar c : line) {
                AnsiString one;
                if (ToAnsi(QString(c), one)) ansi += one;
            }
        }
        FLines.FLines.push_back(ansi);
    }
}

void TRichEdit::SelectAll() {
    if (auto* edit = qobject_cast<QTextEdit*>(Widget())) edit->selectAll();
}

QString TRichEdit::SelectedText() const {
    auto* edit = qobject_cast<QTextEdit*>(Widget());
    if (!edit) return {};
    QString text = edit->textCursor().selectedText();
    // Paragraphs and line breaks inside the selection become CR LF.
    text.replace(QChar::ParagraphSeparator, QStringLiteral("\r\n"));
    text.replace(QChar::LineSeparator, QStringLiteral("\r\n"));
    return text;
}

AnsiString TRichEdit::SelText() const {
    AnsiString text;
    // Gives an empty text when the selection holds a character the code page cannot hold.
    return QStringToCodePageText(SelectedText(), FCodePage, text) ? text : AnsiString();
}

void TRichEdit::CopyToClipboard() {
    const QString text = SelectedText();
    if (!text.isEmpty()) Clipboard().SetAsUnicode(text);
}
