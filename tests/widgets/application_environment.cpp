// The one application object of the window tests, made before the first test and freed
// after the last.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <string>

#include "widgets/forms.h"

namespace {

class ApplicationEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        // Whatever a test leaves in the user's state folder stays out of the real one.
        char pattern[] = "/tmp/quillmar-state-XXXXXX";
        if (const char* made = ::mkdtemp(pattern)) {
            FStateHome = made;
            ::setenv("XDG_STATE_HOME", made, 1);
        }
        FApplication = std::make_unique<TApplication>(FArgc, FArgv);
    }
    void TearDown() override {
        FApplication.reset();
        std::error_code ignored;
        if (!FStateHome.empty()) std::filesystem::remove_all(FStateHome, ignored);
    }

private:
    int FArgc = 1;
    char FName[16] = "tests_widgets";
    char* FArgv[2] = {FName, nullptr};
    std::unique_ptr<TApplication> FApplication;
    std::string FStateHome;
};

[[maybe_unused]] ::testing::Environment* const kEnvironment =
    ::testing::AddGlobalTestEnvironment(new ApplicationEnvironment);

}  // namespace
