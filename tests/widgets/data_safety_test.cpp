// The registration window keeps every record it was given or shown: one writer per data
// file, and a second window that only shows it.
#include <sys/stat.h>

#include "base/datafilelock.h"
#include "tests/widgets/registration_window_test.h"

namespace {

const std::string kTwoRecords = std::string(kHeaderLine) +
                                "P1\tQuill\tAnn\tAdams\tann@example.com\tK1\r\n"
                                "P2\tInk\tBob\tBrown\tbob@example.com\tK2\r\n";

}  // namespace

TEST_F(RegistrationWindow, ASecondWindowOnTheDataFileShowsItReadOnlyAndWritesNothing) {
    gui::WriteBytes("Quillmar.DAT", kTwoRecords);
    // The first window, or a command-line tool, holds the file.
    TDataFileLock first("Quillmar.DAT");
    ASSERT_TRUE(first.Acquired());
    Start(true);
    ASSERT_EQ(recorder.Boxes.size(), 1u);
    EXPECT_EQ(recorder.Boxes[0].Text.rfind("Quillmar.DAT is open in another Quillmar window.", 0), 0u)
        << recorder.Boxes[0].Text;
    EXPECT_TRUE(form->ReadOnlyWindow());
    EXPECT_NE(form->StatusBar1->SimpleText().find("Quillmar.DAT is open in another Quillmar window."),
              std::string::npos);

    // Browsing works; changing is refused.
    EXPECT_EQ(form->dxMemData1->RecordCount(), 2);
    form->DBNavigator1->Button(nbNext)->click();
    EXPECT_EQ(Current()[0], "P2");
    for (TNavigateBtn button : {nbInsert, nbDelete, nbEdit}) EXPECT_FALSE(form->DBNavigator1->ButtonEnabled(button));
    form->DBEdit1->SetFocus();
    gui::Type(Box(form->DBEdit1), "X");
    EXPECT_EQ(form->dxMemData1->State(), dsBrowse);
    EXPECT_EQ(Current()[0], "P2");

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
    EXPECT_FALSE(TDataFileLock("Quillmar.DAT").Acquired());
    EXPECT_TRUE(form->Close());
    form.reset();
    EXPECT_TRUE(TDataFileLock("Quillmar.DAT").Acquired());
}
