// The field classes, driven through the table engine: stored forms, text, typed and variant
// conversions with their errors, read-only fields, text hooks and events; the field list,
// dataset membership, field making and field definitions.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <typeinfo>
#include <utility>
#include <vector>

#include "memdata/dxmdaset.h"

namespace {

// Runs `action` and checks that it raises exactly `E` with the text `message`.
template <typename E>
void ExpectError(const std::function<void()>& action, const std::string& message) {
    // The E handler is tried before the std::exception one, so an E that derives from
    // std::exception is matched as E; a class derived from E is accepted too, and anything not
    // derived from std::exception escapes this function.
    try {
        action();
        // Reached only when the action returns normally, which counts as a failure.
        ADD_FAILURE() << "no error, expected: " << message;
    } catch (const E& error) {
        EXPECT_EQ(error.Message(), message);
    } catch (const std::exception& error) {
        // Another error class is reported with its what() text and the text that was expected.
        ADD_FAILURE() << "wrong error class: " << error.what() << " (expected: " << message << ")";
    }
}

// Builds a TDateTime through TryEncodeDate and fails the test on an impossible date instead of
// throwing, so the caller goes on with whatever value holds.
TDateTime Date(int y, int m, int d) {
    // Set before the call so that the result is defined whatever TryEncodeDate leaves on failure.
    TDateTime value = 0;
    EXPECT_TRUE(TryEncodeDate(y, m, d, value));
    return value;
}

// A table holding one field of each kind that the engine stores, with a record being
// appended, so that every field can be written.
class FieldsTest : public ::testing::Test {
protected:
    // Declared before table, so it is constructed first and can own the table made in the next
    // initializer; every field of the fixture is created with it as owner.
    TComponent owner{nullptr};
    // Made in the member initializer, before SetUp runs, so SetUp only has to name it, attach
    // fields and open it.
    TdxMemData* table = new TdxMemData(&owner);
    // Each pointer stays null until SetUp gives it the field whose name it carries; the tests
    // reach the fields through these pointers or through Field().
    TStringField* s = nullptr;
    TSmallintField* sm = nullptr;
    TIntegerField* i = nullptr;
    TWordField* w = nullptr;
    TBooleanField* b = nullptr;
    TFloatField* f = nullptr;
    TCurrencyField* c = nullptr;
    TBCDField* bcd = nullptr;
    TDateField* d = nullptr;
    TTimeField* t = nullptr;
    TDateTimeField* dt = nullptr;
    TAutoIncField* ai = nullptr;

    // Makes a field of class F, names it, and only then attaches it to the table. The name comes
    // first because the table checks for duplicate names when a field joins it. Attaching must
    // happen while the table is closed.
    template <typename F>
    F* Add(const char* name) {
        auto* field = new F(&owner);
        field->SetFieldName(name);
        field->SetDataSet(table);
        return field;
    }

    // The table name appears as a prefix in the table's own errors, such as "dxMemData1: Field
    // 'nope' not found".
    void SetUp() override {
        table->SetName("dxMemData1");
        s = Add<TStringField>("S");
        // A size of 5 means longer texts are cut to five characters, and DataSize is 6, one byte
        // more than the size.
        s->SetSize(5);
        sm = Add<TSmallintField>("Sm");
        i = Add<TIntegerField>("I");
        w = Add<TWordField>("W");
        b = Add<TBooleanField>("B");
        f = Add<TFloatField>("F");
        c = Add<TCurrencyField>("C");
        bcd = Add<TBCDField>("BCD");
        d = Add<TDateField>("D");
        t = Add<TTimeField>("T");
        dt = Add<TDateTimeField>("DT");
        ai = Add<TAutoIncField>("AI");
        // Open comes after all fields are attached and sized, since size, name, kind and
        // membership changes are refused on an open dataset.
        table->Open();
        // The appended record gives every field a place to be written; it starts with every added
        // field null, as the null test relies on.
        table->Append();
    }

    // The lookup ignores case and raises an EDatabaseError for an unknown name.
    TField* Field(const char* name) { return table->FieldByName(name); }

    // Reads a field's stored bytes into a V. The size check makes a mismatched V show up as a
    // failure. V{} zero-fills, so a failed GetData yields zero rather than garbage.
    template <typename V>
    V Raw(TField* field) {
        V value{};
        EXPECT_EQ(field->DataSize(), static_cast<int>(sizeof value));
        EXPECT_TRUE(field->GetData(&value));
        return value;
    }
};

// --- Stored forms --------------------------------------------------------------------------

TEST_F(FieldsTest, TypedValuesAreStoredInTheNativeRecordForm) {
    // The buffer is prefilled with 'x' so that the comparison proves a NUL was written after
    // "abc"; only the first four bytes are compared.
    s->SetAsString("abc");
    char text[6];
    std::memset(text, 'x', sizeof text);
    ASSERT_TRUE(s->GetData(text));
    EXPECT_EQ(std::string(text, 4), std::string("abc\0", 4));

    // Smallint is stored as int16_t, Word as uint16_t, so 65535 fits a Word though not a Smallint.
    sm->SetAsInteger(-2);
    EXPECT_EQ(Raw<int16_t>(sm), -2);
    i->SetAsInteger(-100000);
    EXPECT_EQ(Raw<int32_t>(i), -100000);
    w->SetAsInteger(65535);
    EXPECT_EQ(Raw<uint16_t>(w), 65535);
    // Booleans are stored as a 16-bit 1 or 0.
    b->SetAsBoolean(true);
    EXPECT_EQ(Raw<int16_t>(b), 1);
    b->SetAsBoolean(false);
    EXPECT_EQ(Raw<int16_t>(b), 0);
    // Float and Currency both store a plain double. Currency is not scaled here, even though
    // AsCurrency elsewhere returns values scaled by 10000.
    f->SetAsFloat(0.1);
    EXPECT_EQ(Raw<double>(f), 0.1);
    c->SetAsFloat(2.5);
    EXPECT_EQ(Raw<double>(c), 2.5);
    // An AutoInc field stores an int32_t and can be written directly on an appended record.
    ai->SetAsInteger(7);
    EXPECT_EQ(Raw<int32_t>(ai), 7);

    // Dates store an int32_t day number in which 0001-01-01 is day 1. A TDateTime of 0.75 is
    // stored as DateDelta, so the stored day is DateDelta plus the whole days of the TDateTime.
    d->SetAsDateTime(Date(1, 1, 1));
    EXPECT_EQ(Raw<int32_t>(d), 1);
    d->SetAsDateTime(0.75);  // 30 December 1899, the time of day dropped
    EXPECT_EQ(Raw<int32_t>(d), DateDelta);
    // Times store milliseconds since midnight as int32_t: a day fraction of 0.5 becomes
    // MSecsPerDay / 2, whatever the date.
    t->SetAsDateTime(Date(2024, 2, 29) + 0.5);  // the day dropped
    EXPECT_EQ(Raw<int32_t>(t), MSecsPerDay / 2);
    // DateTimes store a double count of milliseconds on the same day numbering: (DateDelta + date)
    // * MSecsPerDay plus the time of day, here a quarter of a day.
    dt->SetAsDateTime(Date(2024, 2, 29) + 0.25);
    const double days = DateDelta + Date(2024, 2, 29);
    EXPECT_EQ(Raw<double>(dt), days * MSecsPerDay + MSecsPerDay / 4);
    // The whole days (-1) and the time of day (0.5) are taken separately, and the time is added
    // forward. The stored value is therefore (DateDelta - 1) days plus half a day, not DateDelta
    // minus one and a half days.
    dt->SetAsDateTime(-1.5);  // 28 December 1899, 12:00
    EXPECT_EQ(Raw<double>(dt), (DateDelta - 1.0) * MSecsPerDay + MSecsPerDay / 2);

    // The stored BCD is compared byte for byte with what TryStrToBcd makes of the same text, so
    // the field keeps exactly the library's TBcd form.
    TBcd expected;
    ASSERT_TRUE(TryStrToBcd("-12.5", expected));
    bcd->SetAsString("-12.5");
    const TBcd stored = Raw<TBcd>(bcd);
    EXPECT_EQ(std::memcmp(&stored, &expected, sizeof stored), 0);
}

TEST_F(FieldsTest, StoredFormsAreReadBack) {
    const int16_t two = 2;
    // Written as raw data, a stored 2 reads as true.
    b->SetData(&two);  // any non-zero value is true
    EXPECT_TRUE(b->AsBoolean());
    EXPECT_EQ(b->AsString(), "True");

    // Bytes after the first NUL are ignored when the text is read.
    const char text[6] = {'h', 'i', '\0', 'z', 'z', 'z'};
    s->SetData(text);
    EXPECT_EQ(s->AsString(), "hi");

    // The inverse of storing a date: stored day minus DateDelta, so DateDelta + 1 reads as
    // TDateTime 1.0.
    const int32_t day = DateDelta + 1;
    d->SetData(&day);
    EXPECT_EQ(d->AsDateTime(), 1.0);
    // Six hours in milliseconds, 21600000, reads as a quarter of a day.
    const int32_t msecs = 6 * 3600000;
    t->SetData(&msecs);
    EXPECT_EQ(t->AsDateTime(), 0.25);
    EXPECT_EQ(t->AsString(), "06:00:00");
    // 86400000 ms is one whole day, which on this numbering is 0001-01-01 at midnight. The extra
    // 0.6 ms rounds to 1 ms, which gives the ".001".
    const double count = 86400000.6;  // rounded to whole milliseconds
    dt->SetData(&count);
    EXPECT_EQ(dt->AsString(), "0001-01-01 00:00:00.001");
}

// Stored doubles that make no valid time stamp (NaN, infinity, negative, huge) all read as
// TimeStampToDateTime of a zero-initialized TTimeStamp.
TEST_F(FieldsTest, StoredDateTimesWithoutATimeStampReadAsTimeStampZero) {
    const TDateTime zero = TimeStampToDateTime(TTimeStamp{});
    for (double stored : {std::nan(""), std::numeric_limits<double>::infinity(), -1.0, 1e30}) {
        SCOPED_TRACE(stored);
        dt->SetData(&stored);
        EXPECT_EQ(dt->AsDateTime(), zero);
        // Such a value still has text, so it is not shown as if the field were null.
        EXPECT_FALSE(dt->AsString().empty());
    }
}

// --- Text ---------------------------------------------------------------------------------

TEST_F(FieldsTest, EditTextRoundTripsForEveryKind) {
    struct Case {
        const char* field;
        const char* in;
        const char* out;
    };
    // The cases cover trimming (" 42 "), a hex form ("$FF"), boolean prefixes in any case ("tRu"),
    // exponents written "1e+300", BCD trailing zeros dropped, unpadded dates padded, and a date
    // alone given midnight. Milliseconds are shown only when non-zero, as three digits (".5"
    // becomes ".500").
    const Case cases[] = {
        {"S", "abc", "abc"},
        {"S", "abcdefgh", "abcde"},
        {"S", "", ""},
        {"Sm", "-32768", "-32768"},
        {"Sm", " 42 ", "42"},
        {"I", "-2147483648", "-2147483648"},
        {"I", "$FF", "255"},
        {"W", "65535", "65535"},
        {"AI", "17", "17"},
        {"B", "t", "True"},
        {"B", "FALSE", "False"},
        {"B", "tRu", "True"},
        {"B", "f", "False"},
        {"F", "0.1", "0.1"},
        {"F", "1e300", "1e+300"},
        {"F", "-0", "-0"},
        {"F", "1E-7", "1e-07"},
        {"C", "12.34", "12.34"},
        {"BCD", "123.4500", "123.45"},
        {"BCD", "-0.5", "-0.5"},
        {"BCD", "+7", "7"},
        {"D", "2024-02-29", "2024-02-29"},
        {"D", "0001-01-01", "0001-01-01"},
        {"D", "1899-12-30", "1899-12-30"},
        {"D", "9999-12-31", "9999-12-31"},
        {"D", "2024-2-9", "2024-02-09"},
        {"T", "12:34:56.789", "12:34:56.789"},
        {"T", "00:00:00", "00:00:00"},
        {"T", "23:59:59.999", "23:59:59.999"},
        {"T", "7:05", "07:05:00"},
        {"DT", "2024-02-29 23:59:59.999", "2024-02-29 23:59:59.999"},
        {"DT", "1899-12-30 00:00:00", "1899-12-30 00:00:00"},
        {"DT", "1800-06-15 06:00:00.5", "1800-06-15 06:00:00.500"},
        {"DT", "0001-01-01 00:00:01", "0001-01-01 00:00:01"},
        {"DT", "2024-01-02", "2024-01-02 00:00:00"},
    };
    // Each case checks that Text, AsString and DisplayText agree. It then feeds Text back in, to
    // show that the output is itself accepted input that reads back the same.
    for (const Case& k : cases) {
        SCOPED_TRACE(std::string(k.field) + " <- '" + k.in + "'");
        TField* field = Field(k.field);
        field->SetText(k.in);
        EXPECT_EQ(field->Text(), k.out);
        EXPECT_EQ(field->AsString(), k.out);
        EXPECT_EQ(field->DisplayText(), k.out);
        field->SetText(field->Text());
        EXPECT_EQ(field->Text(), k.out);
    }
}

// The read-back is checked bit for bit, so -0.0, the smallest subnormal, the largest double and
// infinity must each survive the text form.
TEST_F(FieldsTest, FloatEditTextReadsBackExactly) {
    const double values[] = {0.1,
                             1e300,
                             -0.0,
                             0.30000000000000004,
                             5e-324,
                             std::numeric_limits<double>::max(),
                             -2.5e-10,
                             123456789.12345679,
                             std::numeric_limits<double>::infinity()};
    for (double value : values) {
        SCOPED_TRACE(value);
        f->SetAsFloat(value);
        const AnsiString text = f->Text();
        // Another value is written in between, so the read-back cannot pass by leaving the old
        // bits in place.
        f->SetAsFloat(42);
        f->SetText(text);
        const double back = f->AsFloat();
        // memcmp and not ==, because -0.0 == 0.0 would hide a lost sign.
        EXPECT_EQ(std::memcmp(&back, &value, sizeof value), 0) << text;
    }
}

// Empty text turns each non-string kind to null. For the string field the test checks only that
// the text becomes empty.
TEST_F(FieldsTest, EmptyTextClearsEveryNonStringKind) {
    const char* texts[][2] = {{"Sm", "1"}, {"I", "1"},   {"W", "1"},          {"B", "True"},
                              {"F", "1"},  {"C", "1"},   {"BCD", "1"},        {"D", "2000-01-01"},
                              {"T", "01:00"}, {"AI", "1"}, {"DT", "2000-01-01 10:00"}};
    for (const auto& [name, text] : texts) {
        SCOPED_TRACE(name);
        TField* field = Field(name);
        field->SetText(text);
        // Asserted first, so that the later null check shows that SetText("") made the null.
        ASSERT_FALSE(field->IsNull());
        field->SetText("");
        EXPECT_TRUE(field->IsNull());
        EXPECT_EQ(field->Text(), "");
        EXPECT_TRUE(field->AsVariant().IsNull());
    }
    s->SetText("x");
    s->SetText("");
    EXPECT_EQ(s->AsString(), "");
}

// On the freshly appended record every field reads as empty text and a null variant.
TEST_F(FieldsTest, NullFieldsReadAsEmptyZeroFalseAndNull) {
    for (TField* field : table->Fields()) {
        // The table's RecIdField is listed in Fields() although SetUp never added it, and it is
        // left out of these checks.
        if (field == table->RecIdField()) continue;
        SCOPED_TRACE(field->FieldName());
        EXPECT_TRUE(field->IsNull());
        EXPECT_EQ(field->AsString(), "");
        EXPECT_EQ(field->Text(), "");
        EXPECT_EQ(field->DisplayText(), "");
        EXPECT_TRUE(field->AsVariant().IsNull());
    }
    // Typed reads of null give 0, 0.0 or false. A null string read as an integer gives 0, not the
    // conversion error that "no" raises further down.
    EXPECT_EQ(i->AsInteger(), 0);
    EXPECT_EQ(f->AsFloat(), 0.0);
    EXPECT_EQ(bcd->AsCurrency(), 0);
    EXPECT_FALSE(b->AsBoolean());
    EXPECT_EQ(dt->AsDateTime(), 0.0);
    EXPECT_EQ(s->AsInteger(), 0);
}

// --- Conversion errors ------------------------------------------------------------------------

TEST_F(FieldsTest, BadTextIsRefusedWithTheKindsMessageAndLeavesTheValue) {
    // convertError picks the expected class. Text that cannot be parsed as the kind raises
    // EConvertError with the text quoted. A parsed number outside the kind's range raises
    // EDatabaseError with the allowed range.
    struct Case {
        const char* field;
        const char* before;
        const char* text;
        const char* message;
        bool convertError;  // EConvertError, else EDatabaseError
    };
    // For I, "3000000000" fails as text (EConvertError), while for Sm "40000" parses and then
    // fails the range check (EDatabaseError). Date and time messages carry no field name.
    const Case cases[] = {
        {"I", "5", "abc", "'abc' is not a valid integer value for field 'I'", true},
        {"I", "5", "1.5", "'1.5' is not a valid integer value for field 'I'", true},
        {"I", "5", "3000000000", "'3000000000' is not a valid integer value for field 'I'", true},
        {"AI", "5", "x", "'x' is not a valid integer value for field 'AI'", true},
        {"Sm", "5", "40000",
         "40000 is not a valid value for field 'Sm'. The allowed range is -32768 to 32767", false},
        {"Sm", "5", "-32769",
         "-32769 is not a valid value for field 'Sm'. The allowed range is -32768 to 32767", false},
        {"W", "5", "-1", "-1 is not a valid value for field 'W'. The allowed range is 0 to 65535",
         false},
        {"W", "5", "65536",
         "65536 is not a valid value for field 'W'. The allowed range is 0 to 65535", false},
        {"F", "0.5", "1,5", "'1,5' is not a valid floating point value for field 'F'", true},
        {"C", "0.5", "abc", "'abc' is not a valid floating point value for field 'C'", true},
        {"BCD", "0.5", "1e5", "'1e5' is not a valid floating point value for field 'BCD'", true},
        {"B", "True", "yes", "'yes' is not a valid boolean value for field 'B'", true},
        {"B", "True", "Truex", "'Truex' is not a valid boolean value for field 'B'", true},
        {"B", "True", " t", "' t' is not a valid boolean value for field 'B'", true},
        {"D", "2000-01-01", "2023-02-29", "'2023-02-29' is not a valid date", true},
        {"D", "2000-01-01", "12:00", "'12:00' is not a valid date", true},
        {"T", "01:00:00", "24:00", "'24:00' is not a valid time", true},
        {"DT", "2000-01-01 00:00:00", "2024-01-01T10:00",
         "'2024-01-01T10:00' is not a valid date and time", true},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(std::string(k.field) + " <- '" + k.text + "'");
        TField* field = Field(k.field);
        // A valid value is set first, and its text kept, so that each refusal can be shown to
        // leave it untouched.
        field->SetText(k.before);
        const AnsiString kept = field->Text();
        const auto action = [&] { field->SetText(k.text); };
        if (k.convertError)
            ExpectError<EConvertError>(action, k.message);
        else
            ExpectError<EDatabaseError>(action, k.message);
        // A refused text changes nothing.
        EXPECT_EQ(field->Text(), kept);
    }
}

TEST_F(FieldsTest, TypedAndVariantValuesOutsideTheRangeAreRefused) {
    i->SetAsInteger(9);
    sm->SetAsInteger(9);
    w->SetAsInteger(9);
    ExpectError<EDatabaseError>(
        [&] { sm->SetAsInteger(-32769); },
        "-32769 is not a valid value for field 'Sm'. The allowed range is -32768 to 32767");
    ExpectError<EDatabaseError>(
        [&] { w->SetAsVariant(Variant(70000)); },
        "70000 is not a valid value for field 'W'. The allowed range is 0 to 65535");
    ExpectError<EDatabaseError>(
        [&] { i->SetAsFloat(3e9); },
        "3000000000 is not a valid value for field 'I'. The allowed range is -2147483648 to 2147483647");
    ExpectError<EDatabaseError>(
        [&] { i->SetAsVariant(Variant(int64_t{1} << 40)); },
        "1099511627776 is not a valid value for field 'I'. The allowed range is -2147483648 to "
        "2147483647");
    f->SetAsFloat(1e300);
    // Reading is range-checked as well: a float of 1e300 cannot be read as an Integer.
    ExpectError<EDatabaseError>(
        [&] { (void)f->AsInteger(); },
        "1e+300 is not a valid value for field 'F'. The allowed range is -2147483648 to 2147483647");
    // The earlier value 9 survives each refused write.
    EXPECT_EQ(i->AsInteger(), 9);
    EXPECT_EQ(sm->AsInteger(), 9);
    EXPECT_EQ(w->AsInteger(), 9);
}

// Once a display label is set, the message names the field by that label ("Amount"); other fields
// are named by FieldName.
TEST_F(FieldsTest, KindsRefuseConversionsTheyDoNotOffer) {
    f->SetDisplayLabel("Amount");
    // Refused pairs: Float with Boolean both ways, Integer as DateTime, Boolean as Float, Date as
    // Integer and Smallint as Boolean. Boolean as Integer and Integer as Float are offered
    // elsewhere.
    const std::pair<std::function<void()>, std::string> cases[] = {
        {[&] { (void)f->AsBoolean(); }, "Cannot access field 'Amount' as type Boolean"},
        {[&] { f->SetAsBoolean(true); }, "Cannot access field 'Amount' as type Boolean"},
        {[&] { (void)i->AsDateTime(); }, "Cannot access field 'I' as type DateTime"},
        {[&] { (void)b->AsFloat(); }, "Cannot access field 'B' as type Float"},
        {[&] { (void)d->AsInteger(); }, "Cannot access field 'D' as type Integer"},
        {[&] { (void)sm->AsBoolean(); }, "Cannot access field 'Sm' as type Boolean"},
    };
    for (const auto& [action, message] : cases) ExpectError<EDatabaseError>(action, message);
}

TEST_F(FieldsTest, TypedAccessorsConvertBetweenKinds) {
    // Half-way values round to the even whole number: 2.5 to 2, 3.5 to 4, -2.5 to -2.
    i->SetAsFloat(2.5);  // whole numbers round half to even
    EXPECT_EQ(i->AsInteger(), 2);
    i->SetAsFloat(3.5);
    EXPECT_EQ(i->AsFloat(), 4.0);
    // AsCurrency is the value scaled by 10000: 4.0 gives 40000, and 1.23456 gives 12345.6, rounded
    // to 12346.
    EXPECT_EQ(i->AsCurrency(), 40000);
    f->SetAsFloat(-2.5);
    EXPECT_EQ(f->AsInteger(), -2);
    f->SetAsFloat(1.23456);
    EXPECT_EQ(f->AsCurrency(), 12346);
    // The reverse: SetAsCurrency(12345) holds 1.2345.
    c->SetAsCurrency(12345);
    EXPECT_EQ(c->AsFloat(), 1.2345);
    f->SetAsInteger(7);
    EXPECT_EQ(f->AsString(), "7");

    // A true Boolean reads as integer 1 here, while a variant true written to an Integer field
    // gives -1.
    b->SetAsBoolean(true);
    EXPECT_EQ(b->AsInteger(), 1);

    // A DateTime's float is TDateTime days: 45351.5 shows as 2024-02-29 12:00:00, and AsFloat
    // gives it back unchanged.
    dt->SetAsFloat(45351.5);
    EXPECT_EQ(dt->AsString(), "2024-02-29 12:00:00");
    EXPECT_EQ(dt->AsFloat(), 45351.5);

    s->SetAsInteger(12);
    EXPECT_EQ(s->AsString(), "12");
    EXPECT_EQ(s->AsInteger(), 12);
    EXPECT_EQ(s->AsFloat(), 12.0);
    s->SetAsFloat(0.25);
    EXPECT_EQ(s->AsFloat(), 0.25);
    // The string field stores a boolean as "T", not the Boolean field's "True", and reads "T" as
    // true and "no" as false. "no" still fails as an integer, a float or a date and time.
    s->SetAsBoolean(true);
    EXPECT_EQ(s->AsString(), "T");
    EXPECT_TRUE(s->AsBoolean());
    s->SetAsString("no");
    EXPECT_FALSE(s->AsBoolean());
    ExpectError<EConvertError>([&] { (void)s->AsInteger(); },
                               "'no' is not a valid integer value for field 'S'");
    ExpectError<EConvertError>([&] { (void)s->AsFloat(); },
                               "'no' is not a valid floating point value for field 'S'");
    ExpectError<EConvertError>([&] { (void)s->AsDateTime(); }, "'no' is not a valid date and time");
}

// Both the typed and the variant path cut to the size of 5. A shorter text replaces the longer one
// whole, with no tail left behind.
TEST_F(FieldsTest, StringFieldKeepsAtMostItsSize) {
    s->SetAsString("abcdefgh");
    EXPECT_EQ(s->AsString(), "abcde");
    s->SetAsVariant(Variant("123456789"));
    EXPECT_EQ(s->AsString(), "12345");
    s->SetAsString("xy");  // a shorter text leaves nothing of the longer one
    EXPECT_EQ(s->AsString(), "xy");
    EXPECT_EQ(s->DataSize(), 6);
}

// BCD keeps all 29 digits of this value as text. AsCurrency refuses it, naming Currency's range.
TEST_F(FieldsTest, BcdKeepsDecimalDigitsExactly) {
    bcd->SetAsString("12345678901234567890.123456789");
    EXPECT_EQ(bcd->AsString(), "12345678901234567890.123456789");
    ExpectError<EDatabaseError>(
        [&] { (void)bcd->AsCurrency(); },
        "12345678901234567890.123456789 is not a valid value for field 'BCD'. The allowed range is "
        "-922337203685477.5808 to 922337203685477.5807");
    // -1.23455 scaled by 10000 is -12345.5, and the even neighbour is -12346.
    bcd->SetAsString("-1.23455");
    EXPECT_EQ(bcd->AsCurrency(), -12346);  // four places, half to even
    EXPECT_EQ(bcd->AsFloat(), -1.23455);
    bcd->SetAsCurrency(12345);
    EXPECT_EQ(bcd->AsString(), "1.2345");
    bcd->SetAsInteger(-7);
    EXPECT_EQ(bcd->AsString(), "-7");
    EXPECT_EQ(bcd->AsInteger(), -7);
    // A BCD set from the double 0.1 shows as "0.1", and its variant form is a varDouble, not a
    // decimal type.
    bcd->SetAsFloat(0.1);
    EXPECT_EQ(bcd->AsString(), "0.1");
    const Variant v = bcd->AsVariant();
    EXPECT_EQ(v.Type(), varDouble);
    EXPECT_EQ(v.AsDouble(), 0.1);
}

// --- Variants ------------------------------------------------------------------------------

TEST_F(FieldsTest, VariantsRoundTripAsEachKindsNaturalType) {
    // Each case writes `in` as a variant, then checks the variant read back against `out` and its
    // type `type`.
    struct Case {
        const char* field;
        Variant in;
        Variant out;
        TVarType type;
    };
    // Integers round half to even (3.5 to 4, 2.5 to 2), and a variant true becomes -1. Smallint
    // and Word come out as varInteger, while Currency, BCD, dates and times come out as varDouble.
    // A Date drops the time of day (45351.75 to 45351.0), and a DateTime parses its text form.
    const Case cases[] = {
        {"S", Variant(42), Variant("42"), varString},
        {"S", Variant(true), Variant("True"), varString},
        {"I", Variant("12"), Variant(12), varInteger},
        {"I", Variant(3.5), Variant(4), varInteger},
        {"I", Variant(2.5), Variant(2), varInteger},
        {"I", Variant(true), Variant(-1), varInteger},
        {"Sm", Variant(int64_t{-300}), Variant(-300), varInteger},
        {"W", Variant(65535), Variant(65535), varInteger},
        {"B", Variant(1), Variant(true), varBoolean},
        {"B", Variant("f"), Variant(false), varBoolean},
        {"F", Variant(7), Variant(7.0), varDouble},
        {"F", Variant("0.25"), Variant(0.25), varDouble},
        {"C", Variant(1.5), Variant(1.5), varDouble},
        {"BCD", Variant(12), Variant(12.0), varDouble},
        {"BCD", Variant("1.5"), Variant(1.5), varDouble},
        {"D", Variant(45351.0), Variant(45351.0), varDouble},
        {"D", Variant(45351.75), Variant(45351.0), varDouble},
        {"T", Variant(0.5), Variant(0.5), varDouble},
        {"DT", Variant(45351.5), Variant(45351.5), varDouble},
        {"DT", Variant("2024-02-29 12:00:00"), Variant(45351.5), varDouble},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(std::string(k.field) + " <- " + k.in.AsString());
        TField* field = Field(k.field);
        field->SetAsVariant(k.in);
        const Variant out = field->AsVariant();
        EXPECT_EQ(out.Type(), k.type);
        EXPECT_TRUE(out == k.out) << out.AsString();
        // Value() reads the same variant as AsVariant().
        EXPECT_TRUE(field->Value() == k.out);
        // Writing a Null variant clears the field; the next case writes its own value regardless.
        field->SetValue(Null());
        EXPECT_TRUE(field->IsNull());
        EXPECT_TRUE(field->AsVariant().IsNull());
    }
}

// A variant array converts to no field kind, and each refusal is an EVariantError with one fixed
// text.
TEST_F(FieldsTest, VariantsThatDoNotConvertAreRefused) {
    const Variant array = VarArrayOf({Variant(1), Variant(2)});
    for (TField* field : {static_cast<TField*>(i), static_cast<TField*>(f),
                          static_cast<TField*>(b), static_cast<TField*>(dt),
                          static_cast<TField*>(s)}) {
        SCOPED_TRACE(field->FieldName());
        ExpectError<EVariantError>([&] { field->SetAsVariant(array); },
                                   "Invalid variant type conversion");
    }
    // A text goes through the kind's own text conversion and its error.
    ExpectError<EConvertError>([&] { f->SetAsVariant(Variant("x")); },
                               "'x' is not a valid floating point value for field 'F'");
    // A text variant goes through the kind's text parser, so "1.5" fails for an Integer even
    // though the float 1.5 would be rounded.
    ExpectError<EConvertError>([&] { i->SetAsVariant(Variant("1.5")); },
                               "'1.5' is not a valid integer value for field 'I'");
    // Nothing in this test wrote f or i before, so the refused writes left them null as appended.
    EXPECT_TRUE(f->IsNull());
    EXPECT_TRUE(i->IsNull());
}

// --- Read-only fields, hooks and events ----------------------------------------------------

TEST_F(FieldsTest, ReadOnlyFieldsRefuseChanges) {
    // Every write path is refused on a read-only field, including SetText(""), Clear() and
    // variants; CanModify reports the flag.
    i->SetAsInteger(5);
    i->SetReadOnly(true);
    EXPECT_FALSE(i->CanModify());
    const std::function<void()> writes[] = {
        [&] { i->SetAsInteger(6); }, [&] { i->SetAsString("6"); }, [&] { i->SetText(""); },
        [&] { i->Clear(); },         [&] { i->SetAsVariant(Variant(6)); },
    };
    for (const auto& write : writes) ExpectError<EDatabaseError>(write, "Field 'I' cannot be modified");
    // With a display label set, the message uses it instead of the name.
    i->SetDisplayLabel("Number");
    ExpectError<EDatabaseError>([&] { i->SetAsInteger(6); }, "Field 'Number' cannot be modified");
    EXPECT_EQ(i->AsInteger(), 5);
    i->SetReadOnly(false);
    EXPECT_TRUE(i->CanModify());
    i->SetAsInteger(6);
    EXPECT_EQ(i->AsInteger(), 6);
}

// A calculated field marked read-only can still be written from OnCalcFields, though outside that
// handler a read-only field refuses writes.
TEST(FieldTest, ReadOnlyFieldsTakeValuesWhileTheDatasetCalculates) {
    TComponent owner(nullptr);
    auto* table = new TdxMemData(&owner);
    auto* n = new TIntegerField(&owner);
    n->SetFieldName("N");
    n->SetDataSet(table);
    auto* twice = new TIntegerField(&owner);
    twice->SetFieldName("Twice");
    twice->SetFieldKind(fkCalculated);
    twice->SetReadOnly(true);
    twice->SetDataSet(table);
    int calculated = 0;
    // The handler counts its runs; the test requires at least one during the Post, not an exact
    // number.
    table->SetOnCalcFields([&](TDataSet*) {
        twice->SetAsInteger(n->AsInteger() * 2);
        ++calculated;
    });
    table->Open();
    table->Append();
    n->SetAsInteger(2);
    EXPECT_NO_THROW(table->Post());
    EXPECT_GT(calculated, 0);
}

// OnGetText replaces the text output and is told whether display text is wanted. OnSetText
// replaces parsing, so "abcd", which is no integer, is stored as its length 4.
TEST_F(FieldsTest, TextHooksReplaceTheKindsConversion) {
    std::vector<bool> asked;
    i->SetOnGetText([&](TField* sender, AnsiString& text, bool displayText) {
        asked.push_back(displayText);
        text = (displayText ? "#" : "") + sender->AsString();
    });
    i->SetOnSetText([](TField* sender, const AnsiString& text) {
        sender->SetAsInteger(static_cast<int32_t>(text.size()));
    });
    i->SetText("abcd");
    EXPECT_EQ(i->AsInteger(), 4);
    EXPECT_EQ(i->Text(), "4");
    EXPECT_EQ(i->DisplayText(), "#4");
    // Text() asks with false and DisplayText() with true, in that order.
    EXPECT_EQ(asked, (std::vector<bool>{false, true}));
    EXPECT_EQ(i->AsString(), "4");  // the value's own text is untouched by the hook

    // Removing the hooks restores the kind's own conversion.
    i->SetOnGetText(nullptr);
    i->SetOnSetText(nullptr);
    i->SetText("12");
    EXPECT_EQ(i->Text(), "12");
}

// OnValidate runs first and already sees the new value; OnChange follows only once the value is
// accepted.
TEST_F(FieldsTest, ValidateSeesTheNewValueAndChangeFollowsAnAcceptedOne) {
    std::vector<std::string> log;
    i->SetAsInteger(1);
    i->SetOnValidate([&](TField* sender) { log.push_back("validate " + sender->AsString()); });
    i->SetOnChange([&](TField* sender) { log.push_back("change " + sender->AsString()); });
    i->SetAsInteger(2);
    EXPECT_EQ(log, (std::vector<std::string>{"validate 2", "change 2"}));

    // A refused value is put back, the old one (or none) stays, and nothing is announced.
    for (const bool hadValue : {true, false}) {
        SCOPED_TRACE(hadValue ? "over a value" : "over no value");
        // The throwing validator is removed before the value is reset, or the second pass would
        // refuse its own setup.
        i->SetOnValidate(nullptr);
        if (hadValue)
            i->SetAsInteger(2);
        else
            i->Clear();
        // Cleared after the setup writes, which still fire OnChange.
        log.clear();
        // An exception from OnValidate reaches the caller unchanged. The field then goes back to
        // its old value, or to null, and OnChange is not called.
        i->SetOnValidate([&](TField* sender) {
            log.push_back("validate " + sender->AsString());
            throw EDatabaseError("no");
        });
        ExpectError<EDatabaseError>([&] { i->SetAsInteger(3); }, "no");
        EXPECT_EQ(log, (std::vector<std::string>{"validate 3"}));
        EXPECT_EQ(i->IsNull(), !hadValue);
        if (hadValue) {
            EXPECT_EQ(i->AsInteger(), 2);
        }
    }
}

// Every kind is written, the appended record is posted, and First moves back onto it, the table's
// only record, to read each value again.
TEST_F(FieldsTest, ValuesSurviveAPost) {
    s->SetAsString("name");
    sm->SetAsInteger(-5);
    i->SetAsInteger(123456);
    w->SetAsInteger(60000);
    b->SetAsBoolean(true);
    f->SetAsFloat(0.1);
    c->SetAsFloat(9.99);
    bcd->SetAsString("3.14159");
    d->SetText("2024-02-29");
    t->SetText("13:14:15.016");
    dt->SetText("1800-06-15 06:00:00");
    ai->SetAsInteger(77);
    table->Post();
    table->First();
    EXPECT_EQ(s->AsString(), "name");
    EXPECT_EQ(sm->AsInteger(), -5);
    EXPECT_EQ(i->AsInteger(), 123456);
    EXPECT_EQ(w->AsInteger(), 60000);
    EXPECT_TRUE(b->AsBoolean());
    // Float and Currency compare exactly, since both store the double as given.
    EXPECT_EQ(f->AsFloat(), 0.1);
    EXPECT_EQ(c->AsFloat(), 9.99);
    EXPECT_EQ(bcd->AsString(), "3.14159");
    EXPECT_EQ(d->Text(), "2024-02-29");
    EXPECT_EQ(t->Text(), "13:14:15.016");
    EXPECT_EQ(dt->Text(), "1800-06-15 06:00:00");
    EXPECT_EQ(ai->AsInteger(), 77);
}

// --- Membership, the field list and definitions --------------------------------------------

TEST_F(FieldsTest, FieldListFindsByNameWithoutRegardToCase) {
    // FindField returns nullptr for an unknown name, while FieldByName raises with the table name
    // as prefix.
    EXPECT_EQ(table->FindField("bcd"), bcd);
    EXPECT_EQ(table->FieldByName("dT"), dt);
    EXPECT_EQ(table->FindField("nope"), nullptr);
    ExpectError<EDatabaseError>([&] { table->FieldByName("nope"); },
                                "dxMemData1: Field 'nope' not found");
    EXPECT_EQ(i->Index(), table->Fields().IndexOf(i));
    EXPECT_EQ(table->Fields()[i->Index()], i);
    // An index equal to the count is out of range, and the message carries that index.
    ExpectError<EListError>([&] { table->Fields().Fields(table->FieldCount()); },
                            "List index out of bounds (" + std::to_string(table->FieldCount()) + ")");
}

// While the table is open, changes of size, name, kind or membership are refused with the
// table-prefixed message, and each one leaves the field as it was.
TEST_F(FieldsTest, LayoutAndMembershipChangeOnlyWhileTheDatasetIsClosed) {
    const std::string open = "dxMemData1: Cannot perform this operation on an open dataset";
    TIntegerField* loose = new TIntegerField(&owner);
    loose->SetFieldName("Loose");
    const std::function<void()> changes[] = {
        [&] { s->SetSize(10); },
        [&] { s->SetFieldName("S2"); },
        [&] { s->SetFieldKind(fkCalculated); },
        [&] { s->SetDataSet(nullptr); },
        [&] { loose->SetDataSet(table); },
    };
    for (const auto& change : changes) ExpectError<EDatabaseError>(change, open);
    EXPECT_EQ(s->Size(), 5);
    EXPECT_EQ(s->FieldName(), "S");
    EXPECT_EQ(s->DataSet(), table);
    EXPECT_EQ(loose->DataSet(), nullptr);

    // The record appended in SetUp is cancelled before the table is closed.
    table->Cancel();
    table->Close();
    s->SetSize(10);
    // Size 10 gives DataSize 11, the same extra byte as for size 5.
    EXPECT_EQ(s->DataSize(), 11);
    // A negative size is refused and the size of 10 stays.
    ExpectError<EDatabaseError>([&] { s->SetSize(-1); }, "Invalid field size");
    EXPECT_EQ(s->Size(), 10);
    // A field that joins is placed at the end of the list.
    loose->SetDataSet(table);
    EXPECT_EQ(table->Fields()[table->FieldCount() - 1], loose);
    // Duplicate names are compared without case, both when a field joins and when a member is
    // renamed. The refused field stays without a dataset.
    TIntegerField* twin = new TIntegerField(&owner);
    twin->SetFieldName("LOOSE");
    ExpectError<EDatabaseError>([&] { twin->SetDataSet(table); },
                                "dxMemData1: Duplicate field name 'LOOSE'");
    ExpectError<EDatabaseError>([&] { s->SetFieldName("loose"); },
                                "dxMemData1: Duplicate field name 'loose'");
    EXPECT_EQ(twin->DataSet(), nullptr);

    // A field moves from one dataset to another.
    TdxMemData* other = new TdxMemData(&owner);
    // Moving to another dataset takes the field out of the first list and into the second; both
    // tables are closed at this point.
    loose->SetDataSet(other);
    EXPECT_EQ(table->FindField("Loose"), nullptr);
    EXPECT_EQ(other->FindField("Loose"), loose);
    EXPECT_EQ(loose->DataSet(), other);
}

// Destroying a member field closes its open dataset and takes the field out of the list; the
// dataset can then be opened again with one field fewer.
TEST_F(FieldsTest, AFieldThatGoesClosesItsDatasetAndLeavesIt) {
    EXPECT_TRUE(table->Active());
    const int count = table->FieldCount();
    std::unique_ptr<TWordField> gone(w);  // a freed component leaves its owner itself
    // The fixture's w points at a freed field after this and is not used again.
    gone.reset();
    EXPECT_FALSE(table->Active());
    EXPECT_EQ(table->FieldCount(), count - 1);
    EXPECT_EQ(table->FindField("W"), nullptr);
    table->Open();
    EXPECT_TRUE(table->Active());
}

// A field without a dataset raises "has no dataset" on reads, writes and IsNull, but Index()
// returns -1 and CanModify() returns false without raising.
TEST(FieldTest, AFieldWithoutADatasetHasNoValue) {
    TIntegerField field(nullptr);
    field.SetFieldName("X");
    ExpectError<EDatabaseError>([&] { (void)field.AsInteger(); }, "Field 'X' has no dataset");
    ExpectError<EDatabaseError>([&] { field.SetAsInteger(1); }, "Field 'X' has no dataset");
    ExpectError<EDatabaseError>([&] { (void)field.IsNull(); }, "Field 'X' has no dataset");
    EXPECT_EQ(field.Index(), -1);
    EXPECT_FALSE(field.CanModify());
}

TEST(FieldTest, CreateFieldOfTypeMakesTheKindsClass) {
    struct Case {
        TFieldType type;
        int size;
        int dataSize;
        std::function<bool(TField*)> isKind;
    };
    // typeid demands the exact class, where dynamic_cast would also accept a derived class.
    // ftTypedBinary is made as a plain TBlobField. A string with size 0 still gets DataSize 21,
    // while size 7 gives 8.
    const Case cases[] = {
        {ftString, 0, 21, [](TField* x) { return dynamic_cast<TStringField*>(x) != nullptr; }},
        {ftString, 7, 8, [](TField* x) { return dynamic_cast<TStringField*>(x) != nullptr; }},
        {ftSmallint, 0, 2, [](TField* x) { return dynamic_cast<TSmallintField*>(x) != nullptr; }},
        {ftInteger, 0, 4, [](TField* x) { return typeid(*x) == typeid(TIntegerField); }},
        {ftWord, 0, 2, [](TField* x) { return dynamic_cast<TWordField*>(x) != nullptr; }},
        {ftAutoInc, 0, 4, [](TField* x) { return dynamic_cast<TAutoIncField*>(x) != nullptr; }},
        {ftBoolean, 0, 2, [](TField* x) { return dynamic_cast<TBooleanField*>(x) != nullptr; }},
        {ftFloat, 0, 8, [](TField* x) { return typeid(*x) == typeid(TFloatField); }},
        {ftCurrency, 0, 8, [](TField* x) { return dynamic_cast<TCurrencyField*>(x) != nullptr; }},
        {ftBCD, 0, 34, [](TField* x) { return dynamic_cast<TBCDField*>(x) != nullptr; }},
        {ftDate, 0, 4, [](TField* x) { return dynamic_cast<TDateField*>(x) != nullptr; }},
        {ftTime, 0, 4, [](TField* x) { return dynamic_cast<TTimeField*>(x) != nullptr; }},
        {ftDateTime, 0, 8, [](TField* x) { return typeid(*x) == typeid(TDateTimeField); }},
        {ftBytes, 10, 10, [](TField* x) { return typeid(*x) == typeid(TBytesField); }},
        {ftVarBytes, 10, 12, [](TField* x) { return dynamic_cast<TVarBytesField*>(x) != nullptr; }},
        {ftWideString, 5, 12, [](TField* x) { return dynamic_cast<TWideStringField*>(x) != nullptr; }},
        {ftLargeint, 0, 8, [](TField* x) { return dynamic_cast<TLargeintField*>(x) != nullptr; }},
        {ftCursor, 0, 0, [](TField* x) { return !x->IsBlob(); }},
        {ftBlob, 0, 0, [](TField* x) { return typeid(*x) == typeid(TBlobField); }},
        {ftMemo, 0, 0, [](TField* x) { return dynamic_cast<TMemoField*>(x) != nullptr; }},
        {ftGraphic, 0, 0, [](TField* x) { return dynamic_cast<TGraphicField*>(x) != nullptr; }},
        {ftTypedBinary, 0, 0, [](TField* x) { return typeid(*x) == typeid(TBlobField); }},
    };
    TComponent owner(nullptr);
    for (const Case& k : cases) {
        SCOPED_TRACE(FieldTypeName(k.type));
        // Every field is made with the given owner and reports the requested type.
        TField* field = CreateFieldOfType(&owner, k.type, k.size);
        EXPECT_EQ(field->Owner(), &owner);
        EXPECT_EQ(field->DataType(), k.type);
        EXPECT_TRUE(k.isKind(field));
        EXPECT_EQ(field->IsBlob(), IsBlobType(k.type));
        // DataSize is checked only for non-blob kinds.
        if (!field->IsBlob()) {
            EXPECT_EQ(field->DataSize(), k.dataSize);
        }
    }
}

// IndexOf ignores case and gives -1 for an unknown name. Items raises an EListError below zero and
// at the count.
TEST(FieldTest, FieldDefsListDefinitionsAndMakeTheirFields) {
    TFieldDefs defs;
    defs.Add("Name", ftString, 15, true);
    defs.Add("Count", ftInteger);
    EXPECT_EQ(defs.Count(), 2);
    EXPECT_EQ(defs.IndexOf("count"), 1);
    EXPECT_EQ(defs.IndexOf("other"), -1);
    // FieldNo counts from 1, so the second definition has 2.
    EXPECT_EQ(defs.Items(1).FieldNo, 2);
    ExpectError<EListError>([&] { defs.Items(2); }, "List index out of bounds (2)");
    ExpectError<EListError>([&] { defs.Items(-1); }, "List index out of bounds (-1)");

    TComponent owner(nullptr);
    // CreateField copies the name, type, size and required flag into a field that belongs to the
    // owner and to no dataset.
    TField* name = defs.Items(0).CreateField(&owner);
    EXPECT_EQ(name->FieldName(), "Name");
    EXPECT_EQ(name->DataType(), ftString);
    EXPECT_EQ(name->Size(), 15);
    EXPECT_TRUE(name->Required());
    TField* count = defs.Items(1).CreateField(&owner);
    EXPECT_EQ(count->FieldName(), "Count");
    EXPECT_FALSE(count->Required());
    EXPECT_EQ(count->DataSet(), nullptr);
    defs.Clear();
    EXPECT_EQ(defs.Count(), 0);
}

}  // namespace
