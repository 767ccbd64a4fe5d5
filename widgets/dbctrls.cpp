/*
 * Data-aware edit box and record navigator. TDBEdit shows one field of the current record in a
 * QLineEdit: its data link's callbacks refresh the text, a validator filters what is typed or
 * pasted against the field's code page and size, and the first change puts the dataset into edit
 * before the box is marked modified, so that leaving the box writes the text back through
 * UpdateData. TDBNavigator spreads a row of tool buttons across its width, enables each from the
 * dataset's position and state as its data link reports changes, and turns clicks and shortcuts
 * into dataset calls. Every callback from Qt runs through Dispatch, so exceptions end in the error
 * box.
 */
#include "widgets/dbctrls.h"

#include <QFocusEvent>
#include <QIcon>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QShortcut>
#include <QToolButton>
#include <algorithm>
#include <cstdio>
#include <limits>
#include <string>
#include <vector>

#include "widgets/codepagetext.h"
#include "widgets/dialogs.h"

namespace {

// The widget's own length limit is set to this wide value so that only the validator cuts text.
constexpr int kNoLimit = 32767;
constexpr const char* kReadOnlyMessage = "This box cannot be changed: the record is read-only.";

// Only string fields with a positive size give the box a limit; every other type, and a size of 0,
// means no limit.
bool IsTextField(const TField* field) {
    switch (field->DataType()) {
        case ftString:
        case ftFixedChar:
        case ftWideString: return field->Size() > 0;
        default: return false;
    }
}

// The code page's name as the messages give it.
constexpr const char* kCodePage = "the Western code page (Windows-1252)";

// A character the code page cannot hold, named so that the operator knows which one:
// "r with caron (U+0159)" for a Latin letter with a mark, else its code point.
AnsiString DescribeCharacter(char32_t code) {
    // "U+%04X" pads to at least four digits; 16 bytes hold the longest form, "U+10FFFF", and its
    // terminator.
    char hex[16];
    std::snprintf(hex, sizeof hex, "U+%04X", static_cast<unsigned>(code));
    // Only a code point that fits one QChar is decomposed; any above goes straight to the hex
    // form.
    if (code <= 0xFFFF) {
        static constexpr std::pair<char16_t, const char*> kMarks[] = {
            {0x300, "grave"},  {0x301, "acute"},  {0x302, "circumflex"}, {0x303, "tilde"},
            {0x304, "macron"}, {0x306, "breve"},  {0x307, "dot above"},  {0x308, "diaeresis"},
            {0x30A, "ring"},   {0x30B, "double acute"}, {0x30C, "caron"}, {0x327, "cedilla"},
            {0x328, "ogonek"},
        };
        // For example U+0107 decomposes into 'c' and U+0301, which the table names "acute", giving
        // "c with acute (U+0107)".
        const QString parts = QChar(static_cast<char16_t>(code)).decomposition();
        // Anything else, such as a decomposition into three parts or an unlisted mark, falls
        // through to the bare hex form.
        if (parts.size() == 2 && parts[0].unicode() < 0x80 && parts[0].isLetter())
            for (const auto& [mark, name] : kMarks)
                if (parts[1].unicode() == mark)
                    return std::string(1, static_cast<char>(parts[0].unicode())) + " with " + name + " (" + hex + ")";
    }
    return hex;
}

}  // namespace

// Takes what the operator typed, pasted or dropped into the box: characters the code page
// cannot hold and line breaks are left out, the rest is kept up to the field's size, and
// what was left out is told. It sees the whole new text and finds what was put in by
// comparing it with the text it accepted last.
class TDBEditValidator : public QValidator {
public:
    TDBEditValidator(TDBEdit* edit, QObject* parent) : QValidator(parent), FEdit(edit) {}
    // Characters the box holds at most; 0 for no limit. A UTF-8 field holds every
    // character but the control characters.
    void SetLimit(int limit, bool utf8) {
        // DataChange calls this on each change of record or field, so the limit follows the field
        // now shown.
        FLimit = limit;
        FUtf8 = utf8;
    }
    // The text shown now, set by the control rather than typed.
    void Shown(const QString& text) { FLast = text; }

    // The insertion is what lies between the longest common prefix and suffix of the last accepted
    // text and the new one; a pure deletion leaves it empty. For example, last "abc" and new
    // "abXYc" give prefix 2, suffix 1 and insertion "XY". The suffix loop is bounded so prefix and
    // suffix never overlap.
    State validate(QString& input, int& position) const override {
        const QString& old = FLast;
        qsizetype prefix = 0;
        while (prefix < old.size() && prefix < input.size() && old[prefix] == input[prefix]) ++prefix;
        qsizetype suffix = 0;
        while (suffix < old.size() - prefix && suffix < input.size() - prefix &&
               old[old.size() - 1 - suffix] == input[input.size() - 1 - suffix])
            ++suffix;
        // A character of two UTF-16 units is taken whole: the common part never ends or
        // begins inside one.
        if (prefix > 0 && input[prefix - 1].isHighSurrogate()) --prefix;
        if (suffix > 0 && input[input.size() - suffix].isLowSurrogate()) --suffix;
        // Once converted to code points, each character is judged whole, never half a surrogate
        // pair.
        const QStringView inserted = QStringView(input).mid(prefix, input.size() - prefix - suffix);
        std::u32string kept;
        std::vector<char32_t> refused;
        int refusedCount = 0;
        bool breaks = false;
        const QList<uint> codes = inserted.toUcs4();
        for (const char32_t code : codes) {
            unsigned char byte = 0;
            // Tabs and line breaks are dropped without being counted as refused; they only raise
            // the separate notice.
            if (code == U'\t' || code == U'\r' || code == U'\n') {
                breaks = true;
            } else if (FUtf8 ? IsControl(code) : !CodePointToCp1252(code, byte)) {
                ++refusedCount;
                // The list keeps each distinct character once, for naming; the count takes every
                // occurrence and chooses between "it" and "them".
                if (std::find(refused.begin(), refused.end(), code) == refused.end()) refused.push_back(code);
            } else {
                kept += code;
            }
        }
        // The field's size counts characters, not UTF-16 units.
        const qsizetype around = QStringView(input).left(prefix).toUcs4().size() +
                                 QStringView(input).right(suffix).toUcs4().size();
        // When the limit is exceeded, at most the inserted characters are cut, never the text
        // around them. Limit 5, around 3, kept 4: cut 2, kept 2. If around is already 6, kept 2:
        // max gives 6, cut 2, kept 0.
        qsizetype cut = 0;
        if (FLimit > 0 && around + static_cast<qsizetype>(kept.size()) > FLimit) {
            cut = around + static_cast<qsizetype>(kept.size()) - std::max<qsizetype>(FLimit, around);
            kept.resize(kept.size() - static_cast<size_t>(cut));
        }
        const QString keptText = QString::fromUcs4(kept.data(), static_cast<qsizetype>(kept.size()));
        // Nothing was dropped: the input stands as typed and becomes the new baseline.
        if (refused.empty() && !breaks && cut == 0) {
            FLast = input;
            return Acceptable;
        }
        const QString result = input.left(prefix) + keptText + input.right(suffix);
        // A typed character beyond the size stops there without a word, as the box's edge.
        const bool typedAtTheEdge = refused.empty() && !breaks && codes.size() == 1;
        // More than one character inserted at once counts as a paste, which changes the message's
        // wording.
        if (!typedAtTheEdge) Tell(codes.size() > 1, refused, refusedCount, breaks, cut);
        // When nothing of the insertion survives, Invalid makes Qt keep the box as it was, for
        // example after typing one refused character.
        if (result == old) return Invalid;
        input = result;
        // The cursor goes just after the kept text, counted in UTF-16 units as QLineEdit expects.
        position = static_cast<int>(prefix + keptText.size());
        FLast = result;
        return Acceptable;
    }

private:
    // Builds one message from up to three sentences, joined by ". " and ending in ".", for example
    // "Pasted without X, Y; the Western code page (Windows-1252) cannot hold them. Pasted without
    // its line breaks and tabs."
    void Tell(bool pasted, const std::vector<char32_t>& refused, int refusedCount, bool breaks, qsizetype cut) const {
        std::vector<std::string> parts;
        if (!refused.empty()) {
            std::string names;
            constexpr size_t kNamed = 3;
            // At most three characters are named; with five distinct ones the list ends " and 2
            // more".
            for (size_t i = 0; i < refused.size() && i < kNamed; ++i)
                names += (i == 0 ? "" : ", ") + DescribeCharacter(refused[i]);
            if (refused.size() > kNamed) names += " and " + std::to_string(refused.size() - kNamed) + " more";
            parts.push_back(std::string(pasted ? "Pasted without " : "Not taken: ") + names + "; " +
                            (FUtf8 ? (refusedCount == 1 ? "no field can hold a control character"
                                                        : "no field can hold control characters")
                                   : std::string(kCodePage) +
                                         (refusedCount == 1 ? " cannot hold it" : " cannot hold them")));
        }
        if (breaks) parts.push_back(pasted ? "Pasted without its line breaks and tabs" : "A box holds no line break or tab");
        if (cut > 0)
            parts.push_back("Paste cut at " + std::to_string(FLimit) + " characters, the field's size: " +
                            std::to_string(cut) + (cut == 1 ? " character" : " characters") + " left out");
        std::string message;
        for (const std::string& part : parts) message += (message.empty() ? "" : ". ") + part;
        FEdit->Refused(message + ".");
    }

    // The control characters (Unicode's Cc): no field holds them.
    static bool IsControl(char32_t code) { return code < 0x20 || (code >= 0x7F && code < 0xA0); }

    TDBEdit* FEdit;
    int FLimit = 0;
    bool FUtf8 = false;
    // Mutable because QValidator's validate is const, yet it must remember each text it accepted.
    mutable QString FLast;
};

// The edit box's Qt widget: leaving it and Escape go to the control.
class TDBEditWidget : public QLineEdit {
public:
    explicit TDBEditWidget(TDBEdit* edit) : FEdit(edit) {}

protected:
    // Ignoring the override lets an undo or redo shortcut of the window take the key instead of
    // the line edit consuming it.
    bool event(QEvent* event) override {
        // With no typing of its own to take back, the undo keys go to the window's undo.
        if (event->type() == QEvent::ShortcutOverride) {
            auto* key = static_cast<QKeyEvent*>(event);
            if ((key->matches(QKeySequence::Undo) && !isUndoAvailable()) ||
                (key->matches(QKeySequence::Redo) && !isRedoAvailable())) {
                event->ignore();
                return false;
            }
        }
        return QLineEdit::event(event);
    }
    void keyPressEvent(QKeyEvent* event) override {
        // Escape drops the box's change; in a box left as it was, the record's edit or insert.
        if (event->key() == Qt::Key_Escape && FEdit->Handling() && (FEdit->Modified() || FEdit->Editing())) {
            TControl::Dispatch([this] { FEdit->Escape(); });
            event->accept();
            return;
        }
        // Enter posts the record being edited or inserted.
        if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && event->modifiers() == Qt::NoModifier &&
            FEdit->Handling() && FEdit->Editing()) {
            TControl::Dispatch([this] { FEdit->Enter(); });
            event->accept();
            return;
        }
        // A box that may not be changed says so to whoever types into it.
        if (isReadOnly() && FEdit->Handling() && !event->text().isEmpty() && event->text()[0].isPrint())
            FEdit->Refused(kReadOnlyMessage);
        QLineEdit::keyPressEvent(event);
    }
    void focusOutEvent(QFocusEvent* event) override {
        QLineEdit::focusOutEvent(event);
        // A menu or another window taking the focus does not leave the box.
        if (event->reason() == Qt::PopupFocusReason || event->reason() == Qt::ActiveWindowFocusReason) return;
        // Exit writes the text back; if that throws, UpdateRecord selects the text and returns the
        // focus.
        if (FEdit->Handling()) TControl::Dispatch([this] { FEdit->Exit(); });
    }

private:
    TDBEdit* FEdit;
};

// ---------------------------------------------------------------------------------------
// TDBEdit

TDBEdit::TDBEdit(TComponent* owner) : TWinControl(owner) {
    auto* edit = new TDBEditWidget(this);
    // The validator keeps the field's size: Qt's own limit would cut a paste before the
    // validator could tell what was cut.
    FValidator = new TDBEditValidator(this, edit);
    // The validator is a child of the widget, so Qt deletes them together.
    edit->setValidator(FValidator);
    edit->setMaxLength(kNoLimit);
    // textEdited is emitted only for the operator's changes, not for setText, so ShowText never
    // marks the record modified.
    QObject::connect(edit, &QLineEdit::textEdited, edit, [this] {
        if (Handling()) Dispatch([this] { TextEdited(); });
    });
    SetWidget(edit);
    SetTabStop(true);
    // A change of activity also runs DataChange, which empties the box when no field or record is
    // there.
    FDataLink.OnDataChange = [this](TObject*) { DataChange(); };
    FDataLink.OnEditingChange = [this](TObject*) { EditingChange(); };
    FDataLink.OnUpdateData = [this](TObject*) { UpdateData(); };
    FDataLink.OnActiveChange = [this](TObject*) { DataChange(); };
}

TDBEdit::~TDBEdit() {
    Destroying();
    // The callbacks are cleared before the source is detached, so detaching cannot call back into
    // this control.
    FDataLink.OnDataChange = nullptr;
    FDataLink.OnEditingChange = nullptr;
    FDataLink.OnUpdateData = nullptr;
    FDataLink.OnActiveChange = nullptr;
    FDataLink.SetDataSource(nullptr);
}

// Null once the widget is gone; every caller checks for that.
QLineEdit* TDBEdit::Editor() const { return qobject_cast<QLineEdit*>(Widget()); }

void TDBEdit::SetDataSource(TDataSource* source) {
    FDataLink.SetDataSource(source);
    // Shows the new source's field at once instead of waiting for its next change.
    DataChange();
}

void TDBEdit::SetReadOnly(bool value) {
    FDataLink.SetReadOnly(value);
    // The widget follows the link's read-only setting so that typing is blocked where the link
    // would refuse it.
    if (QLineEdit* e = Editor()) e->setReadOnly(value);
}

AnsiString TDBEdit::Text() const {
    AnsiString text;
    if (QLineEdit* e = Editor()) QStringToCodePageText(e->text(), FieldCodePage(Field()), text);
    return text;
}

// The limit the validator gets; 0 without a field or for a field that is no text field.
int TDBEdit::MaxLength() const {
    const TField* field = Field();
    return field && IsTextField(field) ? field->Size() : 0;
}

void TDBEdit::SelectAll() {
    if (QLineEdit* e = Editor()) e->selectAll();
}

// The text is empty when there is no field, no dataset or no record; the limit is reset every
// time. Comparing first avoids a setText that would move the cursor to the end and clear the undo
// history.
void TDBEdit::DataChange() {
    QLineEdit* e = Editor();
    if (!e) return;
    TField* field = FDataLink.Field();
    QString text;
    if (field) {
        const TDataSet* dataSet = field->DataSet();
        if (dataSet && !dataSet->IsEmpty()) text = CodePageTextToQString(field->Text(), FieldCodePage(field));
    }
    FValidator->SetLimit(MaxLength(), FieldCodePage(field) == cpUtf8);
    if (e->text() != text) ShowText(text);
}

void TDBEdit::ShowText(const QString& text) {
    // setText does not pass through validate, so the baseline is set here or the next keystroke
    // would be compared with an older text.
    FValidator->Shown(text);
    if (QLineEdit* e = Editor()) e->setText(text);
}

void TDBEdit::Refused(const AnsiString& message) {
    // Nothing is told without a handler or while the control is being destroyed.
    if (FOnInputRefused && Handling()) Dispatch([&] { FOnInputRefused(this, message); });
}

void TDBEdit::EditingChange() {
    if (QLineEdit* e = Editor()) e->setReadOnly(FDataLink.ReadOnly());
}

// On the first change, EditField puts the dataset into edit, and the data change it causes may
// show the record afresh and wipe the keystroke; so the typed text and cursor are saved first and
// restored. If the edit cannot start, Reset shows the field's value again and the exception goes
// on to Dispatch.
void TDBEdit::TextEdited() {
    QLineEdit* e = Editor();
    if (!e) return;
    if (!FDataLink.Editing()) {
        // Starting the edit shows the record afresh; the keystroke is put back afterwards.
        const QString typed = e->text();
        const int cursor = e->cursorPosition();
        bool editing = false;
        try {
            editing = FDataLink.EditField();
        } catch (...) {
            FDataLink.Reset();
            throw;
        }
        if (!editing) {
            FDataLink.Reset();
            const TField* field = FDataLink.Field();
            // An inactive dataset resets the box silently; only an active one that refuses the
            // edit is reported as read-only.
            if (field && field->DataSet() && field->DataSet()->Active()) Refused(kReadOnlyMessage);
            return;
        }
        ShowText(typed);
        e->setCursorPosition(cursor);
    }
    // Marks the box changed, so the next UpdateRecord writes its text into the field.
    FDataLink.Modified(true);
}

// Called by the data link when the record is updated; text that cannot be converted throws before
// the field is touched.
void TDBEdit::UpdateData() {
    QLineEdit* e = Editor();
    TField* field = FDataLink.Field();
    if (!e || !field) return;
    AnsiString value;
    if (!QStringToCodePageText(e->text(), FieldCodePage(field), value))
        throw EConvertError("The text holds characters that cannot be stored");
    field->SetText(value);
}

void TDBEdit::UpdateRecord() {
    try {
        FDataLink.UpdateRecord();
    } catch (...) {
        // The operator stays in the box to correct the text.
        SelectAll();
        SetFocus();
        throw;
    }
}

void TDBEdit::Exit() { UpdateRecord(); }

// Two stages: the first Escape drops the box's change and shows the field's value again; a second,
// with the box unchanged, cancels the record's edit or insert.
void TDBEdit::Escape() {
    if (FDataLink.Modified()) {
        FDataLink.Reset();
        SelectAll();
        return;
    }
    if (TDataSet* dataSet = FDataLink.DataSet(); dataSet && FDataLink.Editing()) dataSet->Cancel();
}

bool TDBEdit::Editing() const {
    const TDataSet* dataSet = FDataLink.DataSet();
    // Reads the dataset's state directly, so Enter and Escape also work when another control
    // started the edit.
    return dataSet && FDataLink.Active() && (dataSet->State() == dsEdit || dataSet->State() == dsInsert);
}

void TDBEdit::Enter() {
    // The box is written first; if that throws, Post is not reached and the operator stays in the
    // box.
    UpdateRecord();
    if (TDataSet* dataSet = FDataLink.DataSet(); dataSet && Editing()) dataSet->Post();
    SelectAll();
}

// ---------------------------------------------------------------------------------------
// TDBNavigator

class TNavDataLink : public TDataLink {
public:
    // Forwards the link's three notices to the navigator's methods of the same purpose.
    explicit TNavDataLink(TDBNavigator* navigator) : FNavigator(navigator) {}

protected:
    void ActiveChanged() override { FNavigator->ActiveChanged(); }
    void DataSetChanged() override { FNavigator->DataChanged(); }
    void EditingChanged() override { FNavigator->EditingChanged(); }

private:
    TDBNavigator* FNavigator;
};

namespace {

// Both tables are indexed by the button's TNavigateBtn value, so their order must follow that
// enum.
const char* const kDefaultHints[NavigatorButtonCount] = {
    "First record", "Prior record",  "Next record", "Last record", "Insert record",
    "Delete record", "Edit record", "Post edit",   "Cancel edit", "Refresh data",
};
const char* const kButtonNames[NavigatorButtonCount] = {
    "First", "Prior", "Next", "Last", "Insert", "Delete", "Edit", "Post", "Cancel", "Refresh",
};

// The button's picture: arrows to move, plus and minus to insert and delete, a raised
// triangle to edit, a tick to post, a cross to cancel and a round arrow to refresh.
QIcon ButtonGlyph(TNavigateBtn button) {
    constexpr int kSize = 16;
    QPixmap pixmap(kSize, kSize);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    const QColor ink(0, 0, 0);
    p.setPen(Qt::NoPen);
    p.setBrush(ink);
    auto triangle = [&](QPointF a, QPointF b, QPointF c) { p.drawPolygon(QPolygonF{a, b, c}); };
    // Every glyph is drawn in black on a transparent 16-pixel square.
    switch (button) {
        case nbFirst:
            p.drawRect(QRectF(4, 4, 2, 8));
            triangle({11, 4}, {11, 12}, {7, 8});
            break;
        case nbPrior: triangle({10, 4}, {10, 12}, {6, 8}); break;
        case nbNext: triangle({6, 4}, {6, 12}, {10, 8}); break;
        case nbLast:
            triangle({5, 4}, {5, 12}, {9, 8});
            p.drawRect(QRectF(10, 4, 2, 8));
            break;
        case nbInsert:
            p.drawRect(QRectF(7, 3, 2, 10));
            p.drawRect(QRectF(3, 7, 10, 2));
            break;
        case nbDelete: p.drawRect(QRectF(3, 7, 10, 2)); break;
        case nbEdit: triangle({3, 11}, {13, 11}, {8, 5}); break;
        case nbPost: {
            QPen pen(ink, 2.2);
            pen.setCapStyle(Qt::RoundCap);
            p.setPen(pen);
            p.setBrush(Qt::NoBrush);
            p.drawPolyline(QPolygonF{QPointF(3.5, 8.5), QPointF(6.5, 11.5), QPointF(12.5, 4.5)});
            break;
        }
        case nbCancel: {
            QPen pen(ink, 2.2);
            pen.setCapStyle(Qt::RoundCap);
            p.setPen(pen);
            p.drawLine(QPointF(4.5, 4.5), QPointF(11.5, 11.5));
            p.drawLine(QPointF(11.5, 4.5), QPointF(4.5, 11.5));
            break;
        }
        case nbRefresh: {
            p.setPen(QPen(ink, 1.8));
            p.setBrush(Qt::NoBrush);
            // Angles are in sixteenths of a degree: the arc starts at 100 degrees and runs 280,
            // leaving a gap at the top for the arrowhead.
            p.drawArc(QRectF(3.5, 3.5, 9, 9), 100 * 16, 280 * 16);
            p.setPen(Qt::NoPen);
            p.setBrush(ink);
            triangle({7, 1.5}, {10.5, 4}, {7, 6.5});
            break;
        }
    }
    p.end();
    return QIcon(pixmap);
}

}  // namespace

TDBNavigator::TDBNavigator(TComponent* owner)
    : TWinControl(owner), FDataLink(std::make_unique<TNavDataLink>(this)) {
    auto* widget = new QWidget;
    SetWidget(widget);
    // Every button starts visible with its default hint; NoFocus leaves the keyboard focus where
    // it was when a button is clicked.
    for (int i = 0; i < NavigatorButtonCount; ++i) {
        const auto kind = static_cast<TNavigateBtn>(i);
        FHints[static_cast<size_t>(i)] = kDefaultHints[i];
        FVisibleButtons.Include(kind);
        auto* button = new QToolButton(widget);
        button->setObjectName(QString::fromLatin1(kButtonNames[i]));
        button->setFocusPolicy(Qt::NoFocus);
        button->setIcon(ButtonGlyph(kind));
        button->setIconSize(QSize(16, 16));
        // The button is the connection's context, so the connection ends when the button is
        // deleted.
        QObject::connect(button, &QToolButton::clicked, button, [this, kind] {
            if (Handling()) Dispatch([this, kind] { BtnClick(kind); });
        });
        FButtons[static_cast<size_t>(i)] = button;
    }
    LayoutButtons();
    UpdateHint();
    // Without a data source this disables every button.
    ActiveChanged();
}

TDBNavigator::~TDBNavigator() {
    Destroying();
    FDataLink->SetDataSource(nullptr);
}

TDataSource* TDBNavigator::DataSource() const { return FDataLink->DataSource(); }

void TDBNavigator::SetDataSource(TDataSource* source) {
    FDataLink->SetDataSource(source);
    ActiveChanged();
}

void TDBNavigator::SetVisibleButtons(TButtonSet buttons) {
    FVisibleButtons = buttons;
    LayoutButtons();
}

void TDBNavigator::SetHint(TNavigateBtn button, const AnsiString& hint) {
    FHints[button] = hint;
    UpdateHint();
}

void TDBNavigator::SetShortcut(TNavigateBtn button, const QKeySequence& keys) {
    // Replaces any earlier shortcut; deleting a null pointer is harmless. The new shortcut works
    // across the whole window but does nothing while its button is disabled.
    QPointer<QShortcut>& shortcut = FShortcuts[button];
    delete shortcut.data();
    if (!keys.isEmpty() && Widget()) {
        shortcut = new QShortcut(keys, Widget(), nullptr, nullptr, Qt::WindowShortcut);
        QObject::connect(shortcut.data(), &QShortcut::activated, Widget(), [this, button] {
            if (Handling() && ButtonEnabled(button)) Dispatch([this, button] { BtnClick(button); });
        });
    }
    UpdateHint();
}

QKeySequence TDBNavigator::Shortcut(TNavigateBtn button) const {
    const QShortcut* shortcut = FShortcuts[button].data();
    return shortcut ? shortcut->key() : QKeySequence();
}

QAbstractButton* TDBNavigator::Button(TNavigateBtn button) const { return FButtons[button].data(); }

bool TDBNavigator::ButtonEnabled(TNavigateBtn button) const {
    const QAbstractButton* b = Button(button);
    return b && b->isEnabled();
}

bool TDBNavigator::ButtonVisible(TNavigateBtn button) const { return FVisibleButtons.Contains(button); }

void TDBNavigator::SetBounds(int left, int top, int width, int height) {
    TWinControl::SetBounds(left, top, width, height);
    LayoutButtons();
}

// The visible buttons share the width equally, and the remainder of the integer division is split
// to centre them. Width 100 with 7 buttons gives 14 each, 98 used, starting at x = 1. With none
// visible, count becomes 1 so nothing is divided by zero.
void TDBNavigator::LayoutButtons() {
    int count = 0;
    for (int i = 0; i < NavigatorButtonCount; ++i)
        if (FVisibleButtons.Contains(static_cast<TNavigateBtn>(i))) ++count;
    if (count == 0) count = 1;
    const int width = Width() / count;
    int x = (Width() - width * count) / 2;
    for (int i = 0; i < NavigatorButtonCount; ++i) {
        QAbstractButton* b = FButtons[static_cast<size_t>(i)].data();
        if (!b) continue;
        const bool visible = FVisibleButtons.Contains(static_cast<TNavigateBtn>(i));
        b->setVisible(visible);
        if (!visible) continue;
        b->setGeometry(x, 0, width, Height());
        x += width;
    }
}

void TDBNavigator::UpdateHint() {
    TWinControl::UpdateHint();
    for (int i = 0; i < NavigatorButtonCount; ++i) {
        QAbstractButton* b = FButtons[static_cast<size_t>(i)].data();
        if (!b) continue;
        // The tooltip adds the shortcut in the platform's notation, for example "Next record
        // (Ctrl+N)", and is cleared while ShowHint is off.
        const QString hint = ToQString(FHints[static_cast<size_t>(i)]);
        QString tip = hint;
        const QKeySequence keys = Shortcut(static_cast<TNavigateBtn>(i));
        if (!keys.isEmpty()) tip += " (" + keys.toString(QKeySequence::NativeText) + ")";
        b->setToolTip(ShowHint() ? tip : QString());
        // Screen readers name the button by its hint, whether hints are shown or not.
        b->setAccessibleName(hint);
        b->setAccessibleDescription(keys.isEmpty() ? QString() : tip);
    }
}

void TDBNavigator::SetButtonEnabled(TNavigateBtn button, bool enabled) {
    if (QAbstractButton* b = Button(button)) b->setEnabled(enabled);
}

void TDBNavigator::ActiveChanged() {
    // A disabled navigator or an inactive link disables every button; otherwise both state checks
    // run.
    if (!Enabled() || !FDataLink->Active()) {
        for (int i = 0; i < NavigatorButtonCount; ++i) SetButtonEnabled(static_cast<TNavigateBtn>(i), false);
        return;
    }
    DataChanged();
    EditingChanged();
}

void TDBNavigator::DataChanged() {
    TDataSet* dataSet = FDataLink->DataSet();
    const bool active = Enabled() && FDataLink->Active() && dataSet;
    // First and Prior need room above the current record, Next and Last room below; Delete needs a
    // record, since Bof and Eof together mean an empty dataset.
    const bool up = active && !dataSet->Bof();
    const bool down = active && !dataSet->Eof();
    SetButtonEnabled(nbFirst, up);
    SetButtonEnabled(nbPrior, up);
    SetButtonEnabled(nbNext, down);
    SetButtonEnabled(nbLast, down);
    SetButtonEnabled(nbDelete, active && dataSet->CanModify() && !(dataSet->Bof() && dataSet->Eof()));
    SetButtonEnabled(nbRefresh, active);
}

void TDBNavigator::EditingChanged() {
    TDataSet* dataSet = FDataLink->DataSet();
    const bool canModify = Enabled() && FDataLink->Active() && dataSet && dataSet->CanModify();
    const bool editing = FDataLink->Editing();
    SetButtonEnabled(nbInsert, canModify);
    // Insert needs only a modifiable dataset; Edit is offered outside an edit, Post and Cancel
    // only inside one.
    SetButtonEnabled(nbEdit, canModify && !editing);
    SetButtonEnabled(nbPost, canModify && editing);
    SetButtonEnabled(nbCancel, canModify && editing);
}

void TDBNavigator::BtnClick(TNavigateBtn button) {
    TDataSet* dataSet = FDataLink->DataSet();
    // With no active dataset a click does nothing and OnClick is not called.
    if (!dataSet || !FDataLink->Active()) return;
    switch (button) {
        case nbFirst: dataSet->First(); break;
        case nbPrior: dataSet->Prior(); break;
        case nbNext: dataSet->Next(); break;
        case nbLast: dataSet->Last(); break;
        case nbInsert: dataSet->Insert(); break;
        case nbDelete: {
            // The detail names values of the table, in its code page.
            AnsiString text = "Delete record?";
            if (FConfirmDelete && FDeleteDetail) {
                const AnsiString detail = FDeleteDetail();
                if (!detail.empty()) text += "\n\n" + detail;
            }
            // The record is deleted when confirmation is off or the answer is anything but Cancel;
            // the dataset's code page is passed so the detail's values show correctly.
            if (!FConfirmDelete || MessageDlg(text, mtConfirmation, {mbOK, mbCancel}, dataSet->CodePage()) != mrCancel)
                dataSet->Delete();
            break;
        }
        case nbEdit: dataSet->Edit(); break;
        case nbPost: dataSet->Post(); break;
        case nbCancel: dataSet->Cancel(); break;
        case nbRefresh: dataSet->Refresh(); break;
    }
    // Runs only after the action succeeded; an exception from the dataset skips it and reaches
    // Dispatch.
    if (FOnClick) FOnClick(this, button);
}
