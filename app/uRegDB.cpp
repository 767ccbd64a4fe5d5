#include "app/uRegDB.h"

#include <filesystem>
#include <iterator>

#include <QPointer>
#include <QWidget>

#include "base/displaypath.h"
#include "base/files.h"
#include "app/exportformats.h"
#include "app/maildialogs.h"
#include "base/textfiles.h"
#include "exchange/import.h"
#include "store/datafilestore.h"
#include "store/registrationschema.h"
#include "widgets/filedialogs.h"
#include "widgets/shellapi.h"

TForm1* Form1 = nullptr;

namespace {

// How far a second window on the same data file opens right of and below the first.
constexpr int kSecondWindowOffset = 32;

}  // namespace

TForm1::TForm1(TComponent* owner, std::unique_ptr<TRegistrationStore> store)
    : TForm(owner), FStartStore(std::move(store)) {
    // Restoring the design: aligned controls are placed once it is complete.
    BeginLoading();
    SetName("Form1");
    SetCaption("Quillmar");
    SetBounds(216, 122, 425, 286);
    SetClientWidth(417);
    SetClientHeight(259);
    SetColor(clBtnFace);
    Font().SetName("MS Sans Serif");
    Font().SetHeight(11);
    Font().SetColor(clWindowText);
    FontChanged();
    SetOnCreate([this](TObject* sender) { FormCreate(sender); });
    SetOnCloseQuery([this](TObject* sender, bool& canClose) { FormCloseQuery(sender, canClose); });

    // The table and its persistent fields, in the record's field order.
    dxMemData1 = new TdxMemData(this);
    dxMemData1->SetName("dxMemData1");
    const TRegistrationFields fields = AddRegistrationFields(*dxMemData1, this);
    dxMemData1ProductID = fields[rfProductID];
    dxMemData1ProductName = fields[rfProductName];
    dxMemData1FirstName = fields[rfFirstName];
    dxMemData1Surname = fields[rfSurname];
    dxMemData1EmailAddress = fields[rfEmailAddress];
    dxMemData1RegKey = fields[rfRegKey];

    DataSource1 = new TDataSource(this);
    DataSource1->SetName("DataSource1");
    DataSource1->SetDataSet(dxMemData1);
    DataSource1->SetAutoEdit(true);

    Panel1 = new TPanel(this);
    Panel1->SetName("Panel1");
    Panel1->SetParent(this);
    Panel1->SetBounds(0, 0, 417, 41);
    Panel1->SetAlign(alTop);
    Panel1->SetBevelOuter(bvRaised);
    Panel1->SetBevelInner(bvLowered);

    DBNavigator1 = new TDBNavigator(this);
    DBNavigator1->SetName("DBNavigator1");
    DBNavigator1->SetParent(Panel1);
    DBNavigator1->SetBounds(8, 8, 240, 25);
    DBNavigator1->SetDataSource(DataSource1);
    DBNavigator1->SetShowHint(true);

    auto button = [this](TButton*& member, const char* name, int left, const AnsiString& caption,
                         void (TForm1::*handler)(TObject*)) {
        member = new TButton(this);
        member->SetName(name);
        member->SetParent(Panel1);
        member->SetBounds(left, 8, 72, 25);
        member->SetCaption(caption);
        // Tab reaches them after the design's boxes and the desk; Alt and the underlined
        // letter from anywhere.
        member->SetTabStop(true);
        member->SetOnClick([this, handler](TObject* sender) { (this->*handler)(sender); });
    };
    button(ImportButton, "ImportButton", 258, "&Import\x85", &TForm1::ImportButtonClick);
    button(ExportButton, "ExportButton", 336, "&Export\x85", &TForm1::ExportButtonClick);

    auto label = [this](TLabel*& member, const char* name, int left, int top, int width, int height,
                        TWinControl* parent, const AnsiString& caption) {
        member = new TLabel(this);
        member->SetName(name);
        member->SetParent(parent);
        member->SetBounds(left, top, width, height);
        member->SetCaption(caption);
    };
    auto edit = [this](TDBEdit*& member, const char* name, int left, int top, int width, const char* fieldName) {
        member = new TDBEdit(this);
        member->SetName(name);
        member->SetParent(this);
        member->SetBounds(left, top, width, 21);
        member->SetDataSource(DataSource1);
        member->SetDataField(fieldName);
        member->SetOnInputRefused([this](TObject*, const AnsiString& message) { InputRefused(message); });
    };
    label(Label1, "Label1", 8, 48, 51, 13, this, "Product ID");
    edit(DBEdit1, "DBEdit1", 80, 48, 137, "ProductID");
    label(Label5, "Label5", 8, 72, 68, 13, this, "Product Name");
    edit(DBEdit5, "DBEdit5", 80, 72, 121, "ProductName");
    label(Label2, "Label2", 8, 96, 50, 13, this, "First Name");
    edit(DBEdit2, "DBEdit2", 80, 96, 193, "FirstName");
    label(Label3, "Label3", 8, 120, 42, 13, this, "Surname");
    edit(DBEdit3, "DBEdit3", 80, 120, 193, "Surname");
    label(Label4, "Label4", 8, 144, 66, 13, this, "Email Address");
    edit(DBEdit4, "DBEdit4", 80, 144, 281, "EmailAddress");
    label(Label6, "Label6", 8, 168, 41, 13, this, "Reg Key");
    edit(DBEdit6, "DBEdit6", 80, 168, 121, "RegKey");

    Panel2 = new TPanel(this);
    Panel2->SetName("Panel2");
    Panel2->SetParent(this);
    Panel2->SetBounds(0, 192, 417, 48);
    Panel2->SetAlign(alBottom);
    Panel2->SetBevelOuter(bvRaised);
    Panel2->SetBevelInner(bvLowered);

    Button1 = new TButton(this);
    Button1->SetName("Button1");
    Button1->SetParent(Panel2);
    Button1->SetBounds(8, 11, 113, 25);
    Button1->SetCaption("Send Registration");
    Button1->SetOnClick([this](TObject* sender) { Button1Click(sender); });

    label(Label7, "Label7", 128, 4, 271, 39, Panel2,
          "Upon clicking this button, the Registrations Details will be\n"
          "generated and copied to the clipboard. The mail message\n"
          "window opens and you can paste the data.");

    RichEdit1 = new TRichEdit(this);
    RichEdit1->SetName("RichEdit1");
    RichEdit1->SetVisible(false);
    RichEdit1->SetParent(Panel2);
    RichEdit1->SetBounds(128, 8, 281, 25);
    // The message is made of the registration's values, in the table's code page.
    RichEdit1->SetCodePage(dxMemData1->CodePage());

    StatusBar1 = new TStatusBar(this);
    StatusBar1->SetName("StatusBar1");
    StatusBar1->SetParent(this);
    StatusBar1->SetBounds(0, 240, 417, 19);
    StatusBar1->SetAlign(alBottom);

    // The order Tab visits the form's windowed children, and inside the lower panel.
    TWinControl* const order[] = {Panel1, DBEdit1, DBEdit2, DBEdit3, DBEdit4, Panel2, DBEdit5, DBEdit6, StatusBar1};
    for (int i = 0; i < static_cast<int>(std::size(order)); ++i) order[i]->SetTabOrder(i);
    Button1->SetTabOrder(0);
    RichEdit1->SetTabOrder(1);

    EndLoading();
    // The design marks the table active: it opens, empty, before the creation handler.
    dxMemData1->SetActive(true);
    CreateDesk();
    MailActions = CreateMailActions(this);
    CreateLicenceButtons();
}

void TForm1::FormCreate(TObject* /*Sender*/) {
    std::unique_ptr<TRegistrationStore> store = std::move(FStartStore);
    if (!store) store = std::make_unique<TDataFileStore>(DefaultDataFileName);
    FStoreLink = std::make_unique<TStoreLink>(*this, std::move(store));
    // The undo history goes around the store's handlers, which are set by the open.
    try {
        FStoreLink->Open();
    } catch (...) {
        FUndo->Attach();
        UpdateUndoButtons();
        UpdateTitle();
        throw;
    }
    FUndo->Attach();
    UpdateUndoButtons();
    UpdateTitle();
    RestorePlace();
    // A window that only shows the records (another window holds the data file) opens
    // offset from that one, so that both can be seen.
    if (FStoreLink->Store().ReadOnly()) SetBounds(Left() + kSecondWindowOffset, Top() + kSecondWindowOffset, Width(), Height());
}

void TForm1::FormCloseQuery(TObject* /*Sender*/, bool& CanClose) {
    if (!FStoreLink || FStoreLink->Store().ReadOnly()) return;
    if (!StoreFile()) {
        CloseSharedStore(CanClose);
    } else {
        const TDataSetState state = dxMemData1->State();
        if (state == dsEdit || state == dsInsert) dxMemData1->Post();
        CloseDataFile(CanClose);
    }
    if (CanClose) KeepPlace();
}

bool TForm1::ReadOnlyWindow() const { return FStoreLink && FStoreLink->Store().ReadOnly(); }

void TForm1::InputRefused(const AnsiString& message) {
    ShowRecordMessage(ReadOnlyWindow() ? "Nothing can be changed in this window: " + FStoreLink->ReadOnlyReason()
                                       : message);
}

TRegistrationFile* TForm1::StoreFile() const { return FStoreLink ? FStoreLink->Store().AsFile() : nullptr; }
std::string TForm1::DataFileName() const { return StoreFile() ? StoreFile()->FileName() : ""; }
std::string TForm1::BackupFileName() const { return StoreFile() ? StoreFile()->BackupFileName() : ""; }

void TForm1::Button1Click(TObject* /*Sender*/) {
    if (dxMemData1->FieldByName("ProductID")->AsString().empty() ||
        dxMemData1->FieldByName("EmailAddress")->AsString().empty()) {
        ShowRecordMessage(SendCheckMessage);
        return;
    }
    // A pending edit or insert is posted first; with nothing pending the send changes
    // nothing, so a window that may not change the records sends as well.
    const TDataSetState state = dxMemData1->State();
    if (state == dsEdit || state == dsInsert) dxMemData1->Post();

    auto value = [this](const char* name) { return dxMemData1->FieldByName(name)->AsString(); };
    TRichEditLines& lines = RichEdit1->Lines();
    lines.Clear();
    lines.Add("Hi " + value("FirstName") + ",");
    lines.Add("");
    lines.Add("Your Registration Details are as follows:");
    lines.Add("");
    lines.Add("Product ID : " + value("ProductID"));
    lines.Add("Registration Key : " + value("RegKey"));
    lines.Add("");
    lines.Add("Thank you for registering your software");
    for (const AnsiString& line : LicenceLines()) lines.Add(line);
    RichEdit1->SelectAll();
    RichEdit1->CopyToClipboard();
    const AnsiString product = value("ProductName").empty() ? value("ProductID") : value("ProductName");
    AnsiString body = RichEdit1->Lines().Text();
    body.resize(body.size() - 2);  // the last line's CR LF
    ShowRecordMessage(SendDoneMessage);
    // The opener tells later when no mail program came up; the window may be gone by then.
    OpenInShell(MailtoAddress(value("EmailAddress"), "Your registration details for " + product, body),
                [window = QPointer<QWidget>(Widget()), this](const AnsiString& reason) {
                    if (window) ShowRecordMessage(MailProgramFailedMessage + reason + ".");
                });
}

void OpenInShell(const AnsiString& Target) { ShellExecute("", Target, SW_SHOW); }

void OpenInShell(const AnsiString& Target, TShellFailedEvent Failed) {
    ShellExecute("", Target, SW_SHOW, std::move(Failed));
}

void TForm1::ImportButtonClick(TObject* /*Sender*/) {
    const std::optional<std::string> file = ShowFileDialog(
        {fdOpen, "Import registrations", "CSV or TAB-delimited files (*.csv *.tsv *.tab *.txt);;All files (*)", ""});
    if (!file) return;
    const std::string bytes = ReadWholeFile(*file);
    dxMemData1->CheckBrowseMode();
    TImportPlan plan;
    // Duplicates are looked for among every registration, also those the search hides.
    // The import's posts are no steps of the undo history.
    FUndo->BeginOutside();
    try {
        WithEveryRegistration([&] {
            TMemDataRegistrations records(*dxMemData1);
            plan = PlanImport(bytes, records);
            records.Add(plan.Added);
        });
    } catch (...) {
        FUndo->EndOutside();
        throw;
    }
    FUndo->EndOutside();
    // The box names the first refused rows; the command line's import lists them all.
    Application->MessageBox("Import: " + plan.Summary(20) + ".", plan.LeftRowsOut() ? mtWarning : mtInformation,
                            {mbOK}, cpUtf8);
}

void TForm1::ExportButtonClick(TObject* /*Sender*/) {
    const std::optional<std::string> file = ShowFileDialog(
        {fdSave, "Export registrations", "CSV files (*.csv);;TAB-delimited files (*.tsv);;JSON files (*.json)",
         "registrations.csv"});
    if (!file) return;
    std::error_code error;
    if (StoreFile() && std::filesystem::equivalent(*file, StoreFile()->FileName(), error))
        throw Exception("The export would be written over the data file " + PathForDisplay(*file) +
                        "; choose another file");
    dxMemData1->CheckBrowseMode();
    std::vector<TRegistrationValues> all;
    // The file gets every registration, also those the search hides.
    WithEveryRegistration([&] {
        TMemDataRegistrations records(*dxMemData1);
        all = AllRegistrations(records);
    });
    WriteFileAtomically(*file, ExportText(all, ExportFormatForFileName(*file)));
    const std::string count = std::to_string(all.size()) + (all.size() == 1 ? " registration" : " registrations");
    Application->MessageBox(count + " written to " + PathForDisplay(*file) + ".", mtInformation, {mbOK});
}
