// The registration window's desk: the search box narrows the navigator, the boxes, the
// list and the send to the matches; the list's headings sort; the navigator's keys work
// from the boxes; the controls carry names for screen readers.
#include <QAbstractButton>
#include <QApplication>
#include <QHeaderView>
#include <QTableView>
#include <QTest>

#include <cstring>

#include "tests/widgets/registration_window_test.h"

namespace {

// Case, accents and Windows-1252 letters: ü/Ü (0xFC/0xDC), é/É (0xE9/0xC9), š/Š (0x9A/0x8A).
const std::string kRecords = std::string(kHeaderLine) +
                             "P1\tQuill\tAnna\tM\xFCller\tanna@mueller.example\tK1\r\n"
                             "P2\tInk\tBob\tBrown\tbob@example.com\tK2\r\n"
                             "P3\tPaper\tC\xE9line\tDupr\xE9\tceline@example.fr\tK3\r\n"
                             "P4\tPen\tJ\xFCrgen\tM\xDCLLER\tj@example.de\tK4\r\n"
                             "P5\tLedger\tDan\t\x8Atefan\tdan@ink.example\tK-ABC\r\n";

const char* const kSurnames[] = {"M\xFCller", "Brown", "Dupr\xE9", "M\xDCLLER", "\x8Atefan"};

class RegistrationDesk : public RegistrationWindow {
protected:
    void StartWith(const std::string& file) {
        gui::WriteBytes("Quillmar.DAT", file);
        Start(true);
    }
    // Types into the search box as the operator does and waits for the search to run.
    void TypeSearch(const QString& text) {
        form->SearchEdit->SetFocus();
        form->SearchEdit->Editor()->clear();
        gui::Type(form->SearchEdit->Editor(), text);
        ASSERT_TRUE(gui::ProcessUntil([&] { return form->SearchTimer && !form->SearchTimer->Enabled(); }));
    }
    std::string Count() const { return form->SearchCount->Caption(); }
    // The product ids the navigator walks, from its first button on.
    std::vector<std::string> Walk() const {
        std::vector<std::string> ids;
        form->DBNavigator1->BtnClick(nbFirst);
        while (!form->dxMemData1->Eof()) {
            ids.push_back(form->DBEdit1->Text());
            form->DBNavigator1->BtnClick(nbNext);
        }
        return ids;
    }
    std::vector<std::string> GridColumn(int column) const {
        std::vector<std::string> values;
        for (int row = 0; row < form->DBGrid1->RowCount(); ++row) {
            AnsiString text;
            TControl::ToAnsi(form->DBGrid1->CellText(row, column), text);
            values.push_back(text);
        }
        return values;
    }
    void Key(int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
        QTest::keyClick(QApplication::focusWidget(), static_cast<Qt::Key>(key), modifiers);
        QApplication::processEvents();
    }
    void ClickHeading(int section) {
        QHeaderView* header = form->DBGrid1->View()->horizontalHeader();
        const int x = header->sectionViewportPosition(section) + header->sectionSize(section) / 2;
        gui::Click(header->viewport(), QPoint(x, header->height() / 2));
        QApplication::processEvents();
    }
};

}  // namespace

TEST_F(RegistrationDesk, TheSearchNarrowsTheNavigatorTheListAndTheSendToTheMatches) {
    StartWith(kRecords);
    EXPECT_EQ(Count(), "5 registrations");
    EXPECT_EQ(form->DBGrid1->RowCount(), 5);
    struct Case {
        QString text;
        std::vector<std::string> ids;
    };
    const Case cases[] = {
        // Each text that holds the one before it asks only the records that held that one.
        {"m", {"P1", "P2", "P3", "P4", "P5"}},
        {QString::fromUtf8("m\u00fc"), {"P1", "P4"}},
        {QString::fromUtf8("m\u00fcller"), {"P1", "P4"}},   // ü finds Ü
        {QString::fromUtf8("M\u00dcL"), {"P1", "P4"}},
        {QString::fromUtf8("\u0161tef"), {"P5"}},          // š finds Š
        {"dupre", {"P3"}},                                  // accents fold away
        {"  ink  example ", {"P2", "P5"}},                  // every word, in some field
        {"bob ink", {"P2"}},
        {QString::fromUtf8("DUPR\u00c9"), {"P3"}},
        {"ink", {"P2", "P5"}},                              // product name, address
        {"k-abc", {"P5"}},                                  // registration key
        {"p3", {"P3"}},                                     // product id
        {"celine@", {"P3"}},
        {"nobody", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        TypeSearch(c.text);
        EXPECT_EQ(Count(), std::to_string(c.ids.size()) + " of 5 registrations");
        EXPECT_EQ(form->DBGrid1->RowCount(), static_cast<int>(c.ids.size()));
        EXPECT_EQ(GridColumn(0), c.ids);
        // The form shows the first match.
        EXPECT_EQ(form->DBEdit1->Text(), c.ids.empty() ? "" : c.ids.front());
        EXPECT_EQ(Walk(), c.ids);
        if (!c.ids.empty()) {
            // The send goes to the current match.
            recorder.Shell.clear();
            form->DBNavigator1->BtnClick(nbLast);
            qobject_cast<QAbstractButton*>(form->Button1->Widget())->click();
            ASSERT_EQ(recorder.Shell.size(), 1u);
            EXPECT_EQ(Current()[0], c.ids.back());
            EXPECT_NE(recorder.Shell[0].File.find("Product%20ID%20%3A%20" + c.ids.back() + "%0D%0A"), std::string::npos);
        }
    }
    // Escape ends the search: every record comes back.
    form->SearchEdit->SetFocus();
    Key(Qt::Key_Escape);
    EXPECT_EQ(form->SearchEdit->Text(), "");
    EXPECT_EQ(Count(), "5 registrations");
    EXPECT_EQ(Walk(), (std::vector<std::string>{"P1", "P2", "P3", "P4", "P5"}));
    EXPECT_EQ(form->DBGrid1->RowCount(), 5);
    EXPECT_TRUE(recorder.Boxes.empty());
}

// The shared store shows another operator's changes by record identifier, without the
// table's events: the search takes each such record as it now is.
TEST_F(RegistrationDesk, TheSearchFindsARegistrationByItsOrderId) {
    StartWith("ProductID\tProductName\tFirstName\tSurname\tEmailAddress\tRegKey\tOrderID\tOrderDate\tProcessor\t"
              "QuantityLine\tStatus\tNote\r\n"
              "P1\tQuill\tAnna\tHansen\tanna@example.com\tK1\tcs_test_a1B2c3\t2026-12-18\tstripe\t1 of 1\tactive\t\r\n"
              "P2\tQuill\tBob\tBrown\tbob@example.com\tK2\ttxn_01hv8wptq8\t2026-12-18\tpaddle\t1 of 1\tactive\t\r\n"
              "P3\tInk\tCarl\tStripe\tcarl@example.com\tK3\t\t\t\t\t\t\r\n");
    TypeSearch("CS_TEST_A1B2C3");
    EXPECT_EQ(GridColumn(0), std::vector<std::string>{"P1"});
    TypeSearch("txn_01hv");
    EXPECT_EQ(GridColumn(0), std::vector<std::string>{"P2"});
    // The order's other fields are not looked in.
    TypeSearch("stripe");
    EXPECT_EQ(GridColumn(0), std::vector<std::string>{"P3"});
}

TEST_F(RegistrationDesk, AnotherOperatorsChangeIsSearchedAsTheRecordNowIs) {
    StartWith(kRecords);
    TypeSearch("muller");
    ASSERT_EQ(Walk(), (std::vector<std::string>{"P1", "P4"}));
    form->DBNavigator1->BtnClick(nbFirst);
    const int32_t p1 = form->dxMemData1->GetBookmark().AsInt();
    form->dxMemData1->EditStoredRecord(p1, [&] { form->dxMemData1->FieldByName("Surname")->SetAsString("Smith"); });
    EXPECT_EQ(Walk(), (std::vector<std::string>{"P4"}));
    form->dxMemData1->AppendStoredRecord([&] {
        form->dxMemData1->FieldByName("ProductID")->SetAsString("P6");
        form->dxMemData1->FieldByName("Surname")->SetAsString("Müller-Lüdenscheidt");
    });
    EXPECT_EQ(Walk(), (std::vector<std::string>{"P4", "P6"}));
    TypeSearch("smith");
    EXPECT_EQ(Walk(), (std::vector<std::string>{"P1"}));
}

// The search box takes names in every script, as the records hold them.
TEST_F(RegistrationDesk, ASearchFindsNamesInAnyScript) {
    StartWith(kRecords);
    form->dxMemData1->AppendStoredRecord([&] {
        form->dxMemData1->FieldByName("ProductID")->SetAsString("P7");
        form->dxMemData1->FieldByName("Surname")->SetAsString("张伟");
        form->dxMemData1->FieldByName("FirstName")->SetAsString("Αλέξης");
    });
    for (const char* typed : {"张伟", "αλεξης", "ΑΛΈΞΗΣ 张"}) {
        SCOPED_TRACE(typed);
        TypeSearch(QString::fromUtf8(typed));
        EXPECT_EQ(form->SearchEdit->Editor()->text(), QString::fromUtf8(typed));
        EXPECT_EQ(Walk(), (std::vector<std::string>{"P7"}));
    }
}

TEST_F(RegistrationDesk, ARecordEditedOutOfTheMatchesLeavesThemAndTheCloseWritesEveryRecord) {
    StartWith(kRecords);
    TypeSearch(QString::fromUtf8("m\u00fcller"));
    ASSERT_EQ(form->DBEdit1->Text(), "P1");
    form->DBEdit3->SetFocus();
    form->DBEdit3->Editor()->selectAll();
    gui::Type(form->DBEdit3->Editor(), "Smith");
    form->DBNavigator1->BtnClick(nbPost);
    // It stays in sight until the search changes.
    EXPECT_EQ(Count(), "2 of 5 registrations");
    EXPECT_EQ(Walk(), (std::vector<std::string>{"P1", "P4"}));
    TypeSearch(QString::fromUtf8("m\u00fcll"));
    EXPECT_EQ(Count(), "1 of 5 registrations");
    EXPECT_EQ(Walk(), (std::vector<std::string>{"P4"}));

    // A new record and a delete change the total.
    form->DBNavigator1->BtnClick(nbInsert);
    form->dxMemData1->FieldByName("Surname")->SetAsString("Müllerova");
    form->DBNavigator1->BtnClick(nbPost);
    EXPECT_EQ(Count(), "2 of 6 registrations");
    form->DBNavigator1->BtnClick(nbDelete);
    EXPECT_EQ(Count(), "1 of 5 registrations");

    // A post that fails stores nothing and counts nothing; one that stores a record the
    // search does not show counts it in all.
    const TDataSetNotifyEvent beforePost = form->dxMemData1->BeforePost();
    form->dxMemData1->SetBeforePost([](TDataSet*) { throw EDatabaseError("The store refused it"); });
    form->DBNavigator1->BtnClick(nbInsert);
    form->dxMemData1->FieldByName("Surname")->SetAsString("Müllerova");
    EXPECT_THROW(form->DBNavigator1->BtnClick(nbPost), EDatabaseError);
    EXPECT_EQ(form->dxMemData1->State(), dsInsert);
    EXPECT_EQ(Count(), "1 of 5 registrations");
    form->DBNavigator1->BtnClick(nbCancel);
    form->dxMemData1->SetBeforePost(beforePost);
    form->DBNavigator1->BtnClick(nbInsert);
    form->dxMemData1->FieldByName("Surname")->SetAsString("Nobody");
    form->DBNavigator1->BtnClick(nbPost);
    EXPECT_EQ(Count(), "2 of 6 registrations");
    EXPECT_EQ(form->DBEdit3->Text(), "Nobody");

    EXPECT_TRUE(CloseByCloseBox());
    const std::string file = DataFile();
    for (const char* line : {"P1\tQuill\tAnna\tSmith\tanna@mueller.example\tK1\r\n", "P2\tInk\tBob\tBrown",
                             "P3\tPaper", "P4\tPen", "P5\tLedger", "\tNobody\t"})
        EXPECT_NE(file.find(line), std::string::npos) << line << "\n" << file;
}

TEST_F(RegistrationDesk, HeadingsSortUpThenDownAndTheFormFollowsTheSelectedRow) {
    StartWith(kRecords);
    form->DBNavigator1->BtnClick(nbNext);  // Brown stays current through every sort
    QAbstractItemModel* model = form->DBGrid1->Model();

    struct Click {
        int section;
        const char* field;
        bool descending;
        std::vector<std::string> order;  // product ids top to bottom
    };
    // The language's collation: Š with the S, Ü with the U, a small letter before its
    // capital in texts otherwise equal ("Müller" before "MÜLLER").
    const Click clicks[] = {
        {3, "Surname", false, {"P2", "P3", "P1", "P4", "P5"}},
        {3, "Surname", true, {"P5", "P4", "P1", "P3", "P2"}},
        {2, "FirstName", false, {"P1", "P2", "P3", "P5", "P4"}},
        {2, "FirstName", true, {"P4", "P5", "P3", "P2", "P1"}},
    };
    for (const Click& c : clicks) {
        SCOPED_TRACE(c.field + std::string(c.descending ? " down" : " up"));
        ClickHeading(c.section);
        // An index orders the list; the table's own order stays the order of entry.
        EXPECT_EQ(form->dxMemData1->SortedField(), "");
        EXPECT_EQ(form->dxMemData1->IndexFieldNames().substr(0, std::strlen(c.field)), c.field);
        EXPECT_EQ(GridColumn(0), c.order);
        // The heading's arrow shows the order; the other headings show none.
        for (int section = 0; section < model->columnCount(); ++section) {
            const QString heading = model->headerData(section, Qt::Horizontal).toString();
            if (section == c.section)
                EXPECT_TRUE(heading.endsWith(c.descending ? QChar(0x25BC) : QChar(0x25B2))) << heading.toStdString();
            else
                EXPECT_FALSE(heading.endsWith(QChar(0x25BC)) || heading.endsWith(QChar(0x25B2)));
        }
        EXPECT_EQ(form->DBEdit1->Text(), "P2");
        EXPECT_EQ(form->DBGrid1->CellText(form->DBGrid1->SelectedRow(), 0), "P2");
    }

    // A click on a row moves the form there; the navigator moves the row.
    QTableView* view = form->DBGrid1->View();
    for (int row : {4, 0, 2}) {
        const QRect cell = view->visualRect(form->DBGrid1->Model()->index(row, 3));
        gui::Click(view->viewport(), cell.center());
        EXPECT_EQ(form->DBEdit1->Text(), GridColumn(0)[static_cast<size_t>(row)]);
        EXPECT_EQ(form->DBGrid1->SelectedRow(), row);
    }
    form->DBNavigator1->BtnClick(nbNext);
    EXPECT_EQ(form->DBGrid1->SelectedRow(), 3);
    EXPECT_EQ(view->selectionModel()->currentIndex().row(), 3);

    // The sort holds while searching and after an edit.
    TypeSearch("er");
    EXPECT_EQ(form->dxMemData1->IndexFieldNames(), "FirstName;Surname");
    EXPECT_EQ(GridColumn(0), (std::vector<std::string>{"P4", "P5", "P3", "P1"}));
}

TEST_F(RegistrationDesk, TheHeadingSortedBeforeOrdersTheRecordsEqualInTheNewOne) {
    StartWith(std::string(kHeaderLine) + "P1\tQuill\tAnna\tZeller\ta@example.com\tK1\r\n"
                                         "P2\tInk\tBob\tAdams\tb@example.com\tK2\r\n"
                                         "P3\tPen\tAnna\tAdams\tc@example.com\tK3\r\n"
                                         "P4\tPaper\tBob\tZeller\td@example.com\tK4\r\n");
    ClickHeading(3);  // Surname
    ClickHeading(2);  // FirstName, then Surname
    EXPECT_EQ(GridColumn(0), (std::vector<std::string>{"P3", "P1", "P2", "P4"}));
    ClickHeading(2);  // FirstName reversed, Surname still ascending
    EXPECT_EQ(GridColumn(0), (std::vector<std::string>{"P2", "P4", "P3", "P1"}));
    EXPECT_EQ(form->dxMemData1->IndexFieldNames(), "FirstName;Surname");
}

TEST_F(RegistrationDesk, TheNavigatorsKeysWorkFromTheBoxes) {
    StartWith(kRecords);
    form->DBEdit2->SetFocus();
    QApplication::processEvents();
    struct Press {
        const char* what;
        int key;
        Qt::KeyboardModifiers modifiers;
        const char* id;  // the current record's product id afterwards
        TDataSetState state;
    };
    const Press presses[] = {
        {"last", Qt::Key_PageDown, Qt::ControlModifier, "P5", dsBrowse},
        {"prior", Qt::Key_Up, Qt::ControlModifier, "P4", dsBrowse},
        {"first", Qt::Key_PageUp, Qt::ControlModifier, "P1", dsBrowse},
        {"next", Qt::Key_Down, Qt::ControlModifier, "P2", dsBrowse},
        {"edit", Qt::Key_F2, Qt::NoModifier, "P2", dsEdit},
        {"cancel", Qt::Key_R, Qt::ControlModifier, "P2", dsBrowse},
        {"insert", Qt::Key_N, Qt::ControlModifier, "", dsInsert},
    };
    for (const Press& p : presses) {
        SCOPED_TRACE(p.what);
        Key(p.key, p.modifiers);
        EXPECT_EQ(form->dxMemData1->State(), p.state);
        EXPECT_EQ(Current()[0], p.id);
        // The focus stays in the box; an insert or edit takes it to the first box.
        EXPECT_EQ(QApplication::focusWidget(),
                  (p.key == Qt::Key_F2 || p.key == Qt::Key_N ? form->DBEdit1 : form->DBEdit2)->Widget());
        form->DBEdit2->SetFocus();
        QApplication::processEvents();
    }
    gui::Type(form->DBEdit2->Editor(), "Eve");
    Key(Qt::Key_S, Qt::ControlModifier);
    EXPECT_EQ(form->dxMemData1->State(), dsBrowse);
    EXPECT_EQ(form->dxMemData1->RecordCount(), 6);
    EXPECT_EQ(Current()[2], "Eve");

    // Delete asks first: Cancel keeps the record, OK deletes it.
    recorder.Answers = {mrCancel, mrOk};
    Key(Qt::Key_D, Qt::ControlModifier);
    EXPECT_EQ(form->dxMemData1->RecordCount(), 6);
    Key(Qt::Key_D, Qt::ControlModifier);
    EXPECT_EQ(form->dxMemData1->RecordCount(), 5);
    ASSERT_EQ(recorder.Boxes.size(), 2u);
    EXPECT_EQ(recorder.Boxes[0].Text, "Delete record?\n\nFirst Name: Eve");
    Key(Qt::Key_F5);
    EXPECT_EQ(form->dxMemData1->State(), dsBrowse);

    // A key whose button is off does nothing: no prior record before the first.
    form->DBNavigator1->BtnClick(nbFirst);
    Key(Qt::Key_Up, Qt::ControlModifier);
    EXPECT_EQ(Current()[0], "P1");

    // Ctrl+F goes to the search box from anywhere in the window.
    Key(Qt::Key_F, Qt::ControlModifier);
    EXPECT_EQ(QApplication::focusWidget(), form->SearchEdit->Widget());
    form->DBGrid1->SetFocus();
    QApplication::processEvents();
    Key(Qt::Key_F, Qt::ControlModifier);
    EXPECT_EQ(QApplication::focusWidget(), form->SearchEdit->Widget());
}

TEST_F(RegistrationDesk, ControlsCarryNamesForScreenReaders) {
    StartWith(kRecords);
    const std::pair<TWinControl*, const char*> names[] = {
        {form->DBEdit1, "Product ID"}, {form->DBEdit5, "Product Name"}, {form->DBEdit2, "First Name"},
        {form->DBEdit3, "Surname"},    {form->DBEdit4, "Email Address"}, {form->DBEdit6, "Reg Key"},
        {form->SearchEdit, "Search"},  {form->DBGrid1, "Registrations"},
    };
    for (const auto& [control, name] : names) EXPECT_EQ(control->Widget()->accessibleName(), name) << name;
    EXPECT_EQ(form->Label1->FocusControl(), form->DBEdit1);
    const std::vector<std::string> titles = {"Product ID", "Product Name", "First Name",
                                             "Surname",    "Email Address", "Reg Key"};
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(form->DBGrid1->Model()->headerData(i, Qt::Horizontal).toString().toStdString(),
                  titles[static_cast<size_t>(i)]);
}

TEST_F(RegistrationDesk, AHundredThousandRegistrationsAreSearchedAndListedWithoutReadingThemAll) {
    std::string file = kHeaderLine;
    for (int i = 0; i < 100000; ++i) {
        const std::string n = std::to_string(i);
        file += "P" + n + "\tQuill\tAnn" + n + "\t" + (i % 1000 == 7 ? "M\xFCller" : "Adams") + "\ta" + n +
                "@example.com\tK" + n + "\r\n";
    }
    StartWith(file);
    EXPECT_EQ(Count(), "100,000 registrations");
    EXPECT_LE(form->DBGrid1->RowsRead(), 3 * form->DBGrid1->VisibleRowCount());
    TypeSearch(QString::fromUtf8("M\u00dcLLER"));
    EXPECT_EQ(Count(), "100 of 100,000 registrations");
    EXPECT_EQ(form->DBEdit1->Text(), "P7");
    EXPECT_EQ(form->DBGrid1->CellText(99, 0), "P99007");
    form->SearchEdit->SetFocus();
    Key(Qt::Key_Escape);
    EXPECT_EQ(Count(), "100,000 registrations");
    // The match found stays current when the search ends.
    EXPECT_EQ(form->DBEdit1->Text(), "P7");
    EXPECT_EQ(form->DBGrid1->SelectedRow(), 7);
}
