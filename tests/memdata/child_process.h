// Runs a test body in a child process, so that a crash (or a sanitizer's report) fails the
// test instead of ending the test program.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>

// The child runs `body` and exits 0 when its expectations held, 1 when one failed; the
// child's output, its failures among them, is shown when the exit is not the expected one.
#define EXPECT_IN_CHILD_PROCESS(...)                                                       \
    do {                                                                                   \
        GTEST_FLAG_SET(death_test_style, "threadsafe");                                   \
        EXPECT_EXIT(                                                                       \
            {                                                                              \
                (__VA_ARGS__)();                                                           \
                std::exit(::testing::Test::HasFailure() ? 1 : 0);                          \
            },                                                                             \
            ::testing::ExitedWithCode(0), "");                                             \
    } while (false)
