// The fuzzers' checks: a check that does not hold prints what failed, under the fuzzer's
// name, and aborts, which libFuzzer reports as a crash and keeps the input that made it.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>

[[noreturn]] inline void FuzzFail(const char* fuzzer, const std::string& what) {
    std::fprintf(stderr, "%s: %s\n", fuzzer, what.c_str());
    std::fflush(stderr);
    std::abort();
}

// Needs a `kFuzzerName` (the name the failures are printed under) where it is used.
#define FUZZ_CHECK(condition, what)                               \
    do {                                                          \
        if (!(condition)) FuzzFail(kFuzzerName, std::string(what)); \
    } while (0)
