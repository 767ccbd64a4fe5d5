// Runs part of a test as an ordinary user: permissions mean nothing to root, so a test of
// what a folder or a file refuses drops root's rights first, in a child process.
#pragma once

#include <gtest/gtest.h>
#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>

// The user that a test run as root becomes.
inline constexpr uid_t kOrdinaryUser = 65534;   // nobody
inline constexpr gid_t kOrdinaryGroup = 65534;  // nogroup

// Runs `body` in a child process, as `nobody` when the test runs as root, as the test's
// own user otherwise. The child's failed expectations are printed by the child; the
// result tells whether it had any.
inline ::testing::AssertionResult AsOrdinaryUser(const std::function<void()>& body) {
    std::fflush(nullptr);
    const pid_t pid = ::fork();
    if (pid < 0) return ::testing::AssertionFailure() << "cannot fork";
    if (pid == 0) {
        if (::geteuid() == 0 &&
            (::setgroups(0, nullptr) != 0 || ::setgid(kOrdinaryGroup) != 0 || ::setuid(kOrdinaryUser) != 0))
            ::_exit(3);
        body();
        std::fflush(nullptr);
        ::_exit(::testing::Test::HasFailure() ? 1 : 0);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "the part run as an ordinary user failed (status " << status << ")";
}
