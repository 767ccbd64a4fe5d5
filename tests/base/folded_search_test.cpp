// The prepared case-folded search against the plain one: the same answer and the first
// position for every pair of Windows-1252 bytes, for texts of every length around the sizes
// it reads at once, and for texts made to hold many near places. Each text lies at the end
// of a block of its own size, so that a read past it shows under the address sanitizer.
#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <utility>
#include <string>

#include "base/ansistring.h"

namespace {

// The first position at which `folded` stands in `text` ignoring case, byte by byte.
size_t PlainFind(std::string_view text, std::string_view folded) {
    if (folded.empty()) return 0;
    for (size_t i = 0; i + folded.size() <= text.size(); ++i) {
        size_t j = 0;
        while (j < folded.size() && FoldCp1252(static_cast<unsigned char>(text[i + j])) ==
                                        static_cast<unsigned char>(folded[j]))
            ++j;
        if (j == folded.size()) return i;
    }
    return TFoldedSearch::npos;
}

// The answer for `text`, read from a block that ends where the text ends.
size_t FindInBlock(const TFoldedSearch& search, const std::string& text) {
    auto block = std::make_unique<char[]>(text.size());
    std::copy(text.begin(), text.end(), block.get());
    return search.FindIn(block.get(), text.size());
}

void ExpectAsPlain(const std::string& text, const std::string& wanted) {
    const TFoldedSearch search(wanted);
    const AnsiString folded = FoldCp1252(wanted);
    const size_t expected = PlainFind(text, folded);
    ASSERT_EQ(FindInBlock(search, text), expected) << "text " << testing::PrintToString(text) << ", wanted "
                                                   << testing::PrintToString(wanted);
    ASSERT_EQ(search.In(text), ContainsFolded(text, folded));
}

TEST(FoldedSearch, EveryPairOfBytesAnswersAsThePlainSearch) {
    // Each byte looked for, alone and before and after a letter, in texts of another byte
    // at the start, in the middle and at the end, short and long.
    for (int a = 1; a < 256; ++a) {
        const std::string one(1, static_cast<char>(a));
        for (int b = 1; b < 256; ++b) {
            const std::string other(1, static_cast<char>(b));
            for (const std::string& text : {other, "xx" + other, other + std::string(20, 'y'),
                                            std::string(19, 'y') + other, "q" + other + "Q" + other})
                for (const std::string& wanted : {one, one + "q", "Q" + one})
                    ExpectAsPlain(text, wanted);
        }
    }
}

TEST(FoldedSearch, TheTextStandsAtEveryPlaceOfTextsOfEveryLength) {
    // Each text looked for, and the texts hold it in other cases ("M\xDC" is "MÜ").
    const std::pair<std::string, std::string> cases[] = {
        {"m", "M"},           {"M\xDC", "m\xFC"},     {"m\xFCl", "M\xDCL"},
        {"MuLLER", "mUllEr"}, {"\x8A\x9A\x8C\x9F", "\x9A\x8A\x9C\xFF"}, {"@web.", "@WEB."},
    };
    for (const auto& [w, other] : cases) {
        for (size_t length = 0; length <= 40; ++length) {
            ExpectAsPlain(std::string(length, 'z'), w);
            // The first letters without the rest, all along the text.
            std::string nearMiss;
            while (nearMiss.size() < length) nearMiss += w.substr(0, (w.size() + 1) / 2) + "-";
            nearMiss.resize(length);
            ExpectAsPlain(nearMiss, w);
            for (size_t at = 0; at + w.size() <= length; ++at) {
                std::string text = nearMiss;
                text.replace(at, w.size(), other);
                ExpectAsPlain(text, w);
                ExpectAsPlain(text, w.substr(w.size() - 1));  // the last byte, also at the end
            }
        }
    }
}

TEST(FoldedSearch, TextsOfFewLettersWithManyNearPlacesAnswerAsThePlainSearch) {
    // Few letters in both cases, a zero byte and a byte with no case, so that candidates
    // and near places abound.
    const std::string letters = std::string("aAbB\xC4\xE4\x9F\xFF") + '\0' + "-";
    std::mt19937 random(1252);
    const auto pick = [&](size_t length) {
        std::string s;
        for (size_t i = 0; i < length; ++i) s += letters[random() % letters.size()];
        return s;
    };
    for (int round = 0; round < 20000; ++round) {
        const std::string text = pick(random() % 48);
        const std::string wanted = pick(1 + random() % 4);
        ExpectAsPlain(text, wanted);
    }
}

TEST(FoldedSearch, AnEmptyTextStandsAtTheStartOfEveryText) {
    const TFoldedSearch search("");
    EXPECT_EQ(search.FindIn("abc", 3), 0u);
    EXPECT_EQ(search.FindIn("", 0), 0u);
    EXPECT_EQ(TFoldedSearch("a").FindIn("", 0), TFoldedSearch::npos);
}

}  // namespace
