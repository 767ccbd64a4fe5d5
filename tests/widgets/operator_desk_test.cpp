// The window as an operator works it: the list stays on screen while a record is edited or
// inserted, a posted record stays in sight of the search, a new or edited record is typed
// into from its first box, the status bar spans the window and its messages follow the
// record, a read-only window sends, and a mail program that cannot be opened is told.
#include <sys/stat.h>

#include <QAbstractButton>
#include <QApplication>
#include <QTableView>
#include <QTest>
#include <optional>

#include "widgets/filedialogs.h"

#include "tests/widgets/registration_window_test.h"

namespace {

// P0 .. P(n-1), Ann0 Adams0 ..., every fifth surname "Hansen".
std::string ManyRecords(int n) {
    std::string file;
    for (int i = 0; i < n; ++i) {
        const std::string k = std::to_string(i);
        file += "P" + k + "\tQuill\tAnn" + k + "\t" + (i % 5 == 0 ? "Hansen" : "Adams" + k) + "\ta" + k +
                "@example.com\tK" + k + "\r\n";
    }
    return file;
}

class OperatorDesk : public RegistrationWindow {
protected:
    // Starts on a data file of these record lines.
    void StartWith(const std::string& records) {
        gui::WriteBytes("Quillmar.DAT", kHeaderLine + records);
        Start(true);
    }
    void TypeSearch(const QString& text) {
        form->SearchEdit->SetFocus();
        form->SearchEdit->Editor()->selectAll();
        gui::Type(form->SearchEdit->Editor(), text);
        ASSERT_TRUE(gui::ProcessUntil([&] { return !form->SearchTimer->Enabled(); }));
    }
    void Key(int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
        QTest::keyClick(QApplication::focusWidget(), static_cast<Qt::Key>(key), modifiers);
        QApplication::processEvents();
    }
    std::string Cell(int row, int column = 0) const {
        AnsiString text;
        TControl::ToAnsi(form->DBGrid1->CellText(row, column), text);
        return text;
    }
    QString Mark(int row) const {
        return form->DBGrid1->Model()->data(form->DBGrid1->Model()->index(row, 0), Qt::AccessibleDescriptionRole).toString();
    }
    std::string Status() const { return form->StatusBar1->SimpleText(); }
    void Send() { qobject_cast<QAbstractButton*>(form->Button1->Widget())->click(); }
};

}  // namespace

TEST_F(OperatorDesk, TheListStaysOnScreenWhileARecordIsEditedOrInsertedWithThatRowMarked) {
    StartWith(ManyRecords(300));
    form->DBNavigator1->BtnClick(nbNext);
    form->DBNavigator1->BtnClick(nbNext);  // P2
    form->DBNavigator1->BtnClick(nbEdit);
    form->dxMemData1->FieldByName("Surname")->SetAsString("Edited");
    EXPECT_EQ(Cell(1), "P1");
    EXPECT_EQ(Cell(2, 3), "Edited");
    EXPECT_EQ(Mark(2).toStdString(), "Being edited, not posted yet");
    EXPECT_TRUE(Mark(1).isEmpty());
    // Rows never read before come in place, without posting.
    form->DBGrid1->SetTopRow(250);
    EXPECT_EQ(Cell(260), "P260");
    EXPECT_EQ(Cell(260, 2), "Ann260");
    EXPECT_EQ(form->dxMemData1->State(), dsEdit);
    form->DBNavigator1->BtnClick(nbCancel);

    // A new record is a marked row of its own, before the record that was current.
    form->DBGrid1->SetTopRow(0);
    form->DBNavigator1->BtnClick(nbInsert);
    EXPECT_EQ(form->DBGrid1->RowCount(), 301);
    EXPECT_EQ(form->DBGrid1->InsertedRow(), 2);
    EXPECT_EQ(Cell(1), "P1");
    EXPECT_EQ(Cell(2), "");
    EXPECT_EQ(Cell(3), "P2");
    EXPECT_EQ(Mark(2).toStdString(), "New record, not posted yet");
    form->dxMemData1->FieldByName("ProductID")->SetAsString("NEW");
    EXPECT_EQ(Cell(2), "NEW");
    form->DBGrid1->SetTopRow(200);
    EXPECT_EQ(Cell(290), "P289");
    form->DBNavigator1->BtnClick(nbPost);
    EXPECT_EQ(form->DBGrid1->RowCount(), 301);
    EXPECT_EQ(form->DBGrid1->InsertedRow(), -1);
    EXPECT_EQ(Cell(2), "NEW");
    EXPECT_EQ(Cell(3), "P2");
    EXPECT_TRUE(Mark(2).isEmpty());
    EXPECT_TRUE(recorder.Boxes.empty());
}

TEST_F(OperatorDesk, ARecordPostedWhileTheSearchHidesItStaysInSightUntilTheSearchChanges) {
    StartWith(ManyRecords(20));
    TypeSearch("hansen");
    ASSERT_EQ(form->SearchCount->Caption(), "4 of 20 registrations");

    // A new record that does not match, and an edit out of the matches.
    form->DBNavigator1->BtnClick(nbInsert);
    form->dxMemData1->FieldByName("Surname")->SetAsString("Nobody");
    form->DBNavigator1->BtnClick(nbPost);
    EXPECT_EQ(form->DBEdit3->Text(), "Nobody");
    EXPECT_EQ(form->SearchCount->Caption(), "5 of 21 registrations");
    form->DBNavigator1->BtnClick(nbLast);  // P15
    form->DBNavigator1->BtnClick(nbEdit);
    form->dxMemData1->FieldByName("Surname")->SetAsString("Changed");
    form->DBNavigator1->BtnClick(nbPost);
    EXPECT_EQ(form->DBEdit3->Text(), "Changed");
    EXPECT_EQ(form->SearchCount->Caption(), "5 of 21 registrations");

    // Typing into the search with a new record pending posts it first and says so; it is
    // then kept in sight of the new search too.
    form->DBNavigator1->BtnClick(nbInsert);
    form->dxMemData1->FieldByName("Surname")->SetAsString("Pending");
    TypeSearch("hanse");
    EXPECT_EQ(form->dxMemData1->State(), dsBrowse);
    EXPECT_NE(Status().find("posted"), std::string::npos) << Status();
    EXPECT_EQ(form->SearchCount->Caption(), "4 of 22 registrations");
    std::vector<std::string> surnames;
    for (int row = 0; row < form->DBGrid1->RowCount(); ++row) surnames.push_back(Cell(row, 3));
    EXPECT_NE(std::find(surnames.begin(), surnames.end(), "Pending"), surnames.end());
    // The next change of the search lets it go.
    TypeSearch("hans");
    EXPECT_EQ(form->SearchCount->Caption(), "3 of 22 registrations");
    EXPECT_TRUE(recorder.Boxes.empty());
}

TEST_F(OperatorDesk, InsertAndEditPutTheFocusInTheFirstBox) {
    StartWith(ManyRecords(3));
    struct Press {
        const char* what;
        QWidget* from;
        int key;
        Qt::KeyboardModifiers modifiers;
    };
    const Press presses[] = {
        {"Ctrl+N from the search box", form->SearchEdit->Widget(), Qt::Key_N, Qt::ControlModifier},
        {"F2 from the list", form->DBGrid1->Widget(), Qt::Key_F2, Qt::NoModifier},
        {"Ctrl+N from the list", form->DBGrid1->Widget(), Qt::Key_N, Qt::ControlModifier},
        {"F2 from the search box", form->SearchEdit->Widget(), Qt::Key_F2, Qt::NoModifier},
    };
    for (const Press& p : presses) {
        SCOPED_TRACE(p.what);
        p.from->setFocus();
        QApplication::processEvents();
        Key(p.key, p.modifiers);
        EXPECT_NE(form->dxMemData1->State(), dsBrowse);
        EXPECT_EQ(QApplication::focusWidget(), form->DBEdit1->Widget());
        form->DBNavigator1->BtnClick(nbCancel);
    }
    // What is typed then goes into the record's first field.
    form->SearchEdit->Widget()->setFocus();
    Key(Qt::Key_N, Qt::ControlModifier);
    gui::Type(QApplication::focusWidget(), "NEW");
    form->DBNavigator1->BtnClick(nbPost);
    EXPECT_EQ(Current()[0], "NEW");
    EXPECT_EQ(form->SearchEdit->Text(), "");
}

TEST_F(OperatorDesk, TheStatusBarSpansTheWindowAndAMessageAboutARecordGoesWithIt) {
    StartWith("P1\tQuill\tAnn\tAdams\t\tK1\r\nP2\tInk\tBob\tBrown\tbob@example.com\tK2\r\n");
    const QRect bar = form->StatusBar1->Widget()->geometry();
    EXPECT_EQ(bar, QRect(0, form->ClientHeight() - 19, form->ClientWidth(), 19));
    EXPECT_EQ(form->DBGrid1->Widget()->geometry().bottom(), bar.top() - 1);
    form->Widget()->resize(1000, 700);
    QApplication::processEvents();
    EXPECT_EQ(form->StatusBar1->Widget()->geometry(), QRect(0, 700 - 19, 1000, 19));

    // The failed send's message is about P1: it goes when P2 becomes current.
    Send();
    EXPECT_EQ(Status(), SendCheckMessage);
    form->DBNavigator1->BtnClick(nbNext);
    EXPECT_EQ(Status(), "");
    Send();
    EXPECT_EQ(Status(), SendDoneMessage);
    // A post of the same record keeps it; a move takes it away.
    form->DBNavigator1->BtnClick(nbEdit);
    form->DBNavigator1->BtnClick(nbPost);
    EXPECT_EQ(Status(), SendDoneMessage);
    form->DBNavigator1->BtnClick(nbFirst);
    EXPECT_EQ(Status(), "");
    // A message about no record in particular stays.
    form->StatusBar1->SetSimpleText("The store says hello");
    form->DBNavigator1->BtnClick(nbNext);
    EXPECT_EQ(Status(), "The store says hello");
}

TEST_F(OperatorDesk, AReadOnlyWindowSendsWithoutPosting) {
    StartWith("P1\tQuill\tAnn\tAdams\tann@example.com\tK1\r\n");
    form->dxMemData1->SetReadOnly(true);
    int posts = 0;
    form->dxMemData1->SetBeforePost([&](TDataSet*) { ++posts; });
    Send();
    EXPECT_TRUE(recorder.Boxes.empty()) << (recorder.Boxes.empty() ? "" : recorder.Boxes[0].Text);
    ASSERT_EQ(recorder.Shell.size(), 1u);
    EXPECT_EQ(recorder.Shell[0].File.rfind("mailto:ann@example.com?", 0), 0u);
    EXPECT_EQ(Status(), SendDoneMessage);
    EXPECT_EQ(posts, 0);
}

// The real opener: missing from PATH, or there and failing as it does without a mail
// program.
TEST_F(OperatorDesk, AMailProgramThatCannotBeOpenedIsToldWithTheReason) {
    StartWith("P1\tQuill\tAnn\tAdams\tann@example.com\tK1\r\n");
    SetShellExecuteHook(nullptr);
    const std::string oldPath = std::getenv("PATH") ? std::getenv("PATH") : "";
    const gui::fs::path bin = directory.Path() / "bin";
    gui::fs::create_directory(bin);
    struct Case {
        const char* what;
        std::string opener;  // the script, or none on PATH
        std::string said;
    };
    const Case cases[] = {
        {"missing", "", "xdg-open could not be started"},
        {"no program", "#!/bin/sh\necho 'xdg-open: no method available for opening' \"$1\" >&2\nexit 3\n",
         "xdg-open: no program for it was found (xdg-open: no method available for opening mailto:"},
        {"crashing", "#!/bin/sh\nkill -9 $$\n", "xdg-open: it crashed"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        gui::fs::remove(bin / "xdg-open");
        if (!c.opener.empty()) {
            gui::WriteBytes(bin / "xdg-open", c.opener);
            ::chmod((bin / "xdg-open").c_str(), 0755);
        }
        ::setenv("PATH", bin.c_str(), 1);
        Send();
        ::setenv("PATH", oldPath.c_str(), 1);
        EXPECT_TRUE(gui::ProcessUntil([&] { return Status() != SendDoneMessage; }, 10000));
        EXPECT_EQ(Status().rfind(MailProgramFailedMessage + c.said, 0), 0u) << Status();
    }
    // An opener that works says nothing more.
    gui::WriteBytes(bin / "xdg-open", "#!/bin/sh\nexit 0\n");
    ::setenv("PATH", bin.c_str(), 1);
    Send();
    ::setenv("PATH", oldPath.c_str(), 1);
    QTest::qWait(500);
    EXPECT_EQ(Status(), SendDoneMessage);
    EXPECT_TRUE(recorder.Boxes.empty());
}

TEST_F(OperatorDesk, UndoTakesBackThePostsAndDeletesOneByOneAndRedoDoesThemAgain) {
    const std::string original = "P1\tQuill\tAnn\tAdams\ta@example.com\tK1\r\n"
                                 "P2\tInk\tBob\tBrown\tb@example.com\tK2\r\n"
                                 "P3\tPen\tCy\tCole\tc@example.com\tK3\r\n";
    StartWith(original);
    EXPECT_FALSE(form->UndoButton->Enabled());
    using Rows = std::vector<Row>;
    const Rows start = Records();

    // An edit, a new record, a delete (the box answered OK), and a send that changes nothing.
    form->DBNavigator1->BtnClick(nbFirst);
    form->DBNavigator1->BtnClick(nbNext);
    form->DBNavigator1->BtnClick(nbEdit);
    form->dxMemData1->FieldByName("Surname")->SetAsString("Browne");
    form->DBNavigator1->BtnClick(nbPost);
    const Rows edited = Records();
    form->DBNavigator1->BtnClick(nbLast);
    form->DBNavigator1->BtnClick(nbInsert);
    form->dxMemData1->FieldByName("ProductID")->SetAsString("NEW");
    form->DBNavigator1->BtnClick(nbPost);
    const Rows inserted = Records();
    form->DBNavigator1->BtnClick(nbFirst);
    form->DBNavigator1->BtnClick(nbDelete);
    const Rows deleted = Records();
    form->DBNavigator1->BtnClick(nbFirst);
    Send();
    ASSERT_EQ(deleted.size(), 3u);
    EXPECT_TRUE(form->UndoButton->Enabled());
    EXPECT_EQ(form->UndoButton->Widget()->toolTip().toStdString(), "Undo the delete of P1 Ann Adams (Ctrl+Z)");

    // Ctrl+Z from the list, then the button; each undo makes its record current.
    form->DBGrid1->SetFocus();
    QApplication::processEvents();
    Key(Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(Records(), inserted);
    Key(Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(Records(), edited);
    qobject_cast<QAbstractButton*>(form->UndoButton->Widget())->click();
    EXPECT_EQ(Records(), start);
    EXPECT_FALSE(form->UndoButton->Enabled());
    EXPECT_TRUE(form->RedoButton->Enabled());
    EXPECT_EQ(form->RedoButton->Widget()->toolTip().toStdString(), "Redo the edit of P2 Bob Brown (Ctrl+Shift+Z)");

    // Redo, with the search hiding the records: it ends the search to show them.
    TypeSearch("nobody");
    form->DBGrid1->SetFocus();
    QApplication::processEvents();
    Key(Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_EQ(form->SearchEdit->Text(), "");
    EXPECT_EQ(Current()[3], "Browne");
    EXPECT_EQ(Records(), edited);
    Key(Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_EQ(Records(), inserted);
    Key(Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_EQ(Records(), deleted);
    EXPECT_FALSE(form->RedoButton->Enabled());

    // Back to the start: the file as it was, in its order.
    for (int i = 0; i < 3; ++i) form->UndoButtonClick(nullptr);
    EXPECT_TRUE(CloseByCloseBox());
    EXPECT_EQ(DataFile(), kHeaderLine + original);
    EXPECT_TRUE(recorder.Boxes.size() == 1 && recorder.Boxes[0].Text.rfind("Delete record?", 0) == 0);
}

TEST_F(OperatorDesk, UndoWhileTypingDropsTheTypingFirstAndANewPostEndsTheRedo) {
    StartWith("P1\tQuill\tAnn\tAdams\ta@example.com\tK1\r\n");
    form->DBNavigator1->BtnClick(nbEdit);
    form->dxMemData1->FieldByName("Surname")->SetAsString("Typed");
    EXPECT_TRUE(form->UndoButton->Enabled());
    form->UndoButtonClick(nullptr);
    EXPECT_EQ(form->dxMemData1->State(), dsBrowse);
    EXPECT_EQ(Current()[3], "Adams");
    EXPECT_FALSE(form->UndoButton->Enabled());

    form->DBNavigator1->BtnClick(nbEdit);
    form->dxMemData1->FieldByName("Surname")->SetAsString("One");
    form->DBNavigator1->BtnClick(nbPost);
    form->UndoButtonClick(nullptr);
    EXPECT_TRUE(form->RedoButton->Enabled());
    form->DBNavigator1->BtnClick(nbEdit);
    form->dxMemData1->FieldByName("Surname")->SetAsString("Two");
    form->DBNavigator1->BtnClick(nbPost);
    EXPECT_FALSE(form->RedoButton->Enabled());
    form->UndoButtonClick(nullptr);
    EXPECT_EQ(Current()[3], "Adams");
}

TEST_F(OperatorDesk, EnterPostsEscapeDropsAndTheButtonsAndHeadingsAnswerTheKeyboard) {
    StartWith("P1\tQuill\tAnn\tAdams\ta@example.com\tK1\r\nP2\tInk\tBob\tBrown\tb@example.com\tK2\r\n");
    // Enter in a box posts what was typed.
    form->DBEdit3->SetFocus();
    form->DBEdit3->Editor()->selectAll();
    gui::Type(form->DBEdit3->Editor(), "Adler");
    Key(Qt::Key_Return);
    EXPECT_EQ(form->dxMemData1->State(), dsBrowse);
    EXPECT_EQ(Current()[3], "Adler");
    // Escape in a box left as it was drops the new record; in a changed box, its change first.
    Key(Qt::Key_N, Qt::ControlModifier);
    ASSERT_EQ(form->dxMemData1->State(), dsInsert);
    Key(Qt::Key_Escape);
    EXPECT_EQ(form->dxMemData1->State(), dsBrowse);
    EXPECT_EQ(form->dxMemData1->RecordCount(), 2);
    Key(Qt::Key_F2);
    gui::Type(QApplication::focusWidget(), "X");
    Key(Qt::Key_Escape);
    EXPECT_EQ(form->dxMemData1->State(), dsEdit);
    Key(Qt::Key_Escape);
    EXPECT_EQ(form->dxMemData1->State(), dsBrowse);

    // Alt and the underlined letter press Import... and Export...
    EXPECT_EQ(qobject_cast<QAbstractButton*>(form->ImportButton->Widget())->shortcut(), QKeySequence("Alt+I"));
    EXPECT_EQ(qobject_cast<QAbstractButton*>(form->ExportButton->Widget())->shortcut(), QKeySequence("Alt+E"));
    EXPECT_TRUE(form->ImportButton->TabStop());

    // F4 in the list sorts by the current cell's column, again the other way.
    form->DBGrid1->SetFocus();
    QTableView* view = form->DBGrid1->View();
    view->setCurrentIndex(form->DBGrid1->Model()->index(0, 3));
    QApplication::processEvents();
    Key(Qt::Key_F4);
    EXPECT_EQ(Cell(0, 3), "Adler");
    Key(Qt::Key_F4);
    EXPECT_EQ(Cell(0, 3), "Brown");
}

TEST_F(OperatorDesk, AHeadingsSortLeavesTheDataFileInTheOrderTheRecordsCameIn) {
    const std::string original = "P1\tQuill\tAnn\tZeller\ta@example.com\tK1\r\n"
                                 "P2\tInk\tBob\tAdams\tb@example.com\tK2\r\n"
                                 "P3\tPen\tCy\tMoss\tc@example.com\tK3\r\n";
    StartWith(original);
    form->DBGrid1TitleClick(form->DBGrid1->Columns().Items(3));
    EXPECT_EQ(Cell(0, 3), "Adams");
    form->DBNavigator1->BtnClick(nbLast);
    form->DBNavigator1->BtnClick(nbInsert);
    form->dxMemData1->FieldByName("ProductID")->SetAsString("P4");
    form->dxMemData1->FieldByName("Surname")->SetAsString("Baker");
    form->DBNavigator1->BtnClick(nbPost);
    EXPECT_EQ(Cell(1, 3), "Baker");
    EXPECT_TRUE(CloseByCloseBox());
    EXPECT_EQ(DataFile(), kHeaderLine + original + "P4\t\t\tBaker\t\t\r\n");
}
