// UTF-8 text: counting and cutting by characters, and the case folding against utf8proc's
// own answers for every code point of the Latin, Greek and Cyrillic blocks.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include <utf8proc.h>

#include "base/unicodetext.h"

namespace {

std::string Encoded(char32_t cp) {
    std::string text;
    AppendUtf8(text, cp);
    return text;
}

// utf8proc's case folding of a whole text.
std::string LibraryFold(const std::string& text) {
    utf8proc_uint8_t* out = nullptr;
    const utf8proc_ssize_t n = utf8proc_map(reinterpret_cast<const utf8proc_uint8_t*>(text.data()),
                                            static_cast<utf8proc_ssize_t>(text.size()), &out, UTF8PROC_CASEFOLD);
    std::string folded = n >= 0 ? std::string(reinterpret_cast<char*>(out), static_cast<size_t>(n)) : text;
    std::free(out);
    return folded;
}

int Compare(const std::string& a, const std::string& b) {
    return CompareUtf8Folded(reinterpret_cast<const uint8_t*>(a.data()), a.size(),
                             reinterpret_cast<const uint8_t*>(b.data()), b.size());
}

const char* const kNames[] = {"Jiří Dvořák", "Łukasz", "Çağlar", "Αλέξης", "Алексей", "张伟"};

}  // namespace

TEST(UnicodeText, FoldsEveryLatinGreekAndCyrillicCodePointAsUtf8procDoes) {
    const struct {
        char32_t first, last;
    } blocks[] = {
        {0x0000, 0x024F},  // Basic Latin, Latin-1 Supplement, Latin Extended-A and -B
        {0x0370, 0x03FF},  // Greek and Coptic
        {0x0400, 0x052F},  // Cyrillic, Cyrillic Supplement
        {0x1C80, 0x1C8F},  // Cyrillic Extended-C
        {0x1E00, 0x1EFF},  // Latin Extended Additional
        {0x1F00, 0x1FFF},  // Greek Extended
        {0x2DE0, 0x2DFF},  // Cyrillic Extended-A
        {0xA640, 0xA69F},  // Cyrillic Extended-B
        {0xA720, 0xA7FF},  // Latin Extended-D
        {0xAB30, 0xAB6F},  // Latin Extended-E
    };
    for (const auto& block : blocks) {
        for (char32_t cp = block.first; cp <= block.last; ++cp) {
            const std::string text = Encoded(cp);
            const std::string expected = LibraryFold(text);
            ASSERT_EQ(FoldUtf8(text), expected) << "U+" << std::hex << static_cast<uint32_t>(cp);
            // The comparison folds as the text fold does: a character equals its folding.
            ASSERT_EQ(Compare(text, expected), 0) << "U+" << std::hex << static_cast<uint32_t>(cp);
        }
    }
}

TEST(UnicodeText, ComparesNamesIgnoringCaseInCodePointOrder) {
    EXPECT_EQ(Compare("JIŘÍ DVOŘÁK", "jiří dvořák"), 0);
    EXPECT_EQ(Compare("ŁUKASZ", "łukasz"), 0);
    EXPECT_EQ(Compare("ΑΛΈΞΗΣ", "αλέξης"), 0);  // the final sigma folds as the other
    EXPECT_EQ(Compare("АЛЕКСЕЙ", "алексей"), 0);
    EXPECT_EQ(Compare("STRASSE", "straße"), 0);  // ß folds to ss
    EXPECT_EQ(Compare("Jiří", "Jiri"), 1);       // accents stay: ř after r
    EXPECT_EQ(Compare("Łukasz", "Łukasza"), -1);
    EXPECT_EQ(Compare("", ""), 0);
    EXPECT_EQ(Compare("张伟", "张"), 1);
    // A stray byte is a character of its own, after every code point, and equal only to itself.
    EXPECT_EQ(Compare("a\xff", "a\xff"), 0);
    EXPECT_EQ(Compare("a\xff", "a\xf4\x8f\xbf\xbf"), 1);
}

TEST(UnicodeText, AFoldedSortKeyOrdersAsTheFoldedCompare) {
    // Texts whose folded forms are equal, prefixes of one another, of other lengths after
    // folding, and hold stray bytes (alone, at the end, before and after characters).
    std::vector<std::string> texts = {"", "a", "A", "ab", "aB", "straße", "STRASSE", "strasse", "STRASSEN", "Σ", "σ",
                                      "ς", "ΑΛΈΞΗΣ", "αλέξης", "Ǆ", "ǆ", "ǅa", "ﬃ", "ffi", "İ", "i̇", "ẞ", "ss",
                                      "a\xff", "a\xf4\x8f\xbf\xbf", "\xff", "\x80", "\xc3", "\xc3\xa9", "é", "É",
                                      "\xe2\x82", "\xf0\x9f\x98\x80", "z\xf8", "\xf8\x80", "~", "\x7f"};
    for (const char* name : kNames) texts.push_back(name);
    const auto key = [](const std::string& text) {
        std::string out = "x";  // appended after what is there
        AppendUtf8FoldedKey(out, reinterpret_cast<const uint8_t*>(text.data()), text.size());
        return out.substr(1);
    };
    for (const std::string& a : texts) {
        EXPECT_EQ(key(a).find('\0'), std::string::npos);
        for (const std::string& b : texts) {
            const int byKey = key(a).compare(key(b));
            EXPECT_EQ((byKey > 0) - (byKey < 0), Compare(a, b)) << ::testing::PrintToString(a) << " against "
                                                                 << ::testing::PrintToString(b);
        }
    }
}

TEST(UnicodeText, CountsAndCutsByCharacters) {
    const size_t lengths[] = {11, 6, 6, 6, 7, 2};
    for (size_t i = 0; i < std::size(kNames); ++i) {
        const std::string name = kNames[i];
        EXPECT_TRUE(IsUtf8(name)) << name;
        EXPECT_EQ(Utf8Length(name), lengths[i]) << name;
        EXPECT_EQ(Utf8PrefixBytes(name, 100), name.size()) << name;
        for (size_t n = 0; n <= lengths[i]; ++n) {
            const std::string cut = name.substr(0, Utf8PrefixBytes(name, n));
            EXPECT_TRUE(IsUtf8(cut)) << name << " cut at " << n;
            EXPECT_EQ(Utf8Length(cut), n) << name << " cut at " << n;
        }
    }
    EXPECT_EQ(Utf8PrefixBytes("张伟", 1), 3u);
    EXPECT_EQ(Utf8PrefixBytes("\xf0\x9f\x98\x80x", 1), 4u);  // a character outside the first plane
    // Bytes that start no character count one each.
    EXPECT_FALSE(IsUtf8("a\xe5\xbc"));
    EXPECT_EQ(Utf8Length("a\xe5\xbc"), 3u);
    EXPECT_EQ(Utf8PrefixBytes("\xc0\xafz", 2), 2u);  // an overlong form is two stray bytes
}
