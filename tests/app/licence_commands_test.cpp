// The licence commands run as a vendor runs them: a signing key made in a configuration
// folder of the test's own, registrations issued into a data file, their licences written,
// verified, revoked, and the signed list of revoked keys.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdlib>
#include <regex>

#include "app/commandline.h"
#include "tests/support.h"

namespace fs = std::filesystem;

namespace {

// Status stays -1 when the program did not exit normally, for example when a signal killed it.
struct ProgramRun {
    int Status = -1;
    std::string Out;
    std::string Err;
};

// Wraps the argument in single quotes for the shell; each embedded quote becomes '\'' (close,
// escaped quote, reopen), so "it's" becomes 'it'\''s'.
std::string Quoted(const std::string& argument) {
    std::string out = "'";
    for (char c : argument) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

// Each test gets a fresh TempFolder, so key files, data files and outputs never carry over between
// tests.
class LicenceCommandsTest : public ::testing::Test {
protected:
    // The program in the test's folder, with its configuration folder there too and without a
    // terminal (setsid), so a passphrase can come from the environment only.
    ProgramRun Quillmar(const std::vector<std::string>& arguments, const std::string& environment = "") {
        const fs::path folder = Folder.Path();
        // env -u removes the signing variables and DISPLAY inherited from the runner, so only the
        // environment argument can supply them; that argument is pasted in unquoted so it can hold
        // several assignments, each already quoted as kPassphrase is.
        std::string command = "cd " + Quoted(folder.string()) + " && env -u DISPLAY -u QUILLMAR_SIGNING_KEY " +
                              "-u QUILLMAR_SIGNING_PASSPHRASE -u QUILLMAR_SIGNING_PASSPHRASE_FILE XDG_CONFIG_HOME=" +
                              Quoted((folder / "config").string()) + " " + environment + " setsid -w " +
                              Quoted(QUILLMAR_PROGRAM);
        for (const std::string& argument : arguments) command += " " + Quoted(argument);
        // stdin comes from /dev/null so nothing can be typed; out.txt and err.txt are overwritten
        // on every run, so they are read straight after.
        command += " >out.txt 2>err.txt </dev/null";
        const int status = std::system(command.c_str());
        ProgramRun run;
        // std::system returns a wait status, not the exit code; WEXITSTATUS is only meaningful
        // when WIFEXITED holds.
        run.Status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        run.Out = ReadBytes(folder / "out.txt");
        run.Err = ReadBytes(folder / "err.txt");
        return run;
    }
    fs::path KeyFile() const { return Folder.Path() / "config" / "quillmar" / "signing-key"; }
    // Binary mode keeps \r\n exactly as written.
    void Write(const fs::path& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }
    // The key of an issued registration, from the CSV row that issue writes.
    std::string IssuedKey(const ProgramRun& run) {
        std::smatch match;
        // Finds the first run of four groups of four characters joined by hyphens; an empty result
        // means issue printed no key.
        static const std::regex key("[0-9A-HJKMNP-TV-Z]{4}(-[0-9A-HJKMNP-TV-Z]{4}){3}");
        return std::regex_search(run.Out, match, key) ? match.str() : "";
    }
    TempFolder Folder;
};

// Single-quoted for the shell because the passphrase contains a space.
const char kPassphrase[] = "QUILLMAR_SIGNING_PASSPHRASE='tall trees'";

TEST_F(LicenceCommandsTest, SigningKeyIsMadeOnceSealedAndItsPublicKeyPrinted) {
    // Without a passphrase or --no-passphrase, init refuses, names the flag and creates no key
    // file.
    const ProgramRun refused = Quillmar({"keys", "init"});
    EXPECT_EQ(refused.Status, ExitFailed);
    EXPECT_NE(refused.Err.find("--no-passphrase"), std::string::npos) << refused.Err;
    EXPECT_FALSE(fs::exists(KeyFile()));

    const ProgramRun made = Quillmar({"keys", "init"}, kPassphrase);
    ASSERT_EQ(made.Status, 0) << made.Err;
    struct stat st {};
    ASSERT_EQ(::stat(KeyFile().c_str(), &st), 0);
    // st_mode & 0777 drops the file-type bits so only the permissions are compared.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_NE(ReadBytes(KeyFile()).find("Sealed: argon2id13"), std::string::npos);
    const ProgramRun shown = Quillmar({"keys", "public"});
    ASSERT_EQ(shown.Status, 0) << shown.Err;
    ASSERT_EQ(shown.Out.size(), 45u);
    // The public key that init printed must be the same one that keys public prints later.
    EXPECT_NE(made.Out.find(shown.Out), std::string::npos);
    // The passphrase must never be echoed in the output.
    EXPECT_EQ(made.Out.find("tall trees"), std::string::npos);

    const std::string before = ReadBytes(KeyFile());
    // A second init is refused even with --no-passphrase, and the existing key file stays byte for
    // byte the same.
    EXPECT_EQ(Quillmar({"keys", "init", "--no-passphrase"}).Status, ExitFailed);
    EXPECT_EQ(ReadBytes(KeyFile()), before);

    // The passphrase from a file of the owner's alone, not from one that others can read.
    Write(Folder.Path() / "pass", "tall trees\n");
    ::chmod((Folder.Path() / "pass").c_str(), 0644);
    // A tab-separated data file with CRLF line ends and one registration under key K-1, so licence
    // has something to sign.
    Write(Folder.Path() / "Quillmar.DAT", "ProductID\tProductName\tFirstName\tSurname\tEmailAddress\tRegKey\r\n"
                                          "P1\t\tAnn\tLee\tann@example.com\tK-1\r\n");
    const std::string fromFile = "QUILLMAR_SIGNING_PASSPHRASE_FILE=pass";
    // The passphrase file is readable by others (0644), so it is refused with a chmod 600 hint;
    // after chmod to 0600 the same run succeeds.
    const ProgramRun openToOthers = Quillmar({"licence", "K-1"}, fromFile);
    EXPECT_EQ(openToOthers.Status, ExitFailed);
    EXPECT_NE(openToOthers.Err.find("chmod 600"), std::string::npos) << openToOthers.Err;
    ::chmod((Folder.Path() / "pass").c_str(), 0600);
    EXPECT_EQ(Quillmar({"licence", "K-1"}, fromFile).Status, 0);
    const ProgramRun wrong = Quillmar({"licence", "K-1"}, "QUILLMAR_SIGNING_PASSPHRASE=short");
    EXPECT_EQ(wrong.Status, ExitFailed);
    EXPECT_NE(wrong.Err.find("The passphrase does not open the signing key"), std::string::npos) << wrong.Err;
    // With no passphrase source at all, the error names the variable to set.
    const ProgramRun noPassphrase = Quillmar({"licence", "K-1"});
    EXPECT_EQ(noPassphrase.Status, ExitFailed);
    EXPECT_NE(noPassphrase.Err.find("QUILLMAR_SIGNING_PASSPHRASE"), std::string::npos) << noPassphrase.Err;
}

TEST_F(LicenceCommandsTest, IssueLicenceVerifyRevokeOnTheDataFile) {
    // The key is left unsealed so the later runs need no passphrase.
    ASSERT_EQ(Quillmar({"keys", "init", "--no-passphrase"}).Status, 0);
    fs::create_directories(KeyFile().parent_path());
    // create_directories is needed in case init made no folder; key-prefixes maps product P2 to
    // QM, which is checked against P2's key below.
    Write(KeyFile().parent_path() / "key-prefixes", "P2=QM\n");

    const ProgramRun issued = Quillmar(
        {"issue", "--product", "P1", "--first", "Ren\xC3\xA9", "--surname", "Lee", "--email", "rene@example.com"});
    ASSERT_EQ(issued.Status, 0) << issued.Err;
    const std::string key = IssuedKey(issued);
    ASSERT_FALSE(key.empty()) << issued.Out;
    EXPECT_NE(issued.Out.find("P1,,Ren\xC3\xA9,Lee,rene@example.com," + key), std::string::npos) << issued.Out;
    EXPECT_NE(ReadBytes(Folder.Path() / "Quillmar.DAT").find("P1\t\tRen\xE9\tLee\trene@example.com\t" + key),
              std::string::npos);
    const ProgramRun prefixed = Quillmar({"issue", "--product", "P2"});
    ASSERT_EQ(prefixed.Status, 0) << prefixed.Err;
    EXPECT_EQ(IssuedKey(prefixed).substr(0, 2), "QM");

    const ProgramRun licence = Quillmar({"licence", key, "--expires", "2999-12-31", "--features", "pro"});
    ASSERT_EQ(licence.Status, 0) << licence.Err;
    EXPECT_NE(licence.Out.find("First-Name: Ren\xC3\xA9\nSurname: Lee\nEmail: rene@example.com\nKey: " + key),
              std::string::npos)
        << licence.Out;
    // The licence is pasted under a CRLF greeting, as in a mail, so verify must find the block
    // amid other text.
    Write(Folder.Path() / "licence.txt", "Hi Ren\xC3\xA9,\r\n\r\n" + licence.Out);

    const ProgramRun valid = Quillmar({"verify", "licence.txt", "--product", "P1"});
    EXPECT_EQ(valid.Status, 0) << valid.Err;
    EXPECT_NE(valid.Out.find("Features: pro\nThe licence is valid."), std::string::npos) << valid.Out;
    // A licence for P1 is refused when it is checked for P2.
    const ProgramRun other = Quillmar({"verify", "licence.txt", "--product", "P2"});
    EXPECT_EQ(other.Status, ExitFailed);
    EXPECT_NE(other.Err.find("another product"), std::string::npos) << other.Err;

    // An unknown key fails the command, while a missing argument or a missing --product is a usage
    // error.
    EXPECT_EQ(Quillmar({"revoke", "NO-SUCH-KEY"}).Status, ExitFailed);
    EXPECT_EQ(Quillmar({"revoke"}).Status, ExitUsage);
    EXPECT_EQ(Quillmar({"issue", "--first", "Ann"}).Status, ExitUsage);
    const ProgramRun revoked = Quillmar({"revoke", key});
    ASSERT_EQ(revoked.Status, 0) << revoked.Err;
    // After revoke, both verify and a fresh licence for the key report it as revoked.
    EXPECT_NE(Quillmar({"verify", "licence.txt"}).Err.find("revoked"), std::string::npos);
    EXPECT_NE(Quillmar({"licence", key}).Err.find("is revoked"), std::string::npos);

    // The signed list, checked as the product checks it: against the public key alone.
    const ProgramRun list = Quillmar({"revocations"});
    ASSERT_EQ(list.Status, 0) << list.Err;
    EXPECT_NE(list.Out.find("\nKey: " + key + "\n"), std::string::npos) << list.Out;
    Write(Folder.Path() / "revoked.txt", list.Out);
    const std::string publicKey = Quillmar({"keys", "public"}).Out;
    // Only the public key and the saved list are passed, not the signing key's folder, and the
    // revoked key is still caught.
    const ProgramRun checked =
        Quillmar({"verify", "licence.txt", "--public-key", publicKey, "--revocations", "revoked.txt"});
    EXPECT_EQ(checked.Status, ExitFailed);
    EXPECT_NE(checked.Err.find("revoked"), std::string::npos) << checked.Err;
    std::string changed = list.Out;
    // Changing one key in the signed list must break its signature.
    changed.replace(changed.find(key), key.size(), "AAAA-AAAA-AAAA-AAAA");
    Write(Folder.Path() / "revoked.txt", changed);
    EXPECT_NE(Quillmar({"verify", "licence.txt", "--public-key", publicKey, "--revocations", "revoked.txt"})
                  .Err.find("bad signature"),
              std::string::npos);

    // The signing key's secret is nowhere but in its file: not in the export.
    const std::string keyFile = ReadBytes(KeyFile());
    // 8 is the length of "Secret: "; the value runs to the end of that line.
    const size_t at = keyFile.find("Secret: ") + 8;
    const std::string secret = keyFile.substr(at, keyFile.find('\n', at) - at);
    const ProgramRun exported = Quillmar({"export", "--format", "json"});
    EXPECT_EQ(exported.Out.find(secret), std::string::npos);
    // Neither the JSON export nor the data file may contain the secret.
    EXPECT_EQ(ReadBytes(Folder.Path() / "Quillmar.DAT").find(secret), std::string::npos);
}

}  // namespace
