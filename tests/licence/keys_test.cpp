// The vendor's side: registration keys, the signing key's file (its mode, its sealing with a
// passphrase) and the file of revoked keys.
#include <gtest/gtest.h>

#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>

#include "base/textfiles.h"
#include "licence/base64.h"
#include "licence/keys.h"
#include "licence/revocations.h"
#include "licence/signingkey.h"

namespace fs = std::filesystem;

namespace {

// Each test's folder is named after the process id and the test, so concurrent runs and tests do
// not share it. It is removed both before and after the test.
class KeyFolder : public ::testing::Test {
protected:
    KeyFolder() {
        Folder = fs::temp_directory_path() /
                 ("quillmar-keys-" + std::to_string(::getpid()) + "-" +
                  ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(Folder);
    }
    ~KeyFolder() override { fs::remove_all(Folder); }
    // Masking with 07777 keeps only the permission bits. A failed stat leaves st zeroed and gives
    // 0.
    mode_t Mode(const fs::path& path) const {
        struct stat st {};
        ::stat(path.c_str(), &st);
        return st.st_mode & 07777;
    }
    fs::path Folder;
};

TEST(RegistrationKey, SixteenSymbolsOfTheAlphabetInFourGroupsAndAPrefix) {
    // 10 digits plus 22 letters (A to Z without I, L, O, U) make 32 symbols. Four groups of four
    // give 16 symbols, and the three hyphens bring the length to 19.
    const std::regex shape("[0-9A-HJKMNP-TV-Z]{4}(-[0-9A-HJKMNP-TV-Z]{4}){3}");
    std::set<std::string> seen;
    for (int i = 0; i < 200; ++i) {
        const std::string key = NewRegistrationKey();
        ASSERT_EQ(key.size(), 19u);
        ASSERT_TRUE(std::regex_match(key, shape)) << key;
        seen.insert(key);
    }
    // All 200 draws must differ.
    EXPECT_EQ(seen.size(), 200u);
    // Prefixes are upper-cased and take the place of the leading symbols. A four-symbol prefix
    // fills the whole first group.
    EXPECT_EQ(NewRegistrationKey("qm").substr(0, 2), "QM");
    EXPECT_EQ(NewRegistrationKey("QMX7").substr(0, 5), "QMX7-");
    // Refused prefixes: one too long, letters outside the alphabet, a hyphen, and a byte outside
    // the alphabet.
    for (const char* bad : {"QMXY7", "IO", "Q-M", "\xE9"}) EXPECT_THROW(CheckedKeyPrefix(bad), EConvertError) << bad;

    // A key the store holds already is drawn again.
    int draws = 0;
    // The store answers "taken" for draws 1 and 2 and "free" for draw 3, so three draws are made.
    const std::string key = NewUniqueRegistrationKey("", [&](const std::string&) { return ++draws < 3; });
    EXPECT_EQ(draws, 3);
    EXPECT_TRUE(std::regex_match(key, shape));
    // A store that holds every key makes the drawing give up with an exception instead of looping
    // forever.
    EXPECT_THROW(NewUniqueRegistrationKey("", [](const std::string&) { return true; }), Exception);
}

TEST_F(KeyFolder, PrefixesComeFromTheSettingsFile) {
    fs::create_directories(Folder);
    // A comment line, a CR LF line end and an empty prefix are all accepted. An unknown product
    // and a missing file both give no prefix.
    std::ofstream(Folder / "key-prefixes") << "# product=prefix\nP1=qm\r\nP2=\n";
    EXPECT_EQ(KeyPrefixFor((Folder / "key-prefixes").string(), "P1"), "QM");
    EXPECT_EQ(KeyPrefixFor((Folder / "key-prefixes").string(), "P2"), "");
    EXPECT_EQ(KeyPrefixFor((Folder / "key-prefixes").string(), "P3"), "");
    EXPECT_EQ(KeyPrefixFor((Folder / "missing").string(), "P1"), "");
}

TEST_F(KeyFolder, SealedKeyFileIsTheOwnersAloneAndHoldsNoSecretInTheClear) {
    const std::unique_ptr<TSigningKey> key = TSigningKey::Generate();
    const fs::path file = Folder / "quillmar" / "signing-key";
    // Creates the missing parent folder, which must end up 0700 while the file is 0600.
    WriteSigningKeyFile(file.string(), *key, std::string("correct horse"));
    EXPECT_EQ(Mode(file), 0600u);
    EXPECT_EQ(Mode(file.parent_path()), 0700u);

    // Neither the seed nor its Base64 is in the file; the public key is.
    const std::string text = ReadWholeFile(file.string());
    const std::unique_ptr<TSigningKey> same =
        ReadSigningKeyFile(file.string(), [] { return std::string("correct horse"); });
    EXPECT_EQ(same->PublicKeyText(), key->PublicKeyText());
    const std::array<unsigned char, 64> signature = same->Sign("m");
    // libsodium returns 0 when the signature verifies against the original key's public key.
    EXPECT_EQ(crypto_sign_verify_detached(signature.data(), reinterpret_cast<const unsigned char*>("m"), 1,
                                          key->PublicKey().data()),
              0);
    // Sized for the 32-byte seed that FromBase64 decodes into.
    unsigned char seed[32];
    EXPECT_NE(text.find("Public-Key: " + key->PublicKeyText()), std::string::npos);
    EXPECT_NE(text.find("Sealed: argon2id13 xsalsa20poly1305"), std::string::npos);
    const TSigningKeyFileInfo info = ReadSigningKeyFileInfo(file.string());
    EXPECT_TRUE(info.Sealed);
    EXPECT_EQ(info.PublicKeyText, key->PublicKeyText());
    // The seed, as the unsealed form of the same key holds it, is in the sealed file in no form.
    const std::string clear = SigningKeyFileText(*key, std::nullopt);
    const size_t at = clear.find("Secret: ") + 8;
    // Decoded so that the search can cover the raw seed bytes as well as their Base64.
    ASSERT_TRUE(FromBase64(clear.substr(at, clear.find('\n', at) - at), seed, sizeof seed));
    EXPECT_EQ(text.find(clear.substr(at, clear.find('\n', at) - at)), std::string::npos);
    EXPECT_EQ(text.find(std::string(reinterpret_cast<const char*>(seed), sizeof seed)), std::string::npos);

    try {
        ReadSigningKeyFile(file.string(), [] { return std::string("wrong"); });
        ADD_FAILURE() << "a wrong passphrase opened the key";
    } catch (const ESigningKeyError& error) {
        EXPECT_NE(std::string(error.what()).find("The passphrase does not open the signing key"), std::string::npos);
    }
    // An existing key is never written over.
    EXPECT_THROW(WriteSigningKeyFile(file.string(), *TSigningKey::Generate(), std::nullopt), ESigningKeyError);
    EXPECT_EQ(ReadWholeFile(file.string()), text);
    // An empty passphrase is refused even when the file does not exist yet.
    EXPECT_THROW(WriteSigningKeyFile((Folder / "other").string(), *key, std::string()), ESigningKeyError);
}

TEST_F(KeyFolder, KeyFileOpenToOthersOrDamagedIsRefused) {
    const std::unique_ptr<TSigningKey> key = TSigningKey::Generate();
    const fs::path file = Folder / "signing-key";
    WriteSigningKeyFile(file.string(), *key, std::nullopt);
    EXPECT_EQ(Mode(file), 0600u);
    // Records whether the passphrase callback is ever called.
    bool asked = false;
    EXPECT_EQ(ReadSigningKeyFile(file.string(), [&] { asked = true; return std::string(); })->PublicKeyText(),
              key->PublicKeyText());
    EXPECT_FALSE(asked) << "an unsealed key asks for no passphrase";

    ::chmod(file.c_str(), 0640);
    EXPECT_THROW(ReadSigningKeyFileInfo(file.string()), ESigningKeyError);
    ::chmod(file.c_str(), 0600);

    std::string text = ReadWholeFile(file.string());
    const size_t at = text.find("Public-Key: ") + 12;
    // Swapping A and B always changes that character. The rewritten file gets a new mode, hence
    // the chmod to 0600 before reading it.
    text[at] = text[at] == 'A' ? 'B' : 'A';
    fs::remove(file);
    { std::ofstream(file) << text; }
    ::chmod(file.c_str(), 0600);
    EXPECT_THROW(ReadSigningKeyFile(file.string(), [] { return std::string(); }), ESigningKeyError);
    try {
        // The message for a missing key file points to the command that creates one.
        ReadSigningKeyFileInfo((Folder / "none").string());
    } catch (const ESigningKeyError& error) {
        EXPECT_NE(std::string(error.what()).find("Quillmar keys init"), std::string::npos);
    }
}

TEST_F(KeyFolder, RevocationFileKeepsEachKeyOnce) {
    // The revocation file lives beside the signing key, in the same folder.
    TRevocationFile file(RevocationFileBeside((Folder / "signing-key").string()));
    EXPECT_FALSE(file.IsRevoked("K-1"));
    // Revoke returns true only for a key not yet listed. A repeat leaves the first entry and its
    // date as they were.
    EXPECT_TRUE(file.Revoke("K-1", "2026-05-01"));
    EXPECT_TRUE(file.Revoke("K-2", "2026-05-02"));
    EXPECT_FALSE(file.Revoke("K-1", "2026-05-03"));
    EXPECT_TRUE(file.IsRevoked("K-1"));
    ASSERT_EQ(file.All().size(), 2u);
    EXPECT_EQ(file.All()[0].Date, "2026-05-01");
    EXPECT_EQ(Mode(Folder / "revocations"), 0600u);
    // A key holding a TAB is refused.
    EXPECT_THROW(file.Revoke("K\t3", "2026-05-03"), Exception);
}

}  // namespace
