// The application object: its title, its error box, and a form's creation and close.
#include "dataset/dbconsts.h"
#include "tests/widgets/gui_helpers.h"

// Each case traces the rule: "QUILLMAR.EXE" is cut at its stop and "UILLMAR" lowered, a first
// letter that is already lower stays so, and "/opt/app/.hidden" has its first stop at the start,
// which leaves an empty title.
TEST(ApplicationTitle, IsTheProgramNameUpToItsFirstFullStopInLowerCaseAfterTheFirstLetter) {
    struct Case {
        const char* path;
        const char* title;
    };
    const Case cases[] = {
        {"/usr/local/bin/Quillmar", "Quillmar"},
        {"C:/Programs/QUILLMAR.EXE", "Quillmar"},
        {"quillmar", "quillmar"},
        {"Quill.Mar.exe", "Quill"},
        {"/opt/app/.hidden", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(TApplication::TitleFromFileName(c.path), c.title) << c.path;
    // The application's own title comes from "tests_widgets", the argv[0] the test environment
    // passes.
    EXPECT_EQ(Application->Title(), "tests_widgets");
}

TEST(ErrorBox, AddsAFullStopOnlyAfterCharactersAboveIt) {
    struct Case {
        std::string message;
        std::string shown;
    };
    // The stop is added when the last byte is above '.' (0x2E): ')' and '-' are below it, '/' and
    // '7' are above it, and a text already ending in '.' gets no second one. The UTF-8 "é" is
    // compared, and shown, as the Windows-1252 byte 0xE9.
    const Case cases[] = {
        {"Cannot open file Quillmar.DAT", "Cannot open file Quillmar.DAT."},
        {"List index out of bounds (6)", "List index out of bounds (6)"},
        {"Already ends.", "Already ends."},
        {"Ends in a dash -", "Ends in a dash -"},
        {"Ends in a slash /", "Ends in a slash /."},
        {"Ends in a digit 7", "Ends in a digit 7."},
        {"", ""},
        // Windows-1252 text, and a UTF-8 file name, both end in a letter above the stop.
        {"Caf\xE9", "Caf\xE9."},
        {"Cannot open file Caf\xC3\xA9", "Cannot open file Caf\xE9."},
    };
    for (const Case& c : cases) EXPECT_EQ(TApplication::ErrorBoxText(c.message), c.shown) << c.message;
}

TEST(ErrorBox, ShowsTheErrorWithTheTitleAndOneOkButton) {
    gui::Recorder recorder;
    ApplicationHandleException(EDatabaseError("Field 'X' not found"));
    // An EAbort shows no box, so only the first error is recorded.
    ApplicationHandleException(EAbort("silent"));
    ASSERT_EQ(recorder.Boxes.size(), 1u);
    EXPECT_EQ(recorder.Boxes[0].Type, mtError);
    EXPECT_EQ(recorder.Boxes[0].Caption, Application->Title());
    EXPECT_EQ(recorder.Boxes[0].Text, "Field 'X' not found.");
    EXPECT_EQ(recorder.Boxes[0].Buttons, TMsgDlgButtons{mbOK});
}

TEST(Form, AnErrorInTheCreationOrCloseHandlerIsShownAndTheFormGoesOn) {
    gui::Recorder recorder;
    TForm form(nullptr);
    form.SetOnCreate([](TObject*) { throw Exception("Creation failed"); });
    bool allow = false;
    form.SetOnCloseQuery([&](TObject*, bool& canClose) {
        if (!allow) throw Exception("Not now");
        canClose = true;
    });
    // The creation handler's error is shown in a box during AfterConstruction, yet the form can
    // still be shown below.
    form.AfterConstruction();
    form.Show();
    // A close handler that throws counts as a refusal, so Close returns false and the form stays
    // shown.
    EXPECT_FALSE(form.Close());
    EXPECT_TRUE(form.Showing());
    allow = true;
    EXPECT_TRUE(form.Close());
    EXPECT_FALSE(form.Showing());
    ASSERT_EQ(recorder.Boxes.size(), 2u);
    EXPECT_EQ(recorder.Boxes[0].Text, "Creation failed.");
    EXPECT_EQ(recorder.Boxes[1].Text, "Not now.");
    // A handler that says no keeps the form without a box.
    form.Show();
    form.SetOnCloseQuery([](TObject*, bool& canClose) { canClose = false; });
    EXPECT_FALSE(form.Close());
    EXPECT_TRUE(form.Showing());
    EXPECT_EQ(recorder.Boxes.size(), 2u);
}
