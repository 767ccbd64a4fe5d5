// The one application object of the window tests, made before the first test and freed
// after the last.
#include <gtest/gtest.h>

#include <memory>

#include "widgets/forms.h"

namespace {

class ApplicationEnvironment : public ::testing::Environment {
public:
    void SetUp() override { FApplication = std::make_unique<TApplication>(FArgc, FArgv); }
    void TearDown() override { FApplication.reset(); }

private:
    int FArgc = 1;
    char FName[16] = "tests_widgets";
    char* FArgv[2] = {FName, nullptr};
    std::unique_ptr<TApplication> FApplication;
};

[[maybe_unused]] ::testing::Environment* const kEnvironment =
    ::testing::AddGlobalTestEnvironment(new ApplicationEnvironment);

}  // namespace
