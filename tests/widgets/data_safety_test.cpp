// The registration window keeps every record it was given or shown: one writer per data
// file, and a second window that only shows it.
#include <sys/stat.h>

#include "base/datafilelock.h"
#include "tests/widgets/registration_window_test.h"

namespace {

// Two tab-separated records with CRLF line ends after the header line; the read-only test compares
// the file against these exact bytes after closing, so any rewrite would show.
const std::string kTwoRecords = std::string(kHeaderLine) +
                                "P1\tQuill\tAnn\tAdams\tann@example.com\tK1\r\n"
                                "P2\tInk\tBob\tBrown\tbob@example.com\tK2\r\n";

}  // namespace

TEST_F(RegistrationWindow, ASecondWindowOnTheDataFileShowsItReadOnlyAndWritesNothing) {
    gui::WriteBytes("Quillmar.DAT", kTwoRecords);
    // The first window, or a command-line tool, holds the file.
    TDataFileLock first("Quillmar.DAT");
    ASSERT_TRUE(first.Acquired());
    // The lock is taken before Start, so the window finds the data file already held and should
    // open read-only with a single message box.
    Start(true);
    ASSERT_EQ(recorder.Boxes.size(), 1u);
    // rfind with position 0 can only match at the start, so this checks that the box text begins
    // with the message.
    EXPECT_EQ(recorder.Boxes[0].Text.rfind("Quillmar.DAT is open in another Quillmar window.", 0), 0u)
        << recorder.Boxes[0].Text;
    EXPECT_TRUE(form->ReadOnlyWindow());
    EXPECT_NE(form->StatusBar1->SimpleText().find("Quillmar.DAT is open in another Quillmar window."),
              std::string::npos);
    // The title says so, and the window stands offset from the first one's place.
    EXPECT_EQ(form->Caption(), "Quillmar - Quillmar.DAT (read-only)");
    EXPECT_EQ(form->Left(), 216 + 32);
    EXPECT_EQ(form->Top(), 122 + 32);

    // Browsing works; changing is refused.
    EXPECT_EQ(form->dxMemData1->RecordCount(), 2);
    form->DBNavigator1->Button(nbNext)->click();
    EXPECT_EQ(Current()[0], "P2");
    // Insert, delete and edit must all be disabled, not just one of them.
    for (TNavigateBtn button : {nbInsert, nbDelete, nbEdit}) EXPECT_FALSE(form->DBNavigator1->ButtonEnabled(button));
    form->DBEdit1->SetFocus();
    // Typing into the bound edit must not put the table into edit state, so the state stays
    // dsBrowse and record P2 is unchanged.
    gui::Type(Box(form->DBEdit1), "X");
    EXPECT_EQ(form->dxMemData1->State(), dsBrowse);
    EXPECT_EQ(Current()[0], "P2");

    // Equal bytes alone would not catch a rewrite with the same content; the same inode rules out
    // replacing the file, and the same nanosecond part of the modification time makes an in-place
    // write very unlikely.
    struct stat before {}, after {};
    ASSERT_EQ(::stat("Quillmar.DAT", &before), 0);
    EXPECT_TRUE(CloseByCloseBox());
    ASSERT_EQ(::stat("Quillmar.DAT", &after), 0);
    EXPECT_EQ(DataFile(), kTwoRecords);
    EXPECT_EQ(before.st_ino, after.st_ino);
    EXPECT_EQ(before.st_mtim.tv_nsec, after.st_mtim.tv_nsec);
}

TEST_F(RegistrationWindow, TheWindowHoldsTheDataFileFromStartToEnd) {
    gui::WriteBytes("Quillmar.DAT", kTwoRecords);
    Start();
    EXPECT_FALSE(form->ReadOnlyWindow());
    // A fresh lock fails while this window exists, so the window really holds the file.
    EXPECT_FALSE(TDataFileLock("Quillmar.DAT").Acquired());
    EXPECT_TRUE(form->Close());
    // The lock is checked again only after the form is destroyed, not right after Close.
    form.reset();
    EXPECT_TRUE(TDataFileLock("Quillmar.DAT").Acquired());
}

TEST_F(RegistrationWindow, ALoadThatLeavesSomethingOutKeepsTheFileFirstAndSaysWhat) {
    const std::string longName = "Quillmar Professional Edition";
    struct Case {
        const char* what;
        std::string bytes;
        std::string said;  // in the warning
    };
    // Worked limits: longName has 29 characters against 25, and the second RegKey has 26 against
    // 20. The comma file has no TAB, so its whole header "id,name,email" is one column. The
    // 1000-character email exceeds 255 and makes the line longer than 1000 characters.
    const Case cases[] = {
        {"a value longer than its field",
         std::string(kHeaderLine) + "P1\t" + longName + "\tAnn\tAdams\ta@example.com\tK1\r\n" +
             "P2\tInk\tBob\tBrown\tb@example.com\tREG-0000-1111-2222-3333-44\r\n",
         "ProductName values longer than 25 characters were cut (record 1); "
         "RegKey values longer than 20 characters were cut (record 2)"},
        {"a column that names no field",
         "ProductID\tPhone\r\nP1\t555-0100\r\nP2\t\r\nP3\t555-0102\r\n",
         "the column \"Phone\" names no field and its values were left out (records 1 and 3)"},
        {"a comma-separated file",
         "id,name,email\r\n1,Ann,ann@example.com\r\n2,Bob,bob@example.com\r\n",
         "its header line names none of the window's fields; the column \"id,name,email\" names no field and "
         "its values were left out (records 1 and 2)"},
        {"a line cut after 1000 characters",
         std::string(kHeaderLine) + "P1\tN\tF\tS\t" + std::string(1000, 'e') + "\tK1\r\n",
         "EmailAddress values longer than 255 characters were cut (record 1); "
         "lines longer than 1000 characters after their first TAB were cut (record 1)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        gui::WriteBytes("Quillmar.DAT", c.bytes);
        // Boxes are cleared so each case counts only its own warning.
        recorder.Boxes.clear();
        Start();
        ASSERT_EQ(recorder.Boxes.size(), 1u);
        EXPECT_EQ(recorder.Boxes[0].Type, mtWarning);
        const std::string& text = recorder.Boxes[0].Text;
        EXPECT_NE(text.find("The data file Quillmar.DAT was not read in full: " + c.said + "."), std::string::npos) << text;
        EXPECT_NE(text.find((directory.Path() / "Quillmar.DAT.bak").string()), std::string::npos) << text;
        EXPECT_EQ(gui::ReadBytes("Quillmar.DAT.bak"), c.bytes);
        // The close writes what the window holds; the original stays in the backup.
        EXPECT_TRUE(form->Close());
        // Closing writes the cut-down records, so the file no longer matches the loaded bytes
        // while the backup still does.
        EXPECT_NE(DataFile(), c.bytes);
        EXPECT_EQ(gui::ReadBytes("Quillmar.DAT.bak"), c.bytes);
        form.reset();
        // The backup is removed so the next case's check cannot pass on a leftover file.
        gui::fs::remove("Quillmar.DAT.bak");
    }
}

TEST_F(RegistrationWindow, ManyRecordsThatLostSomethingAreCountedAfterTheFirstFive) {
    std::string bytes = kHeaderLine;
    // Odd i gets 30 characters and even i gets 3, so records 1, 3, 5, 7, 9 and 11 exceed the
    // 25-character limit. That is six records: the first five are listed and one more is counted.
    for (int i = 1; i <= 12; ++i) bytes += "P" + std::to_string(i) + "\t" + std::string(i % 2 ? 30 : 3, 'n') + "\r\n";
    gui::WriteBytes("Quillmar.DAT", bytes);
    Start();
    ASSERT_EQ(recorder.Boxes.size(), 1u);
    EXPECT_NE(recorder.Boxes[0].Text.find("(records 1, 3, 5, 7, 9 and 1 more, 6 in all)"), std::string::npos)
        << recorder.Boxes[0].Text;
}
