// The registration window: the table of registrations, its edit boxes and navigator, the
// data file it is loaded from and saved to, and the send action.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/registration_search.h"
#include "app/storelink.h"
#include "app/undo.h"
#include "memdata/dxmdaset.h"
#include "widgets/comctrls.h"
#include "widgets/dbctrls.h"
#include "widgets/dbgrids.h"
#include "widgets/extctrls.h"
#include "widgets/forms.h"
#include "widgets/shellapi.h"
#include "widgets/stdctrls.h"

class TForm1;
class TMailActions;
class TSigningKey;

// Keeps the count beside the search box in step with the table.
class TSearchCountLink : public TDataLink {
public:
    explicit TSearchCountLink(TForm1* form) : FForm(form) {}

protected:
    void ActiveChanged() override;
    void DataSetChanged() override;
    void EditingChanged() override;
    void DataSetScrolled(int distance) override;

private:
    TForm1* FForm;
};

class TForm1 : public TForm {
public:
    // The window on `store`, which it opens at its creation; without one, on the data file
    // DefaultDataFileName in the current folder.
    explicit TForm1(TComponent* owner, std::unique_ptr<TRegistrationStore> store = nullptr);

    // The design, owned by the form.
    TPanel* Panel1;
    TDBNavigator* DBNavigator1;
    // Beside the navigator: registrations in from a file, and out to one.
    TButton* ImportButton;
    TButton* ExportButton;
    TLabel* Label1;
    TDBEdit* DBEdit1;
    TLabel* Label5;
    TDBEdit* DBEdit5;
    TLabel* Label2;
    TDBEdit* DBEdit2;
    TLabel* Label3;
    TDBEdit* DBEdit3;
    TLabel* Label4;
    TDBEdit* DBEdit4;
    TLabel* Label6;
    TDBEdit* DBEdit6;
    TPanel* Panel2;
    TButton* Button1;
    TLabel* Label7;
    TRichEdit* RichEdit1;
    TStatusBar* StatusBar1;
    TDataSource* DataSource1;
    TdxMemData* dxMemData1;
    TStringField* dxMemData1ProductID;
    TStringField* dxMemData1ProductName;
    TStringField* dxMemData1FirstName;
    TStringField* dxMemData1Surname;
    TStringField* dxMemData1EmailAddress;
    TStringField* dxMemData1RegKey;

    // Opens the window's store, given at its construction.
    void FormCreate(TObject* Sender);
    // Posts a pending edit or insert and has the store keep the whole table.
    void FormCloseQuery(TObject* Sender, bool& CanClose);
    // Sends the current registration: the message goes to the clipboard and the mail
    // program is asked to open a new message to the customer.
    void Button1Click(TObject* Sender);
    // Adds the registrations of a CSV or TAB-delimited file chosen in a file dialog, as the
    // command line's import does, and tells what it did in a message box. The store keeps
    // them as it keeps every post.
    void ImportButtonClick(TObject* Sender);
    // Writes every registration to a file chosen in a file dialog: JSON, TAB-delimited or
    // CSV by its extension.
    void ExportButtonClick(TObject* Sender);

    // Below the design: the order a registration came from, in boxes bound to the order's
    // fields (Order ID, Order Date, Processor, Quantity, Status, Note), after the design's
    // boxes in the tab order.
    struct TOrderBox {
        TLabel* Label = nullptr;
        TDBEdit* Edit = nullptr;
    };
    std::vector<TOrderBox> OrderBoxes;
    // The desk below the design: the search box with its count, and the list of
    // registrations.
    TLabel* SearchLabel = nullptr;
    TEdit* SearchEdit = nullptr;
    TLabel* SearchCount = nullptr;
    TTimer* SearchTimer = nullptr;
    TDBGrid* DBGrid1 = nullptr;
    // Sending by mail through the vendor's server, beside the design (app/maildialogs.h).
    TMailActions* MailActions = nullptr;
    // Beside the search box: the session's posts and deletes taken back and done again
    // (also Ctrl+Z and Ctrl+Shift+Z).
    TButton* UndoButton = nullptr;
    TButton* RedoButton = nullptr;
    ~TForm1() override;

    // Takes back the last post or delete of the session, or first the typing of a record
    // being edited or inserted; does again the last one taken back.
    void UndoButtonClick(TObject* Sender);
    void RedoButtonClick(TObject* Sender);
    TUndoHistory* UndoHistory() const { return FUndo.get(); }

    // Narrows the table to the registrations that hold every word of `text` in some field,
    // ignoring case and accents and the spaces around the words; a text of no words shows
    // every registration again. The first match becomes current.
    void Search(const AnsiString& text);
    // Typing in the search box searches once the typing pauses.
    void SearchEditChange(TObject* Sender);
    void SearchTimerTimer(TObject* Sender);
    // Sorts the list by the column's field in the language's collation, the heading sorted
    // before as the second key; the same column again reverses the order. The sort is an
    // index of the table: the data file keeps the order the records came in.
    void DBGrid1TitleClick(TColumn* Column);
    // The desk fills the window below the design.
    void FormResize(TObject* Sender);

    // The file the window's registrations are kept in; empty on a shared store. A save to
    // another file after a failed close makes that one the data file.
    std::string DataFileName() const;
    // The title: the program, the data file or database it works on, and "read-only" when
    // the window only shows the records.
    void UpdateTitle();
    // The window's size, place, maximized state and column widths: taken up at the start
    // from the user's configuration folder, and kept there when the window that may change
    // the records closes.
    void RestorePlace();
    void KeepPlace();
    // A status-bar message about the current record: it goes when another record becomes
    // current (a message about no particular record is set on StatusBar1 itself).
    void ShowRecordMessage(const AnsiString& text);
    // The current registration in a few lines, for a box that asks about it; empty without one.
    AnsiString RecordDescription() const;

    // Where the data file as it was at start is kept, once it has been; empty otherwise.
    std::string BackupFileName() const;
    // The window only shows the records: another window holds the data file (or it could
    // not be read), so nothing can be changed and the close writes nothing.
    bool ReadOnlyWindow() const;
    // The window's store and its link to it, once the window is created.
    TStoreLink* StoreLink() const { return FStoreLink.get(); }

    // Beside the key's box (uRegDBLicence.cpp): a new key for the current record, which asks
    // before it replaces one, and the revocation of the current record's key.
    TButton* IssueKeyButton = nullptr;
    TButton* RevokeKeyButton = nullptr;
    void IssueKeyButtonClick(TObject* Sender);
    void RevokeKeyButtonClick(TObject* Sender);
    // The licence lines a send adds after the message, in the window's text: none without a
    // signing key, for a record without product or key, for a revoked key, or once the
    // operator declined the passphrase of a sealed key in this session.
    std::vector<AnsiString> LicenceLines();

private:
    friend class TSearchCountLink;
    void CreateDesk();
    void CreateOrderBoxes();
    // The undo history, its buttons and keys (uRegDBUndo.cpp).
    void CreateUndo();
    void ShowSearchCount();
    // The current record may have changed: a message about another one goes.
    void RecordMoved();
    void UpdateUndoButtons();
    // Makes the record current, ending the search when it hides it; false without it.
    bool ReachRecord(int32_t id);
    std::unique_ptr<TUndoHistory> FUndo;
    AnsiString FRecordMessage;
    TBookmark FMessageRecord;
    bool FMessageOnNewRecord = false;
    TFilterRecordEvent SearchFilter();
    // Runs `work` on every registration, whether the search shows it or not (an export
    // writes them all, an import compares with them all). The search holds again afterwards,
    // unless `restore` is false because the window is closing.
    void WithEveryRegistration(const std::function<void()>& work, bool restore = true);
    TRegistrationSearch FSearch;
    std::unique_ptr<TSearchCountLink> FCountLink;
    // A record that the shared store changes by its identifier (another operator's change)
    // fires no event: the search learns of it here and makes that record's key afresh.
    class TSearchKeys : public TdxMemDataObserver {
    public:
        explicit TSearchKeys(TRegistrationSearch& search) : FSearch(search) {}
        void StoredRecordChanged(TdxMemData& /*table*/, int32_t recId) override { FSearch.Forget(recId); }

    private:
        TRegistrationSearch& FSearch;
    };
    TSearchKeys FSearchKeys{FSearch};

    // What an edit box refused, in the status bar.
    void InputRefused(const AnsiString& message);

    // The store given at construction, until the creation opens it.
    std::unique_ptr<TRegistrationStore> FStartStore;
    std::unique_ptr<TStoreLink> FStoreLink;
    // The store's file when it keeps the registrations in one, else null.
    TRegistrationFile* StoreFile() const;

    // The licence keys: the buttons, and the signing key once opened in this session (asked
    // at most once; declined, the session's sends go without licence).
    void CreateLicenceButtons();
    std::shared_ptr<TSigningKey> FSigningKey;
    bool FLicenceDeclined = false;

    // The close of a store that writes at close, the data file (uRegDBClose.cpp). When the
    // write fails the operator chooses: try again, another file, or quitting without
    // saving; when the program must end, the records go to a rescue file. CanClose false:
    // back to the window.
    void CloseDataFile(bool& CanClose);
    // The close on a shared store: the edit is posted, or kept in a rescue file when the
    // server cannot be reached within a short while; a close while the store waits ends
    // that wait and follows it.
    void CloseSharedStore(bool& CanClose);
    // The record being edited, in a rescue file beside the others; false when none could
    // be written (the operator was told).
    bool RescueEdit();
    // The list's sort: the heading clicked last and the one before it, each with its
    // direction (DBGrid1TitleClick).
    struct THeadingSort {
        std::string FieldName;
        bool Descending = false;
    };
    THeadingSort FSortHeading, FSortBefore;
    // The box after a failed write; the button pressed.
    TModalResult AskAfterFailedSave(const std::exception& error);
    // The store writes to a file chosen in a file dialog from now on, which becomes the
    // data file; false when none was chosen or it cannot be used.
    bool MoveToAnotherFile();
    bool ConfirmQuitWithoutSaving();
    // The records to a new rescue file, its path on standard error; raises when that fails.
    void WriteRescue(const std::exception& error);
};

extern TForm1* Form1;

// The data file when the command line names none (--data FILE, or --user-data as the
// desktop entry starts the program), relative to the current directory at each load and save.
inline constexpr const char* DefaultDataFileName = "Quillmar.DAT";
// The status message of a send without product identifier or e-mail address.
inline constexpr const char* SendCheckMessage = "Error - Product ID and Email Address Must be filled";

// The message of a successful send.
inline constexpr const char* SendDoneMessage = "Registration details copied to the clipboard";

// The "mailto:" address of a new message to `Address` with that subject and body, every
// part percent-encoded as RFC 6068 asks, so that nothing in them adds recipients or
// header fields. The texts are UTF-8, as the registration table holds them.
AnsiString MailtoAddress(const AnsiString& Address, const AnsiString& Subject, const AnsiString& Body);

// Opens `Target` with the program the desktop associates with it; the result is not
// looked at.
void OpenInShell(const AnsiString& Target);
// The same, and `Failed` is told from the event loop why, when the opener could not be
// started or failed.
void OpenInShell(const AnsiString& Target, TShellFailedEvent Failed);

// The status bar's text when the mail program could not be opened, before the reason.
inline constexpr const char* MailProgramFailedMessage =
    "Registration details copied to the clipboard, but the mail program could not be opened: ";

// Asks the operator for the passphrase of the sealed signing key `KeyFile`; none when the
// operator declines. A test answers it instead of a person.
using TPassphraseDialogHook = std::function<std::optional<std::string>(const std::string& KeyFile)>;
void SetPassphraseDialogHook(TPassphraseDialogHook hook);
