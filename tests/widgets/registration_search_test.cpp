// The search's comparison: Windows-1252 letters of either case match, accents do not fold
// away, and no other byte is changed.
#include <gtest/gtest.h>

#include "app/registration_search.h"

TEST(RegistrationSearch, LettersOfEitherCaseMatchAndEverythingElseMatchesOnlyItself) {
    struct Case {
        const char* text;
        const char* part;  // as typed; folded before the comparison
        bool held;
    };
    const Case cases[] = {
        {"M\xDCLLER", "m\xFC", true},    {"m\xFCller", "\xDCL", true},  {"\x8Atefan", "\x9A", true},
        {"\x8C" "uvre", "\x9C", true},   {"\x8E" "ak", "\x9E", true},   {"\x9F", "\xFF", true},
        {"Dupr\xE9", "dupre", false},    {"DUPR\xC9", "\xE9", true},    {"\xD7", "\xF7", false},
        {"Stra\xDF" "e", "SS", false},   {"a@b", "@B", true},           {"abc", "", true},
        {"", "a", false},                {"ab", "abc", false},          {"xxab", "AB", true},
        {"[\\]", "{|}", false},          {"\xB5", "\xB5", true},        {"aaab", "aab", true},
    };
    for (const Case& c : cases) {
        std::string folded = c.part;
        for (char& ch : folded) ch = static_cast<char>(FoldCp1252(static_cast<unsigned char>(ch)));
        EXPECT_EQ(ContainsFolded(c.text, folded), c.held) << c.text << " / " << c.part;
    }
}
