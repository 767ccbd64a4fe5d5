// The window's licence keys: "Issue Key" fills an empty key and asks before it replaces one,
// "Revoke Key" revokes, and a send carries the signed licence after the message's lines when
// there is a signing key, asking a sealed key's passphrase once.
#include <QAbstractButton>
#include <QApplication>
#include <QClipboard>

#include <regex>

#include "licence/revocations.h"
#include "licence/signingkey.h"
#include "tests/widgets/registration_window_test.h"
#include "verify/quillmar_verify.h"

namespace {

// A key is four groups of four characters joined by hyphens. Each character comes from a
// 32-character set of digits and capitals that leaves out I, L, O and U.
const std::regex kKeyShape("[0-9A-HJKMNP-TV-Z]{4}(-[0-9A-HJKMNP-TV-Z]{4}){3}");

// Registration window fixture whose tests also hook the passphrase dialog. TearDown removes that
// hook before the base tear-down runs.
class LicenceWindow : public RegistrationWindow {
protected:
    void TearDown() override {
        SetPassphraseDialogHook(nullptr);
        RegistrationWindow::TearDown();
    }
    // Writes the given record lines after the header line and starts the window on that file.
    void StartWith(const std::string& recordLines) {
        gui::WriteBytes("Quillmar.DAT", kHeaderLine + recordLines);
        Start(true);
    }
    // The signing key in the window's configuration folder; its public key.
    std::string MakeSigningKey(const std::optional<std::string>& passphrase) {
        const std::unique_ptr<TSigningKey> key = TSigningKey::Generate();
        // With std::nullopt, later sends sign without asking, as the send test shows. With a
        // passphrase, the key is sealed and each send must obtain it through the passphrase hook.
        WriteSigningKeyFile(DefaultSigningKeyFile(), *key, passphrase);
        return key->PublicKeyText();
    }
    // Clicks through the Qt button itself, so the handler runs the way a user's click would run
    // it.
    void Click(TButton* button) { qobject_cast<QAbstractButton*>(button->Widget())->click(); }
    std::vector<std::string> Lines() const {
        std::vector<std::string> lines;
        for (int i = 0; i < form->RichEdit1->Lines().Count(); ++i) lines.push_back(form->RichEdit1->Lines().Strings(i));
        return lines;
    }
    // Checks the clipboard text as a licence for product P1 against the generated public key. Only
    // the returned status matters; the filled Licence is not examined.
    qm_status VerifyClipboard(const std::string& publicKey) {
        const std::string text = QApplication::clipboard()->text().toStdString();
        quillmar::Verifier verifier(publicKey);
        quillmar::Licence licence;
        return verifier.Check(text, "P1", licence);
    }
};

// The RegKey field is empty, so the first Issue Key fills it without asking.
const char kRecord[] = "P1\tQuill\tRen\xE9\tLee\trene@example.com\t\r\n";

TEST_F(LicenceWindow, IssueKeyFillsAnEmptyKeyAndAsksBeforeReplacingOne) {
    StartWith(kRecord);
    Click(form->IssueKeyButton);
    const std::string key = form->dxMemData1RegKey->AsString();
    EXPECT_TRUE(std::regex_match(key, kKeyShape)) << key;
    EXPECT_EQ(form->dxMemData1->State(), dsBrowse);
    EXPECT_TRUE(recorder.Boxes.empty());
    EXPECT_EQ(form->StatusBar1->SimpleText(), "Issued the key " + key);

    // With a key already present, the confirmation box names that key, and No keeps it.
    recorder.Answers = {mrNo};
    Click(form->IssueKeyButton);
    ASSERT_EQ(recorder.Boxes.size(), 1u);
    EXPECT_EQ(recorder.Boxes[0].Type, mtConfirmation);
    EXPECT_NE(recorder.Boxes[0].Text.find(key), std::string::npos);
    EXPECT_EQ(form->dxMemData1RegKey->AsString(), key);

    recorder.Answers = {mrYes};
    Click(form->IssueKeyButton);
    EXPECT_NE(form->dxMemData1RegKey->AsString(), key);
    EXPECT_TRUE(std::regex_match(form->dxMemData1RegKey->AsString(), kKeyShape));
}

TEST_F(LicenceWindow, SendCarriesTheLicenceAfterTheMessageWhenThereIsASigningKey) {
    StartWith("P1\tQuill\tRen\xE9\tLee\trene@example.com\tK-1\r\n");
    // No signing key: the message alone.
    Click(form->Button1);
    // Eight lines are the message without a licence. Below, index 7 is the message's last line,
    // followed by a blank line and the licence block.
    EXPECT_EQ(Lines().size(), 8u);

    const std::string publicKey = MakeSigningKey(std::nullopt);
    Click(form->Button1);
    const std::vector<std::string> lines = Lines();
    ASSERT_GT(lines.size(), 10u);
    EXPECT_EQ(lines[7], "Thank you for registering your software");
    EXPECT_EQ(lines[8], "");
    EXPECT_EQ(lines[9], "-----BEGIN QUILLMAR LICENCE-----");
    EXPECT_EQ(lines.back(), "-----END QUILLMAR LICENCE-----");
    EXPECT_NE(std::find(lines.begin(), lines.end(), "First-Name: René"), lines.end());
    // As the customer's product reads it from the mail: CR LF lines, UTF-8.
    EXPECT_EQ(VerifyClipboard(publicKey), QM_OK);

    // A revoked key gets no licence.
    recorder.Answers = {mrYes};
    // Revoke Key asks first. The queued Yes confirms, and K-1 is recorded in the revocation file
    // beside the signing key.
    Click(form->RevokeKeyButton);
    EXPECT_TRUE(TRevocationFile(RevocationFileBeside(DefaultSigningKeyFile())).IsRevoked("K-1"));
    Click(form->Button1);
    EXPECT_EQ(Lines().size(), 8u);
}

TEST_F(LicenceWindow, ASealedKeysPassphraseIsAskedOnceAndADeclineSendsWithoutLicence) {
    StartWith("P1\tQuill\tAnn\tLee\tann@example.com\tK-1\r\n");
    const std::string publicKey = MakeSigningKey(std::string("tall trees"));
    std::vector<std::string> answers = {"wrong", "tall trees"};
    int asked = 0;
    // Each ask takes the next answer in turn, first the wrong passphrase and then the right one,
    // and `asked` counts the asks.
    SetPassphraseDialogHook([&](const std::string&) -> std::optional<std::string> { return answers[asked++]; });

    // A wrong passphrase: told, the message goes alone, and the next send asks again.
    Click(form->Button1);
    EXPECT_EQ(Lines().size(), 8u);
    ASSERT_EQ(recorder.Boxes.size(), 1u);
    EXPECT_NE(recorder.Boxes[0].Text.find("does not open"), std::string::npos);
    // The first loop send asks again and gets the right passphrase. The second signs without
    // asking, so the asks total 2.
    for (int send = 0; send < 2; ++send) {
        Click(form->Button1);
        EXPECT_GT(Lines().size(), 10u);
        EXPECT_EQ(VerifyClipboard(publicKey), QM_OK);
    }
    EXPECT_EQ(asked, 2);
}

TEST_F(LicenceWindow, ADeclinedPassphraseIsNotAskedAgainInTheSession) {
    StartWith("P1\tQuill\tAnn\tLee\tann@example.com\tK-1\r\n");
    MakeSigningKey(std::string("tall trees"));
    int asked = 0;
    // Returning no passphrase is a decline: no box appears, both sends go without a licence, and
    // the second send does not ask.
    SetPassphraseDialogHook([&](const std::string&) -> std::optional<std::string> {
        ++asked;
        return std::nullopt;
    });
    Click(form->Button1);
    Click(form->Button1);
    EXPECT_EQ(Lines().size(), 8u);
    EXPECT_EQ(asked, 1);
    EXPECT_TRUE(recorder.Boxes.empty());
}

}  // namespace
