// The registration window's licence keys: "Issue Key" and "Revoke Key" beside the key's box,
// and the signed licence that a send adds after the registration message when the vendor
// has a signing key (licence/, app/licencecommands.h).
#include <QInputDialog>
#include <QLineEdit>

#include "app/licencecommands.h"
#include "app/uRegDB.h"
#include "exchange/registrations.h"
#include "licence/keys.h"
#include "licence/passphrase.h"
#include "widgets/dialogs.h"

namespace {

TPassphraseDialogHook& PassphraseDialogHook() {
    static TPassphraseDialogHook hook;
    return hook;
}

// A set hook answers in place of the dialog, and when message boxes are withheld there is no
// answer at all. An empty result means the operator declined, which LicenceLines records in
// FLicenceDeclined so the question is not put again on later sends.
std::optional<std::string> AskPassphrase(const std::string& keyFile) {
    if (PassphraseDialogHook()) return PassphraseDialogHook()(keyFile);
    if (MessageBoxesWithheld()) return std::nullopt;
    TModalBoxScope open;
    bool ok = false;
    const QString typed = QInputDialog::getText(
        nullptr, "Signing key",
        "The licence in the message is signed with the signing key\n" + QString::fromLocal8Bit(keyFile.c_str()) +
            ".\nIts passphrase (asked once while the window is open; Cancel sends without licences):",
        QLineEdit::Password, QString(), &ok);
    // Cancel gives no passphrase, which is not the same as an empty passphrase typed and confirmed
    // with OK.
    if (!ok) return std::nullopt;
    return typed.toStdString();
}

// Every key in the table, whatever the search shows, for a new key that none has.
bool KeyTaken(TdxMemData& table, const std::string& key) {
    TMemDataRegistrations records(table);
    bool taken = false;
    // The walk goes through TMemDataRegistrations, so a key hidden by the current search still
    // counts. Once a match is found, taken stays true for the rest of the walk.
    records.ForEach([&](const TRegistrationValues& values) { taken = taken || values[rfRegKey] == key; });
    return taken;
}

}  // namespace

// The new hook serves every later AskPassphrase call. An empty hook brings the input dialog back.
void SetPassphraseDialogHook(TPassphraseDialogHook hook) { PassphraseDialogHook() = std::move(hook); }

void TForm1::CreateLicenceButtons() {
    auto button = [this](TButton*& member, const char* name, int left, int width, const AnsiString& caption,
                         void (TForm1::*handler)(TObject*)) {
        member = new TButton(this);
        member->SetName(name);
        member->SetParent(this);
        // Both buttons share the row at 167 and are 23 high. Issue Key spans 208 to 280 and Revoke
        // Key spans 286 to 366, which leaves a 6-pixel gap between them.
        member->SetBounds(left, 167, width, 23);
        member->SetCaption(caption);
        member->SetTabStop(false);
        member->SetOnClick([this, handler](TObject* sender) { (this->*handler)(sender); });
    };
    button(IssueKeyButton, "IssueKeyButton", 208, 72, "Issue Key", &TForm1::IssueKeyButtonClick);
    button(RevokeKeyButton, "RevokeKeyButton", 286, 80, "Revoke Key", &TForm1::RevokeKeyButtonClick);
}

void TForm1::IssueKeyButtonClick(TObject* /*Sender*/) {
    if (ReadOnlyWindow()) {
        InputRefused("");
        return;
    }
    // A table with no records still takes a key while a new record is being inserted, and the key
    // goes to that new record.
    if (dxMemData1->IsEmpty() && dxMemData1->State() != dsInsert) {
        StatusBar1->SetSimpleText("There is no registration to issue a key for");
        return;
    }
    const AnsiString current = dxMemData1RegKey->AsString();
    if (!current.empty() &&
        MessageDlg("This registration has the key " + current + " already. Replace it with a new key?",
                   mtConfirmation, {mbYes, mbNo}) != mrYes)
        return;
    const AnsiString product = dxMemData1ProductID->AsString();
    // The key prefix depends on the product and on the prefix file beside the default signing key
    // file.
    const std::string prefix = KeyPrefixFor(KeyPrefixFileBeside(DefaultSigningKeyFile()), product);
    std::string key;
    WithEveryRegistration([&] {
        // Each candidate key is tested against every key in the table through KeyTaken, within
        // WithEveryRegistration.
        key = NewUniqueRegistrationKey(prefix, [this](const std::string& k) { return KeyTaken(*dxMemData1, k); });
    });
    const TDataSetState state = dxMemData1->State();
    // Edit is called only when browsing. A record already being edited or inserted keeps its
    // state, so the Post below commits the typing together with the new key.
    if (state != dsEdit && state != dsInsert) dxMemData1->Edit();
    dxMemData1RegKey->SetAsString(key);
    dxMemData1->Post();
    StatusBar1->SetSimpleText("Issued the key " + key);
}

void TForm1::RevokeKeyButtonClick(TObject* /*Sender*/) {
    const AnsiString key = dxMemData1RegKey->AsString();
    if (key.empty()) {
        StatusBar1->SetSimpleText("This registration has no key to revoke");
        return;
    }
    if (MessageDlg("Revoke the key " + key +
                       "? Its licence no longer holds once the product has the new revocation list "
                       "(Quillmar revocations).",
                   mtConfirmation, {mbYes, mbNo}) != mrYes)
        return;
    // Revoke returns false when the key is already on the list, and that result picks the second
    // status text.
    const bool revoked = RevocationsFor(DefaultSigningKeyFile())->Revoke(key, TodayUtc());
    StatusBar1->SetSimpleText(revoked ? "Revoked the key " + key : "The key " + key + " was revoked already");
}

// Returns no lines when no licence can go out: declined earlier, no signing key file, a missing
// product or key, or a revoked key. Otherwise the first line is empty and separates the licence
// from the message above it.
std::vector<AnsiString> TForm1::LicenceLines() {
    const std::string keyFile = DefaultSigningKeyFile();
    if (FLicenceDeclined || !SigningKeyFileExists(keyFile)) return {};
    const TRegistrationValues registration = CurrentValues(*dxMemData1);
    if (registration[rfProductID].empty() || registration[rfRegKey].empty()) return {};
    if (RevocationsFor(keyFile)->IsRevoked(registration[rfRegKey])) return {};
    // The signing key is read on the first send only and is then kept in FSigningKey for the sends
    // that follow.
    if (!FSigningKey) {
        const TSigningKeyFileInfo info = ReadSigningKeyFileInfo(keyFile);
        std::optional<std::string> passphrase;
        // Only a sealed key file needs a passphrase. The environment is tried first, and the
        // dialog is shown only when it gives none.
        if (info.Sealed) {
            passphrase = PassphraseFromEnvironment();
            if (!passphrase) passphrase = AskPassphrase(keyFile);
            if (!passphrase) {
                FLicenceDeclined = true;
                return {};
            }
        }
        try {
            FSigningKey = ReadSigningKeyFile(keyFile, [&] { return *passphrase; });
        } catch (const ESigningKeyError& error) {
            // The registration details go without the licence; the next send asks again.
            MessageDlg("The message goes without a licence: " + error.Message(), mtWarning, {mbOK});
            return {};
        }
    }
    const std::string text = LicenceTextFor(registration, *FSigningKey);
    // Each newline-ended line of the text follows the empty first line. For example, the text
    // "A\nB\n" gives {"", "A", "B"}.
    std::vector<AnsiString> lines{""};
    size_t start = 0;
    for (size_t end; (end = text.find('\n', start)) != AnsiString::npos; start = end + 1)
        lines.push_back(text.substr(start, end - start));
    return lines;
}
