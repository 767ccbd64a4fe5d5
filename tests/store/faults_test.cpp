// The shared store under the faults of a real deployment: other database users beside the
// operators (a neighbour's schema, psql), replies lost with their connection, rows and
// columns that the program cannot show as they are.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "tests/store/proxy.h"
#include "tests/support.h"
#include "tests/store/store_fixture.h"

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

namespace {

std::string ErrorOf(const std::function<void()>& body) {
    try {
        body();
    } catch (const std::exception& e) {
        return e.what();
    }
    return {};
}

// Runs SQL with psql, as another client of the database would.
bool Psql(const std::string& database, const std::string& sql, const std::string& user = {}) {
    std::vector<std::string> args{"psql", "-X", "-q", "-v", "ON_ERROR_STOP=1", "-d", database, "-c", sql};
    if (!user.empty()) {
        args.push_back("-U");
        args.push_back(user);
    }
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    const bool spawned = posix_spawnp(&pid, "psql", &actions, nullptr, argv.data(), environ) == 0;
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    return spawned && waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Rows as Values(product, surname) makes them, from another client: the statement's start.
constexpr const char* kInsertRows =
    "INSERT INTO quillmar_registrations (product_name, first_name, reg_key, product_id, surname) "
    "SELECT 'Quill', 'Ann', 'KEY-1', * FROM (VALUES ";

class Faults : public StoreTest {
protected:
    void SetUp() override {
        StoreTest::SetUp();
        if (IsSkipped()) return;
        InitSchema();
    }
    bool Psql(const std::string& sql, const std::string& user = {}) { return ::Psql(DatabaseName, sql, user); }
    // The store's texts for the status bar.
    std::vector<std::string> Status;
    void Follow(TPgStore& store) {
        TStoreNotices notices;
        notices.Status = [this](const AnsiString& text) { Status.push_back(text); };
        store.SetNotices(notices);
    }
};

TEST_F(Faults, ANeighboursSchemaNamedAfterTheOperatorTakesNothingOver) {
    // Ann works on the store that its owner prepared; Mallory may create schemas in the
    // database and makes one named after Ann, with look-alike tables that come first in
    // Ann's default search path.
    Sql("CREATE ROLE quillmar_ann LOGIN", true);
    Sql("CREATE ROLE quillmar_mallory LOGIN", true);
    Admin("GRANT CREATE ON DATABASE " + DatabaseName + " TO quillmar_mallory");
    ASSERT_TRUE(Sql("GRANT SELECT, INSERT, UPDATE, DELETE ON quillmar_registrations, quillmar_schema TO quillmar_ann; "
                    "GRANT USAGE ON ALL SEQUENCES IN SCHEMA public TO quillmar_ann"));
    ASSERT_TRUE(Psql("CREATE SCHEMA quillmar_ann; GRANT USAGE ON SCHEMA quillmar_ann TO quillmar_ann;"
                     "CREATE TABLE quillmar_ann.quillmar_schema (version integer);"
                     "INSERT INTO quillmar_ann.quillmar_schema VALUES (3);"
                     "CREATE TABLE quillmar_ann.quillmar_registrations (id bigint GENERATED ALWAYS AS IDENTITY,"
                     " product_id text DEFAULT '', product_name text DEFAULT '', first_name text DEFAULT '',"
                     " surname text DEFAULT '', email_address text DEFAULT '', reg_key text DEFAULT '',"
                     " row_version bigint DEFAULT 1, changed_at timestamptz DEFAULT now(),"
                     " changed_by text DEFAULT current_user, client_key uuid UNIQUE, last_write uuid);"
                     "GRANT ALL ON ALL TABLES IN SCHEMA quillmar_ann TO quillmar_ann;",
                     "quillmar_mallory"));
    ASSERT_TRUE(Sql("INSERT INTO quillmar_registrations (product_id) VALUES ('P1')"));

    OperatorTable ann;
    TPgStore store(ConnectionString + " user=quillmar_ann");
    store.Open(*ann.Table);
    EXPECT_THAT(Contents(*ann.Table), ElementsAre(TRegistrationValues{"P1"}));
    AppendPosted(*ann.Table, Values("P2"));
    EXPECT_EQ(SqlValue("SELECT string_agg(product_id, ',' ORDER BY id) FROM public.quillmar_registrations"), "P1,P2");
    EXPECT_EQ(SqlValue("SELECT count(*) FROM quillmar_ann.quillmar_registrations"), "0");
}

TEST_F(Faults, TablesOfAnotherOwnerAreRefusedByTheSchemaCheck) {
    // A role that may create in the public schema made the store's tables before anybody
    // else: the program refuses them rather than write through its trigger.
    Sql("CREATE ROLE quillmar_mallory LOGIN", true);
    Admin("CREATE DATABASE " + DatabaseName + "_taken ENCODING 'UTF8' TEMPLATE template0");
    const std::string taken = "dbname=" + DatabaseName + "_taken";
    ASSERT_TRUE(::Psql(DatabaseName + "_taken", "GRANT CREATE ON SCHEMA public TO quillmar_mallory"));
    {
        TPgConnection made(taken + " user=quillmar_mallory");
        made.Init();
    }
    EXPECT_THAT(ErrorOf([&] { TPgStore store(taken); }), HasSubstr("belongs to quillmar_mallory"));
}

TEST_F(Faults, AnyClientsChangeIsSeenAndMeetsTheConflictCheck) {
    OperatorTable ann, bob;
    auto annStore = OpenStore(ann);
    AppendPosted(*ann.Table, Values("P1", "Adams"));
    auto bobStore = OpenStore(bob);
    // An UPDATE from psql that leaves row_version alone.
    ASSERT_TRUE(Psql("UPDATE quillmar_registrations SET surname = 'Psql' WHERE product_id = 'P1'"));
    EXPECT_TRUE(RefreshUntil(*bobStore, *bob.Table, {Values("P1", "Psql")}));
    // Ann has not looked since: her edit of the old version is a conflict, not an overwrite.
    ann.Table->Edit();
    ann.Table->FieldByName("Surname")->SetAsString("Typed");
    EXPECT_THAT(ErrorOf([&] { ann.Table->Post(); }), HasSubstr("Another operator changed this registration"));
    EXPECT_EQ(SqlValue("SELECT surname FROM quillmar_registrations"), "Psql");
}

TEST_F(Faults, AWriteWhoseReplyWasLostIsFoundByItsRetry) {
    TestProxy proxy;
    OperatorTable ann;
    TPgStore store(ConnectionString + " " + proxy.Address());
    store.Open(*ann.Table);

    // A new registration: the server stores it, the reply is lost with the connection.
    proxy.SetMode(TestProxy::Mode::LoseReply);
    ann.Table->Append();
    SetCurrentValues(*ann.Table, Values("P1", "Adams"));
    EXPECT_THAT(ErrorOf([&] { ann.Table->Post(); }), HasSubstr("connection to the store was lost"));
    EXPECT_TRUE(proxy.Cut());
    EXPECT_EQ(ann.Table->State(), dsInsert);
    EXPECT_EQ(SqlValue("SELECT count(*) FROM quillmar_registrations"), "1");
    ann.Table->Post();  // the retry
    EXPECT_EQ(SqlValue("SELECT count(*) FROM quillmar_registrations"), "1");

    // An edit likewise: its retry is no conflict with itself.
    ann.Table->Edit();
    ann.Table->FieldByName("Surname")->SetAsString("Baker");
    proxy.SetMode(TestProxy::Mode::LoseReply);
    EXPECT_THAT(ErrorOf([&] { ann.Table->Post(); }), HasSubstr("connection to the store was lost"));
    EXPECT_EQ(SqlValue("SELECT surname FROM quillmar_registrations"), "Baker");
    ann.Table->Post();
    EXPECT_EQ(ann.Table->State(), dsBrowse);
    // And the next edit goes on from the version that the retry made.
    ann.Table->Edit();
    ann.Table->FieldByName("Surname")->SetAsString("Clark");
    ann.Table->Post();
    EXPECT_EQ(SqlValue("SELECT surname FROM quillmar_registrations"), "Clark");

    // A new registration whose reply was lost and which the operator then cancels is not
    // kept: the cancel takes back the row its insert made, found by its key, and the window
    // does not get it back from the store.
    proxy.SetMode(TestProxy::Mode::LoseReply);
    ann.Table->Append();
    SetCurrentValues(*ann.Table, Values("P2", "Dropped"));
    EXPECT_THAT(ErrorOf([&] { ann.Table->Post(); }), HasSubstr("connection to the store was lost"));
    EXPECT_EQ(SqlValue("SELECT count(*) FROM quillmar_registrations WHERE product_id = 'P2'"), "1");
    ann.Table->Cancel();
    const auto dropped = [&] { return SqlValue("SELECT count(*) FROM quillmar_registrations WHERE product_id = 'P2'") == "0"; };
    for (int i = 0; i < 200 && !dropped(); ++i) {
        store.Refresh(*ann.Table);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(dropped());
    for (int i = 0; i < 5; ++i) store.Refresh(*ann.Table);
    EXPECT_EQ(Contents(*ann.Table), (std::vector<TRegistrationValues>{Values("P1", "Clark")}));
}

// A new registration whose reply was lost, given up (cancelled, or still being posted when
// the window closes and keeps it in a rescue file) before the store is reached again: the
// key of the row its insert made outlives the close, and the next open of the store,
// through another way to the same database, takes the row back before its load, so that
// the store holds it once at most. The keys of other stores stay in the file.
TEST_F(Faults, ANewRegistrationGivenUpBeforeAClosedWindowIsTakenBackByTheNextOpen) {
    TempFolder folder;
    const std::string file = (folder.Path() / "given-up").string();
    const std::string otherStore = "1/another_database\t01234567-89ab-4cde-8f01-23456789abcd\n";
    using TBeforeTheClose = std::function<void(TdxMemData&)>;
    const TBeforeTheClose cancelled = [](TdxMemData& table) { table.Cancel(); };
    const TBeforeTheClose stillBeingPosted = [](TdxMemData&) {};
    for (const TBeforeTheClose& beforeTheClose : {cancelled, stillBeingPosted}) {
        WriteBytes(file, otherStore);
        {
            TestProxy proxy;
            OperatorTable ann;
            TPgStore store(ConnectionString + " " + proxy.Address());
            store.SetGivenUpFile(file);
            store.Open(*ann.Table);
            proxy.SetMode(TestProxy::Mode::LoseReply);
            ann.Table->Append();
            SetCurrentValues(*ann.Table, Values("P2", "Dropped"));
            EXPECT_THAT(ErrorOf([&] { ann.Table->Post(); }), HasSubstr("connection to the store was lost"));
            EXPECT_TRUE(proxy.Cut());
            beforeTheClose(*ann.Table);
            store.Close(*ann.Table);
        }
        EXPECT_EQ(SqlValue("SELECT count(*) FROM quillmar_registrations WHERE product_id = 'P2'"), "1");

        OperatorTable bob;
        TPgStore later(ConnectionString);
        later.SetGivenUpFile(file);
        later.Open(*bob.Table);
        EXPECT_EQ(SqlValue("SELECT count(*) FROM quillmar_registrations WHERE product_id = 'P2'"), "0");
        EXPECT_THAT(Contents(*bob.Table), IsEmpty());
        EXPECT_EQ(ReadBytes(file), otherStore);
    }
}

// Rows that other clients write in any script arrive, live as well, and can be edited; a row
// that cannot be shown (longer than its field) is the widened column's case below.
TEST_F(Faults, ARowInAnyScriptArrivesAndCanBeEdited) {
    ASSERT_TRUE(Sql(std::string(kInsertRows) + "('P1', 'Adams'), ('P2', 'Snow ☃'), ('P3', 'Алексей')) v"));
    OperatorTable ann;
    TPgStore store(ConnectionString);
    Follow(store);
    store.Open(*ann.Table);
    EXPECT_THAT(Contents(*ann.Table),
                ElementsAre(Values("P1", "Adams"), Values("P2", "Snow ☃"), Values("P3", "Алексей")));
    EXPECT_TRUE(Status.empty());

    ASSERT_TRUE(Psql("UPDATE quillmar_registrations SET surname = '张伟 😀' WHERE product_id = 'P1'"));
    EXPECT_TRUE(RefreshUntil(store, *ann.Table,
                             {Values("P1", "张伟 😀"), Values("P2", "Snow ☃"), Values("P3", "Алексей")}));
    ASSERT_TRUE(ann.Table->Locate("ProductID", Variant("P3"), {}));
    ann.Table->Edit();
    ann.Table->FieldByName("Surname")->SetAsString("Dvořák");
    ann.Table->Post();
    EXPECT_EQ(SqlValue("SELECT surname FROM quillmar_registrations WHERE product_id = 'P3'"), "Dvořák");
    EXPECT_TRUE(Status.empty());
}

TEST_F(Faults, AWidenedColumnIsReportedAndItsLongValuesAreNeverCut) {
    OperatorTable ann;
    TPgStore store(ConnectionString);
    Follow(store);
    store.Open(*ann.Table);
    AppendPosted(*ann.Table, Values("P1", "Adams"));
    // A store whose schema check passed before the column changed.
    OperatorTable bob;
    TPgStore later(ConnectionString);
    // Another client widens a column and fills it; the running window re-prepares its
    // statements and leaves the long value out, named.
    ASSERT_TRUE(Psql("ALTER TABLE quillmar_registrations ALTER COLUMN surname TYPE varchar(60)"));
    ASSERT_TRUE(Psql(std::string(kInsertRows) + "('P2', 'Baker'), ('P3', repeat('x', 40))) v"));
    EXPECT_TRUE(RefreshUntil(store, *ann.Table, {Values("P1", "Adams"), Values("P2", "Baker")}));
    ASSERT_EQ(Status.size(), 1u);
    EXPECT_THAT(Status[0], HasSubstr("40 characters, more than the 25"));
    // The store tells what it leaves out, for the commands that write the registrations out;
    // so does a load that meets the row.
    EXPECT_THAT(store.LeftOut(), ElementsAre(HasSubstr("40 characters, more than the 25")));
    later.Open(*bob.Table);
    EXPECT_THAT(later.LeftOut(), ElementsAre(HasSubstr("40 characters, more than the 25")));
    EXPECT_EQ(Contents(*bob.Table), Contents(*ann.Table));
    ASSERT_TRUE(Psql("UPDATE quillmar_registrations SET surname = 'Short' WHERE product_id = 'P3'"));
    EXPECT_TRUE(RefreshUntil(store, *ann.Table, {Values("P1", "Adams"), Values("P2", "Baker"), Values("P3", "Short")}));
    EXPECT_THAT(store.LeftOut(), IsEmpty());
    // A new start is told of the column itself.
    EXPECT_THAT(ErrorOf([&] { TPgStore again(ConnectionString); }),
                HasSubstr("column surname in the database " + DatabaseName + " holds up to 60 characters"));
}

}  // namespace
