// A close of the registration window can always end: when the data file cannot be
// written the operator chooses the way on, when the program must end the records go to a
// rescue file, a close request during a box closes the box first, and a data file that
// changed on disk or cannot fit in memory is never lost.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QApplication>
#include <QGuiApplication>
#include <QTimer>
#include <csignal>
#include <deque>
#include <regex>

#include "store/datafileguard.h"
#include "base/datafilelock.h"
#include "tests/ordinary_user.h"
#include "tests/widgets/registration_window_test.h"
#include "widgets/filedialogs.h"

namespace {

const std::string kTwoRecords = std::string(kHeaderLine) +
                                "P1\tQuill\tAnn\tAdams\tann@example.com\tK1\r\n"
                                "P2\tInk\tBob\tBrown\tbob@example.com\tK2\r\n";
// kTwoRecords after "S" was typed into the first record's product id.
const std::string kTypedRecords = std::string(kHeaderLine) +
                                  "P1S\tQuill\tAnn\tAdams\tann@example.com\tK1\r\n"
                                  "P2\tInk\tBob\tBrown\tbob@example.com\tK2\r\n";

std::vector<gui::fs::path> FilesIn(const gui::fs::path& folder) {
    std::vector<gui::fs::path> files;
    std::error_code error;
    for (const auto& entry : gui::fs::directory_iterator(folder, error)) files.push_back(entry.path());
    return files;
}

mode_t ModeOf(const gui::fs::path& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

// Only the data file itself refuses to be written; backups and rescue files do not.
void DataFileRefused() {
    FileFaults().Create = [](const std::string& path) { return path != "Quillmar.DAT"; };
}

}  // namespace

class CloseSafety : public RegistrationWindow {
protected:
    void TearDown() override {
        SetFileDialogHook(nullptr);
        SetAvailableMemoryHook(nullptr);
        RegistrationWindow::TearDown();
    }
    gui::fs::path RescueFolder() const { return directory.Path() / "state" / "quillmar"; }

    // Starts on kTwoRecords with "S" typed into the first record, so that the close has
    // an edit to post.
    void StartTyped() {
        gui::WriteBytes("Quillmar.DAT", kTwoRecords);
        Start(true);
        gui::Type(Box(form->DBEdit1), "S");
    }
};

TEST_F(CloseSafety, AFolderThatCannotBeWrittenIsNamedAndEveryChoiceOfTheBoxWorks) {
    // The part run as an ordinary user is a child process, which cannot share a display
    // connection with its parent.
    if (QGuiApplication::platformName() != QLatin1String("offscreen")) GTEST_SKIP() << "needs the offscreen platform";
    // What the operator does at each box; the close's result and where the records went.
    struct Step {
        TModalResult answer;
        std::function<void()> before;  // done while the box is open
    };
    struct Case {
        const char* what;
        std::vector<Step> steps;
        bool closes;
        const char* writtenTo;  // the file that gets the records, if any
    };
    const auto writable = [] { ::chmod(".", 0755); };
    const Case cases[] = {
        {"try again once the folder can be written", {{mrRetry, writable}}, true, "Quillmar.DAT"},
        {"save to another file", {{mrYes, nullptr}}, true, "other/Saved.DAT"},
        {"quit without saving, confirmed the second time",
         {{mrAbort, nullptr}, {mrNo, nullptr}, {mrAbort, nullptr}, {mrYes, nullptr}}, true, nullptr},
        {"back to the window", {{mrCancel, nullptr}}, false, nullptr},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const gui::fs::path folder = directory.Path() / ("case" + std::to_string(++n));
        gui::fs::create_directories(folder / "other");
        for (const auto& path : {directory.Path(), folder, folder / "other"}) {
            if (::geteuid() == 0) {
                ASSERT_EQ(::chown(path.c_str(), kOrdinaryUser, kOrdinaryGroup), 0);
            }
        }
        EXPECT_TRUE(AsOrdinaryUser([&] {
            ASSERT_EQ(::chdir(folder.c_str()), 0);
            StartTyped();
            // The data file may be written; its folder may not.
            ASSERT_EQ(::chmod(".", 0555), 0);
            std::vector<TMessageBoxRequest> boxes;
            size_t step = 0;
            SetMessageBoxHook([&](const TMessageBoxRequest& request) {
                boxes.push_back(request);
                if (step >= c.steps.size()) return mrCancel;
                const Step& s = c.steps[step++];
                if (s.before) s.before();
                return s.answer;
            });
            std::vector<TFileDialogRequest> dialogs;
            SetFileDialogHook([&](const TFileDialogRequest& request) -> std::optional<std::string> {
                dialogs.push_back(request);
                return "other/Saved.DAT";
            });
            EXPECT_EQ(CloseByCloseBox(), c.closes);
            EXPECT_EQ(step, c.steps.size());
            ASSERT_FALSE(boxes.empty());
            EXPECT_EQ(boxes[0].Type, mtError);
            EXPECT_NE(boxes[0].Text.find("The records could not be written to Quillmar.DAT. The folder " +
                                         folder.string() + " cannot be written."),
                      std::string::npos)
                << boxes[0].Text;
            for (TMsgDlgBtn button : {mbRetry, mbYes, mbAbort, mbCancel}) EXPECT_TRUE(boxes[0].Buttons.Contains(button));
            for (size_t i = 1; i < boxes.size(); ++i) {
                // Every other box of "quit" is its confirmation.
                EXPECT_EQ(boxes[i].Type, i % 2 ? mtConfirmation : mtError);
                if (i % 2) {
                    EXPECT_EQ(boxes[i].Text.rfind("Quit without saving? Quillmar.DAT stays as it was", 0), 0u);
                }
            }
            const std::string written = c.writtenTo ? c.writtenTo : "";
            EXPECT_EQ(gui::ReadBytes("Quillmar.DAT"), written == "Quillmar.DAT" ? kTypedRecords : kTwoRecords);
            EXPECT_EQ(gui::fs::exists("other/Saved.DAT"), written == "other/Saved.DAT");
            if (written == "other/Saved.DAT") {
                EXPECT_EQ(gui::ReadBytes("other/Saved.DAT"), kTypedRecords);
                ASSERT_EQ(dialogs.size(), 1u);
                EXPECT_EQ(dialogs[0].Kind, fdSave);
                // The window now uses that file, and holds it as its data file.
                EXPECT_EQ(form->DataFileName(), "other/Saved.DAT");
                EXPECT_FALSE(TDataFileLock("other/Saved.DAT").Acquired());
            }
            if (!c.closes) {
                EXPECT_TRUE(form->Widget()->isVisible());
                EXPECT_EQ(form->dxMemData1->FieldByName("ProductID")->AsString(), "P1S");
            }
        }));
    }
}

TEST_F(CloseSafety, AnotherFileThatCannotBeUsedEitherLeadsBackToTheChoice) {
    StartTyped();
    DataFileRefused();
    // Another window holds the first file chosen; the second is in a folder that is not there.
    gui::WriteBytes("Held.DAT", "");
    TDataFileLock held("Held.DAT");
    ASSERT_TRUE(held.Acquired());
    std::deque<std::string> chosen = {"Held.DAT", "missing/Saved.DAT"};
    SetFileDialogHook([&](const TFileDialogRequest&) -> std::optional<std::string> {
        const std::string next = chosen.front();
        chosen.pop_front();
        return next;
    });
    recorder.Answers = {mrYes, mrOk, mrYes, mrOk, mrCancel};
    EXPECT_FALSE(form->Close());
    ASSERT_EQ(recorder.Boxes.size(), 5u);
    EXPECT_EQ(recorder.Boxes[1].Text, "Held.DAT is open in another Quillmar window.");
    EXPECT_EQ(recorder.Boxes[2].Text.rfind("The records could not be written to Quillmar.DAT.", 0), 0u);
    // No lock can be made where there is no folder, so the file is not taken.
    EXPECT_EQ(recorder.Boxes[3].Text, "missing/Saved.DAT cannot be locked against other Quillmar windows: the folder "
                                      "missing does not exist. It is not written.")
        << recorder.Boxes[3].Text;
    EXPECT_EQ(recorder.Boxes[4].Text.rfind("The records could not be written to Quillmar.DAT.", 0), 0u);
    // The window goes on with its own file, which is as it was, as is the first one chosen.
    EXPECT_EQ(form->DataFileName(), "Quillmar.DAT");
    EXPECT_EQ(DataFile(), kTwoRecords);
    EXPECT_EQ(gui::ReadBytes("Held.DAT"), "");
}

TEST_F(CloseSafety, TheProgramsEndWritesARescueFileWhenTheDataFileCannotBeWritten) {
    enum Request { kTerminate, kHangUp, kSessionEnd };
    for (const Request request : {kTerminate, kHangUp, kSessionEnd}) {
        SCOPED_TRACE(request);
        gui::fs::remove_all(directory.Path() / "state");
        recorder.Boxes.clear();
        StartTyped();
        Application->HandleTerminationSignals(true);
        DataFileRefused();
        ::testing::internal::CaptureStderr();
        if (request == kSessionEnd) {
            EXPECT_TRUE(Application->QueryEndSession());
        } else {
            std::raise(request == kTerminate ? SIGTERM : SIGHUP);
            EXPECT_TRUE(gui::ProcessUntil([this] { return form->Closed(); }));
        }
        const std::string err = ::testing::internal::GetCapturedStderr();
        EXPECT_TRUE(form->Closed());
        EXPECT_TRUE(recorder.Boxes.empty());
        EXPECT_EQ(DataFile(), kTwoRecords);
        const std::vector<gui::fs::path> rescued = FilesIn(RescueFolder());
        ASSERT_EQ(rescued.size(), 1u);
        EXPECT_TRUE(std::regex_match(rescued[0].filename().string(),
                                     std::regex(R"(Quillmar-\d{4}-\d\d-\d\d-\d{6}\.DAT)")))
            << rescued[0];
        EXPECT_EQ(gui::ReadBytes(rescued[0]), kTypedRecords);
        EXPECT_EQ(ModeOf(rescued[0]), 0600u);
        EXPECT_EQ(ModeOf(RescueFolder()), 0700u);
        EXPECT_NE(err.find(rescued[0].string()), std::string::npos) << err;
        Application->HandleTerminationSignals(false);
        FileFaults() = {};
        form.reset();
    }
}

TEST_F(CloseSafety, ARescueThatFailsTooLeavesTheProgramRunningAndSaysWhy) {
    StartTyped();
    Application->HandleTerminationSignals(true);
    // Nothing can be created anywhere: no rescue place takes the file.
    FileFaults().Create = [](const std::string&) { return false; };
    ::testing::internal::CaptureStderr();
    std::raise(SIGTERM);
    EXPECT_TRUE(gui::ProcessUntil([this] { return !recorder.Boxes.empty(); }));
    ::testing::internal::GetCapturedStderr();
    EXPECT_FALSE(form->Closed());
    EXPECT_FALSE(Application->EndRequested());
    ASSERT_EQ(recorder.Boxes.size(), 1u);
    EXPECT_EQ(recorder.Boxes[0].Type, mtError);
    EXPECT_NE(recorder.Boxes[0].Text.find("nor to a rescue file (Nothing could be kept in " +
                                          (directory.Path() / "state/quillmar").string() + ": "),
              std::string::npos)
        << recorder.Boxes[0].Text;
    EXPECT_NE(recorder.Boxes[0].Text.find("asking it to end again ends it"), std::string::npos) << recorder.Boxes[0].Text;
    // The next request writes the data file once it can.
    FileFaults() = {};
    std::raise(SIGTERM);
    EXPECT_TRUE(gui::ProcessUntil([this] { return form->Closed(); }));
    EXPECT_EQ(DataFile(), kTypedRecords);
}

// After a rescue that failed, the next request to end always ends the program, saying
// that nothing could be kept.
TEST_F(CloseSafety, ASecondRequestAfterAFailedRescueEndsTheProgram) {
    // The child process cannot share a display connection with its parent.
    if (QGuiApplication::platformName() != QLatin1String("offscreen")) GTEST_SKIP() << "needs the offscreen platform";
    int err[2];
    ASSERT_EQ(::pipe(err), 0);
    std::fflush(nullptr);
    const pid_t child = ::fork();
    if (child == 0) {
        ::dup2(err[1], 2);
        StartTyped();
        Application->HandleTerminationSignals(true);
        FileFaults().Create = [](const std::string&) { return false; };
        std::raise(SIGTERM);
        gui::ProcessUntil([this] { return !recorder.Boxes.empty(); });
        std::raise(SIGTERM);
        gui::ProcessUntil([] { return false; });
        ::_exit(0);  // still running: the test fails
    }
    ::close(err[1]);
    std::string text;
    char chunk[4096];
    for (ssize_t n; (n = ::read(err[0], chunk, sizeof chunk)) > 0;) text.append(chunk, static_cast<size_t>(n));
    ::close(err[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status;
    EXPECT_NE(text.find("nor to a rescue file (Nothing could be kept in "), std::string::npos) << text;
    EXPECT_NE(text.find("the program ends as asked again, and the records are lost"), std::string::npos) << text;
    EXPECT_EQ(DataFile(), kTwoRecords);
}

TEST_F(CloseSafety, ASignalWhileTheCloseAsksEndsTheCloseWithTheRescueFile) {
    StartTyped();
    Application->HandleTerminationSignals(true);
    DataFileRefused();
    int asked = 0;
    SetMessageBoxHook([&](const TMessageBoxRequest&) {
        ++asked;
        std::raise(SIGTERM);
        gui::ProcessUntil([] { return Application->EndRequested(); });
        // Whatever the box would have said, nobody pressed it.
        return mrRetry;
    });
    ::testing::internal::CaptureStderr();
    EXPECT_TRUE(CloseByCloseBox());
    ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(FilesIn(RescueFolder()).size(), 1u);
    EXPECT_TRUE(gui::ProcessUntil([] { return Application->Terminated() && !Application->EndRequested(); }));
}

TEST_F(CloseSafety, ASignalWhileAStartUpBoxIsOpenClosesItAndEndsWithOneBackupOfTheOriginal) {
    const std::string bad = std::string(kHeaderLine) + "P1\tQuill\tAnn\tAdams\tann@example.com\tK1\r\n" +
                            "X\tX\tX\tX\tX\tX\t\tX\r\n";
    gui::WriteBytes("Quillmar.DAT", bad);
    Application->HandleTerminationSignals(true);
    // The real box, closed by the signal; a person would otherwise have to press OK.
    SetMessageBoxHook(nullptr);
    bool raised = false;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (!raised && QApplication::activeModalWidget()) {
            raised = true;
            std::raise(SIGTERM);
        }
    });
    poll.start(20);
    QTimer::singleShot(10000, [] {
        if (QWidget* box = QApplication::activeModalWidget()) box->close();
    });
    ::testing::internal::CaptureStderr();
    Start();
    EXPECT_TRUE(raised);
    EXPECT_TRUE(Application->EndRequested());
    EXPECT_TRUE(gui::ProcessUntil([this] { return form->Closed(); }));
    const std::string err = ::testing::internal::GetCapturedStderr();
    // The original bytes are in the one backup, and the notice names it.
    EXPECT_EQ(gui::ReadBytes("Quillmar.DAT.bak"), bad);
    EXPECT_FALSE(gui::fs::exists("Quillmar.DAT.bak2"));
    EXPECT_NE(err.find("kept unchanged as \"" + (directory.Path() / "Quillmar.DAT.bak").string() + "\""),
              std::string::npos)
        << err;
    EXPECT_EQ(DataFile(), std::string(kHeaderLine) + "P1\tQuill\tAnn\tAdams\tann@example.com\tK1\r\n");
}

TEST_F(CloseSafety, ADataFileChangedOnDiskSinceTheLoadIsKeptBeforeTheCloseWritesIt) {
    const std::string other = std::string(kHeaderLine) + "P9\tOther\tOla\tOrr\tola@example.com\tK9\r\n";
    // The same size as kTwoRecords, so that only the time or the file itself tells.
    std::string sameSize = kTwoRecords;
    sameSize[sameSize.size() - 3] = '8';
    auto setTime = [](const char* name, const struct timespec& when) {
        const struct timespec times[2] = {when, when};
        ASSERT_EQ(::utimensat(AT_FDCWD, name, times, 0), 0);
    };
    struct Case {
        const char* what;
        std::function<void(const struct stat& loaded)> change;
        std::string kept;
    };
    const Case cases[] = {
        {"rewritten by another program", [&](const struct stat&) { gui::WriteBytes("Quillmar.DAT", other); }, other},
        {"the same size written later",
         [&](const struct stat& loaded) {
             gui::WriteBytes("Quillmar.DAT", sameSize);
             setTime("Quillmar.DAT", {loaded.st_mtim.tv_sec + 5, loaded.st_mtim.tv_nsec});
         },
         sameSize},
        {"another file of the same size and time put under its name",
         [&](const struct stat& loaded) {
             gui::WriteBytes("Quillmar.DAT.tmp", sameSize);
             setTime("Quillmar.DAT.tmp", loaded.st_mtim);
             gui::fs::rename("Quillmar.DAT.tmp", "Quillmar.DAT");
         },
         sameSize},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        gui::WriteBytes("Quillmar.DAT", kTwoRecords);
        recorder.Boxes.clear();
        Start();
        struct stat loaded {};
        ASSERT_EQ(::stat("Quillmar.DAT", &loaded), 0);
        c.change(loaded);
        gui::Type(Box(form->DBEdit1), "S");
        EXPECT_TRUE(form->Close());
        ASSERT_EQ(recorder.Boxes.size(), 1u);
        EXPECT_EQ(recorder.Boxes[0].Type, mtWarning);
        EXPECT_NE(recorder.Boxes[0].Text.find("The data file Quillmar.DAT was changed by another program after this "
                                              "window read it. That version is kept unchanged as \"" +
                                              (directory.Path() / "Quillmar.DAT.bak").string() + "\""),
                  std::string::npos)
            << recorder.Boxes[0].Text;
        EXPECT_EQ(gui::ReadBytes("Quillmar.DAT.bak"), c.kept);
        EXPECT_EQ(DataFile(), kTypedRecords);
        form.reset();
        gui::fs::remove("Quillmar.DAT.bak");
    }
    // A close after the window's own write keeps nothing.
    gui::WriteBytes("Quillmar.DAT", kTwoRecords);
    recorder.Boxes.clear();
    Start();
    EXPECT_TRUE(form->Close());
    EXPECT_TRUE(form->Close());
    EXPECT_TRUE(recorder.Boxes.empty());
    EXPECT_FALSE(gui::fs::exists("Quillmar.DAT.bak"));
}

TEST_F(CloseSafety, ADataFileTooLargeForTheMemoryIsRefusedAndLeftAsItIs) {
    gui::WriteBytes("Quillmar.DAT", kTwoRecords);
    SetAvailableMemoryHook([]() -> std::optional<uint64_t> { return 1 << 20; });
    Start();
    ASSERT_EQ(recorder.Boxes.size(), 1u);
    EXPECT_NE(recorder.Boxes[0].Text.find("Quillmar.DAT is too large for the memory this computer has free"),
              std::string::npos)
        << recorder.Boxes[0].Text;
    EXPECT_TRUE(form->ReadOnlyWindow());
    EXPECT_EQ(form->dxMemData1->RecordCount(), 0);
    EXPECT_TRUE(form->Close());
    EXPECT_EQ(DataFile(), kTwoRecords);
}

TEST_F(CloseSafety, TheDisplaysEndPostsThePendingEditAndKeepsTheRecords) {
    StartTyped();
    DataFileRefused();
    ::testing::internal::CaptureStderr();
    // What the platform says, once, before it ends the program.
    qWarning("The X11 connection broke (error 1). Did the X11 server die?");
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(form->dxMemData1->State(), dsBrowse);
    EXPECT_TRUE(recorder.Boxes.empty());
    const std::vector<gui::fs::path> rescued = FilesIn(RescueFolder());
    ASSERT_EQ(rescued.size(), 1u);
    EXPECT_EQ(gui::ReadBytes(rescued[0]), kTypedRecords);
    EXPECT_NE(err.find(rescued[0].string()), std::string::npos) << err;
}
