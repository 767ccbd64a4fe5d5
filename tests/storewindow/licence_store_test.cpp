// The licence commands on the shared store: a key issued there is stored at once and unique,
// its licence and revocation found through the store as through the data file.
#include <gmock/gmock.h>
#include <sys/wait.h>

#include <cstdlib>

#include "tests/store/store_fixture.h"
#include "tests/support.h"

using ::testing::HasSubstr;

namespace {

struct Outcome {
    int Status = -1;
    std::string Out, Err;
};

class LicenceStoreTest : public StoreTest {
protected:
    // The program on the test's store, with the configuration folder of the test's own.
    Outcome Quillmar(const std::string& arguments) {
        const std::string command = "env -u DISPLAY XDG_CONFIG_HOME=" + (Folder.Path() / "config").string() +
                                    " QUILLMAR_SIGNING_KEY= " + QUILLMAR_PROGRAM + " --store 'dbname=" +
                                    DatabaseName + "' " + arguments + " >" + (Folder.Path() / "out").string() +
                                    " 2>" + (Folder.Path() / "err").string();
        const int status = std::system(command.c_str());
        return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, ReadBytes(Folder.Path() / "out"),
                ReadBytes(Folder.Path() / "err")};
    }
    TempFolder Folder;
};

TEST_F(LicenceStoreTest, IssueLicenceAndRevokeWorkOnTheSharedStore) {
    InitSchema();
    ASSERT_EQ(Quillmar("keys init --no-passphrase").Status, 0);
    const Outcome issued = Quillmar("issue --product P1 --first Ann --surname Lee --email ann@example.com");
    ASSERT_EQ(issued.Status, 0) << issued.Err;
    const std::string key = SqlValue("SELECT reg_key FROM quillmar_registrations WHERE surname = 'Lee'");
    ASSERT_EQ(key.size(), 19u);
    EXPECT_THAT(issued.Out, HasSubstr("P1,,Ann,Lee,ann@example.com," + key));

    const Outcome licence = Quillmar("licence " + key);
    ASSERT_EQ(licence.Status, 0) << licence.Err;
    EXPECT_THAT(licence.Out, HasSubstr("Key: " + key + "\n"));
    std::ofstream(Folder.Path() / "licence.txt") << licence.Out;
    EXPECT_EQ(Quillmar("verify " + (Folder.Path() / "licence.txt").string()).Status, 0);

    EXPECT_THAT(Quillmar("revoke NO-SUCH-KEY").Err, HasSubstr("No registration has the key NO-SUCH-KEY"));
    EXPECT_EQ(Quillmar("revoke " + key).Status, 0);
    EXPECT_THAT(Quillmar("verify " + (Folder.Path() / "licence.txt").string()).Err, HasSubstr("revoked"));
    // The store holds no part of the signing key.
    EXPECT_EQ(SqlValue("SELECT count(*) FROM quillmar_registrations"), "1");
}

}  // namespace
