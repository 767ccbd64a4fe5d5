// The shared store on a real PostgreSQL server: its schema, values that must come back
// byte for byte, two operators on one store, conflicts, and a server that goes away.
#include <gmock/gmock.h>

#include <map>

#include "store/pgconnect.h"
#include "tests/store/store_fixture.h"
#include "tests/support.h"

using ::testing::ElementsAre;
using ::testing::HasSubstr;

namespace {

// Ann and Bob on one store that holds P1 Adams and P2 Baker.
class TwoOperators : public StoreTest {
protected:
    void SetUp() override {
        StoreTest::SetUp();
        if (IsSkipped()) return;
        InitSchema();
        annStore = OpenStore(ann);
        AppendPosted(*ann.Table, Values("P1", "Adams"));
        AppendPosted(*ann.Table, Values("P2", "Baker"));
        bobStore = OpenStore(bob);
    }
    OperatorTable ann, bob;
    std::unique_ptr<TPgStore> annStore, bobStore;
};

TEST_F(StoreTest, InitCreatesTheSchemaOnceAndTheStartChecksIt) {
    // Before init, the start names the command that prepares the database.
    EXPECT_THAT(ErrorOf([&] { TPgStore store(ConnectionString); }), HasSubstr("Quillmar --store URI init"));

    TPgConnection connection(ConnectionString);
    EXPECT_EQ(connection.SchemaState(), TPgConnection::TSchemaState::Missing);
    EXPECT_TRUE(connection.Init());
    EXPECT_EQ(connection.SchemaState(), TPgConnection::TSchemaState::Current);
    connection.Insert(Values("P1"));

    // A second init on a database that has the schema changes nothing and keeps the rows.
    EXPECT_FALSE(connection.Init());
    EXPECT_EQ(SqlValue("SELECT count(*) FROM quillmar_registrations"), "1");
    OperatorTable table;
    auto store = OpenStore(table);
    EXPECT_THAT(Contents(*table.Table), ElementsAre(Values("P1")));

    // The first layout, without the server's own row versions and the writes' identities,
    // is refused by the start and brought up to date by init, rows and all.
    ASSERT_TRUE(Sql("DROP TRIGGER quillmar_registrations_versioned ON quillmar_registrations; "
                    "DROP FUNCTION quillmar_registrations_version(); "
                    "ALTER TABLE quillmar_registrations DROP COLUMN client_key, DROP COLUMN last_write, "
                    "DROP COLUMN order_id, DROP COLUMN order_date, DROP COLUMN processor, "
                    "DROP COLUMN quantity_line, DROP COLUMN status, DROP COLUMN note; "
                    "DROP TRIGGER quillmar_registrations_inserted ON quillmar_registrations; "
                    "DROP TRIGGER quillmar_registrations_updated ON quillmar_registrations; "
                    "DROP TRIGGER quillmar_registrations_deleted ON quillmar_registrations; "
                    "DROP TRIGGER quillmar_registrations_truncated ON quillmar_registrations; "
                    "DROP FUNCTION quillmar_registrations_notify(); "
                    "CREATE FUNCTION quillmar_registrations_notify() RETURNS trigger LANGUAGE plpgsql AS "
                    "$$ BEGIN PERFORM pg_notify('quillmar_registrations', NEW.id::text); RETURN NULL; END $$; "
                    "CREATE TRIGGER quillmar_registrations_changed AFTER INSERT OR UPDATE OR DELETE "
                    "ON quillmar_registrations FOR EACH ROW EXECUTE FUNCTION quillmar_registrations_notify(); "
                    "UPDATE quillmar_schema SET version = 1"));
    EXPECT_THAT(ErrorOf([&] { TPgStore again(ConnectionString); }), HasSubstr("older layout"));
    EXPECT_FALSE(connection.Init());
    EXPECT_EQ(connection.SchemaState(), TPgConnection::TSchemaState::Current);
    ASSERT_TRUE(Sql("UPDATE quillmar_registrations SET surname = 'Upgraded'"));
    EXPECT_EQ(SqlValue("SELECT row_version || ' ' || surname FROM quillmar_registrations"), "2 Upgraded");

    // A layout from a newer program is refused, by the start and by init alike.
    ASSERT_TRUE(Sql("UPDATE quillmar_schema SET version = 1000"));
    EXPECT_THAT(ErrorOf([&] { TPgStore again(ConnectionString); }), HasSubstr("newer Quillmar"));
    EXPECT_THAT(ErrorOf([&] { connection.Init(); }), HasSubstr("newer Quillmar"));
}

TEST_F(StoreTest, InitGivesAStoreOfThePreviousLayoutTheOrdersFieldsAndKeepsItsRows) {
    TPgConnection connection(ConnectionString);
    ASSERT_TRUE(connection.Init());
    connection.Insert(Values("P1", "Adams"));
    // The layout before the order's fields.
    ASSERT_TRUE(Sql("ALTER TABLE quillmar_registrations DROP COLUMN order_id, DROP COLUMN order_date, "
                    "DROP COLUMN processor, DROP COLUMN quantity_line, DROP COLUMN status, DROP COLUMN note; "
                    "UPDATE quillmar_schema SET version = 4"));
    EXPECT_THAT(ErrorOf([&] { TPgStore again(ConnectionString); }), HasSubstr("older layout"));
    EXPECT_FALSE(connection.Init());
    EXPECT_EQ(connection.SchemaState(), TPgConnection::TSchemaState::Current);
    EXPECT_EQ(SqlValue("SELECT version FROM quillmar_schema"), "5");

    // The row made before keeps its values, with empty order fields; a new one holds them all.
    TRegistrationValues ordered = Values("P2", "Baker");
    const char* order[] = {"cs_test_a1B2c3", "2026-12-17", "stripe", "2 of 3", "refunded", "first name as sent: Bö"};
    for (int f = kOrderFieldsFrom; f < kRegistrationFieldCount; ++f) ordered[f] = order[f - kOrderFieldsFrom];
    connection.Insert(ordered);
    OperatorTable table;
    auto store = OpenStore(table);
    EXPECT_THAT(Contents(*table.Table), ElementsAre(Values("P1", "Adams"), ordered));
    // An edit in the window writes the order's fields too.
    ASSERT_TRUE(GoTo(*table.Table, "P1"));
    table.Table->Edit();
    table.Table->FieldByName("Status")->SetAsString("trial");
    table.Table->Post();
    EXPECT_EQ(SqlValue("SELECT status || ' ' || row_version FROM quillmar_registrations WHERE product_id = 'P1'"),
              "trial 2");
}

TEST_F(StoreTest, TheSchemaHoldsTheFieldSizesAndTracksEveryChange) {
    InitSchema();
    struct Case {
        const char* column;
        int size;
    } cases[] = {{"product_id", 15}, {"product_name", 25}, {"first_name", 25},
                 {"surname", 25},    {"email_address", 255}, {"reg_key", 20},
                 {"order_id", 100},  {"order_date", 25},   {"processor", 20},
                 {"quantity_line", 20}, {"status", 10},     {"note", 255}};
    for (const Case& c : cases) {
        // Characters are counted, not bytes: an accented letter is one.
        EXPECT_TRUE(Sql("INSERT INTO quillmar_registrations (" + std::string(c.column) + ") VALUES (repeat('é', " +
                        std::to_string(c.size) + "))"))
            << c.column;
        EXPECT_FALSE(Sql("INSERT INTO quillmar_registrations (" + std::string(c.column) + ") VALUES (repeat('e', " +
                         std::to_string(c.size + 1) + "))"))
            << c.column;
    }

    TPgConnection connection(ConnectionString);
    const TStoredRegistration row = connection.Insert(Values("P1"));
    EXPECT_EQ(row.Version, 1);
    const auto version = connection.Update(row.Id, row.Version, Values("P2"));
    ASSERT_TRUE(version);
    EXPECT_EQ(*version, 2);
    const std::string id = std::to_string(row.Id);
    EXPECT_EQ(SqlValue("SELECT row_version || ' ' || changed_by FROM quillmar_registrations WHERE id = " + id),
              "2 quillmar");
    EXPECT_EQ(SqlValue("SELECT changed_at > now() - interval '1 hour' FROM quillmar_registrations WHERE id = " + id),
              "t");
    // A write that expects an older version writes nothing.
    EXPECT_FALSE(connection.Update(row.Id, row.Version, Values("P3")));
    EXPECT_FALSE(connection.Delete(row.Id, row.Version));
    EXPECT_EQ(SqlValue("SELECT product_id FROM quillmar_registrations WHERE id = " + id), "P2");
}

TEST_F(StoreTest, AwkwardValuesComeBackByteForByte) {
    InitSchema();
    // Every Windows-1252 character but NUL, which ends a text in the table, as UTF-8: 255
    // characters, the size of the e-mail address.
    std::string everyCharacter;
    for (int b = 1; b < 256; ++b) everyCharacter += Cp1252ToUtf8(std::string(1, static_cast<char>(b)));
    const TRegistrationValues cases[] = {
        {"'; DROP TABLE", "registrations; --", "O'Brien", "\"quoted\"", everyCharacter, "back\\slash\\"},
        {"a;b;c", "\\N", "\t tab \t", "line\r\nbreak", "$1 $$ %s ? :x", "\u0080 \U0001F600 \u00FF"},
        {"张伟", "Jiří Dvořák", "Łukasz", "Çağlar", "Αλέξης", "Алексей"},
        {"", "", "", "", "", ""},
    };
    OperatorTable writer;
    auto writerStore = OpenStore(writer);
    for (const TRegistrationValues& values : cases) AppendPosted(*writer.Table, values);

    OperatorTable reader;
    auto readerStore = OpenStore(reader);
    const std::vector<TRegistrationValues> read = Contents(*reader.Table);
    ASSERT_EQ(read.size(), std::size(cases));
    for (size_t i = 0; i < read.size(); ++i)
        for (int f = 0; f < kRegistrationFieldCount; ++f)
            EXPECT_EQ(read[i][static_cast<size_t>(f)], cases[i][static_cast<size_t>(f)]) << "row " << i << " field " << f;
    EXPECT_EQ(SqlValue("SELECT count(*) FROM quillmar_registrations"), "4");
    // The euro sign is stored as itself, so that other programs read it too.
    EXPECT_EQ(SqlValue("SELECT position('€' in email_address) > 0 FROM quillmar_registrations ORDER BY id LIMIT 1"),
              "t");
}

TEST_F(StoreTest, TwoOperatorsSeeEachOthersPostsAndDeletes) {
    InitSchema();
    OperatorTable ann, bob;
    auto annStore = OpenStore(ann);
    auto bobStore = OpenStore(bob);

    AppendPosted(*ann.Table, Values("P1", "Adams"));
    EXPECT_TRUE(RefreshUntil(*bobStore, *bob.Table, {Values("P1", "Adams")}));

    ASSERT_TRUE(GoTo(*bob.Table, "P1"));
    bob.Table->Edit();
    bob.Table->FieldByName("Surname")->SetAsString("Baker");
    bob.Table->Post();
    AppendPosted(*bob.Table, Values("P2", "Clark"));
    EXPECT_TRUE(RefreshUntil(*annStore, *ann.Table, {Values("P1", "Baker"), Values("P2", "Clark")}));

    ASSERT_TRUE(GoTo(*ann.Table, "P1"));
    ann.Table->Delete();
    EXPECT_TRUE(RefreshUntil(*bobStore, *bob.Table, {Values("P2", "Clark")}));
    // Nobody's own changes come back to them as changes.
    EXPECT_FALSE(annStore->Refresh(*ann.Table));
}

TEST_F(TwoOperators, ChangesReachRecordsThatTheFilterHides) {
    // Bob sees only P2, and stands on it.
    bob.Table->SetOnFilterRecord(
        [](TDataSet* dataSet, bool& accept) { accept = dataSet->FieldByName("ProductID")->AsString() != "P1"; });
    ASSERT_TRUE(GoTo(*ann.Table, "P1"));
    ann.Table->Edit();
    ann.Table->FieldByName("ProductID")->SetAsString("P3");
    ann.Table->Post();
    // The changed record passes the filter now, and Bob is still on his record.
    EXPECT_TRUE(RefreshUntil(*bobStore, *bob.Table, {Values("P3", "Adams"), Values("P2", "Baker")}));
    bob.Table->First();
    EXPECT_EQ(bob.Table->RecordCount(), 2);
}

TEST_F(TwoOperators, TheStoreKeepsItsWriteThroughBesideTheTablesOwnHandlers) {
    // Handlers set after the store opened are the operator's: the store still writes every
    // post through, and a change it brings in asks the filter's stored form alone.
    int posts = 0, handlerAsked = 0;
    bob.Table->SetBeforePost([&posts](TDataSet*) { ++posts; });
    TField* product = bob.Table->FieldByName("ProductID");
    bob.Table->SetOnFilterRecord(
        [&handlerAsked, product](TDataSet*, bool& accept) {
            ++handlerAsked;
            accept = product->AsString() != "P1";
        },
        [product](const TdxStoredRecord& record) {
            std::string_view text;
            return !record.Text(product, text) || text != "P1";
        });
    AppendPosted(*bob.Table, Values("P4", "Dean"));
    EXPECT_EQ(posts, 1);
    EXPECT_TRUE(RefreshUntil(*annStore, *ann.Table, {Values("P1", "Adams"), Values("P2", "Baker"), Values("P4", "Dean")}));
    handlerAsked = 0;
    ASSERT_TRUE(GoTo(*ann.Table, "P1"));
    ann.Table->Edit();
    ann.Table->FieldByName("ProductID")->SetAsString("P3");
    ann.Table->Post();
    ASSERT_TRUE(GoTo(*bob.Table, "P4"));
    EXPECT_TRUE(RefreshUntil(*bobStore, *bob.Table, {Values("P3", "Adams"), Values("P2", "Baker"), Values("P4", "Dean")}));
    EXPECT_EQ(product->AsString(), "P4");
    EXPECT_EQ(handlerAsked, 0);
}

TEST_F(StoreTest, ChangesOfOthersWaitWhileARecordIsEdited) {
    InitSchema();
    OperatorTable ann, bob;
    auto annStore = OpenStore(ann);
    AppendPosted(*ann.Table, Values("P1"));
    AppendPosted(*ann.Table, Values("P2"));
    auto bobStore = OpenStore(bob);

    ASSERT_TRUE(GoTo(*bob.Table, "P2"));
    bob.Table->Edit();
    bob.Table->FieldByName("Surname")->SetAsString("typed");
    ASSERT_TRUE(GoTo(*ann.Table, "P1"));
    ann.Table->Edit();
    ann.Table->FieldByName("Surname")->SetAsString("Adams");
    ann.Table->Post();
    AppendPosted(*ann.Table, Values("P3"));

    // Bob's edit stays as it is, on its record, while the notifications come in.
    for (int i = 0; i < 40; ++i) {
        EXPECT_FALSE(bobStore->Refresh(*bob.Table));
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    EXPECT_EQ(bob.Table->State(), dsEdit);
    EXPECT_EQ(bob.Table->FieldByName("ProductID")->AsString(), "P2");
    EXPECT_EQ(bob.Table->FieldByName("Surname")->AsString(), "typed");
    bob.Table->Post();
    EXPECT_EQ(bob.Table->FieldByName("ProductID")->AsString(), "P2");
    EXPECT_TRUE(RefreshUntil(*bobStore, *bob.Table, {Values("P1", "Adams"), Values("P2", "typed"), Values("P3")}));
    EXPECT_EQ(bob.Table->FieldByName("ProductID")->AsString(), "P2");
}

// An edit of a registration another operator changed or deleted meanwhile: nothing is
// written, the table shows the store's state, and the typed values are offered back.
TEST_F(StoreTest, AnEditConflictShowsTheCurrentValuesAndKeepsTheTypedOnes) {
    struct Case {
        bool otherDeletes;
        bool putBack;  // the operator's answer
    } cases[] = {{false, true}, {false, false}, {true, true}, {true, false}};
    InitSchema();
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "deleted " << c.otherDeletes << ", put back " << c.putBack);
        const std::string id = "C" + std::to_string(++n);
        OperatorTable ann, bob;
        auto annStore = OpenStore(ann);
        AppendPosted(*ann.Table, Values(id.c_str(), "Adams"));
        auto bobStore = OpenStore(bob);
        ASSERT_TRUE(GoTo(*bob.Table, id));
        bob.Table->Edit();
        bob.Table->FieldByName("Surname")->SetAsString("Typed");

        ASSERT_TRUE(GoTo(*ann.Table, id));
        if (c.otherDeletes) {
            ann.Table->Delete();
        } else {
            ann.Table->Edit();
            ann.Table->FieldByName("Surname")->SetAsString("Current");
            ann.Table->Post();
        }

        std::vector<TStoreConflict> asked;
        std::vector<TRegistrationValues> shownWhenAsked;
        bobStore->SetOnConflict([&](const TStoreConflict& conflict) {
            asked.push_back(conflict);
            shownWhenAsked = Contents(*bob.Table);
            return c.putBack;
        });
        EXPECT_THROW(bob.Table->Post(), EAbort);
        ASSERT_EQ(asked.size(), 1u);
        EXPECT_EQ(asked[0].Typed, Values(id.c_str(), "Typed"));
        EXPECT_EQ(asked[0].Current.has_value(), !c.otherDeletes);
        const std::vector<TRegistrationValues> storeState =
            c.otherDeletes ? std::vector<TRegistrationValues>{} : std::vector{Values(id.c_str(), "Current")};
        EXPECT_EQ(shownWhenAsked, storeState);

        // The store holds the other operator's version, whatever the answer.
        OperatorTable third;
        auto thirdStore = OpenStore(third);
        EXPECT_EQ(Contents(*third.Table), storeState);

        if (c.putBack) {
            EXPECT_EQ(bob.Table->State(), c.otherDeletes ? dsInsert : dsEdit);
            EXPECT_EQ(CurrentValues(*bob.Table), Values(id.c_str(), "Typed"));
            // Posted again, the typed values win this time.
            bob.Table->Post();
            OperatorTable fourth;
            auto fourthStore = OpenStore(fourth);
            EXPECT_EQ(Contents(*fourth.Table), std::vector{Values(id.c_str(), "Typed")});
        } else {
            EXPECT_EQ(bob.Table->State(), dsBrowse);
            EXPECT_EQ(Contents(*bob.Table), storeState);
        }
        Sql("DELETE FROM quillmar_registrations");
    }
}

TEST_F(StoreTest, WithoutAnAnswerAConflictIsAnErrorAndTheTypedValuesStayInTheEdit) {
    InitSchema();
    OperatorTable ann, bob;
    auto annStore = OpenStore(ann);
    AppendPosted(*ann.Table, Values("P1", "Adams"));
    auto bobStore = OpenStore(bob);
    bob.Table->Edit();
    bob.Table->FieldByName("Surname")->SetAsString("Typed");
    ann.Table->Edit();
    ann.Table->FieldByName("Surname")->SetAsString("Current");
    ann.Table->Post();

    EXPECT_THAT(ErrorOf([&] { bob.Table->Post(); }), HasSubstr("Another operator changed this registration"));
    EXPECT_EQ(bob.Table->State(), dsEdit);
    EXPECT_EQ(CurrentValues(*bob.Table), Values("P1", "Typed"));
    bob.Table->Cancel();
    EXPECT_EQ(CurrentValues(*bob.Table), Values("P1", "Current"));
}

TEST_F(TwoOperators, DeletingARegistrationChangedMeanwhileKeepsItWithItsCurrentValues) {

    ASSERT_TRUE(GoTo(*ann.Table, "P1"));
    ann.Table->Edit();
    ann.Table->FieldByName("Surname")->SetAsString("Current");
    ann.Table->Post();
    ASSERT_TRUE(GoTo(*ann.Table, "P2"));
    ann.Table->Delete();

    ASSERT_TRUE(GoTo(*bob.Table, "P1"));
    EXPECT_THAT(ErrorOf([&] { bob.Table->Delete(); }), HasSubstr("so it was not deleted"));
    EXPECT_EQ(CurrentValues(*bob.Table), Values("P1", "Current"));
    // One that the other operator deleted too simply goes.
    ASSERT_TRUE(GoTo(*bob.Table, "P2"));
    bob.Table->Delete();
    EXPECT_THAT(Contents(*bob.Table), ElementsAre(Values("P1", "Current")));
    EXPECT_EQ(SqlValue("SELECT count(*) FROM quillmar_registrations"), "1");
}

TEST_F(StoreTest, AServerThatGoesAwayKeepsTheEditAndTheNextTryConnectsAgain) {
    InitSchema();
    OperatorTable ann;
    auto annStore = OpenStore(ann);
    AppendPosted(*ann.Table, Values("P1", "Adams"));
    AppendPosted(*ann.Table, Values("P2", "Baker"));

    StoppedServer server;
    ann.Table->Edit();
    ann.Table->FieldByName("Surname")->SetAsString("Typed");
    EXPECT_THAT(ErrorOf([&] { ann.Table->Post(); }), HasSubstr("connection to the store was lost"));
    EXPECT_EQ(ann.Table->State(), dsEdit);
    EXPECT_EQ(CurrentValues(*ann.Table), Values("P2", "Typed"));
    EXPECT_FALSE(annStore->Connected());
    // Still away: the next try fails the same way and keeps the edit.
    EXPECT_THAT(ErrorOf([&] { ann.Table->Post(); }), HasSubstr("connection to the store was lost"));
    EXPECT_EQ(ann.Table->State(), dsEdit);

    server.Start();
    // Changed by another operator while the connection was lost: no notification reaches
    // this one, the refresh after the reconnection finds it all the same.
    ASSERT_TRUE(Sql("UPDATE quillmar_registrations SET surname = 'Other', row_version = row_version + 1 "
                    "WHERE product_id = 'P1'"));
    ann.Table->Post();
    EXPECT_TRUE(annStore->Connected());
    EXPECT_TRUE(annStore->Refresh(*ann.Table));
    EXPECT_THAT(Contents(*ann.Table), ElementsAre(Values("P1", "Other"), Values("P2", "Typed")));
    EXPECT_EQ(SqlValue("SELECT surname FROM quillmar_registrations WHERE product_id = 'P2'"), "Typed");
}

TEST_F(StoreTest, AnIdleStoreNoticesTheServerGoneAndConnectsAgainByItselfOnceItIsBack) {
    InitSchema();
    OperatorTable ann;
    auto annStore = OpenStore(ann);
    AppendPosted(*ann.Table, Values("P1", "Adams"));
    {
        StoppedServer server;
        // No post is needed to notice it; while the server is away each look fails at once.
        for (int i = 0; i < 200 && annStore->Connected(); ++i) {
            annStore->Refresh(*ann.Table);
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
        }
        EXPECT_FALSE(annStore->Connected());
        for (int i = 0; i < 3; ++i) EXPECT_FALSE(annStore->Refresh(*ann.Table));
        EXPECT_FALSE(annStore->Connected());

        server.Start();
        // Changed by another operator while this one was away: found after the reconnection.
        ASSERT_TRUE(Sql("UPDATE quillmar_registrations SET surname = 'Other', row_version = row_version + 1"));
        EXPECT_TRUE(RefreshUntil(*annStore, *ann.Table, {Values("P1", "Other")}));
        EXPECT_TRUE(annStore->Connected());
    }
    // Listening again: a later change comes in as a notification.
    ASSERT_TRUE(Sql("UPDATE quillmar_registrations SET surname = 'Later', row_version = row_version + 1"));
    EXPECT_TRUE(RefreshUntil(*annStore, *ann.Table, {Values("P1", "Later")}));
}

TEST_F(StoreTest, ABurstOfOthersChangesComesInSlices) {
    InitSchema();
    OperatorTable ann;
    auto annStore = OpenStore(ann);
    const int rows = static_cast<int>(2 * TPgStore::kSliceRows + 500);
    // Rows inserted and then changed twice by another client: they come in over several
    // looks, none of which applies more than a slice, and end as the store holds them.
    ASSERT_TRUE(Sql("INSERT INTO quillmar_registrations (product_id, product_name, first_name, reg_key) "
                    "SELECT 'B' || g, 'Quill', 'Ann', 'KEY-1' FROM generate_series(1, " + std::to_string(rows) + ") g"));
    ASSERT_TRUE(Sql("UPDATE quillmar_registrations SET surname = 'Once'"));
    ASSERT_TRUE(Sql("UPDATE quillmar_registrations SET surname = 'Twice'"));
    int shown = 0;
    int looks = 0;
    for (int i = 0; i < 400 && shown < rows; ++i) {
        const int before = shown;
        if (annStore->Refresh(*ann.Table)) ++looks;
        shown = ann.Table->RecordCount();
        EXPECT_LE(shown - before, static_cast<int>(TPgStore::kSliceRows));
        if (!annStore->MoreWaiting()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_EQ(shown, rows);
    EXPECT_GE(looks, 3);
    const auto allTwice = [&] {
        for (ann.Table->First(); !ann.Table->Eof(); ann.Table->Next())
            if (ann.Table->FieldByName("Surname")->AsString() != "Twice") return false;
        return true;
    };
    for (int i = 0; i < 200 && !allTwice(); ++i) {
        while (annStore->Refresh(*ann.Table)) {
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(allTwice());

    // Many rows deleted in one statement go too, and a few changed in one are named each.
    ASSERT_TRUE(Sql("DELETE FROM quillmar_registrations WHERE product_id <> 'B1' AND product_id <> 'B2'"));
    ASSERT_TRUE(Sql("UPDATE quillmar_registrations SET surname = 'Few'"));
    EXPECT_TRUE(RefreshUntil(*annStore, *ann.Table, {Values("B1", "Few"), Values("B2", "Few")}));
    // Another client's TRUNCATE empties the window too, and what is stored after it comes in.
    ASSERT_TRUE(Sql("TRUNCATE quillmar_registrations; INSERT INTO quillmar_registrations "
                    "(product_id, product_name, first_name, reg_key) VALUES ('C1', 'Quill', 'Ann', 'KEY-1')"));
    EXPECT_TRUE(RefreshUntil(*annStore, *ann.Table, {Values("C1")}));
}

TEST_F(StoreTest, InsertAllIsAllOrNothing) {
    InitSchema();
    TPgConnection connection(ConnectionString);
    connection.InsertAll({Values("P1"), Values("P2")});
    EXPECT_EQ(SqlValue("SELECT string_agg(product_id, ',' ORDER BY id) FROM quillmar_registrations"), "P1,P2");
    EXPECT_THAT(ErrorOf([&] { connection.InsertAll({Values("P3"), Values("much-too-long-product-id")}); }),
                HasSubstr("refused"));
    EXPECT_EQ(SqlValue("SELECT count(*) FROM quillmar_registrations"), "2");
}

// A large store is read in ranges of keys at once, each on a connection of its own: the
// table is the one a load in one piece makes, row for row and key for key, however many
// ranges it is read in, also when the server refuses the extra connections and the store's
// own connection reads every range.
TEST_F(StoreTest, ALoadInRangesMakesTheTableOfALoadInOnePiece) {
    InitSchema();
    std::vector<TRegistrationValues> rows;
    for (int n = 0; n < 1000; ++n)
        rows.push_back(Values(("P" + std::to_string(n)).c_str(), ("S" + std::to_string(n % 37)).c_str()));
    TPgConnection(ConnectionString).InsertAll(rows);
    // Gaps in the keys, one as wide as a range.
    ASSERT_TRUE(Sql("DELETE FROM quillmar_registrations WHERE id % 7 = 0 OR id BETWEEN 300 AND 420"));
    // The server's estimate of the rows makes their room beforehand.
    ASSERT_TRUE(Sql("ANALYZE quillmar_registrations"));
    Sql("CREATE ROLE quillmar_one_connection LOGIN CONNECTION LIMIT 1", true);
    ASSERT_TRUE(Sql("GRANT SELECT ON quillmar_registrations, quillmar_schema TO quillmar_one_connection"));

    const auto load = [&](const std::string& connectionString, int64_t rangeRows) {
        OperatorTable table;
        TPgStore store(connectionString);
        store.Connection().SetLoadRangeRows(rangeRows);
        store.Open(*table.Table);
        std::vector<std::pair<int64_t, TRegistrationValues>> loaded;
        for (table.Table->First(); !table.Table->Eof(); table.Table->Next())
            loaded.emplace_back(store.StoredId(table.Table->GetBookmark().AsInt()), CurrentValues(*table.Table));
        return loaded;
    };
    const auto whole = load(ConnectionString, 0);
    ASSERT_EQ(whole.size(), 755u);
    EXPECT_EQ(whole.front().second, rows[0]);
    // One range per so many keys of the 1,000: six (the most), four and two.
    for (const int64_t rangeRows : {100, 250, 400}) EXPECT_EQ(load(ConnectionString, rangeRows), whole) << rangeRows;
    EXPECT_EQ(load(ConnectionString + " user=quillmar_one_connection", 100), whole);
}

TEST(StoreConnectionString, APasswordInItIsFound) {
    struct Case {
        const char* text;
        bool holds;
    } cases[] = {
        {"postgresql://ann:secret@db.example.com/quillmar", true},
        {"postgresql://db.example.com/quillmar?password=secret", true},
        {"host=db.example.com password=secret dbname=quillmar", true},
        {"postgresql://ann@db.example.com/quillmar", false},
        {"host=/run/postgresql dbname=quillmar", false},
        {"service=quillmar", false},
        {"", false},
    };
    for (const Case& c : cases) EXPECT_EQ(TPgConnection::HoldsPassword(c.text), c.holds) << c.text;
}

TEST(StoreConnectionString, AnUnreachableServerIsAClearError) {
    EXPECT_THAT(ErrorOf([] { TPgConnection c("host=/nonexistent/quillmar port=1 dbname=x connect_timeout=2"); }),
                HasSubstr("The store cannot be reached"));
    EXPECT_THAT(ErrorOf([] { TPgConnection c("postgresql://[broken"); }), HasSubstr("not valid"));
}

TEST_F(StoreTest, ConnectionsGiveUpOnASilentServerUnlessTheStringSaysOtherwise) {
    // A server that does not answer ends the attempt, and a vanished one is noticed by
    // TCP's keepalives; the connection string's own settings win. Each connection comes
    // with its search path pinned.
    struct Case {
        std::string extra;
        const char* timeout;
        const char* keepalives;
        const char* idle;
    } cases[] = {
        {"", "10", "1", "30"},
        {" connect_timeout=3 keepalives_idle=5", "3", "1", "5"},
        {" keepalives=0", "10", "0", "30"},
    };
    for (const Case& c : cases) {
        PGconn* conn = ConnectToStore(ConnectionString + c.extra, "Quillmar");
        // Pinned, also for the order service's and the mail's connections, which make no
        // pin of their own.
        PGresult* path = PQexec(conn, "SHOW search_path");
        EXPECT_STREQ(PQgetvalue(path, 0, 0), "pg_catalog, public, pg_temp") << c.extra;
        PQclear(path);
        std::map<std::string, std::string> settings;
        PQconninfoOption* options = PQconninfo(conn);
        for (PQconninfoOption* o = options; o->keyword; ++o)
            if (o->val) settings[o->keyword] = o->val;
        PQconninfoFree(options);
        PQfinish(conn);
        EXPECT_EQ(settings["connect_timeout"], c.timeout) << c.extra;
        EXPECT_EQ(settings["keepalives"], c.keepalives) << c.extra;
        EXPECT_EQ(settings["keepalives_idle"], c.idle) << c.extra;
        EXPECT_EQ(settings["dbname"], DatabaseName) << c.extra;
    }
}

}  // namespace
