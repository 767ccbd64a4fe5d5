// The registration window: the table of registrations, its edit boxes and navigator, the
// data file it is loaded from and saved to, and the send action.
#pragma once

#include <memory>
#include <string>

#include "base/datafilelock.h"

#include "memdata/dxmdaset.h"
#include "widgets/comctrls.h"
#include "widgets/dbctrls.h"
#include "widgets/forms.h"
#include "widgets/stdctrls.h"

class TForm1 : public TForm {
public:
    explicit TForm1(TComponent* owner);

    // The design, owned by the form.
    TPanel* Panel1;
    TDBNavigator* DBNavigator1;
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

    // Loads the data file from the current directory, then refreshes the table.
    void FormCreate(TObject* Sender);
    // Posts a pending edit or insert and writes the whole table to the data file.
    void FormCloseQuery(TObject* Sender, bool& CanClose);
    // Sends the current registration: the message goes to the clipboard and the mail
    // program is asked to open a new message to the customer.
    void Button1Click(TObject* Sender);

    // Where the data file as it was at start is kept, once it has been; empty otherwise.
    const std::string& BackupFileName() const { return FBackupFileName; }
    // The window only shows the records: another window holds the data file (or it could
    // not be read), so nothing can be changed and the close writes nothing.
    bool ReadOnlyWindow() const { return FReadOnlyWindow; }

private:
    // Keeps the data file under a new backup name beside it; raises when it cannot.
    void KeepDataFile();
    void TellWhereDataFileIsKept();
    // Shows the records without letting them change; `reason` says why, at start and in
    // the status bar.
    void OpenReadOnly(const AnsiString& reason);

    // The data file was not read in full and is not yet kept elsewhere: it must be before
    // the table is written over it.
    bool FKeepPending = false;
    std::string FBackupFileName;
    // Held from start to exit, so that no other window or tool writes the data file.
    std::unique_ptr<TDataFileLock> FLock;
    bool FReadOnlyWindow = false;
};

extern TForm1* Form1;

// The data file, relative to the current directory at each load and save.
inline constexpr const char* DataFileName = "Quillmar.DAT";
// The status message of a send without product identifier or e-mail address.
inline constexpr const char* SendCheckMessage = "Error - Product ID and Email Address Must be filled";

// Opens `Target` with the program the desktop associates with it; the result is not
// looked at.
void OpenInShell(const AnsiString& Target);
