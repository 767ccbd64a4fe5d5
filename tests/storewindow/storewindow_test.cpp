// The registration window and the program on a shared store: two windows see each other's
// posts by themselves, a conflict asks and keeps what was typed, a lost connection shows in
// the status bar, and the command line prepares the store and refuses a password.
#include <fcntl.h>
#include <gmock/gmock.h>

#include <QApplication>
#include <QTimer>

#include "app/rescue.h"
#include "app/storecommand.h"
#include "app/storelink.h"
#include "app/uRegDB.h"
#include "base/datafilelock.h"
#include "tests/store/proxy.h"
#include "tests/store/store_fixture.h"
#include "tests/widgets/gui_helpers.h"

using ::testing::HasSubstr;
using ::testing::Not;

namespace {

class StoreWindow : public StoreTest {
protected:
    void SetUp() override {
        StoreTest::SetUp();
        if (IsSkipped()) return;
        InitSchema();
    }
    void TearDown() override { forms.clear(); }

    // A window on the test's store, as the program starts one with --store.
    TForm1* StartWindow(const std::string& connectionString = {}) {
        TForm1* made = nullptr;
        Application->CreateForm(made, ConnectStore(connectionString.empty() ? ConnectionString : connectionString));
        forms.emplace_back(made);
        return made;
    }
    static void Type(TForm1* form, const char* field, const char* text) {
        TdxMemData* table = form->dxMemData1;
        if (table->State() == dsBrowse) table->Edit();
        table->FieldByName(field)->SetAsString(text);
    }

    gui::TempCurrentDirectory directory;
    gui::Recorder recorder;
    std::vector<std::unique_ptr<TForm1>> forms;
};

TEST_F(StoreWindow, TwoWindowsShowEachOthersChangesByThemselves) {
    TForm1* ann = StartWindow();
    TForm1* bob = StartWindow();
    EXPECT_THAT(ann->Caption(), HasSubstr("Quillmar - PostgreSQL " + DatabaseName));

    ann->dxMemData1->Append();
    Type(ann, "ProductID", "P1");
    Type(ann, "Surname", "Adams");
    ann->dxMemData1->Post();
    // Only the window's own timer runs here.
    ASSERT_TRUE(gui::ProcessUntil([&] { return bob->dxMemData1->RecordCount() == 1; }));
    EXPECT_EQ(bob->dxMemData1->FieldByName("Surname")->AsString(), "Adams");

    Type(bob, "Surname", "Baker");
    bob->dxMemData1->Post();
    ASSERT_TRUE(gui::ProcessUntil([&] { return ann->dxMemData1->FieldByName("Surname")->AsString() == "Baker"; }));

    // Closing writes nothing to a data file: everything is in the store already.
    bool canClose = true;
    Type(ann, "Surname", "Clark");
    ann->FormCloseQuery(ann, canClose);
    EXPECT_FALSE(std::filesystem::exists("Quillmar.DAT"));
    EXPECT_EQ(SqlValue("SELECT surname FROM quillmar_registrations"), "Clark");
}

TEST_F(StoreWindow, AConflictAsksWhetherTheTypedValuesGoBack) {
    const TModalResult answers[] = {mrYes, mrNo};
    for (TModalResult answer : answers) {
        SCOPED_TRACE(answer == mrYes ? "yes" : "no");
        Sql("DELETE FROM quillmar_registrations");
        TForm1* ann = StartWindow();
        AppendPosted(*ann->dxMemData1, Values("P1", "Adams"));
        TForm1* bob = StartWindow();
        Type(bob, "Surname", "Typed");
        Type(ann, "Surname", "Current");
        ann->dxMemData1->Post();

        recorder.Boxes.clear();
        recorder.Answers = {answer};
        EXPECT_THROW(bob->dxMemData1->Post(), EAbort);
        ASSERT_EQ(recorder.Boxes.size(), 1u);
        EXPECT_EQ(recorder.Boxes[0].Type, mtConfirmation);
        EXPECT_THAT(recorder.Boxes[0].Text, HasSubstr("Another operator changed this registration meanwhile"));
        EXPECT_THAT(recorder.Boxes[0].Text, HasSubstr("Surname: Typed"));
        if (answer == mrYes) {
            EXPECT_EQ(bob->dxMemData1->State(), dsEdit);
            EXPECT_EQ(bob->dxMemData1->FieldByName("Surname")->AsString(), "Typed");
        } else {
            EXPECT_EQ(bob->dxMemData1->State(), dsBrowse);
            EXPECT_EQ(bob->dxMemData1->FieldByName("Surname")->AsString(), "Current");
        }
        EXPECT_EQ(SqlValue("SELECT surname FROM quillmar_registrations"), "Current");
        forms.clear();
    }
}

TEST_F(StoreWindow, ALostConnectionShowsInTheStatusBarAndTheEditWaits) {
    TForm1* ann = StartWindow();
    AppendPosted(*ann->dxMemData1, Values("P1", "Adams"));
    StoppedServer server;
    Type(ann, "Surname", "Typed");
    EXPECT_THROW(ann->dxMemData1->Post(), EStoreConnectionLost);
    ann->StoreLink()->Poll();
    EXPECT_EQ(ann->StatusBar1->SimpleText(), LostConnectionMessage);
    // The bar shows a short text; its hint says it whole.
    EXPECT_EQ(ann->StatusBar1->Hint(), LostConnectionDetail);
    EXPECT_EQ(ann->dxMemData1->State(), dsEdit);

    server.Start();
    ann->dxMemData1->Post();
    ann->StoreLink()->Poll();
    EXPECT_EQ(ann->StatusBar1->SimpleText(), "");
    EXPECT_EQ(SqlValue("SELECT surname FROM quillmar_registrations"), "Typed");
}

TEST_F(StoreWindow, ALostConnectionLeavesTheStatusBarByItselfOnceTheServerIsBack) {
    TForm1* ann = StartWindow();
    AppendPosted(*ann->dxMemData1, Values("P1", "Adams"));
    StoppedServer server;
    // Only the window's own timer runs here.
    ASSERT_TRUE(gui::ProcessUntil([&] { return ann->StatusBar1->SimpleText() == LostConnectionMessage; }));
    server.Start();
    ASSERT_TRUE(Sql("UPDATE quillmar_registrations SET surname = 'Other'"));
    ASSERT_TRUE(gui::ProcessUntil([&] { return ann->StatusBar1->SimpleText() == ""; }));
    ASSERT_TRUE(gui::ProcessUntil([&] { return ann->dxMemData1->FieldByName("Surname")->AsString() == "Other"; }));
}

TEST_F(StoreWindow, AStoreThatDoesNotOpenLeavesNoWindowThatTakesTyping) {
    // A user who may read the schema table but not the registrations: the load fails.
    Sql("CREATE ROLE quillmar_outsider LOGIN", true);
    ASSERT_TRUE(Sql("GRANT SELECT ON quillmar_schema TO quillmar_outsider"));
    AppendPosted(*StartWindow()->dxMemData1, Values("P1", "Adams"));
    const std::string outsider = ConnectionString + " user=quillmar_outsider";

    // Tried again, then read-only: the window shows nothing and takes nothing.
    recorder.Boxes.clear();
    recorder.Answers = {mrRetry, mrIgnore};
    TForm1* window = StartWindow(outsider);
    ASSERT_EQ(recorder.Boxes.size(), 3u);  // asked twice, then told it is read-only
    EXPECT_EQ(recorder.Boxes[0].Type, mtError);
    EXPECT_THAT(recorder.Boxes[0].Text, HasSubstr("permission denied"));
    EXPECT_EQ(recorder.Boxes[0].Buttons, (TMsgDlgButtons{mbRetry, mbIgnore, mbAbort}));
    EXPECT_EQ(recorder.Boxes[1].Text, recorder.Boxes[0].Text);
    EXPECT_THAT(window->StatusBar1->SimpleText(), HasSubstr("Read-only: The store could not be opened"));
    EXPECT_THAT(window->StatusBar1->Hint(), HasSubstr("permission denied"));
    // Other news in the bar takes its tooltip along: the store's long text stays not behind it.
    window->StatusBar1->SetSimpleText("There is no registration to issue a key for");
    window->StatusBar1->SetShowHint(true);
    EXPECT_EQ(window->StatusBar1->Widget()->toolTip().toStdString(), "There is no registration to issue a key for");
    EXPECT_THAT(window->StatusBar1->Hint(), Not(HasSubstr("permission denied")));
    EXPECT_TRUE(window->ReadOnlyWindow());
    EXPECT_TRUE(window->dxMemData1->ReadOnly());
    EXPECT_EQ(window->dxMemData1->RecordCount(), 0);
    EXPECT_ANY_THROW(window->dxMemData1->Append());

    // Quit: the program ends without a window and without another box.
    recorder.Boxes.clear();
    recorder.Answers = {mrAbort};
    window = StartWindow(outsider);
    EXPECT_EQ(recorder.Boxes.size(), 1u);
    EXPECT_TRUE(Application->Terminated());
    EXPECT_TRUE(window->ReadOnlyWindow());
    Application->Initialize();
    Application->HandleTerminationSignals(false);

    // Allowed meanwhile: trying again opens the store as usual.
    recorder.Boxes.clear();
    SetMessageBoxHook([this](const TMessageBoxRequest& request) {
        recorder.Boxes.push_back(request);
        if (recorder.Boxes.size() > 1) return mrOk;
        EXPECT_TRUE(Sql("GRANT SELECT, INSERT, UPDATE, DELETE ON quillmar_registrations TO quillmar_outsider"));
        return mrRetry;
    });
    window = StartWindow(outsider);
    EXPECT_EQ(recorder.Boxes.size(), 1u);
    EXPECT_FALSE(window->ReadOnlyWindow());
    EXPECT_EQ(window->dxMemData1->RecordCount(), 1);
}

TEST_F(StoreWindow, AHotStandbyThatRefusesListeningGivesAReadOnlyWindowWithTheReason) {
    AppendPosted(*StartWindow()->dxMemData1, Values("P1", "Adams"));
    // A standby of the test server, which has the store once it has replayed this far.
    Server("standby");
    const std::string standby = ConnectionString + " port=5433";
    ASSERT_TRUE(gui::ProcessUntil([&] {
        PGconn* conn = PQconnectdb(standby.c_str());
        PGresult* result = PQstatus(conn) == CONNECTION_OK
                               ? PQexec(conn, "SELECT count(*) FROM quillmar_registrations")
                               : nullptr;
        const bool replayed = PQresultStatus(result) == PGRES_TUPLES_OK && std::string(PQgetvalue(result, 0, 0)) == "1";
        PQclear(result);
        PQfinish(conn);
        return replayed;
    }));

    recorder.Boxes.clear();
    recorder.Answers = {mrIgnore};
    TForm1* window = StartWindow(standby);
    ASSERT_EQ(recorder.Boxes.size(), 2u);  // asked, then told it is read-only
    EXPECT_EQ(recorder.Boxes[0].Type, mtError);
    EXPECT_THAT(recorder.Boxes[0].Text, HasSubstr("cannot execute LISTEN during recovery"));
    EXPECT_THAT(window->StatusBar1->SimpleText(), HasSubstr("Read-only: The store could not be opened"));
    EXPECT_THAT(window->StatusBar1->Hint(), HasSubstr("cannot execute LISTEN during recovery"));
    EXPECT_TRUE(window->ReadOnlyWindow());
    EXPECT_ANY_THROW(window->dxMemData1->Append());
}

TEST_F(StoreWindow, AnUndoIsANewWriteToTheStoreAndMeetsAnotherOperatorsChange) {
    TForm1* ann = StartWindow();
    TdxMemData* table = ann->dxMemData1;
    table->Append();
    Type(ann, "ProductID", "P1");
    Type(ann, "Surname", "Adams");
    table->Post();
    Type(ann, "Surname", "Brown");
    table->Post();
    ann->UndoButtonClick(nullptr);
    EXPECT_EQ(SqlValue("SELECT surname FROM quillmar_registrations"), "Adams");

    // A delete taken back stores the registration again.
    table->Delete();
    EXPECT_EQ(SqlValue("SELECT count(*) FROM quillmar_registrations"), "0");
    ann->UndoButtonClick(nullptr);
    EXPECT_EQ(SqlValue("SELECT surname FROM quillmar_registrations"), "Adams");
    EXPECT_EQ(table->FieldByName("Surname")->AsString(), "Adams");

    // Another operator's change since the edit: the undo asks as any post does, and the
    // step stays when the operator keeps the other's values.
    Type(ann, "Surname", "Clark");
    table->Post();
    ASSERT_TRUE(Sql("UPDATE quillmar_registrations SET surname = 'Other'"));
    recorder.Boxes.clear();
    recorder.Answers = {mrNo};
    EXPECT_THROW(ann->UndoButtonClick(nullptr), EAbort);  // silent, as the conflict's own post
    ASSERT_EQ(recorder.Boxes.size(), 1u);
    EXPECT_THAT(recorder.Boxes[0].Text, HasSubstr("Another operator changed this registration meanwhile"));
    EXPECT_EQ(SqlValue("SELECT surname FROM quillmar_registrations"), "Other");
    EXPECT_EQ(table->FieldByName("Surname")->AsString(), "Other");
    EXPECT_TRUE(ann->UndoHistory()->CanUndo());
}

TEST_F(StoreWindow, AUserWhoMayOnlyReadGetsAReadOnlyWindowAtOnce) {
    AppendPosted(*StartWindow()->dxMemData1, Values("P1", "Adams"));
    Sql("CREATE ROLE quillmar_reader LOGIN", true);
    ASSERT_TRUE(Sql("GRANT SELECT ON quillmar_schema, quillmar_registrations TO quillmar_reader"));
    recorder.Boxes.clear();
    TForm1* window = StartWindow(ConnectionString + " user=quillmar_reader");
    EXPECT_EQ(window->dxMemData1->RecordCount(), 1);
    EXPECT_TRUE(window->ReadOnlyWindow());
    EXPECT_THAT(window->StatusBar1->SimpleText(), HasSubstr("may read the registrations but not change them"));
    EXPECT_ANY_THROW(window->dxMemData1->Edit());
    // Others' changes still come in.
    ASSERT_TRUE(Sql("UPDATE quillmar_registrations SET surname = 'Baker'"));
    ASSERT_TRUE(gui::ProcessUntil([&] { return window->dxMemData1->FieldByName("Surname")->AsString() == "Baker"; }));
}

TEST_F(StoreWindow, TheWindowAnswersWhileTheServerSaysNothingAndThePostGivesUpWithTheEditKept) {
    using namespace std::chrono_literals;
    TestProxy proxy;
    TForm1* ann = StartWindow(ConnectionString + " " + proxy.Address());
    AppendPosted(*ann->dxMemData1, Values("P1", "Adams"));
    ann->StoreLink()->SetReplyTimeout(2s);
    // Pings through the window's event loop, and what its status bar said meanwhile.
    int pings = 0;
    bool toldWaiting = false;
    QTimer ping;
    ping.setInterval(10);
    QObject::connect(&ping, &QTimer::timeout, [&] {
        ++pings;
        if (ann->StatusBar1->SimpleText() == WaitingMessage) toldWaiting = true;
    });
    ping.start();
    proxy.SetMode(TestProxy::Mode::Hang);
    Type(ann, "Surname", "Typed");
    EXPECT_THROW(ann->dxMemData1->Post(), EStoreConnectionLost);
    ping.stop();
    EXPECT_GT(pings, 20);
    EXPECT_TRUE(toldWaiting);
    EXPECT_EQ(ann->dxMemData1->State(), dsEdit);
    EXPECT_EQ(ann->dxMemData1->FieldByName("Surname")->AsString(), "Typed");

    // The server answers again: the next try stores the edit, once.
    proxy.SetMode(TestProxy::Mode::Pass);
    ann->dxMemData1->Post();
    EXPECT_EQ(SqlValue("SELECT surname FROM quillmar_registrations"), "Typed");
    ann->StoreLink()->Poll();
    EXPECT_NE(ann->StatusBar1->SimpleText(), WaitingMessage);
}

TEST_F(StoreWindow, AStartAgainstASilentServerAnswersItsEventsAndGivesUpInTime) {
    using namespace std::chrono_literals;
    TestProxy proxy;
    proxy.SetMode(TestProxy::Mode::Hang);
    int pings = 0;
    QTimer ping;
    ping.setInterval(10);
    QObject::connect(&ping, &QTimer::timeout, [&] { ++pings; });
    ping.start();
    int waits = 0;
    const auto started = std::chrono::steady_clock::now();
    const std::string error = ErrorOf([&] {
        ConnectStore(ConnectionString + " " + proxy.Address() + " connect_timeout=2", [&](std::chrono::milliseconds) {
            ++waits;
            QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
        });
    });
    ping.stop();
    EXPECT_THAT(error, HasSubstr("The store cannot be reached: timeout expired"));
    EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
    EXPECT_GT(waits, 20);
    EXPECT_GT(pings, 20);
    // Once the server answers, the same start connects and checks the schema.
    proxy.SetMode(TestProxy::Mode::Pass);
    EXPECT_NE(ConnectStore(ConnectionString + " " + proxy.Address(), [](std::chrono::milliseconds) {}), nullptr);
}

TEST_F(StoreWindow, AStartWhoseServerFallsSilentAfterTheSchemaCheckAnswersItsEventsUntilItGivesUp) {
    using namespace std::chrono_literals;
    TestProxy proxy;
    bool opening = false;
    int waits = 0;  // calls of the start's hook while the window's store opens
    std::unique_ptr<TRegistrationStore> store =
        ConnectStore(ConnectionString + " " + proxy.Address(), [&](std::chrono::milliseconds) {
            if (opening) ++waits;
            QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
        });
    dynamic_cast<TPgStore&>(*store).Connection().SetReplyTimeout(2s);
    int pings = 0;
    QTimer ping;
    ping.setInterval(10);
    QObject::connect(&ping, &QTimer::timeout, [&] { ++pings; });
    ping.start();
    // The server falls silent before the window listens and reads the registrations.
    proxy.SetMode(TestProxy::Mode::Hang);
    opening = true;
    recorder.Answers = {mrIgnore};
    const auto started = std::chrono::steady_clock::now();
    TForm1* ann = nullptr;
    Application->CreateForm(ann, std::move(store));
    forms.emplace_back(ann);
    ping.stop();
    EXPECT_LT(std::chrono::steady_clock::now() - started, 6s);
    EXPECT_GT(waits, 20);
    EXPECT_GT(pings, 20);
    // The failed load's choice, then the read-only window's notice.
    ASSERT_EQ(recorder.Boxes.size(), 2u);
    EXPECT_THAT(recorder.Boxes[0].Text, HasSubstr("did not answer"));
    EXPECT_TRUE(ann->ReadOnlyWindow());
}

TEST_F(StoreWindow, AWindowClosedWhileTheServerSaysNothingKeepsTheEditInARescueFile) {
    const std::filesystem::path rescueFolder = RescueFolder();
    std::error_code ignored;
    std::filesystem::remove_all(rescueFolder, ignored);
    TestProxy proxy;
    TForm1* ann = StartWindow(ConnectionString + " " + proxy.Address());
    AppendPosted(*ann->dxMemData1, Values("P1", "Adams"));
    proxy.SetMode(TestProxy::Mode::Hang);
    Type(ann, "Surname", "Typed");
    // The close comes while the post waits for the server: the wait ends without a word.
    QTimer::singleShot(300, [&] { ann->Close(); });
    recorder.Boxes.clear();
    EXPECT_THROW(ann->dxMemData1->Post(), EAbort);
    ASSERT_TRUE(gui::ProcessUntil([&] { return ann->Closed(); }, 10000));
    Application->Initialize();
    Application->HandleTerminationSignals(false);

    ASSERT_EQ(recorder.Boxes.size(), 1u);
    EXPECT_THAT(recorder.Boxes[0].Text, HasSubstr("the registration being edited was not stored"));
    std::vector<std::filesystem::path> rescued;
    for (const auto& entry : std::filesystem::directory_iterator(rescueFolder, ignored))
        rescued.push_back(entry.path());
    ASSERT_EQ(rescued.size(), 1u);
    EXPECT_THAT(recorder.Boxes[0].Text, HasSubstr(rescued[0].filename().string()));
    EXPECT_THAT(gui::ReadBytes(rescued[0].string()), HasSubstr("P1\tQuill\tAnn\tTyped\t\tKEY-1\r\n"));
    EXPECT_EQ(SqlValue("SELECT surname FROM quillmar_registrations"), "Adams");
    std::filesystem::remove_all(rescueFolder, ignored);
}

// The program as a command: its exit status and what it wrote.
struct Outcome {
    int Status = -1;
    std::string Out, Err;
};
Outcome RunProgram(const std::vector<std::string>& args) {
    std::vector<char*> argv{const_cast<char*>(QUILLMAR_PROGRAM)};
    for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    char outName[] = "/tmp/quillmar-out-XXXXXX", errName[] = "/tmp/quillmar-err-XXXXXX";
    const int out = mkstemp(outName), err = mkstemp(errName);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out, 1);
    posix_spawn_file_actions_adddup2(&actions, err, 2);
    pid_t pid = 0;
    Outcome outcome;
    if (posix_spawn(&pid, QUILLMAR_PROGRAM, &actions, nullptr, argv.data(), environ) == 0) {
        int status = 0;
        waitpid(pid, &status, 0);
        outcome.Status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    posix_spawn_file_actions_destroy(&actions);
    close(out);
    close(err);
    outcome.Out = gui::ReadBytes(outName);
    outcome.Err = gui::ReadBytes(errName);
    unlink(outName);
    unlink(errName);
    return outcome;
}

TEST_F(StoreTest, InitFromTheCommandLinePreparesTheDatabaseOnce) {
    const Outcome first = RunProgram({"--store", ConnectionString, "init"});
    EXPECT_EQ(first.Status, 0) << first.Err;
    EXPECT_THAT(first.Out, HasSubstr("Prepared the registrations in " + DatabaseName));
    const Outcome second = RunProgram({"--store=" + ConnectionString, "init"});
    EXPECT_EQ(second.Status, 0) << second.Err;
    EXPECT_THAT(second.Out, HasSubstr("ready already"));
    EXPECT_EQ(SqlValue("SELECT count(*) FROM quillmar_schema"), "1");

    const Outcome unreachable = RunProgram({"--store", "dbname=quillmar_no_such_database", "init"});
    EXPECT_EQ(unreachable.Status, 7);
    EXPECT_THAT(unreachable.Err, HasSubstr("The store cannot be reached"));
    const Outcome noStore = RunProgram({"init"});
    EXPECT_EQ(noStore.Status, 1);
    EXPECT_THAT(noStore.Err, HasSubstr("Quillmar --store URI init"));
}

TEST_F(StoreTest, ImportBringsADataFileInAndExportWritesTheStoreOut) {
    InitSchema();
    const std::string header = "ProductID\tProductName\tFirstName\tSurname\tEmailAddress\tRegKey\r\n";
    const std::string records = "P1\tQuill\tAnn\tAdams\tann@example.com\tK1\r\n"
                                "P2\tQuill\tJos\xE9\tM\xFCller \x80\tjose@example.com\tK2\r\n";
    const std::string dir = std::filesystem::temp_directory_path() / ("quillmar-io-" + DatabaseName);
    std::filesystem::create_directories(dir);
    gui::WriteBytes(dir + "/in.DAT", header + records);
    // A line with a piece too many: the import stops before anything is stored.
    gui::WriteBytes(dir + "/bad.DAT", header + records + "P3\ta\tb\tc\td\te\tf\tg\r\n");

    const Outcome imported = RunProgram({"--store", ConnectionString, "import", dir + "/in.DAT"});
    EXPECT_EQ(imported.Status, 0) << imported.Err;
    EXPECT_THAT(imported.Out, HasSubstr("Imported 2 registrations"));
    const Outcome bad = RunProgram({"--store", ConnectionString, "import", dir + "/bad.DAT"});
    EXPECT_EQ(bad.Status, 6);
    EXPECT_THAT(bad.Err, HasSubstr("List index out of bounds (6)"));
    // A value longer than its field would reach the store cut: nothing is stored either.
    gui::WriteBytes(dir + "/long.DAT", header + records + "P3\ta\tb\tc\td\t" + std::string(25, 'K') + "\r\n");
    const Outcome cut = RunProgram({"--store", ConnectionString, "import", dir + "/long.DAT"});
    EXPECT_EQ(cut.Status, 6);
    EXPECT_THAT(cut.Err, HasSubstr("RegKey values longer than 20 characters were cut (record 3)"));
    EXPECT_EQ(SqlValue("SELECT count(*) FROM quillmar_registrations"), "2");

    // A processor's CSV row by row, as into a data file: the stored duplicate is skipped, the
    // row the store cannot hold is named, the rest goes in; a dry run writes nothing.
    gui::WriteBytes(dir + "/sales.csv", "Email,First Name,Last Name,Product Code,License Key\r\n"
                                        "ANN@example.com,Ann,Adams,P1,K1\r\n"
                                        "bo@example.com,Bo,Bj\xC3\xB6rk,P3,K3\r\n"
                                        "cy@example.com,Cy,Long,P4," + std::string(25, 'K') + "\r\n");
    const Outcome dry = RunProgram({"--store", ConnectionString, "import", "--dry-run", dir + "/sales.csv"});
    EXPECT_EQ(dry.Status, 2) << dry.Err;
    // The stored key with the address in another case would update it, and is left out.
    EXPECT_THAT(dry.Out, HasSubstr("added 1, duplicates 0, would update 1, refused 1: line 2: would update the "
                                   "stored registration of ProductID P1 and RegKey K1, which holds another "
                                   "EmailAddress; line 4: "));
    EXPECT_THAT(dry.Out, HasSubstr("dry run"));
    EXPECT_EQ(SqlValue("SELECT count(*) FROM quillmar_registrations"), "2");
    const Outcome sales = RunProgram({"--store", ConnectionString, "import", dir + "/sales.csv"});
    EXPECT_EQ(sales.Status, 2) << sales.Err;
    EXPECT_THAT(sales.Out, HasSubstr("added 1, duplicates 0, would update 1, refused 1"));
    EXPECT_EQ(SqlValue("SELECT surname FROM quillmar_registrations WHERE product_id = 'P3'"), "Bj\xC3\xB6rk");
    EXPECT_EQ(SqlValue("DELETE FROM quillmar_registrations WHERE product_id = 'P3' RETURNING 1"), "1");

    const Outcome exported = RunProgram({"--store", ConnectionString, "export", dir + "/out.DAT"});
    EXPECT_EQ(exported.Status, 0) << exported.Err;
    EXPECT_EQ(gui::ReadBytes(dir + "/out.DAT"), header + records);
    // The data file's commands read the store too, with the store chosen before or after them.
    const Outcome csv = RunProgram({"--store", ConnectionString, "export", "--format", "csv"});
    EXPECT_EQ(csv.Status, 0) << csv.Err;
    EXPECT_THAT(csv.Out, HasSubstr("P1,Quill,Ann,Adams,ann@example.com,K1,,,,,,\r\n"));
    const Outcome found = RunProgram({"find", "ADAMS", "--store", ConnectionString});
    EXPECT_EQ(found.Status, 0) << found.Err;
    EXPECT_THAT(found.Out, HasSubstr("P1,Quill,Ann,Adams"));
    EXPECT_THAT(found.Out, Not(HasSubstr("P2")));
    {
        // A data file that a window holds is not written over.
        TDataFileLock held(dir + "/out.DAT");
        ASSERT_TRUE(held.Acquired());
        const Outcome refused = RunProgram({"--store", ConnectionString, "export", dir + "/out.DAT"});
        EXPECT_EQ(refused.Status, 3);
        EXPECT_THAT(refused.Err, HasSubstr("is open in another Quillmar window"));
    }
    std::filesystem::remove_all(dir);
}

TEST(StoreCommandLine, APasswordOnTheCommandLineIsRefusedWithoutShowingIt) {
    const std::vector<std::string> cases[] = {
        {"--store", "postgresql://ann:s3cret-word@db.example.com/quillmar", "init"},
        {"--store=host=db.example.com password=s3cret-word dbname=quillmar"},
        {"--store", "postgresql://db.example.com/quillmar?password=s3cret-word", "export", "x.csv"},
    };
    for (const auto& args : cases) {
        const Outcome outcome = RunProgram(args);
        EXPECT_EQ(outcome.Status, 1) << args[0];
        EXPECT_THAT(outcome.Err, HasSubstr("~/.pgpass, the PGPASSWORD environment variable or a service file"));
        EXPECT_THAT(outcome.Err + outcome.Out, Not(HasSubstr("s3cret")));
    }
}

}  // namespace
