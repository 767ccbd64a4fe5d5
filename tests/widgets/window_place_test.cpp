// The window's size, place and column widths are kept between runs in the user's
// configuration folder, by the window that may change the records.
#include <QHeaderView>
#include <QTableView>

#include <filesystem>

#include "base/datafilelock.h"
#include "tests/widgets/registration_window_test.h"

namespace {

// The header line plus one record, so every start opens the window over a table with one row.
const std::string kOneRecord = std::string(kHeaderLine) + "P1\tQuill\tAnn\tAdams\tann@example.com\tK1\r\n";

}  // namespace

TEST_F(RegistrationWindow, TheNextStartTakesUpTheSizePlaceAndColumnWidthsOfTheLastClose) {
    gui::WriteBytes("Quillmar.DAT", kOneRecord);
    Start();
    const int defaultWidth = form->ClientWidth();
    // Frame sizes let SetBounds take an outer size that gives a client area of exactly 700 by 520.
    const int frameWidth = form->Width() - form->ClientWidth(), frameHeight = form->Height() - form->ClientHeight();
    form->SetBounds(40, 30, 700 + frameWidth, 520 + frameHeight);
    form->DBGrid1->View()->horizontalHeader()->resizeSection(3, 170);  // as a drag of the heading's edge
    // Closing through the close box writes window.conf under config/quillmar in the test's
    // directory, which the next assertion checks.
    ASSERT_TRUE(CloseByCloseBox());
    form.reset();
    ASSERT_TRUE(std::filesystem::exists(directory.Path() / "config" / "quillmar" / "window.conf"));

    Start();
    EXPECT_EQ(form->ClientWidth(), 700);
    EXPECT_EQ(form->ClientHeight(), 520);
    EXPECT_EQ(form->Widget()->pos(), QPoint(40, 30));
    EXPECT_EQ(form->DBGrid1->Columns().Items(3)->Width(), 170);
    EXPECT_EQ(form->DBGrid1->View()->horizontalHeader()->sectionSize(3), 170);

    // A read-only second window opens offset from that place and keeps nothing of its own.
    form.reset();
    {
        // While this lock is held, the window started next is the read-only second window.
        TDataFileLock holder("Quillmar.DAT");
        ASSERT_TRUE(holder.Acquired());
        Start();
        // The second window opens 32 pixels to the right of the saved left edge of 40.
        EXPECT_EQ(form->Left(), 40 + 32);
        form->SetBounds(300, 200, 500 + frameWidth, 400 + frameHeight);
        ASSERT_TRUE(CloseByCloseBox());
        form.reset();
    }
    // The read-only window's close at 500 wide saved nothing, so the width kept from the first
    // close, 700, is still used.
    Start();
    EXPECT_EQ(form->ClientWidth(), 700);
    EXPECT_NE(form->ClientWidth(), defaultWidth);
}

TEST_F(RegistrationWindow, ADamagedPlaceFileGivesTheDefaultPlace) {
    gui::WriteBytes("Quillmar.DAT", kOneRecord);
    Start();
    const int defaultWidth = form->ClientWidth(), defaultLeft = form->Left();
    const int defaultColumn = form->DBGrid1->Columns().Items(0)->Width();
    form.reset();
    std::filesystem::create_directories(directory.Path() / "config" / "quillmar");
    struct Case {
        const char* what;
        std::string text;
        int width;  // the client width the window takes; 0 for the default
    };
    // Each case writes a damaged window.conf; width 0 means the window must take its default
    // client width.
    const Case cases[] = {
        {"not numbers", "[window]\nleft=a\ntop=b\nwidth=wide\nheight=\n[list]\ncolumnWidths=x,,-5,99999999\n", 0},
        {"no size", "[window]\nleft=10\ntop=10\nwidth=0\nheight=-3\n", 0},
        {"a place off every screen keeps its size only", "[window]\nleft=-90000\ntop=-90000\nwidth=600\nheight=450\n",
         600},
        {"not a settings file", std::string("\0\xFF\xFE garbage [[[", 14), 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        gui::WriteBytes(directory.Path() / "config" / "quillmar" / "window.conf", c.text);
        Start();
        // Only the off-screen case keeps its size, 600; its place, like every other case's, falls
        // back to the default left edge.
        EXPECT_EQ(form->ClientWidth(), c.width ? c.width : defaultWidth);
        EXPECT_EQ(form->Left(), defaultLeft);
        // Bad entries in columnWidths, such as empty, negative or huge values, leave the first
        // column at its default width.
        EXPECT_EQ(form->DBGrid1->Columns().Items(0)->Width(), defaultColumn);
        form.reset();
    }
}
