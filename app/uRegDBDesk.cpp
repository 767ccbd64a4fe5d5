// The registration window's desk below the design: the search box that narrows the table
// through its filter handler, the count of what it shows, the list of registrations with
// its sorting headings, the keys of the navigator's actions, and the mail address of a
// send.
#include <functional>

#include <QKeySequence>
#include <QLineEdit>
#include <QShortcut>
#include <QTableView>

#include "app/uRegDB.h"
#include "dataset/guards.h"

namespace {

// The design's client area, which the desk leaves as it is, and the desk's rows below it.
constexpr int kDesignWidth = 417;
constexpr int kDesignHeight = 259;
constexpr int kSearchTop = kDesignHeight + 6;
constexpr int kGridTop = kSearchTop + 27;
// The window as it opens, and as small as it may become: the design, the search row and
// a few rows of the list.
constexpr int kDefaultClientWidth = 800;
constexpr int kDefaultClientHeight = 640;
constexpr int kMinClientHeight = kGridTop + 110;
// A pause in typing this long starts the search.
constexpr int kSearchPauseMs = 120;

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

// Percent-encodes the UTF-8 form of `text`, keeping the unreserved characters and those
// of `keep`.
std::string PercentEncoded(const AnsiString& text, std::string_view keep) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (const char ch : Cp1252ToUtf8(text)) {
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

void TSearchCountLink::ActiveChanged() { FForm->ShowSearchCount(); }
void TSearchCountLink::DataSetChanged() { FForm->ShowSearchCount(); }

TForm1::~TForm1() {
    if (FCountLink) FCountLink->SetDataSource(nullptr);
}

void TForm1::CreateDesk() {
    // Screen readers call each box by its label.
    const std::pair<TLabel*, TWinControl*> names[] = {{Label1, DBEdit1}, {Label5, DBEdit5}, {Label2, DBEdit2},
                                                      {Label3, DBEdit3}, {Label4, DBEdit4}, {Label6, DBEdit6}};
    for (const auto& [label, control] : names) label->SetFocusControl(control);
    Button1->Widget()->setAccessibleDescription(ToQString(Label7->Caption()));
    for (const NavigatorKey& key : kNavigatorKeys) DBNavigator1->SetShortcut(key.button, QKeySequence(key.keys));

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
    DBGrid1->Widget()->setAccessibleName("Registrations");
    SearchEdit->SetTabOrder(9);
    DBGrid1->SetTabOrder(10);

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

    FCountLink = std::make_unique<TSearchCountLink>(this);
    FCountLink->SetDataSource(DataSource1);

    // The design stays in the top-left corner; the window grows below and beside it.
    StatusBar1->SetSizeGrip(false);
    SetAlignArea(QSize(kDesignWidth, kDesignHeight));
    SetOnResize([this](TObject* sender) { FormResize(sender); });
    SetMinSize(Width() - ClientWidth() + kDesignWidth, Height() - ClientHeight() + kMinClientHeight);
    SetBounds(Left(), Top(), Width() - ClientWidth() + kDefaultClientWidth,
              Height() - ClientHeight() + kDefaultClientHeight);
    FormResize(this);
    ShowSearchCount();
}

void TForm1::FormResize(TObject* /*Sender*/) {
    if (!DBGrid1) return;
    SearchCount->SetBounds(369, kSearchTop + 4, std::max(ClientWidth() - 369 - 8, 0), 13);
    DBGrid1->SetBounds(0, kGridTop, ClientWidth(), std::max(ClientHeight() - kGridTop, 0));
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

void TForm1::Search(const AnsiString& text) {
    if (text == FSearch.Text() || !dxMemData1->Active()) return;
    // A pending edit is posted as any move would post it.
    dxMemData1->CheckBrowseMode();
    dxMemData1->DisableControls();
    try {
        const bool wasActive = FSearch.Active();
        dxMemData1->SetOnFilterRecord(nullptr);
        FSearch.SetText(text);
        if (FSearch.Active()) {
            // The short fields first: most matches end the reading early.
            FSearch.SetFields({dxMemData1ProductID, dxMemData1RegKey, dxMemData1FirstName, dxMemData1Surname,
                               dxMemData1ProductName, dxMemData1EmailAddress});
            // The handler was on the table until just now, so the answers for the previous
            // text still hold: a longer text asks only the records that held it.
            if (wasActive) FSearch.BeginNarrowing();
            try {
                dxMemData1->SetOnFilterRecord(SearchFilter(), FSearch.StoredFilter());
            } catch (...) {
                FSearch.EndNarrowing();
                throw;
            }
            FSearch.EndNarrowing();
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
    const bool same = SameText(dxMemData1->SortedField(), Column->FieldName());
    const bool descending = same && !dxMemData1->SortOptions().Contains(soDesc);
    TdxSortOptions options{soCaseInsensitive};
    if (descending) options.Include(soDesc);
    dxMemData1->CheckBrowseMode();
    // The current record stays current wherever the sort puts it.
    const TBookmark mark = dxMemData1->GetBookmark();
    TControlsDisabledGuard display(*dxMemData1);
    // One sort: the field is cleared first so that new options do not sort by the old one.
    if (!same) dxMemData1->SetSortedField("");
    dxMemData1->SetSortOptions(options);
    dxMemData1->SetSortedField(Column->FieldName());
    if (!mark.Empty() && dxMemData1->BookmarkValid(mark)) dxMemData1->GotoBookmark(mark);
    display.Enable();
    Column->SetSortMarker(descending ? smDown : smUp);
}

AnsiString MailtoAddress(const AnsiString& Address, const AnsiString& Subject, const AnsiString& Body) {
    // In the address only '@' stands as it is: ',' would add recipients, '?' and '#' end
    // it, '%' starts an escape.
    return "mailto:" + PercentEncoded(Address, "@") + "?subject=" + PercentEncoded(Subject, "") +
           "&body=" + PercentEncoded(Body, "");
}
