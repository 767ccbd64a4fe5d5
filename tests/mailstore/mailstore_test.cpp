// The mail's templates and history in the shared store, against a PostgreSQL server of its
// own (scripts/test-postgres) and the SMTP server of scripts/test-smtp: init, templates shared
// by two operators, the history, statements that a search_path cannot redirect, and a send.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdlib>

#include "app/mailstore.h"
#include "store/pgconnection.h"
#include "tests/store/store_fixture.h"
#include "tests/support.h"

namespace {

// Adds to StoreTest a way to run the program's init command on the test database.
class MailStore : public StoreTest {
protected:
    // `Quillmar --store ... init`, its standard output.
    std::string Init() {
        TempFolder folder;
        const std::string out = (folder.Path() / "out").string();
        // Both output streams go to one file, so a failed status can print everything the program
        // said.
        const std::string command = "env -u DISPLAY '" + std::string(QUILLMAR_PROGRAM) + "' --store 'dbname=" +
                                    DatabaseName + "' init >'" + out + "' 2>&1";
        EXPECT_EQ(std::system(command.c_str()), 0) << ReadBytes(out);
        return ReadBytes(out);
    }
};

TEST_F(MailStore, InitCreatesTheMailTablesOnceAndTheStoreNeedsThem) {
    // The store is prepared without the mail's tables, so opening a mail place must fail.
    TPgConnection(ConnectionString).Init();
    try {
        OpenMailPlace(ConnectionString, "");
        ADD_FAILURE() << "a store without the mail's tables was used";
    } catch (const EStoreSchemaError& error) {
        // The error must tell the user which command creates the missing tables.
        EXPECT_NE(std::string(error.what()).find("Quillmar --store URI init"), std::string::npos);
    }
    EXPECT_NE(Init().find("Prepared the mail templates and history"), std::string::npos);
    // A second init finds the tables in place and says so, without failing.
    EXPECT_NE(Init().find("The mail templates and history are ready already"), std::string::npos);
    EXPECT_EQ(OpenMailPlace(ConnectionString, "").HistoryName, "the shared store");
}

TEST_F(MailStore, TwoOperatorsShareTemplatesAndHistoryAndValuesTravelAsTheyAre) {
    Init();
    // Two places opened on the same database stand for two operators sharing one store.
    TMailPlace ann = OpenMailPlace(ConnectionString, "");
    TMailPlace bob = OpenMailPlace(ConnectionString, "");
    // A subject with a quote and SQL text must be stored and read back unchanged, which holds only
    // if values are passed as parameters instead of being spliced into the statement.
    const std::string hostile = "Ihr Schlüssel'); DROP TABLE public.quillmar_mail_templates; --";
    ann.Templates->Save({"resend", "P1", hostile, "Dear {FirstName}\n"});
    ann.Templates->Save({"default", "", "Ours", "{RegKey}\n"});
    // A name holding a path such as "../x" is refused.
    EXPECT_THROW(ann.Templates->Save({"../x", "", "s", "b"}), EMailError);
    const std::optional<TMailTemplate> seen = bob.Templates->Find("resend");
    ASSERT_TRUE(seen);
    EXPECT_EQ(seen->Subject, hostile);
    EXPECT_EQ(bob.Templates->For({"P1", "", "", "", "", ""}).Name, "resend");
    // P2 has no template of its own, so it gets the one named default, whose subject Ann saved as
    // "Ours".
    EXPECT_EQ(bob.Templates->For({"P2", "", "", "", "", ""}).Subject, "Ours");
    // Saving an existing name replaces it, and Bob sees the change at once.
    ann.Templates->Save({"resend", "P1", "Changed", "x"});
    EXPECT_EQ(bob.Templates->Find("resend")->Subject, "Changed");
    bob.Templates->Remove("default");
    // With the store's default removed, the built-in default template is used again.
    EXPECT_EQ(ann.Templates->For({}).Subject, DefaultMailTemplate().Subject);

    ann.History->Append({1797516120, "resend", "P1", "Ann@Example.com", true, "250 2.0.0 Ok", "id1@x"});
    ann.History->Append({1797516180, "default", "P1", "ann@example.com", false, "550 '\t\n refused", "id2@x"});
    ann.History->Append({1797516240, "default", "P2", "ann@example.com", true, "250", "id3@x"});
    // Of three records, two are for P1; the lookup matches the address ignoring case and
    // surrounding spaces and leaves out the P2 record.
    const std::vector<TSendRecord> sends = bob.History->For("P1", " ann@EXAMPLE.com ");
    ASSERT_EQ(sends.size(), 2u);
    EXPECT_EQ(sends[0].When, 1797516120);
    EXPECT_TRUE(sends[0].Sent);
    // A quote, a tab and a newline in a reply come back unchanged.
    EXPECT_EQ(sends[1].Reply, "550 '\t\n refused");
    EXPECT_FALSE(sends[1].Sent);
    EXPECT_EQ(sends[1].Template, "default");
}

TEST_F(MailStore, ASearchPathCannotTurnTheStatementsToOtherTables) {
    Init();
    ASSERT_TRUE(Sql("CREATE SCHEMA decoy"));
    ASSERT_TRUE(Sql("CREATE TABLE decoy.quillmar_mail_history (LIKE public.quillmar_mail_history INCLUDING ALL)"));
    ASSERT_TRUE(Sql("CREATE TABLE decoy.quillmar_mail_templates (LIKE public.quillmar_mail_templates INCLUDING ALL)"));
    // ALTER DATABASE sets search_path for new sessions, so the place opened next would find the
    // decoy tables first under unqualified names.
    ASSERT_TRUE(Sql("ALTER DATABASE " + DatabaseName + " SET search_path = decoy, public"));
    TMailPlace place = OpenMailPlace(ConnectionString, "");
    place.Templates->Save({"resend", "", "s", "b"});
    place.History->Append({1797516120, "resend", "P1", "a@example.com", true, "250", "id@x"});
    // Both rows land in public, so the statements name their schema.
    EXPECT_EQ(SqlValue("SELECT count(*) FROM public.quillmar_mail_history"), "1");
    EXPECT_EQ(SqlValue("SELECT count(*) FROM public.quillmar_mail_templates"), "1");
    EXPECT_EQ(SqlValue("SELECT count(*) FROM decoy.quillmar_mail_history"), "0");
    EXPECT_EQ(SqlValue("SELECT count(*) FROM decoy.quillmar_mail_templates"), "0");
}

}  // namespace

namespace {

// Gives an empty string for an unset variable.
std::string Env(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}

// The command line's send on a shared store: the store's templates are used and the send
// is recorded in the store, where another operator sees it.
TEST_F(MailStore, SendOnASharedStoreUsesItsTemplatesAndRecordsThereToo) {
    ASSERT_FALSE(Env("QUILLMAR_TEST_SMTP_DIR").empty()) << "run under scripts/test-smtp";
    Init();
    // The template is saved in the store before the run, so the program can only find it there.
    OpenMailPlace(ConnectionString, "").Templates->Save({"shared", "P9", "Team {ProductName}", "Key {RegKey}\n"});
    TempFolder folder;
    const std::string csv = (folder.Path() / "in.csv").string();
    // The import here reads comma-separated fields, unlike the tab-separated data file.
    WriteBytes(csv, "ProductID,ProductName,FirstName,Surname,EmailAddress,RegKey\r\nP9,Quill,Ann,Lee,ann@example.com,K-9\r\n");
    const std::string password = (folder.Path() / "password").string();
    WriteBytes(password, Env("QUILLMAR_TEST_SMTP_PASSWORD"));
    ::chmod(password.c_str(), 0600);
    const std::string out = (folder.Path() / "out").string();
    const std::string program = "'" + std::string(QUILLMAR_PROGRAM) + "' --store 'dbname=" + DatabaseName + "' ";
    // Server, user, sender and password file come from the environment; XDG_CONFIG_HOME is the
    // folder itself, so mail.conf under it supplies only the CA file.
    const std::string env = "env -u DISPLAY HOME='" + folder.Path().string() + "' XDG_CONFIG_HOME='" +
                            folder.Path().string() + "' QUILLMAR_SMTP_URL=smtps://localhost:" +
                            Env("QUILLMAR_TEST_SMTP_TLS_PORT") + " QUILLMAR_SMTP_USER=" + Env("QUILLMAR_TEST_SMTP_USER") +
                            " QUILLMAR_SMTP_PASSWORD_FILE='" + password + "' QUILLMAR_MAIL_FROM=sales@quill.example ";
    // The test's authority, as a company's own would be given.
    std::filesystem::create_directories(folder.Path() / "quillmar");
    WriteBytes(folder.Path() / "quillmar" / "mail.conf", "[smtp]\ncaFile=" + Env("QUILLMAR_TEST_SMTP_CA") + "\n");
    // The registration is imported into the store first, so the send by key finds it there.
    ASSERT_EQ(std::system((env + program + "import '" + csv + "' >'" + out + "' 2>&1").c_str()), 0) << ReadBytes(out);
    ASSERT_EQ(std::system((env + program + "send --key K-9 >'" + out + "' 2>&1").c_str()), 0) << ReadBytes(out);
    EXPECT_NE(ReadBytes(out).find("sent to ann@example.com (template shared): 250"), std::string::npos) << ReadBytes(out);
    EXPECT_NE(ReadBytes(out).find("the history is in the shared store"), std::string::npos);
    // The record is read through a newly opened place, the way another operator would see it.
    const std::vector<TSendRecord> sends = OpenMailPlace(ConnectionString, "").History->For("P9", "ann@example.com");
    ASSERT_EQ(sends.size(), 1u);
    EXPECT_TRUE(sends[0].Sent);
    EXPECT_EQ(sends[0].Template, "shared");
    // The password must appear nowhere in the output.
    EXPECT_EQ(ReadBytes(out).find(Env("QUILLMAR_TEST_SMTP_PASSWORD")), std::string::npos);
}

}  // namespace
