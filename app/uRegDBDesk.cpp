// The registration window's desk below the design: the search box that narrows the table
// through its filter handler, the count of what it shows, the list of registrations with
// its sorting headings, the keys of the navigator's actions, and the mail address of a
// send.
#include <algorithm>
#include <functional>

#include <QKeySequence>
#include <QLineEdit>
#include <QLocale>
#include <QShortcut>
#include <QTableView>

#include "app/collationkey.h"
#include "app/uRegDB.h"
#include "dataset/guards.h"
#include "store/registrationschema.h"

namespace {

// The design's client area, which the desk leaves as it is, and the desk's rows below it:
// the order's boxes, two to a row, then the search row and the list.
constexpr int kDesignWidth = 417;
constexpr int kDesignHeight = 259;
constexpr int kOrderTop = kDesignHeight + 6;
constexpr int kOrderRowHeight = 24;
constexpr int kOrderRows = 3;
constexpr int kSearchTop = kOrderTop + kOrderRows * kOrderRowHeight + 6;
constexpr int kGridTop = kSearchTop + 27;
// The window as it opens, and as small as it may become: the design, the search row and
// a few rows of the list.
constexpr int kDefaultClientWidth = 800;
constexpr int kDefaultClientHeight = 640;
constexpr int kMinClientHeight = kGridTop + 110;
// The table's index that the list's heading sort makes.
constexpr const char* kHeadingIndex = "Heading";
// A pause in typing this long starts the search.
constexpr int kSearchPauseMs = 120;
constexpr int kUndoButtonWidth = 64;

struct Column {
    const char* field;
    const char* title;
    int width;
};
// The list's columns, headed by the labels of the design's boxes.
constexpr Column kColumns[] = {
    {"ProductID", "Product ID", 95},  {"ProductName", "Product Name", 150}, {"FirstName", "First Name", 95},
    {"Surname", "Surname", 115},      {"EmailAddress", "Email Address", 200}, {"RegKey", "Reg Key", 130},
};

// The boxes of the order's fields, two to a row in field order, left and right: as the
// design's boxes, the label's column at 8 and the box's at 80, or at 225 and 297.
constexpr int kOrderBoxWidths[] = {137, 112};
constexpr int kOrderBoxCount = kRegistrationFieldCount - kOrderFieldsFrom;
static_assert(kOrderBoxCount <= 2 * kOrderRows, "the order's boxes fit their rows");
// The design's tab order ends with the status bar; the order's boxes follow it.
constexpr int kFirstOrderTab = 9;
constexpr int kSearchTab = kFirstOrderTab + kOrderBoxCount;

struct NavigatorKey {
    TNavigateBtn button;
    QKeyCombination keys;
};
// Keys that no edit box takes for itself, so that they work while one has the focus.
constexpr NavigatorKey kNavigatorKeys[] = {
    {nbFirst, Qt::CTRL | Qt::Key_PageUp},  {nbPrior, Qt::CTRL | Qt::Key_Up},   {nbNext, Qt::CTRL | Qt::Key_Down},
    {nbLast, Qt::CTRL | Qt::Key_PageDown}, {nbInsert, Qt::CTRL | Qt::Key_N},   {nbDelete, Qt::CTRL | Qt::Key_D},
    {nbEdit, QKeyCombination(Qt::Key_F2)}, {nbPost, Qt::CTRL | Qt::Key_S},     {nbCancel, Qt::CTRL | Qt::Key_R},
    {nbRefresh, QKeyCombination(Qt::Key_F5)},
};

// Percent-encodes the UTF-8 `text`, keeping the unreserved characters and those of `keep`.
std::string PercentEncoded(const AnsiString& text, std::string_view keep) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (const char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        const bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                                c == '-' || c == '.' || c == '_' || c == '~';
        if (unreserved || (c != 0 && keep.find(static_cast<char>(c)) != std::string_view::npos)) {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 15];
        }
    }
    return out;
}

}  // namespace

void TSearchCountLink::ActiveChanged() {
    // Opened or closed: the records are new ones, whatever their identifiers.
    FForm->FSearch.ForgetAll();
    FForm->ShowSearchCount();
}
void TSearchCountLink::DataSetChanged() {
    FForm->ShowSearchCount();
    FForm->RecordMoved();
}
void TSearchCountLink::DataSetScrolled(int /*distance*/) { FForm->RecordMoved(); }
void TSearchCountLink::EditingChanged() { FForm->UpdateUndoButtons(); }

TForm1::~TForm1() {
    if (FCountLink) FCountLink->SetDataSource(nullptr);
    if (dxMemData1) dxMemData1->RemoveObserver(&FSearchKeys);
}

void TForm1::CreateDesk() {
    // Screen readers call each box by its label.
    const std::pair<TLabel*, TWinControl*> names[] = {{Label1, DBEdit1}, {Label5, DBEdit5}, {Label2, DBEdit2},
                                                      {Label3, DBEdit3}, {Label4, DBEdit4}, {Label6, DBEdit6}};
    for (const auto& [label, control] : names) label->SetFocusControl(control);
    Button1->Widget()->setAccessibleDescription(ToQString(Label7->Caption()));
    for (const NavigatorKey& key : kNavigatorKeys) DBNavigator1->SetShortcut(key.button, QKeySequence(key.keys));
    // A new or edited record is typed into from its first box, whatever had the focus.
    DBNavigator1->SetOnClick([this](TObject* /*Sender*/, TNavigateBtn button) {
        const TDataSetState state = dxMemData1->State();
        if ((button == nbInsert || button == nbEdit) && (state == dsInsert || state == dsEdit)) {
            DBEdit1->SetFocus();
            DBEdit1->SelectAll();
        }
    });
    // The confirmation names the registration that would go.
    DBNavigator1->SetDeleteDetail([this] { return RecordDescription(); });

    CreateOrderBoxes();

    SearchLabel = new TLabel(this);
    SearchLabel->SetName("SearchLabel");
    SearchLabel->SetParent(this);
    SearchLabel->SetBounds(8, kSearchTop + 4, 60, 13);
    SearchLabel->SetCaption("Search");

    SearchEdit = new TEdit(this);
    SearchEdit->SetName("SearchEdit");
    SearchEdit->SetParent(this);
    SearchEdit->SetBounds(80, kSearchTop, 281, 21);
    SearchEdit->SetMaxLength(255);
    // What is typed is looked for in the table's text: every character of a UTF-8 table.
    SearchEdit->SetCodePage(dxMemData1->CodePage());
    SearchEdit->SetTextHint("Any part of any field (Ctrl+F)");
    SearchEdit->SetOnChange([this](TObject* sender) { SearchEditChange(sender); });
    SearchLabel->SetFocusControl(SearchEdit);

    SearchCount = new TLabel(this);
    SearchCount->SetName("SearchCount");
    SearchCount->SetParent(this);
    SearchCount->SetBounds(369, kSearchTop + 4, 240, 13);

    SearchTimer = new TTimer(this);
    SearchTimer->SetName("SearchTimer");
    SearchTimer->SetEnabled(false);
    SearchTimer->SetInterval(kSearchPauseMs);
    SearchTimer->SetOnTimer([this](TObject* sender) { SearchTimerTimer(sender); });

    DBGrid1 = new TDBGrid(this);
    DBGrid1->SetName("DBGrid1");
    DBGrid1->SetParent(this);
    for (const Column& c : kColumns) {
        TColumn* column = DBGrid1->Columns().Add(c.field);
        column->Title().SetCaption(c.title);
        column->SetWidth(c.width);
    }
    DBGrid1->SetDataSource(DataSource1);
    DBGrid1->SetOnTitleClick([this](TColumn* column) { DBGrid1TitleClick(column); });
    // While a record is edited or inserted the list reads its other rows from the stored
    // records, without moving the table (which would post).
    DBGrid1->SetOnReadRow([this](int row, const std::vector<TField*>& fields, std::vector<AnsiString>& texts) {
        return dxMemData1->ReadVisibleRecord(row + 1, [&](const TdxStoredRecord& record) {
            for (size_t i = 0; i < fields.size() && i < texts.size(); ++i) {
                std::string_view text;
                if (fields[i] && record.Text(fields[i], text)) texts[i] = AnsiString(text);
            }
        });
    });
    DBGrid1->Widget()->setAccessibleName("Registrations");
    // The window opens in the first box, as designed, though the buttons beside the
    // navigator come before it.
    SetActiveControl(DBEdit1);
    SearchEdit->SetTabOrder(kSearchTab);
    DBGrid1->SetTabOrder(kSearchTab + 1);

    // Ctrl+F from anywhere in the window; Escape in the box ends the search.
    auto* find = new QShortcut(QKeySequence::Find, Widget(), nullptr, nullptr, Qt::WindowShortcut);
    QObject::connect(find, &QShortcut::activated, find, [this] {
        SearchEdit->SetFocus();
        SearchEdit->SelectAll();
    });
    auto* clear = new QShortcut(QKeySequence(Qt::Key_Escape), SearchEdit->Widget(), nullptr, nullptr,
                                Qt::WidgetShortcut);
    QObject::connect(clear, &QShortcut::activated, clear, [this] {
        if (!Handling()) return;
        Dispatch([this] {
            SearchTimer->SetEnabled(false);
            SearchEdit->SetText("");
            Search("");
        });
    });

    // A delete while searching leaves one registration less in all.
    dxMemData1->SetAfterDelete([this, previous = dxMemData1->AfterDelete()](TDataSet* DataSet) {
        ShowSearchCount();
        if (previous) previous(DataSet);
    });

    CreateUndo();

    FCountLink = std::make_unique<TSearchCountLink>(this);
    FCountLink->SetDataSource(DataSource1);
    dxMemData1->AddObserver(&FSearchKeys);

    // The design stays in the top-left corner; the window grows below and beside it. The
    // status bar stays on the window's bottom edge, as wide as the window.
    // The lower panel keeps its place above where the bar was.
    SetAlignsToClientEdge(StatusBar1);
    SetAlignArea(QSize(kDesignWidth, kDesignHeight - StatusBar1->Height()));
    SetOnResize([this](TObject* sender) { FormResize(sender); });
    SetMinSize(Width() - ClientWidth() + kDesignWidth, Height() - ClientHeight() + kMinClientHeight);
    SetBounds(Left(), Top(), Width() - ClientWidth() + kDefaultClientWidth,
              Height() - ClientHeight() + kDefaultClientHeight);
    FormResize(this);
    ShowSearchCount();
}

void TForm1::CreateOrderBoxes() {
    for (int i = 0; i < kOrderBoxCount; ++i) {
        const TRegistrationFieldDef& field = kRegistrationFields[kOrderFieldsFrom + i];
        const int top = kOrderTop + i / 2 * kOrderRowHeight;
        const int labelLeft = i % 2 == 0 ? 8 : 225;
        TOrderBox made;
        made.Label = new TLabel(this);
        made.Label->SetName(std::string(field.Name) + "Label");
        made.Label->SetParent(this);
        made.Label->SetBounds(labelLeft, top + 4, 68, 13);
        made.Label->SetCaption(field.Label);
        made.Edit = new TDBEdit(this);
        made.Edit->SetName(std::string(field.Name) + "Edit");
        made.Edit->SetParent(this);
        made.Edit->SetBounds(labelLeft + 72, top, kOrderBoxWidths[i % 2], 21);
        made.Edit->SetDataSource(DataSource1);
        made.Edit->SetDataField(field.Name);
        made.Edit->SetTabOrder(kFirstOrderTab + i);
        made.Edit->SetOnInputRefused([this](TObject*, const AnsiString& message) { InputRefused(message); });
        made.Label->SetFocusControl(made.Edit);
        OrderBoxes.push_back(made);
    }
}

void TForm1::FormResize(TObject* /*Sender*/) {
    if (!DBGrid1) return;
    const int undoLeft = std::max(ClientWidth() - 8 - 2 * kUndoButtonWidth - 4, 369);
    SearchCount->SetBounds(369, kSearchTop + 4, std::max(undoLeft - 369 - 8, 0), 13);
    UndoButton->SetBounds(undoLeft, kSearchTop - 1, kUndoButtonWidth, 23);
    RedoButton->SetBounds(undoLeft + kUndoButtonWidth + 4, kSearchTop - 1, kUndoButtonWidth, 23);
    DBGrid1->SetBounds(0, kGridTop, ClientWidth(), std::max(StatusBar1->Top() - kGridTop, 0));
}

void TForm1::UpdateTitle() {
    AnsiString title = "Quillmar";
    if (FStoreLink) {
        // A database or file name for the title: Windows-1252 where it can be, as it is otherwise.
        AnsiString name;
        if (!Utf8ToCp1252(FStoreLink->Store().Title(), name)) name = FStoreLink->Store().Title();
        if (!name.empty()) title += " - " + name;
        if (FStoreLink->Store().ReadOnly() || !FStoreLink->ReadOnlyReason().empty()) title += " (read-only)";
    }
    SetCaption(title);
}

void TForm1::ShowRecordMessage(const AnsiString& text) {
    StatusBar1->SetSimpleText(text);
    FRecordMessage = text;
    FMessageOnNewRecord = dxMemData1->State() == dsInsert;
    FMessageRecord = dxMemData1->Active() && !FMessageOnNewRecord ? dxMemData1->GetBookmark() : TBookmark();
}

void TForm1::RecordMoved() {
    if (FRecordMessage.empty() || !dxMemData1->Active()) return;
    const TDataSetState state = dxMemData1->State();
    if (state == dsInsert ? FMessageOnNewRecord
                          : (state == dsBrowse || state == dsEdit) && !FMessageOnNewRecord &&
                                dxMemData1->GetBookmark() == FMessageRecord)
        return;
    // Another record (or a new one) is current: the message about the last one goes.
    if (StatusBar1->SimpleText() == FRecordMessage) StatusBar1->SetSimpleText("");
    FRecordMessage.clear();
}

AnsiString TForm1::RecordDescription() const {
    static const std::pair<const char*, const char*> kShown[] = {
        {"ProductID", "Product ID"}, {"FirstName", "First Name"}, {"Surname", "Surname"},
        {"EmailAddress", "Email Address"}, {"RegKey", "Reg Key"}};
    AnsiString text;
    if (!dxMemData1->Active() || dxMemData1->IsEmpty()) return text;
    for (const auto& [field, label] : kShown) {
        const AnsiString value = dxMemData1->FieldByName(field)->AsString();
        if (value.empty()) continue;
        text += (text.empty() ? "" : "\n") + std::string(label) + ": " + value;
    }
    return text;
}

void TForm1::SearchEditChange(TObject* /*Sender*/) {
    // Restarting the pause: a burst of keystrokes is one search.
    SearchTimer->SetEnabled(false);
    SearchTimer->SetEnabled(true);
}

void TForm1::SearchTimerTimer(TObject* /*Sender*/) {
    SearchTimer->SetEnabled(false);
    Search(SearchEdit->Text());
}

void TForm1::Search(const AnsiString& typed) {
    // Spaces around and between the words do not count.
    const AnsiString text = TRegistrationSearch::Normalized(typed);
    if (text == FSearch.Text() || !dxMemData1->Active()) return;
    // A pending edit is posted as any move would post it, and said so; the record stays
    // in the list of the new search too.
    const TDataSetState state = dxMemData1->State();
    int32_t posted = 0;
    if (state == dsEdit || state == dsInsert) {
        dxMemData1->Post();
        posted = dxMemData1->GetBookmark().AsInt();
    }
    dxMemData1->DisableControls();
    try {
        dxMemData1->SetOnFilterRecord(nullptr);
        FSearch.SetText(text, SearchEdit->CodePage());
        if (posted) FSearch.Keep(posted);
        if (FSearch.Active()) {
            // The designed six, and the processor's order id, which a customer writing in
            // about an order quotes.
            FSearch.SetFields({dxMemData1ProductID, dxMemData1ProductName, dxMemData1FirstName, dxMemData1Surname,
                               dxMemData1EmailAddress, dxMemData1RegKey,
                               dxMemData1->FieldByName(kRegistrationFields[rfOrderID].Name)});
            dxMemData1->SetOnFilterRecord(SearchFilter(), FSearch.StoredFilter());
        } else {
            // The record found stays current; the buffers show every record again.
            dxMemData1->UpdateCursorPos();
            dxMemData1->Resync({});
        }
    } catch (...) {
        dxMemData1->EnableControls();
        ShowSearchCount();
        throw;
    }
    dxMemData1->EnableControls();
    ShowSearchCount();
    if (posted)
        StatusBar1->SetSimpleText(std::string(state == dsInsert ? "The new registration" : "The registration edited") +
                                  " was posted before the search; it stays in the list until the search changes.");
}

TFilterRecordEvent TForm1::SearchFilter() {
    return [this](TDataSet* /*DataSet*/, bool& Accept) { Accept = FSearch.Accepts(); };
}

void TForm1::WithEveryRegistration(const std::function<void()>& work, bool restore) {
    if (!FSearch.Active()) {
        work();
        return;
    }
    // The table walks, writes and compares only the records its filter lets through:
    // without the search for the time of the work, it sees every registration.
    dxMemData1->CheckBrowseMode();
    const TBookmark mark = dxMemData1->GetBookmark();
    TControlsDisabledGuard display(*dxMemData1);
    const auto searchAgain = [this, &mark] {
        dxMemData1->SetOnFilterRecord(SearchFilter(), FSearch.StoredFilter());
        // The match that was current stays current while it still matches.
        if (!mark.Empty() && dxMemData1->BookmarkValid(mark)) dxMemData1->GotoBookmark(mark);
    };
    try {
        dxMemData1->SetOnFilterRecord(nullptr);
        work();
    } catch (...) {
        // The window stays open: the search it shows holds again.
        try {
            searchAgain();
        } catch (...) {
        }
        throw;
    }
    if (restore) searchAgain();
    display.Enable();
    ShowSearchCount();
}

void TForm1::ShowSearchCount() {
    if (!SearchCount || !dxMemData1->Active()) {
        if (SearchCount) SearchCount->SetCaption("");
        return;
    }
    const int shown = dxMemData1->RecordCount();
    if (!FSearch.Active()) {
        SearchCount->SetCaption(GroupedDigits(shown) + (shown == 1 ? " registration" : " registrations"));
        return;
    }
    // Every stored registration, also those edited out of the matches, posted by an import
    // or brought in from a shared store meanwhile.
    const int total = dxMemData1->StoredRecordCount();
    SearchCount->SetCaption(GroupedDigits(shown) + " of " + GroupedDigits(total) +
                            (total == 1 ? " registration" : " registrations"));
}

void TForm1::DBGrid1TitleClick(TColumn* Column) {
    if (!dxMemData1->Active()) return;
    if (SameText(FSortHeading.FieldName, Column->FieldName())) {
        FSortHeading.Descending = !FSortHeading.Descending;
    } else {
        FSortBefore = FSortHeading;
        FSortHeading = {Column->FieldName(), false};
    }
    const TdxSortKeyFunction collation = CollationSortKey(QLocale().name().toStdString(), dxMemData1->CodePage());
    std::vector<TdxIndexField> fields;
    for (const THeadingSort* heading : {&FSortHeading, &FSortBefore})
        if (!heading->FieldName.empty())
            fields.push_back({heading->FieldName, heading->Descending ? TdxSortOptions{soDesc} : TdxSortOptions{},
                              collation});
    dxMemData1->CheckBrowseMode();
    // The current record stays current wherever the sort puts it.
    const TBookmark mark = dxMemData1->GetBookmark();
    TControlsDisabledGuard display(*dxMemData1);
    const std::vector<std::string> indexes = dxMemData1->IndexNames();
    if (std::find(indexes.begin(), indexes.end(), kHeadingIndex) != indexes.end()) dxMemData1->DeleteIndex(kHeadingIndex);
    dxMemData1->AddIndex(kHeadingIndex, fields);
    dxMemData1->SetIndexName(kHeadingIndex);
    if (!mark.Empty() && dxMemData1->BookmarkValid(mark)) dxMemData1->GotoBookmark(mark);
    display.Enable();
    Column->SetSortMarker(FSortHeading.Descending ? smDown : smUp);
}

AnsiString MailtoAddress(const AnsiString& Address, const AnsiString& Subject, const AnsiString& Body) {
    // In the address only '@' stands as it is: ',' would add recipients, '?' and '#' end
    // it, '%' starts an escape.
    return "mailto:" + PercentEncoded(Address, "@") + "?subject=" + PercentEncoded(Subject, "") +
           "&body=" + PercentEncoded(Body, "");
}
