// Text code page, variants, number and date-time conversions, components.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>

#include "base/ansistring.h"
#include "base/classes.h"
#include "base/datetime.h"
#include "base/sysutils.h"
#include "base/unicodetext.h"
#include "base/variant.h"

TEST(Cp1252, EveryByteSurvivesTheRoundTripThroughUtf8) {
    AnsiString all;
    // Starts at 1, so the text holds no NUL byte; success shows that every other byte, 0x80 to
    // 0x9F included, maps to a code point that converts back to it.
    for (int b = 1; b < 256; ++b) all += static_cast<char>(b);
    AnsiString back;
    ASSERT_TRUE(Utf8ToCp1252(Cp1252ToUtf8(all), back));
    EXPECT_EQ(back, all);
}

TEST(Cp1252, MapsTheHighControlsAndRefusesWhatItCannotHold) {
    EXPECT_EQ(Cp1252ToUtf8("\x80"), "\xE2\x82\xAC");          // euro sign
    EXPECT_EQ(Cp1252ToUtf8("\xE9"), "\xC3\xA9");              // e acute
    AnsiString out;
    EXPECT_TRUE(Utf8ToCp1252("\xE2\x80\x9C" "x" "\xE2\x80\x9D", out));  // curly quotes
    EXPECT_EQ(out, "\x93x\x94");
    EXPECT_FALSE(Utf8ToCp1252("\xE2\x82\xB9", out));  // rupee sign: not in the code page
    EXPECT_FALSE(Utf8ToCp1252("\xF0\x9F\x98\x80", out));  // emoji
    EXPECT_FALSE(Utf8ToCp1252("\xC3", out));              // truncated sequence
    EXPECT_FALSE(Utf8ToCp1252("\xC1\xA1", out));          // overlong form of '!'
}

namespace {

// The conversions one character at a time, as plainly as they can be written: the answers
// that the table-driven conversions must give.
std::string PlainCp1252ToUtf8(std::string_view text) {
    std::string out;
    // One byte at a time through Cp1252ToCodePoint, with no tables or fast paths, as the reference
    // answer.
    for (char c : text) AppendUtf8(out, Cp1252ToCodePoint(static_cast<unsigned char>(c)));
    return out;
}

std::string Encoded(char32_t cp) {
    std::string text;
    AppendUtf8(text, cp);
    return text;
}

bool PlainUtf8ToCp1252(std::string_view utf8, std::string& out) {
    // Built once, on the first call, by running every byte through Cp1252ToCodePoint and keying
    // the result by code point.
    static const std::map<char32_t, char> bytes = [] {
        std::map<char32_t, char> of;
        for (int b = 0; b < 256; ++b) of[Cp1252ToCodePoint(static_cast<unsigned char>(b))] = static_cast<char>(b);
        return of;
    }();
    // Cleared first; on a false return out holds only a partial prefix, so callers compare it only
    // on success.
    out.clear();
    for (size_t pos = 0; pos < utf8.size();) {
        char32_t cp = 0;
        // NextUtf8CodePoint advances pos over one sequence and fails on malformed input, which
        // makes the whole conversion fail.
        if (!NextUtf8CodePoint(utf8, pos, cp)) return false;
        const auto byte = bytes.find(cp);
        if (byte == bytes.end()) return false;
        out += byte->second;
    }
    return true;
}

}  // namespace

TEST(Cp1252, EveryByteConvertsAsThePlainConversionInEveryPositionOfAText) {
    // Each byte alone, and inside ASCII runs of every length around the eight-byte steps.
    for (int b = 0; b < 256; ++b) {
        const std::string byte(1, static_cast<char>(b));
        for (size_t before : {0, 1, 7, 8, 9, 17}) {
            // With before = 7 the byte sits at index 7, then "bc", then at indexes 10 and 11, so
            // it falls on both sides of an eight-byte boundary.
            const std::string text = std::string(before, 'a') + byte + "bc" + byte + byte + std::string(before, 'd');
            ASSERT_EQ(Cp1252ToUtf8(text), PlainCp1252ToUtf8(text)) << "byte " << b << " after " << before;
            std::string appended = "x";
            // Appending must keep the existing "x" in front.
            AppendCp1252AsUtf8(appended, text);
            ASSERT_EQ(appended, "x" + PlainCp1252ToUtf8(text));
        }
    }
    std::string every;
    for (int b = 255; b >= 0; --b) every += static_cast<char>(b);
    EXPECT_EQ(Cp1252ToUtf8(every), PlainCp1252ToUtf8(every));
    // 0x7F still counts as ASCII; a single 0x80 after twelve ASCII bytes is enough to fail.
    EXPECT_TRUE(IsAscii("plain text, 0x7F: \x7F"));
    EXPECT_FALSE(IsAscii("twelve bytes\x80"));
}

TEST(Cp1252, EveryCodePointAndEveryShortByteSequenceConvertsBackAsThePlainConversion) {
    std::string fast, plain;
    for (char32_t cp = 0; cp <= 0x10FFFF; ++cp) {
        // The UTF-16 surrogate range holds no characters, so it is skipped.
        if (cp >= 0xD800 && cp <= 0xDFFF) continue;
        unsigned char byte = 0;
        const bool holds = PlainUtf8ToCp1252(Encoded(cp), plain);
        // The single-character conversion must agree with the reference both on whether the code
        // point fits and on which byte it gives.
        ASSERT_EQ(CodePointToCp1252(cp, byte), holds) << std::hex << static_cast<uint32_t>(cp);
        if (holds) {
            ASSERT_EQ(std::string(1, static_cast<char>(byte)), plain);
        }
        ASSERT_EQ(Utf8ToCp1252(Encoded(cp), fast), holds) << std::hex << static_cast<uint32_t>(cp);
        if (holds) {
            ASSERT_EQ(fast, plain);
        }
        if (cp < 0x2200) {  // every character the code page holds, and those around them, amid ASCII
            // Two ASCII bytes before and eight after place the character amid ASCII on both sides.
            const std::string text = "ab" + Encoded(cp) + "cdefghij";
            ASSERT_EQ(Utf8ToCp1252(text, fast), PlainUtf8ToCp1252(text, plain));
            if (holds) {
                ASSERT_EQ(fast, plain);
            }
        }
    }
    // Every two- and three-byte sequence, UTF-8 or not, cut short at the end or not.
    for (int a = 0x80; a < 0x100; ++a)
        for (int b = 0; b < 0x100; ++b)
            for (int c : {-1, 0x20, 0x80, 0x8A, 0xBF, 0xC0}) {
                // Each lead byte from 0x80 upward with any second byte, then either nothing (c is
                // -1) or one of the chosen third bytes: 128 × 256 × 6 texts.
                std::string text = {static_cast<char>(a), static_cast<char>(b)};
                if (c >= 0) text += static_cast<char>(c);
                const bool converts = PlainUtf8ToCp1252(text, plain);
                ASSERT_EQ(Utf8ToCp1252(text, fast), converts) << a << " " << b << " " << c;
                if (converts) {
                    ASSERT_EQ(fast, plain);
                }
            }
    std::string out = "kept";
    // "café " would convert, but the rupee sign fails, and out keeps "kept" untouched: the append
    // is all or nothing.
    EXPECT_FALSE(AppendUtf8ToCp1252(out, "caf\xC3\xA9 \xE2\x82\xB9"));
    EXPECT_EQ(out, "kept");
    EXPECT_TRUE(AppendUtf8ToCp1252(out, " caf\xC3\xA9 \xE2\x82\xAC"));
    EXPECT_EQ(out, "kept caf\xE9 \x80");
}

TEST(Variant, ConvertsBetweenKindsAndRefusesTheImpossible) {
    EXPECT_EQ(Variant(42).AsString(), "42");
    EXPECT_EQ(Variant(true).AsString(), "True");
    EXPECT_EQ(Variant("17").AsInteger(), 17);
    EXPECT_EQ(Variant(2.5).AsInteger(), 2);  // ties to even
    EXPECT_EQ(Variant(3.5).AsInteger(), 4);
    // true converts to -1, not 1.
    EXPECT_EQ(Variant(true).AsInteger(), -1);
    EXPECT_TRUE(Variant("true").AsBoolean());
    EXPECT_DOUBLE_EQ(Variant("1.25").AsDouble(), 1.25);
    // Null, non-numeric text and an array each throw, all with the same message.
    for (const Variant& bad : {Null(), Variant("abc"), VarArrayOf({1, 2})}) {
        try {
            (void)bad.AsInteger();
            FAIL() << "no error";
        } catch (const EVariantError& e) {
            EXPECT_STREQ(e.what(), "Invalid variant type conversion");
        }
    }
    // 2 to the 40th does not fit in 32 bits, so the conversion throws instead of truncating.
    EXPECT_THROW((void)Variant(int64_t{1} << 40).AsInteger(), EVariantError);
}

TEST(Variant, ArraysAndEquality) {
    const Variant a = VarArrayOf({"x", 1, Null()});
    ASSERT_TRUE(a.IsArray());
    EXPECT_EQ(a.ArrayLength(), 3);
    EXPECT_TRUE(a[2].IsNull());
    EXPECT_THROW((void)a[3], EVariantError);
    EXPECT_TRUE(Variant("abc") == Variant("abc"));
    EXPECT_FALSE(Variant("abc") == Variant("ABC"));
    // Numbers compare by value across integer and double; Null equals only Null, not the empty
    // string.
    EXPECT_TRUE(Variant(1) == Variant(1.0));
    EXPECT_TRUE(Null() == Null());
    EXPECT_FALSE(Null() == Variant(""));
}

TEST(Numbers, TextForms) {
    int32_t i = 0;
    // Spaces around the number are allowed, and "$" marks hexadecimal, so $ff gives 255;
    // 2147483648 is one past the 32-bit maximum and is refused, while -2147483648 fits.
    EXPECT_TRUE(TryStrToInt(" -12 ", i));
    EXPECT_EQ(i, -12);
    EXPECT_TRUE(TryStrToInt("$ff", i));
    EXPECT_EQ(i, 255);
    EXPECT_FALSE(TryStrToInt("12a", i));
    EXPECT_FALSE(TryStrToInt("2147483648", i));
    EXPECT_TRUE(TryStrToInt("-2147483648", i));
    // 5e-324 is the smallest subnormal double; the sign is checked separately because -0.0 == 0.0.
    for (double d : {0.1, 1e300, -0.0, 123456.789, 5e-324}) {
        double back = 0;
        ASSERT_TRUE(TryStrToFloat(FloatToStr(d), back)) << FloatToStr(d);
        EXPECT_EQ(std::signbit(back), std::signbit(d));
        EXPECT_EQ(back, d);
    }
    double nan = 0;
    // NaN's text must read back as NaN; isnan is used because NaN never equals itself.
    EXPECT_TRUE(TryStrToFloat(FloatToStr(std::nan("")), nan));
    EXPECT_TRUE(std::isnan(nan));
    double bad = 0;
    // A comma decimal separator is refused.
    EXPECT_FALSE(TryStrToFloat("1,5", bad));
    EXPECT_FALSE(TryStrToFloat("", bad));
}

TEST(Format, ReplacesInOrder) {
    // %% yields a single literal percent sign.
    EXPECT_EQ(Format("'%s' is %d%%", {std::string("x"), int64_t{5}}), "'x' is 5%");
    EXPECT_EQ(Format(Msg::ListIndexError, {int64_t{6}}), "List index out of bounds (6)");
}

TEST(DateTime, TimeStampsAndCalendar) {
    TDateTime d = 0;
    ASSERT_TRUE(TryEncodeDate(1899, 12, 30, d));
    EXPECT_EQ(d, 0.0);
    // The base date is 0.0; year 1, month 1, day 1 has timestamp Date 1, so DateDelta is the base
    // date's day count from that start.
    EXPECT_EQ(DateTimeToTimeStamp(d).Date, DateDelta);
    ASSERT_TRUE(TryEncodeDate(1, 1, 1, d));
    EXPECT_EQ(DateTimeToTimeStamp(d).Date, 1);
    // Before the base date the fraction still counts the time of day.
    const TTimeStamp st = DateTimeToTimeStamp(-1.25);
    // -1.25 is one day before the base plus a quarter day: Date is DateDelta - 1 and Time is
    // MSecsPerDay / 4, i.e. six hours, not eighteen.
    EXPECT_EQ(st.Date, DateDelta - 1);
    EXPECT_EQ(st.Time, MSecsPerDay / 4);
    EXPECT_EQ(TimeStampToDateTime(st), -1.25);
    // 2023 is not a leap year and 2024 is.
    EXPECT_FALSE(TryEncodeDate(2023, 2, 29, d));
    EXPECT_TRUE(TryEncodeDate(2024, 2, 29, d));
    EXPECT_EQ(DateToStr(d), "2024-02-29");
}

TEST(DateTime, TextReadsBackWhatItWrites) {
    TDateTime d = 0, t = 0;
    ASSERT_TRUE(TryEncodeDate(2026, 12, 15, d));
    ASSERT_TRUE(TryEncodeTime(13, 45, 10, 250, t));
    for (TDateTime v : {d, d + t, t, -700.5}) {
        TDateTime back = 0;
        ASSERT_TRUE(TryStrToDateTime(DateTimeToStr(v), back)) << DateTimeToStr(v);
        // The tolerance of 1e-9 days allows for rounding through the text; -700.5 covers a value
        // before the base date.
        EXPECT_NEAR(back, v, 1e-9) << DateTimeToStr(v);
    }
    // Milliseconds are written with three digits.
    EXPECT_EQ(TimeToStr(t), "13:45:10.250");
    TDateTime out = 0;
    EXPECT_FALSE(TryStrToDate("2026-13-01", out));
    // Hour 24 is refused, as month 13 is above.
    EXPECT_FALSE(TryStrToTime("24:00", out));
}

namespace {
struct Probe : TComponent {
    using TComponent::TComponent;
    std::vector<std::pair<TComponent*, TOperation>>* log = nullptr;
    // The base handler runs first so its bookkeeping is done before the event is logged.
    void Notification(TComponent* c, TOperation op) override {
        TComponent::Notification(c, op);
        if (log) log->push_back({c, op});
    }
};
}  // namespace

TEST(Component, OwnerFreesAndSiblingsHear) {
    std::vector<std::pair<TComponent*, TOperation>> log;
    {
        TComponent owner(nullptr);
        auto* listener = new Probe(&owner);
        listener->log = &log;
        auto* other = new TComponent(&owner);
        other->SetName("Other");
        // A search for "other" finds the component named "Other", so lookup ignores case.
        EXPECT_EQ(owner.FindComponent("other"), other);
        EXPECT_EQ(owner.ComponentCount(), 2);
        // Deleting a child takes it out of its owner and notifies the remaining sibling with
        // opRemove.
        delete other;
        EXPECT_EQ(owner.ComponentCount(), 1);
        ASSERT_FALSE(log.empty());
        EXPECT_EQ(log.back().second, opRemove);
    }
    // The owner freed the listener; nothing leaks (checked under the leak sanitizer).
}
