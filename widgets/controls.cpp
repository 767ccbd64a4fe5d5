/*
 * Builds the control tree over Qt widgets. TFont makes a QFont and narrows a substitute face to
 * the designed widths. TControl owns one QWidget and keeps its bounds, visibility, enabled state
 * and hint in fields that are pushed to the widget when either changes. TWinControl keeps its
 * children in FControls and its windowed children in a tab list, and lays out aligned children.
 * Moving an aligned control, changing a control's alignment or removing an aligned one makes the
 * parent realign. Reparenting or reordering tabs asks the enclosing TForm to rebuild its tab
 * chain.
 */
#include "widgets/controls.h"

#include <QFontInfo>
#include <QFontMetrics>
#include <algorithm>

#include "widgets/forms.h"

// ---------------------------------------------------------------------------------------
// TFont

namespace {

// Texts of the registration window's labels with their widths in the designed face at
// 11 pixels, as the design sized them; a stand-in face is narrowed to match them.
struct ReferenceText {
    const char* text;
    int width;
};
// The widths add up to 51+68+50+42+66+41 = 318 pixels at height 11.
constexpr ReferenceText kDesignedFaceWidths[] = {
    {"Product ID", 51}, {"Product Name", 68}, {"First Name", 50},
    {"Surname", 42},    {"Email Address", 66}, {"Reg Key", 41},
};
constexpr int kDesignedFaceHeight = 11;

}  // namespace

QFont TFont::ToQFont() const {
    QFont font(QString::fromStdString(FName));
    font.setStyleHint(QFont::SansSerif);
    font.setPixelSize(std::max(FHeight, 1));
    const QFontInfo info(font);
    // QFontInfo names the face actually matched, so a different family means the named face was
    // replaced.
    if (info.family().compare(font.family(), Qt::CaseInsensitive) != 0) {
        // The named face is missing: scale the stand-in's widths to the designed ones.
        const QFontMetrics metrics(font);
        int designed = 0, actual = 0;
        for (const ReferenceText& ref : kDesignedFaceWidths) {
            designed += ref.width;
            actual += metrics.horizontalAdvance(QString::fromLatin1(ref.text));
        }
        // Scales the designed total to this height: at 22 pixels, 318 becomes 636.
        designed = designed * FHeight / kDesignedFaceHeight;
        // Only narrows and never widens, to at least 60 percent. At height 11, a face measuring
        // 400 pixels gets stretch 31800/400 = 79, and one measuring 600 gets 60 rather than 53.
        if (actual > designed && designed > 0) font.setStretch(std::max(designed * 100 / actual, 60));
    }
    return font;
}

// Never returns Intermediate: tab, CR, LF or any character Windows-1252 cannot hold makes the
// whole input Invalid. Surrogates are rejected, so characters above U+FFFF always fail.
QValidator::State TCodePageValidator::validate(QString& input, int& /*position*/) const {
    for (QChar c : input) {
        if (c == QLatin1Char('\t') || c == QLatin1Char('\r') || c == QLatin1Char('\n')) return Invalid;
        unsigned char byte = 0;
        if (c.isSurrogate() || !CodePointToCp1252(c.unicode(), byte)) return Invalid;
    }
    return Acceptable;
}

// ---------------------------------------------------------------------------------------
// TControl

TControl::TControl(TComponent* owner) : TComponent(owner) {}

TControl::~TControl() {
    Destroying();
    if (FParent) FParent->RemoveControl(this);
    // The widget goes with its control; a Qt parent destroyed first has taken it already.
    QWidget* widget = FWidget.data();
    FWidget = nullptr;
    // Deleting a null pointer does nothing, so a widget already destroyed with its Qt parent is
    // not deleted twice.
    delete widget;
}

void TControl::SetName(const std::string& name) {
    TComponent::SetName(name);
    if (QWidget* w = Widget()) w->setObjectName(QString::fromStdString(name));
}

QString TControl::ToQString(const AnsiString& text) {
    return QString::fromStdString(Cp1252ToUtf8(text));
}

bool TControl::ToAnsi(const QString& text, AnsiString& out) {
    return Utf8ToCp1252(text.toStdString(), out);
}

// Pushes the name, bounds and enabled state to the new widget; visibility is set by SetParent and
// SetVisible.
void TControl::SetWidget(QWidget* widget) {
    FWidget = widget;
    if (!widget) return;
    widget->setObjectName(QString::fromStdString(Name()));
    ApplyBounds();
    widget->setEnabled(FEnabled);
}

// Negative sizes become 0. An aligned control asks its parent to realign, which may then move it
// again.
void TControl::SetBounds(int left, int top, int width, int height) {
    FLeft = left;
    FTop = top;
    FWidth = std::max(width, 0);
    FHeight = std::max(height, 0);
    ApplyBounds();
    if (FParent && FAlign != alNone) FParent->AlignControls();
}

// Sets the place without asking the parent to realign, which would re-enter the alignment in
// progress. A container still lays out its own children inside the new size.
void TControl::PlaceAligned(int left, int top, int width, int height) {
    FLeft = left;
    FTop = top;
    FWidth = std::max(width, 0);
    FHeight = std::max(height, 0);
    ApplyBounds();
    if (auto* container = dynamic_cast<TWinControl*>(this)) container->AlignControls();
}

void TControl::ApplyBounds() {
    // Top-level windows keep their own geometry and are not placed here.
    if (QWidget* w = Widget(); w && !w->isWindow())
        w->setGeometry(QRect(QPoint(FLeft, FTop), WidgetSize(FWidth, FHeight)));
}

void TControl::SetParent(TWinControl* parent) {
    if (parent == FParent) return;
    // The old parent forgets the control before the new one records it, and InsertControl sets
    // FParent, so the realignment below uses the new parent.
    if (FParent) FParent->RemoveControl(this);
    if (parent) parent->InsertControl(this);
    if (QWidget* w = Widget()) {
        w->setParent(parent ? parent->Widget() : nullptr);
        ApplyBounds();
        // A widget given a new parent is hidden; show it again when the design wants it.
        w->setVisible(FVisible && parent != nullptr);
    }
    if (FParent && FAlign != alNone) FParent->AlignControls();
    if (TForm* form = ParentForm()) form->UpdateTabChain();
}

TForm* TControl::ParentForm() const {
    const TControl* control = this;
    while (control->FParent) control = control->FParent;
    return dynamic_cast<TForm*>(const_cast<TControl*>(control));
}

void TControl::SetVisible(bool value) {
    FVisible = value;
    // A child widget is shown only while the control has a parent.
    if (QWidget* w = Widget(); w && !w->isWindow()) w->setVisible(value && FParent != nullptr);
}

bool TControl::Showing() const {
    const QWidget* w = Widget();
    return w && w->isVisible();
}

void TControl::SetEnabled(bool value) {
    FEnabled = value;
    if (QWidget* w = Widget()) w->setEnabled(value);
}

void TControl::SetAlign(TAlign value) {
    if (value == FAlign) return;
    FAlign = value;
    if (FParent) FParent->AlignControls();
}

void TControl::SetHint(const AnsiString& value) {
    FHint = value;
    UpdateHint();
}

void TControl::SetShowHint(bool value) {
    FShowHint = value;
    UpdateHint();
}

void TControl::UpdateHint() {
    // Turning ShowHint off clears the tooltip but keeps FHint.
    if (QWidget* w = Widget()) w->setToolTip(FShowHint ? ToQString(FHint) : QString());
}

// ---------------------------------------------------------------------------------------
// TWinControl

TWinControl::TWinControl(TComponent* owner) : TControl(owner) {}

TWinControl::~TWinControl() {
    Destroying();
    // Children outlive their parent only as detached controls.
    for (TControl* child : FControls) child->FParent = nullptr;
    FControls.clear();
    FTabList.clear();
}

TControl* TWinControl::Controls(int index) const {
    if (index < 0 || index >= ControlCount()) ListIndexError(index);
    return FControls[static_cast<size_t>(index)];
}

void TWinControl::InsertControl(TControl* control) {
    FControls.push_back(control);
    control->FParent = this;
    // Windowed children enter the tab list in the order they were inserted.
    if (auto* win = dynamic_cast<TWinControl*>(control)) FTabList.push_back(win);
}

void TWinControl::RemoveControl(TControl* control) {
    FControls.erase(std::remove(FControls.begin(), FControls.end(), control), FControls.end());
    FTabList.erase(std::remove(FTabList.begin(), FTabList.end(), control), FTabList.end());
    control->FParent = nullptr;
    // Realigns only when the removed control took part in alignment.
    if (control->FAlign != alNone && Handling()) AlignControls();
}

int TWinControl::TabOrder() const {
    if (!Parent()) return -1;
    const auto& list = Parent()->FTabList;
    const auto it = std::find(list.begin(), list.end(), this);
    // -1 when there is no parent or the control is not in its tab list.
    return it == list.end() ? -1 : static_cast<int>(it - list.begin());
}

void TWinControl::SetTabOrder(int value) {
    TWinControl* parent = Parent();
    if (!parent) return;
    auto& list = parent->FTabList;
    list.erase(std::remove(list.begin(), list.end(), this), list.end());
    // Out-of-range positions are clamped: with three other entries, 10 goes to the end at 3 and -1
    // goes to the front.
    const int at = std::clamp(value, 0, static_cast<int>(list.size()));
    list.insert(list.begin() + at, this);
    if (TForm* form = ParentForm()) form->UpdateTabChain();
}

void TWinControl::SetTabStop(bool value) {
    FTabStop = value;
    UpdateFocusPolicy();
}

void TWinControl::UpdateFocusPolicy() {
    if (QWidget* w = Widget())
        w->setFocusPolicy(FTabStop ? Qt::StrongFocus : TakesClickFocus() ? Qt::ClickFocus : Qt::NoFocus);
}

bool TWinControl::CanFocus() const {
    const QWidget* w = Widget();
    return w && w->isVisible() && w->isEnabled() && w->focusPolicy() != Qt::NoFocus;
}

bool TWinControl::Focused() const {
    const QWidget* w = Widget();
    return w && w->hasFocus();
}

void TWinControl::SetFocus() {
    if (QWidget* w = Widget()) w->setFocus(Qt::OtherFocusReason);
}

void TWinControl::SetBounds(int left, int top, int width, int height) {
    TControl::SetBounds(left, top, width, height);
    // After its own size changes, a container lays out its children inside the new size.
    AlignControls();
}

void TWinControl::AlignControls() {
    // A design being restored is aligned once it is complete, by its designed places.
    if (FAligning || ComponentState().Contains(csLoading)) return;
    if (const TForm* form = ParentForm(); form && form->ComponentState().Contains(csLoading)) return;
    FAligning = true;
    int left = 0, top = 0, right = 0, bottom = 0;
    // Places the aligned children that `edge` picks inside left..right, top..bottom and
    // narrows that rectangle by what they take.
    auto place = [&](bool edge) {
        auto aligned = [&](TAlign align) {
            std::vector<TControl*> list;
            for (TControl* c : FControls)
                if (c->FAlign == align && c->FVisible && AlignsToClientEdge(c) == edge) list.push_back(c);
            return list;
        };
        std::vector<TControl*> list = aligned(alTop);
        // Top-aligned children stack down in the order of their current tops, ties keeping
        // insertion order. Heights 30 at top 10 and 20 at top 50 are placed at 0 and 30, leaving
        // top at 50.
        std::stable_sort(list.begin(), list.end(), [](TControl* a, TControl* b) { return a->FTop < b->FTop; });
        for (TControl* c : list) {
            c->PlaceAligned(left, top, right - left, c->FHeight);
            top += c->FHeight;
        }
        list = aligned(alBottom);
        // Bottom-aligned children stack upward, the one whose bottom edge is lowest first.
        std::stable_sort(list.begin(), list.end(), [](TControl* a, TControl* b) {
            return a->FTop + a->FHeight > b->FTop + b->FHeight;
        });
        for (TControl* c : list) {
            c->PlaceAligned(left, bottom - c->FHeight, right - left, c->FHeight);
            bottom -= c->FHeight;
        }
        list = aligned(alLeft);
        std::stable_sort(list.begin(), list.end(), [](TControl* a, TControl* b) { return a->FLeft < b->FLeft; });
        for (TControl* c : list) {
            // Left and right children take only the height between the top and bottom bands, so
            // those bands come first.
            c->PlaceAligned(left, top, c->FWidth, bottom - top);
            left += c->FWidth;
        }
        list = aligned(alRight);
        std::stable_sort(list.begin(), list.end(), [](TControl* a, TControl* b) {
            return a->FLeft + a->FWidth > b->FLeft + b->FWidth;
        });
        for (TControl* c : list) {
            c->PlaceAligned(right - c->FWidth, top, c->FWidth, bottom - top);
            right -= c->FWidth;
        }
        // Every client-aligned child gets the same remaining rectangle.
        for (TControl* c : aligned(alClient)) c->PlaceAligned(left, top, right - left, bottom - top);
    };
    // The children on the client area's edges first, then the others in what is left of
    // the align area.
    right = ClientWidth();
    bottom = ClientHeight();
    place(true);
    const QSize area = AlignArea();
    // The second pass is limited to AlignArea measured from where the edge children stopped.
    right = std::min(right, left + area.width());
    bottom = std::min(bottom, top + area.height());
    place(false);
    FAligning = false;
}

void TWinControl::GetTabOrderList(std::vector<TWinControl*>& list) const {
    // Depth first: each child comes right before its own descendants.
    for (TWinControl* child : FTabList) {
        list.push_back(child);
        child->GetTabOrderList(list);
    }
}
