// The registration window at work: starting from the data file, browsing, editing,
// inserting and deleting through the boxes and the navigator, and closing, which writes
// the table back.
#include <sys/file.h>

#include <QApplication>
#include <QClipboard>
#include <QLineEdit>
#include <csignal>
#include <fcntl.h>

#include "tests/widgets/registration_window_test.h"

namespace {

// The data file's bytes as the window reads them from disk: the header, then three records of six
// tab-separated values, each line ended by CR LF. The third first name holds a single Windows-1252
// byte, which the table holds as UTF-8 (see kThird below).
const std::string kThreeRecords = std::string(kHeaderLine) +
                                  "P1\tQuill\tAnn\tAdams\tann@example.com\tK1\r\n"
                                  "P2\tInk\tBob\tBrown\tbob@example.com\tK2\r\n"
                                  "P3\tPaper\tC\xE9line\tCole\tc@example.com\tK3\r\n";

// Rows in the order Current() returns them, which is the header's field order, so they compare
// directly with Current() and Records().
const Row kFirst = {"P1", "Quill", "Ann", "Adams", "ann@example.com", "K1"};
const Row kSecond = {"P2", "Ink", "Bob", "Brown", "bob@example.com", "K2"};
// The file is Windows-1252; the table holds the text as UTF-8.
const Row kThird = {"P3", "Paper", "Céline", "Cole", "c@example.com", "K3"};

}  // namespace

// ---------------------------------------------------------------------------------------
// Start

TEST_F(RegistrationWindow, StartsOnTheFirstRecordOfTheDataFile) {
    // The data file must be in place before Start(), because the form reads it while it is being
    // created, not later.
    gui::WriteBytes("Quillmar.DAT", kThreeRecords);
    Start();
    // recorder.Boxes holds every message box the window showed, so an empty list means a
    // well-formed file loads silently.
    EXPECT_TRUE(recorder.Boxes.empty());
    EXPECT_EQ(form->dxMemData1->State(), dsBrowse);
    EXPECT_EQ(form->dxMemData1->RecordCount(), 3);
    EXPECT_EQ(Current(), kFirst);
    EXPECT_EQ(Box(form->DBEdit1)->text(), "P1");
    EXPECT_EQ(Box(form->DBEdit4)->text(), "ann@example.com");
    // Records() walks from First() to Eof(), so the expected order is the file's line order.
    EXPECT_EQ(Records(), (std::vector<Row>{kFirst, kSecond, kThird}));
    // Windows-1252 in the table, Unicode in the box.
    EXPECT_EQ(Box(form->DBEdit2)->text(), QString::fromUtf8("C\u00e9line"));
}

TEST_F(RegistrationWindow, StartsEmptyWithoutBoxForAFileOfNoRecords) {
    // Two inputs give the same result: a header with no records, and a zero-byte file with no
    // header at all. Neither shows a box, and both leave an open, empty table. Each pass clears
    // the recorder and resets the form, so the next Start() builds a fresh window.
    for (const std::string& bytes : {std::string(kHeaderLine), std::string()}) {
        SCOPED_TRACE(bytes);
        gui::WriteBytes("Quillmar.DAT", bytes);
        recorder.Boxes.clear();
        Start();
        EXPECT_TRUE(recorder.Boxes.empty());
        EXPECT_TRUE(form->dxMemData1->Active());
        EXPECT_EQ(form->dxMemData1->RecordCount(), 0);
        EXPECT_EQ(Box(form->DBEdit1)->text(), "");
        form.reset();
    }
}

// No file is written, so the temporary directory has no Quillmar.DAT. The window shows one error
// box with OK only, and keeps an active empty table so the user can still type.
TEST_F(RegistrationWindow, StartsEmptyAndUsableWhenTheFileIsMissing) {
    Start();
    ASSERT_EQ(recorder.Boxes.size(), 1u);
    EXPECT_EQ(recorder.Boxes[0].Type, mtError);
    EXPECT_EQ(recorder.Boxes[0].Text, "Cannot open file Quillmar.DAT.");
    EXPECT_EQ(recorder.Boxes[0].Caption, Application->Title());
    EXPECT_EQ(recorder.Boxes[0].Buttons, TMsgDlgButtons{mbOK});
    EXPECT_TRUE(form->dxMemData1->Active());
    EXPECT_EQ(form->dxMemData1->RecordCount(), 0);

    // Typing into the empty table starts a record. The close posts it and writes one line: "NEW"
    // plus five tabs for the five empty values. No backup is made, because there was no earlier
    // file to keep.
    gui::Type(Box(form->DBEdit1), "NEW");
    EXPECT_TRUE(CloseByCloseBox());
    EXPECT_EQ(DataFile(), std::string(kHeaderLine) + "NEW\t\t\t\t\t\r\n");
    EXPECT_FALSE(gui::fs::exists("Quillmar.DAT.bak"));
}

TEST_F(RegistrationWindow, StartWithABadLineKeepsTheFileAsItWasAndSaysWhere) {
    // The third data line has eight values against the header's six. Loading stops there, so the
    // P4 line after it never reaches the table.
    const std::string bad = std::string(kHeaderLine) +
                            "P1\tQuill\tAnn\tAdams\tann@example.com\tK1\r\n"
                            "P2\tInk\tBob\tBrown\tbob@example.com\tK2\r\n"
                            "X\tX\tX\tX\tX\tX\t\tX\r\n"
                            "P4\tPen\tDan\tDoe\td@example.com\tK4\r\n";
    gui::WriteBytes("Quillmar.DAT", bad);
    Start();
    // The first box reports the read error with its exact text. The second box names the full path
    // of the backup, which keeps the file's bytes unchanged; BackupFileName() gives the name
    // without the folder.
    ASSERT_EQ(recorder.Boxes.size(), 2u);
    EXPECT_EQ(recorder.Boxes[0].Type, mtError);
    EXPECT_EQ(recorder.Boxes[0].Text, "List index out of bounds (6)");
    const std::string where = (directory.Path() / "Quillmar.DAT.bak").string();
    EXPECT_NE(recorder.Boxes[1].Text.find(where), std::string::npos) << recorder.Boxes[1].Text;
    EXPECT_EQ(gui::ReadBytes("Quillmar.DAT.bak"), bad);
    EXPECT_EQ(form->BackupFileName(), "Quillmar.DAT.bak");

    // The lines before the bad one are there to work with; closing writes them.
    EXPECT_EQ(form->dxMemData1->State(), dsBrowse);
    EXPECT_EQ(Records(), (std::vector<Row>{kFirst, kSecond}));
    // The close rewrites Quillmar.DAT from the table, so only P1 and P2 remain in it. The unread
    // lines survive only in Quillmar.DAT.bak, which the close leaves alone.
    EXPECT_TRUE(CloseByCloseBox());
    EXPECT_EQ(DataFile(), std::string(kHeaderLine) + "P1\tQuill\tAnn\tAdams\tann@example.com\tK1\r\n"
                                                      "P2\tInk\tBob\tBrown\tbob@example.com\tK2\r\n");
    EXPECT_EQ(gui::ReadBytes("Quillmar.DAT.bak"), bad);

    // A second bad start keeps its file under the next name; the first backup stays.
    const std::string secondBad = std::string(kHeaderLine) + "A\tB\tC\tD\tE\tF\t\tG\r\n";
    // The form is reset before the new Start(). Since .bak already exists, the next backup takes
    // the name .bak2 rather than replacing the first.
    gui::WriteBytes("Quillmar.DAT", secondBad);
    form.reset();
    recorder.Boxes.clear();
    Start();
    EXPECT_EQ(form->BackupFileName(), "Quillmar.DAT.bak2");
    EXPECT_EQ(gui::ReadBytes("Quillmar.DAT.bak2"), secondBad);
    EXPECT_EQ(gui::ReadBytes("Quillmar.DAT.bak"), bad);
}

TEST_F(RegistrationWindow, NoSaveWritesOverAnUnreadFileBeforeItIsKept) {
    const std::string bad = std::string(kHeaderLine) + "P1\tQuill\tAnn\tAdams\tann@example.com\tK1\r\n" +
                            "X\tX\tX\tX\tX\tX\t\tX\r\n";
    gui::WriteBytes("Quillmar.DAT", bad);
    bool backupsRefused = true;
    // The Create hook decides, per path, whether a file may be created. It refuses only paths
    // containing ".bak", and only while backupsRefused is true. The lambda captures the flag by
    // reference, so setting it to false further down lifts the refusal without installing a new
    // hook.
    FileFaults().Create = [&](const std::string& path) {
        return !(backupsRefused && path.find(".bak") != std::string::npos);
    };
    Start();
    ASSERT_EQ(recorder.Boxes.size(), 2u);
    // The start could not keep a backup, so the second box says so and BackupFileName() stays
    // empty.
    EXPECT_NE(recorder.Boxes[1].Text.find("could not be kept"), std::string::npos) << recorder.Boxes[1].Text;
    EXPECT_EQ(form->BackupFileName(), "");

    // While no backup can be made the close fails and the file stays as it was.
    EXPECT_FALSE(form->Close());
    ASSERT_EQ(recorder.Boxes.size(), 3u);
    EXPECT_NE(recorder.Boxes[2].Text.find("Cannot create file Quillmar.DAT.bak."), std::string::npos)
        << recorder.Boxes[2].Text;
    EXPECT_EQ(DataFile(), bad);
    EXPECT_FALSE(gui::fs::exists("Quillmar.DAT.bak"));

    // Once it can, the close keeps the file first, says where, and writes the table.
    backupsRefused = false;
    // Now the backup is made first from the file's current bytes, a fourth box names its path, and
    // only then is the table written.
    EXPECT_TRUE(form->Close());
    ASSERT_EQ(recorder.Boxes.size(), 4u);
    EXPECT_NE(recorder.Boxes[3].Text.find((directory.Path() / "Quillmar.DAT.bak").string()), std::string::npos);
    EXPECT_EQ(gui::ReadBytes("Quillmar.DAT.bak"), bad);
    EXPECT_EQ(DataFile(), std::string(kHeaderLine) + "P1\tQuill\tAnn\tAdams\tann@example.com\tK1\r\n");
}

TEST_F(RegistrationWindow, AFileThatIsThereButCannotBeReadOpensReadOnlyAndIsNotWrittenOver) {
    gui::WriteBytes("Quillmar.DAT", kThreeRecords);
    // Another program holds the file's write lock while the window starts.
    const int fd = ::open("Quillmar.DAT", O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::flock(fd, LOCK_EX), 0);
    Start();
    ::close(fd);
    ASSERT_EQ(recorder.Boxes.size(), 2u);
    EXPECT_EQ(recorder.Boxes[0].Text, "Cannot open file Quillmar.DAT.");
    // rfind with position 0 checks that the second box's text begins with this sentence.
    EXPECT_EQ(recorder.Boxes[1].Text.rfind("Quillmar.DAT is there but cannot be read.", 0), 0u) << recorder.Boxes[1].Text;
    EXPECT_TRUE(form->ReadOnlyWindow());
    EXPECT_EQ(form->dxMemData1->RecordCount(), 0);
    // In the read-only window the navigator offers no Insert, so the table can gain no records.
    EXPECT_FALSE(form->DBNavigator1->ButtonEnabled(nbInsert));

    EXPECT_TRUE(CloseByCloseBox());
    EXPECT_EQ(DataFile(), kThreeRecords);
    EXPECT_FALSE(gui::fs::exists("Quillmar.DAT.bak"));
}

// ---------------------------------------------------------------------------------------
// Browsing and editing

TEST_F(RegistrationWindow, NavigatorMovesAndItsButtonsFollowThePosition) {
    gui::WriteBytes("Quillmar.DAT", kThreeRecords);
    Start();
    TDBNavigator* nav = form->DBNavigator1;
    // Builds one '0' or '1' per navigator button, in TNavigateBtn order from 0 to
    // NavigatorButtonCount - 1.
    auto enabled = [nav] {
        std::string marks;
        for (int i = 0; i < NavigatorButtonCount; ++i) marks += nav->ButtonEnabled(static_cast<TNavigateBtn>(i)) ? '1' : '0';
        return marks;
    };
    nav->Button(nbFirst)->click();
    //                         F P N L I D E P C R
    EXPECT_EQ(enabled(), "0011111001");
    nav->Button(nbNext)->click();
    EXPECT_EQ(Box(form->DBEdit1)->text(), "P2");
    EXPECT_EQ(enabled(), "1111111001");
    nav->Button(nbLast)->click();
    EXPECT_EQ(Box(form->DBEdit1)->text(), "P3");
    // On the last record it is Next and Last that go off.
    EXPECT_EQ(enabled(), "1100111001");
    nav->Button(nbPrior)->click();
    EXPECT_EQ(Box(form->DBEdit1)->text(), "P2");
    nav->Button(nbFirst)->click();
    EXPECT_EQ(Box(form->DBEdit1)->text(), "P1");
    nav->Button(nbEdit)->click();
    EXPECT_EQ(form->dxMemData1->State(), dsEdit);
    // substr(4) skips the four move buttons. While editing, Edit is off and Post and Cancel are
    // on; Insert, Delete and Refresh stay on.
    EXPECT_EQ(enabled().substr(4), "110111");
    nav->Button(nbCancel)->click();
    EXPECT_EQ(form->dxMemData1->State(), dsBrowse);
    nav->Button(nbRefresh)->click();
    EXPECT_EQ(Current(), kFirst);

    // A closed table: every button off and nothing done.
    form->dxMemData1->Close();
    EXPECT_EQ(enabled(), "0000000000");
    EXPECT_EQ(Box(form->DBEdit1)->text(), "");
    EXPECT_NO_THROW(nav->BtnClick(nbInsert));
    EXPECT_FALSE(form->dxMemData1->Active());
    EXPECT_TRUE(recorder.Boxes.empty());
}

TEST_F(RegistrationWindow, InsertTypeAndPostMakesARecord) {
    gui::WriteBytes("Quillmar.DAT", kThreeRecords);
    Start();
    // The insert is made while on the second record, so the new record lands before P2 rather than
    // at the end.
    form->DBNavigator1->Button(nbNext)->click();
    form->DBNavigator1->Button(nbInsert)->click();
    EXPECT_EQ(form->dxMemData1->State(), dsInsert);
    EXPECT_EQ(Box(form->DBEdit1)->text(), "");
    gui::Type(Box(form->DBEdit1), "P9");
    gui::Type(Box(form->DBEdit4), "new@example.com");
    form->DBNavigator1->Button(nbPost)->click();
    EXPECT_EQ(form->dxMemData1->State(), dsBrowse);
    // Fields left untyped read back as empty strings.
    EXPECT_EQ(Current(), (Row{"P9", "", "", "", "new@example.com", ""}));
    EXPECT_EQ(Records(), (std::vector<Row>{kFirst, {"P9", "", "", "", "new@example.com", ""}, kSecond, kThird}));
}

TEST_F(RegistrationWindow, TypingEditsTheRecordAndLeavingTheBoxStoresTheText) {
    gui::WriteBytes("Quillmar.DAT", kThreeRecords);
    // Start(true) shows and activates the window, which focus needs. processEvents() lets SetFocus
    // take effect, and end(false) puts the cursor after "Adams" without selecting anything.
    Start(true);
    QLineEdit* surname = Box(form->DBEdit3);
    form->DBEdit3->SetFocus();
    QApplication::processEvents();
    surname->end(false);
    gui::Type(surname, "son");
    // The first keystroke puts the table in edit mode, but the field keeps "Adams". Modified()
    // marks text that is still only in the box.
    EXPECT_EQ(form->dxMemData1->State(), dsEdit);
    EXPECT_EQ(surname->text(), "Adamsson");
    EXPECT_TRUE(form->DBEdit3->Modified());
    EXPECT_EQ(form->dxMemData1Surname->AsString(), "Adams");

    // Tab moves focus away; leaving the box stores its text in the field but does not post, so the
    // state stays dsEdit.
    gui::PressKey(surname, Qt::Key_Tab);
    QApplication::processEvents();
    EXPECT_FALSE(form->DBEdit3->Focused());
    EXPECT_EQ(form->dxMemData1Surname->AsString(), "Adamsson");
    EXPECT_EQ(form->dxMemData1->State(), dsEdit);

    // Escape drops what the box holds and shows the field again.
    gui::Type(Box(form->DBEdit4), "x");
    gui::PressKey(Box(form->DBEdit4), Qt::Key_Escape);
    EXPECT_EQ(Box(form->DBEdit4)->text(), "ann@example.com");

    // Moving on posts the edit.
    form->DBNavigator1->Button(nbNext)->click();
    EXPECT_EQ(form->dxMemData1->State(), dsBrowse);
    EXPECT_EQ(Records()[0], (Row{"P1", "Quill", "Ann", "Adamsson", "ann@example.com", "K1"}));
}

TEST_F(RegistrationWindow, DeleteAsksFirstAndOnlyOkDeletes) {
    gui::WriteBytes("Quillmar.DAT", kThreeRecords);
    Start();
    form->DBNavigator1->Button(nbNext)->click();

    // recorder.Answers gives the reply the next box returns. Cancel leaves the record count and
    // position unchanged.
    recorder.Answers = {mrCancel};
    form->DBNavigator1->Button(nbDelete)->click();
    ASSERT_EQ(recorder.Boxes.size(), 1u);
    // The box asks "Delete record?" and names the record below.
    EXPECT_EQ(recorder.Boxes[0].Text, "Delete record?\n\nProduct ID: " + kSecond[0] + "\nFirst Name: " + kSecond[2] +
                                          "\nSurname: " + kSecond[3] + "\nEmail Address: " + kSecond[4] +
                                          "\nReg Key: " + kSecond[5]);
    EXPECT_EQ(recorder.Boxes[0].Type, mtConfirmation);
    EXPECT_EQ(recorder.Boxes[0].Buttons, (TMsgDlgButtons{mbOK, mbCancel}));
    EXPECT_EQ(form->dxMemData1->RecordCount(), 3);
    EXPECT_EQ(Current(), kSecond);

    recorder.Answers = {mrOk};
    form->DBNavigator1->Button(nbDelete)->click();
    EXPECT_EQ(recorder.Boxes.size(), 2u);
    // After the delete, the current record is the one that followed the deleted one.
    EXPECT_EQ(Current(), kThird);
    EXPECT_EQ(Records(), (std::vector<Row>{kFirst, kThird}));
}

TEST_F(RegistrationWindow, TypingIntoAnEmptyTableStartsANewRecord) {
    gui::WriteBytes("Quillmar.DAT", kHeaderLine);
    Start();
    // With no records there is nothing to delete, so Delete is off.
    EXPECT_FALSE(form->DBNavigator1->ButtonEnabled(nbDelete));
    gui::Type(Box(form->DBEdit2), "Eve");
    EXPECT_EQ(form->dxMemData1->State(), dsInsert);
    EXPECT_EQ(Box(form->DBEdit2)->text(), "Eve");
    form->DBNavigator1->Button(nbPost)->click();
    EXPECT_EQ(Records(), (std::vector<Row>{{"", "", "Eve", "", "", ""}}));
}

TEST_F(RegistrationWindow, ABoxTakesAtMostItsFieldsSize) {
    gui::WriteBytes("Quillmar.DAT", kHeaderLine);
    Start();
    QLineEdit* id = Box(form->DBEdit1);
    // The ID box keeps the first 15 of the 20 typed characters.
    gui::Type(id, "ABCDEFGHIJKLMNOPQRST");
    EXPECT_EQ(id->text(), "ABCDEFGHIJKLMNO");
    // A paste stops at the size too.
    QApplication::clipboard()->setText(QString(300, QLatin1Char('z')));
    Box(form->DBEdit4)->paste();
    EXPECT_EQ(Box(form->DBEdit4)->text().size(), 255);
    form->dxMemData1->Post();
    EXPECT_EQ(form->dxMemData1EmailAddress->AsString(), std::string(255, 'z'));
}

TEST_F(RegistrationWindow, BoxesTakeEveryCharacterButLineBreaksAndTabs) {
    gui::WriteBytes("Quillmar.DAT", kThreeRecords);
    Start();
    struct Case {
        const char* what;
        QString character;
        bool taken;
    };
    const Case cases[] = {
        {"Latin letter", QString::fromUtf8("\u00e9"), true},
        {"euro sign", QString::fromUtf8("\u20ac"), true},
        {"Greek letter", QString::fromUtf8("\u03a9"), true},
        {"CJK", QString::fromUtf8("\u65e5"), true},
        {"emoji", QString::fromUtf8("\U0001F600"), true},
        {"TAB", QStringLiteral("\t"), false},
        {"CR", QStringLiteral("\r"), false},
        {"LF", QStringLiteral("\n"), false},
    };
    QLineEdit* name = Box(form->DBEdit2);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Cancel drops any earlier change, so each case starts from the stored "Ann". end(false)
        // then puts the cursor after it.
        form->dxMemData1->Cancel();
        name->end(false);
        // One keystroke, though the character may take two UTF-16 units.
        QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, c.character);
        QApplication::sendEvent(name, &press);
        EXPECT_EQ(name->text(), c.taken ? "Ann" + c.character : QStringLiteral("Ann"));
        form->dxMemData1->Cancel();
        // A paste keeps its other characters.
        const QString pasted = "x" + c.character + "y";
        QApplication::clipboard()->setText(pasted);
        name->end(false);
        name->paste();
        // A refused character is left out of a paste while x and y are kept, so the paste always
        // changes the text and the table is in dsEdit. Finding no U+FFFD shows that no character
        // was replaced by a substitute.
        EXPECT_EQ(name->text(), c.taken ? "Ann" + pasted : QStringLiteral("Annxy"));
        EXPECT_EQ(form->dxMemData1->State(), dsEdit);
        EXPECT_EQ(name->text().contains(QChar(0xFFFD)), false);
    }
    // What was taken reaches the field as UTF-8.
    form->dxMemData1->Cancel();
    name->end(false);
    // The euro sign, é and 张 are posted together, and the field reads them back as UTF-8.
    gui::Type(name, QString::fromUtf8("\u20ac\u00e9\u5f20"));
    form->dxMemData1->Post();
    EXPECT_EQ(form->dxMemData1FirstName->AsString(), "Ann€é张");
}

// ---------------------------------------------------------------------------------------
// Closing

TEST_F(RegistrationWindow, CloseWhileInsertingAnUntouchedRecordWritesAnEmptyRecord) {
    gui::WriteBytes("Quillmar.DAT", kHeaderLine);
    Start();
    // An insert with nothing typed is still posted at close, with no box. It is written as five
    // tabs and read back as a record of six empty values.
    form->DBNavigator1->Button(nbInsert)->click();
    EXPECT_TRUE(CloseByCloseBox());
    EXPECT_TRUE(recorder.Boxes.empty());
    EXPECT_EQ(DataFile(), std::string(kHeaderLine) + "\t\t\t\t\t\r\n");

    form.reset();
    Start();
    EXPECT_EQ(Records(), (std::vector<Row>{{"", "", "", "", "", ""}}));
}

TEST_F(RegistrationWindow, CloseWhileEditingPostsTheTypedTextWithoutAsking) {
    gui::WriteBytes("Quillmar.DAT", kThreeRecords);
    Start(true);
    // Selecting all first makes the typing replace "K1". The box still has focus at close, so its
    // text has not yet reached the field; the close stores it, posts without a confirmation box,
    // hides the window and writes the file.
    form->DBEdit6->SetFocus();
    QApplication::processEvents();
    Box(form->DBEdit6)->selectAll();
    gui::Type(Box(form->DBEdit6), "KEY-1");
    ASSERT_TRUE(form->DBEdit6->Focused());
    EXPECT_TRUE(CloseByCloseBox());
    EXPECT_TRUE(recorder.Boxes.empty());
    EXPECT_FALSE(form->Widget()->isVisible());
    EXPECT_EQ(DataFile(), std::string(kHeaderLine) +
                              "P1\tQuill\tAnn\tAdams\tann@example.com\tKEY-1\r\n"
                              "P2\tInk\tBob\tBrown\tbob@example.com\tK2\r\n"
                              "P3\tPaper\tC\xE9line\tCole\tc@example.com\tK3\r\n");
}

TEST_F(RegistrationWindow, CloseWithoutChangeStillRewritesTheFile) {
    // Lone LF line ends and a lower-case header read fine and are written back in the
    // table's own form.
    gui::WriteBytes("Quillmar.DAT", "productid\tproductname\tfirstname\tsurname\temailaddress\tregkey\n"
                                    "P1\tQuill\tAnn\tAdams\tann@example.com\tK1\n");
    Start();
    EXPECT_TRUE(form->Close());
    EXPECT_EQ(DataFile(), std::string(kHeaderLine) + "P1\tQuill\tAnn\tAdams\tann@example.com\tK1\r\n");
}

TEST_F(RegistrationWindow, ACloseThatCannotWriteKeepsTheWindowAndTheNextOneTriesAgain) {
    struct Fault {
        const char* what;
        std::function<void()> make;
        std::function<void()> clear;
        const char* message;
    };
    // Each fault is made after typing P0 and cleared before the second close: refusing every
    // create, failing every write, and putting a folder where the data file goes. Each must
    // produce the common sentence followed by its own message.
    const Fault faults[] = {
        {"cannot create", [] { FileFaults().Create = [](const std::string&) { return false; }; },
         [] { FileFaults() = {}; }, "Cannot create file Quillmar.DAT."},
        {"write fails", [] { FileFaults().Write = [](size_t) { return false; }; }, [] { FileFaults() = {}; },
         "Stream write error."},
        {"a folder in the way",
         [] {
             gui::fs::remove("Quillmar.DAT");
             gui::fs::create_directory("Quillmar.DAT");
         },
         [] { gui::fs::remove("Quillmar.DAT"); }, "Quillmar.DAT is a folder."},
    };
    for (const Fault& f : faults) {
        SCOPED_TRACE(f.what);
        gui::WriteBytes("Quillmar.DAT", kThreeRecords);
        recorder.Boxes.clear();
        Start(true);
        form->DBNavigator1->Button(nbInsert)->click();
        gui::Type(Box(form->DBEdit1), "P0");
        f.make();
        // The failed close keeps the window visible and shows one error box. The insert was
        // already posted, so the table has four records.
        EXPECT_FALSE(CloseByCloseBox());
        ASSERT_EQ(recorder.Boxes.size(), 1u);
        EXPECT_EQ(recorder.Boxes[0].Type, mtError);
        EXPECT_NE(recorder.Boxes[0].Text.find(std::string("The records could not be written to Quillmar.DAT. ") +
                                              f.message),
                  std::string::npos)
            << recorder.Boxes[0].Text;
        EXPECT_TRUE(form->Widget()->isVisible());
        // The inserted record was posted and stays with the others.
        EXPECT_EQ(form->dxMemData1->State(), dsBrowse);
        EXPECT_EQ(form->dxMemData1->RecordCount(), 4);

        f.clear();
        EXPECT_TRUE(CloseByCloseBox());
        EXPECT_EQ(recorder.Boxes.size(), 1u);
        // The second close succeeds with no new box. P0 comes first because the insert was made on
        // the first record, and the three original lines follow unchanged (the substr drops
        // kThreeRecords' header).
        EXPECT_EQ(DataFile(), std::string(kHeaderLine) + "P0\t\t\t\t\t\r\n" + kThreeRecords.substr(std::string(kHeaderLine).size()));
        form.reset();
    }
}

TEST_F(RegistrationWindow, APostThatFailsAtCloseKeepsTheRecordBeingEdited) {
    gui::WriteBytes("Quillmar.DAT", kThreeRecords);
    Start();
    // BeforePost throws, so Close() fails. The box adds a period to the message, the record stays
    // in dsEdit, and the file is untouched. With the hook removed, the same Close() succeeds.
    form->dxMemData1->SetBeforePost([](TDataSet*) { throw EDatabaseError("Post refused"); });
    gui::Type(Box(form->DBEdit1), "X");
    EXPECT_FALSE(form->Close());
    ASSERT_EQ(recorder.Boxes.size(), 1u);
    EXPECT_EQ(recorder.Boxes[0].Text, "Post refused.");
    EXPECT_EQ(form->dxMemData1->State(), dsEdit);
    EXPECT_EQ(DataFile(), kThreeRecords);
    form->dxMemData1->SetBeforePost(nullptr);
    EXPECT_TRUE(form->Close());
}

TEST_F(RegistrationWindow, TerminationSignalsAreCloseRequests) {
    for (int signal : {SIGTERM, SIGHUP, SIGINT}) {
        SCOPED_TRACE(signal);
        gui::WriteBytes("Quillmar.DAT", kThreeRecords);
        recorder.Boxes.clear();
        Start(true);
        // HandleTerminationSignals(true) turns each of SIGTERM, SIGHUP and SIGINT into a close
        // request. ProcessUntil runs the event loop until the request has been handled.
        Application->HandleTerminationSignals(true);
        gui::Type(Box(form->DBEdit1), "S");

        // The first request finds the file unwritable: the program keeps running.
        FileFaults().Create = [](const std::string&) { return false; };
        std::raise(signal);
        EXPECT_TRUE(gui::ProcessUntil([this] { return !recorder.Boxes.empty(); }));
        EXPECT_FALSE(form->Closed());
        EXPECT_TRUE(form->Widget()->isVisible());

        FileFaults() = {};
        std::raise(signal);
        // The second request closes the form and ends the application. The first data line
        // starting with "P1S" shows the typed letter was posted. Signal handling is switched off
        // before the reset, so the next pass starts clean.
        EXPECT_TRUE(gui::ProcessUntil([this] { return form->Closed(); }));
        EXPECT_TRUE(Application->Terminated());
        EXPECT_EQ(DataFile().substr(std::string(kHeaderLine).size(), 4), "P1S\t");
        Application->HandleTerminationSignals(false);
        form.reset();
    }
}

TEST_F(RegistrationWindow, TheSessionsEndIsACloseRequest) {
    gui::WriteBytes("Quillmar.DAT", kThreeRecords);
    Start(true);
    gui::Type(Box(form->DBEdit1), "Q");
    FileFaults().Create = [](const std::string&) { return false; };
    // QueryEndSession() gives the close's outcome: false while the file cannot be created, true
    // once it can, and the typed Q is written.
    EXPECT_FALSE(Application->QueryEndSession());
    EXPECT_FALSE(form->Closed());
    FileFaults() = {};
    EXPECT_TRUE(Application->QueryEndSession());
    EXPECT_TRUE(form->Closed());
    EXPECT_EQ(DataFile().substr(std::string(kHeaderLine).size(), 4), "P1Q\t");
}
