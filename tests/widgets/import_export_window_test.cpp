// Import… and Export… in the registration window: the file dialogs, the registrations that
// join the table, the summary box, and the file written.
#include <gtest/gtest.h>

#include "tests/widgets/registration_window_test.h"
#include "widgets/filedialogs.h"

namespace {

// Adds a file dialog hook to the registration window fixture so that Import… and Export… run
// without a person: every request is kept in `dialogs` and answered with `answer`.
class ImportExportWindow : public RegistrationWindow {
protected:
    void SetUp() override {
        // Each request gets whatever `answer` holds at that moment. Left empty, it acts as a
        // cancel, which is why the first Export… click below writes nothing.
        SetFileDialogHook([this](const TFileDialogRequest& request) -> std::optional<std::string> {
            dialogs.push_back(request);
            return answer;
        });
    }
    void TearDown() override {
        // The hook is removed before the base tear-down so that no later dialog reaches this
        // fixture's members.
        SetFileDialogHook(nullptr);
        RegistrationWindow::TearDown();
    }

    std::vector<TFileDialogRequest> dialogs;
    std::optional<std::string> answer;
};

TEST_F(ImportExportWindow, ImportAddsTheNewRowsToTheTableAndTellsWhatItDid) {
    gui::WriteBytes("Quillmar.DAT", std::string(kHeaderLine) + "P1\tQuill\tAnn\tAdams\tann@example.com\tK1\r\n");
    gui::WriteBytes("sales.csv",
                    "Email,First Name,Last Name,Product Code,License Key\r\n"
                    "ANN@example.com,Ann,Adams,P1,K1\r\n"
                    "bo@example.com,Bo,\"Bj\xC3\xB6rk\",P2,K2\r\n"
                    "cy@example.com,Cy,\"Two\r\nlines\",P3,K3\r\n");
    Start();
    answer = "sales.csv";
    form->ImportButton->Click();
    ASSERT_EQ(dialogs.size(), 1u);
    EXPECT_EQ(dialogs[0].Kind, fdOpen);
    // One box sums up the whole import. The ANN@ row matches the stored P1 and K1 pair but not its
    // address exactly, so it counts as would update. Bo is added. Cy is refused, and that refusal
    // makes the box a warning.
    ASSERT_EQ(recorder.Boxes.size(), 1u);
    // The stored key with the address in another case would update it, and is left out.
    EXPECT_EQ(recorder.Boxes[0].Text,
              "Import: added 1, duplicates 0, would update 1, refused 1: line 2: would update the stored registration "
              "of ProductID P1 and RegKey K1, which holds another EmailAddress; line 4: Surname holds a line break.");
    EXPECT_EQ(recorder.Boxes[0].Type, mtWarning);
    // Only Bo joins the table, and P1 keeps its stored lower-case address.
    EXPECT_EQ(Records(), (std::vector<Row>{{"P1", "Quill", "Ann", "Adams", "ann@example.com", "K1"},
                                           {"P2", "", "Bo", "Björk", "bo@example.com", "K2"}}));
    // Written with the rest when the window closes.
    EXPECT_TRUE(CloseByCloseBox());
    // The data file holds one byte for the surname's letter that the CSV gave as two bytes.
    EXPECT_EQ(DataFile(), std::string(kHeaderLine) + "P1\tQuill\tAnn\tAdams\tann@example.com\tK1\r\n" +
                              "P2\t\tBo\tBj\xF6rk\tbo@example.com\tK2\r\n");
}

TEST_F(ImportExportWindow, ExportWritesTheFormatOfTheChosenNameAndCancelWritesNothing) {
    gui::WriteBytes("Quillmar.DAT", std::string(kHeaderLine) + "P1\tQuill\tRen\xE9\tAdams\tr@example.com\tK1\r\n");
    Start();
    // `answer` is still empty here, so the dialog is cancelled, nothing is written and no box
    // appears.
    form->ExportButton->Click();  // cancelled
    EXPECT_TRUE(recorder.Boxes.empty());

    struct Case {
        const char* file;
        std::string bytes;
    };
    // The extension of the chosen name picks the format. Both formats carry twelve columns with
    // the six order fields empty, and the data file's one-byte letter comes out as two bytes.
    const Case cases[] = {
        {"out.csv", "ProductID,ProductName,FirstName,Surname,EmailAddress,RegKey,OrderID,OrderDate,Processor,"
                    "QuantityLine,Status,Note\r\n"
                    "P1,Quill,Ren\xC3\xA9,Adams,r@example.com,K1,,,,,,\r\n"},
        {"out.tsv", "ProductID\tProductName\tFirstName\tSurname\tEmailAddress\tRegKey\tOrderID\tOrderDate\t"
                    "Processor\tQuantityLine\tStatus\tNote\r\n"
                    "P1\tQuill\tRen\xC3\xA9\tAdams\tr@example.com\tK1\t\t\t\t\t\t\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        answer = c.file;
        form->ExportButton->Click();
        EXPECT_EQ(gui::ReadBytes(c.file), c.bytes);
    }
    // Of the JSON output, only the one field is checked, holding the same two-byte letter.
    answer = "out.json";
    form->ExportButton->Click();
    EXPECT_NE(gui::ReadBytes("out.json").find("\"FirstName\": \"Ren\xC3\xA9\""), std::string::npos);
    // The save dialog is asked for export, as the open dialog was for import.
    EXPECT_EQ(dialogs.back().Kind, fdSave);
    // Three boxes: one summary for each of the three exports that were not cancelled.
    ASSERT_EQ(recorder.Boxes.size(), 3u);
    EXPECT_NE(recorder.Boxes.back().Text.find("1 registration written to "), std::string::npos);
}

TEST_F(ImportExportWindow, DuringASearchExportAndImportSeeEveryRegistrationAndTheSearchHolds) {
    gui::WriteBytes("Quillmar.DAT", std::string(kHeaderLine) + "P1\tQuill\tAnn\tAdams\tann@example.com\tK1\r\n" +
                                        "P2\tInk\tBo\tBrown\tbo@example.com\tK2\r\n" +
                                        "P3\tPen\tCy\tAdamson\tcy@example.com\tK3\r\n");
    Start();
    // Adams and Adamson match the search and Brown does not, so two records remain visible, and
    // Last makes P3 current.
    form->Search("adams");
    ASSERT_EQ(form->dxMemData1->RecordCount(), 2);
    form->dxMemData1->Last();
    ASSERT_EQ(form->DBEdit1->Text(), "P3");

    answer = "out.tsv";
    // Export ignores the search and writes all three records.
    form->ExportButton->Click();
    // Every field, the order's too.
    const std::string empty = "\t\t\t\t\t\t\r\n";
    EXPECT_EQ(gui::ReadBytes("out.tsv"),
              "ProductID\tProductName\tFirstName\tSurname\tEmailAddress\tRegKey\tOrderID\tOrderDate\tProcessor\t"
              "QuantityLine\tStatus\tNote\r\n"
              "P1\tQuill\tAnn\tAdams\tann@example.com\tK1" + empty + "P2\tInk\tBo\tBrown\tbo@example.com\tK2" + empty +
                  "P3\tPen\tCy\tAdamson\tcy@example.com\tK3" + empty);
    // The search and its current match are as they were.
    EXPECT_EQ(form->dxMemData1->RecordCount(), 2);
    EXPECT_EQ(form->DBEdit1->Text(), "P3");

    // Bo, hidden by the search, is a duplicate; Di is new and does not match.
    gui::WriteBytes("more.csv", "Email,First Name,Last Name,Product Code,License Key\r\n"
                                "bo@example.com,Bo,Brown,P2,K2\r\n"
                                "di@example.com,Di,Evans,P4,K4\r\n");
    answer = "more.csv";
    form->ImportButton->Click();
    ASSERT_EQ(recorder.Boxes.size(), 2u);
    // Bo counts as a duplicate although the search hides him. Di is added, but because he does not
    // match, the visible count stays at 2 while the total becomes 4.
    EXPECT_EQ(recorder.Boxes.back().Text, "Import: added 1, duplicates 1, refused 0.");
    EXPECT_EQ(form->dxMemData1->RecordCount(), 2);
    EXPECT_EQ(form->SearchCount->Caption(), "2 of 4 registrations");
}

}  // namespace
