// Fields: identity and dataset membership, the stored forms of each kind and their
// conversions to text, numbers, dates and variants; the field list and field definitions.
#include "dataset/fields.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "dataset/dataset.h"

namespace {

// The stored form of a string field is read and written through a block on the stack up to
// this size: every field of the registration table, in UTF-8 too (an e-mail address of 255
// characters takes 1021 bytes), without a heap block per value.
constexpr size_t kStoredOnStack = 1024;

constexpr const char* kInvalidFieldSize = "Invalid field size";
// The largest size whose stored form, two bytes a character and a closing character for
// the widest kind, still fits a 32-bit byte count.
constexpr int kMaxFieldSize = std::numeric_limits<int32_t>::max() / 2 - 1;

// The bounds of a currency value as text, for its range error.
constexpr const char* kCurrencyMin = "-922337203685477.5808";
constexpr const char* kCurrencyMax = "922337203685477.5807";

// The field kinds that have no class of their own: a field of just that type.
class TPlainField : public TField {
public:
    TPlainField(TComponent* owner, TFieldType type, int size) : TField(owner, type, size) {}
};

[[noreturn]] void RangeError(const AnsiString& value, const TField* field, const AnsiString& min,
                             const AnsiString& max) {
    DatabaseError(Format(DbMsg::FieldRangeError, {value, field->DisplayName(), min, max}));
}

// Rounds half to even into a 32-bit integer; false when the value has no such integer.
bool RoundToInt32(double value, int32_t& result) {
    if (!std::isfinite(value)) return false;
    const double rounded = std::nearbyint(value);
    if (rounded < std::numeric_limits<int32_t>::min() || rounded > std::numeric_limits<int32_t>::max())
        return false;
    result = static_cast<int32_t>(rounded);
    return true;
}

// A number for a range error: whole numbers in full ("3000000000", not "3e+09").
AnsiString NumberText(double value) {
    if (std::isfinite(value) && value == std::trunc(value) && std::fabs(value) < 9.0e15)
        return IntToStr(static_cast<int64_t>(value));
    return FloatToStr(value);
}

[[noreturn]] void Int32RangeError(double value, const TField* field) {
    RangeError(NumberText(value), field, IntToStr(std::numeric_limits<int32_t>::min()),
               IntToStr(std::numeric_limits<int32_t>::max()));
}

// Milliseconds since 1 January 0001 of a timestamp, the stored form of ftDateTime.
double TimeStampToMSecs(const TTimeStamp& stamp) {
    return static_cast<double>(stamp.Date) * MSecsPerDay + stamp.Time;
}

// The stored ftDateTime double back to a timestamp: the count rounded to whole milliseconds
// (ties to even), split into days and the milliseconds of the day. A count that is not a
// finite number, is negative, or gives a day count past 32 unsigned bits reads as (0, 0).
TTimeStamp MSecsToTimeStamp(double msecs) {
    TTimeStamp stamp;
    constexpr double kLimit = 4294967296.0 * MSecsPerDay;
    if (!std::isfinite(msecs) || msecs < 0) return stamp;
    const double rounded = std::nearbyint(msecs);
    if (rounded >= kLimit) return stamp;
    const auto total = static_cast<uint64_t>(rounded);
    stamp.Date = static_cast<int32_t>(static_cast<uint32_t>(total / MSecsPerDay));
    stamp.Time = static_cast<int32_t>(total % MSecsPerDay);
    return stamp;
}

// The day numbers of 1 January 0001 and 31 December 9999.
constexpr int32_t kFirstDay = 1;
constexpr int32_t kLastDay = 3652059;

// True when the date-time value has a timestamp whose day number fits 32 bits.
bool HasTimeStamp(TDateTime value) {
    if (!std::isfinite(value)) return false;
    const double days = std::fabs(value) + 1.0;
    return days < static_cast<double>(std::numeric_limits<int32_t>::max()) - DateDelta;
}

}  // namespace

// --- TField ------------------------------------------------------------------------------

TField::TField(TComponent* owner, TFieldType type, int size)
    : TComponent(owner), FDataType(type), FSize(size) {}

// The dataset pointer is copied first because the branch for default fields clears FDataSet, and
// the dataset still has to be closed after that.
TField::~TField() {
    TDataSet* dataSet = FDataSet;
    if (!dataSet) return;
    if (dataSet->Active()) {
        // A field cannot vanish from an open dataset. A default field is freed by the
        // close itself, so it leaves the list first and is not freed a second time.
        if (dataSet->FDefaultFields && Owner() == dataSet) {
            dataSet->FFields.Remove(this);
            FDataSet = nullptr;
        }
        try {
            // The field cannot outlive its place in an open dataset, so any destruction while the
            // dataset is active closes the dataset.
            dataSet->Close();
        } catch (const std::exception& error) {
            // A close handler failed; the dataset still closes, without its events.
            ApplicationHandleException(error);
            try {
                // When Close throws partway through, the cursor is closed directly with the
                // argument false. A second failure is reported as well and not rethrown, because a
                // destructor must not throw.
                if (dataSet->Active()) dataSet->CloseCursor(false);
            } catch (const std::exception& again) {
                ApplicationHandleException(again);
            }
        }
    }
    // A field that is not a default field is still listed at this point. It is removed here so the
    // list holds no pointer to a destroyed field.
    if (FDataSet) {
        FDataSet->FFields.Remove(this);
        FDataSet = nullptr;
    }
}

void TField::SetFieldName(const std::string& name) {
    // Setting the current name again returns before the open-dataset check. So it is accepted even
    // while the dataset is active.
    if (name == FFieldName) return;
    if (FDataSet) {
        // Renaming is refused while the dataset is open, before any duplicate check.
        FDataSet->CheckInactive();
        const TField* other = FDataSet->FFields.FindField(name);
        // FindField ignores case, so "ID" clashes with an existing "id". The other != this test
        // lets a field change only the case of its own name, such as "id" to "ID". An empty name
        // is never treated as a duplicate.
        if (!name.empty() && other && other != this)
            DatabaseError(Format(DbMsg::DuplicateFieldName, {name}), FDataSet);
    }
    FFieldName = name;
}

void TField::SetSize(int size) {
    if (FDataSet) FDataSet->CheckInactive();
    // The range check runs after the open-dataset check. A negative size, or one past
    // kMaxFieldSize, is refused and leaves FSize unchanged.
    if (size < 0 || size > kMaxFieldSize) DatabaseError(kInvalidFieldSize, this);
    FSize = size;
}

void TField::SetFieldKind(TFieldKind kind) {
    if (kind == FFieldKind) return;
    if (FDataSet) FDataSet->CheckInactive();
    FFieldKind = kind;
}

int TField::Index() const { return FDataSet ? FDataSet->FFields.IndexOf(this) : -1; }

void TField::SetDataSet(TDataSet* dataSet) {
    if (dataSet == FDataSet) return;
    // Both the dataset being left and the one being joined must be closed. Every check runs before
    // any list changes, so a refusal leaves the field where it was.
    if (FDataSet) FDataSet->CheckInactive();
    if (dataSet) {
        dataSet->CheckInactive();
        // The new list cannot already hold this field, because the same-dataset case returned
        // early. So any match on the name, in any case, is a different field.
        if (!FFieldName.empty() && dataSet->FFields.FindField(FFieldName))
            DatabaseError(Format(DbMsg::DuplicateFieldName, {FFieldName}), dataSet);
    }
    // The field leaves the old list before joining the new one. Add does not test for duplicates,
    // so this order keeps the field in exactly one list.
    if (FDataSet) FDataSet->FFields.Remove(this);
    FDataSet = dataSet;
    if (dataSet) dataSet->FFields.Add(this);
}

bool TField::CanModify() const {
    // A read-only field, a field without a dataset and a field of a closed dataset all refuse at
    // once.
    if (FReadOnly || !FDataSet || !FDataSet->Active()) return false;
    // Only data and internal-calc fields take values. Calculated and lookup fields never do,
    // whatever the dataset allows.
    if (FFieldKind != fkData && FFieldKind != fkInternalCalc) return false;
    return FDataSet->CanModify();
}

void TField::CheckDataSet() const {
    if (!FDataSet) DatabaseError(Format(DbMsg::NoDataSet, {DisplayName()}));
}

bool TField::GetData(void* buffer) const {
    CheckDataSet();
    // The dataset's reader takes a non-const field, hence the cast. A null buffer asks only
    // whether a value exists.
    return FDataSet->ReadFieldValue(const_cast<TField*>(this), buffer);
}

void TField::SetData(const void* buffer) {
    CheckDataSet();
    const TDataSetState state = FDataSet->State();
    // A read-only field may still be written in the key, calculated-fields, filter and
    // internal-calc states, where the dataset fills in values itself.
    if (FReadOnly && state != dsSetKey && state != dsCalcFields && state != dsFilter &&
        state != dsInternalCalc)
        DatabaseError(Format(DbMsg::FieldReadOnly, {DisplayName()}));
    // With an OnValidate handler, the write goes through the dataset's validated path instead of
    // the plain write.
    if (FOnValidate)
        FDataSet->WriteValidatedValue(this, buffer);
    else
        FDataSet->WriteFieldValue(this, buffer);
}

void TField::Change() { CallEvent(FOnChange, this); }

// A null buffer only tests for a value, so no stored form is copied.
bool TField::IsNull() const { return !GetData(nullptr); }

void TField::AccessError(const char* typeName) const {
    DatabaseError(Format(DbMsg::FieldAccessError, {DisplayName(), std::string(typeName)}));
}

void TField::ConversionError(const char* pattern, const AnsiString& text) const {
    throw EConvertError(Format(pattern, {text, DisplayName()}));
}

// A kind offers only the conversions it overrides; the others are access errors.
AnsiString TField::AsString() const { AccessError("String"); }
void TField::SetAsString(const AnsiString&) { AccessError("String"); }
int32_t TField::AsInteger() const { AccessError("Integer"); }
void TField::SetAsInteger(int32_t) { AccessError("Integer"); }
double TField::AsFloat() const { AccessError("Float"); }
void TField::SetAsFloat(double) { AccessError("Float"); }
bool TField::AsBoolean() const { AccessError("Boolean"); }
void TField::SetAsBoolean(bool) { AccessError("Boolean"); }
TDateTime TField::AsDateTime() const { AccessError("DateTime"); }
void TField::SetAsDateTime(TDateTime) { AccessError("DateTime"); }
Variant TField::AsVariant() const { AccessError("Variant"); }

// Currency goes through the kind's floating-point value.
TCurrency TField::AsCurrency() const {
    // Currency is read through AsFloat. So a kind without a float reading fails with the "Float"
    // access error, not a "Currency" one.
    const double value = AsFloat();
    TCurrency result = 0;
    // A double outside the currency range, for example 1e18, gives a range error that shows
    // "1000000000000000000" and the currency bounds as text.
    if (!DoubleToCurr(value, result)) RangeError(NumberText(value), this, kCurrencyMin, kCurrencyMax);
    return result;
}

void TField::SetAsCurrency(TCurrency value) {
    // With four decimal places, the stored amount 125000 becomes 12.5 before the kind's float
    // setter runs.
    SetAsFloat(static_cast<double>(value) / CurrencyScale);
}

bool TField::AssignNullOrText(const Variant& value) {
    // Null clears the field through SetData(nullptr), so the same rules on read-only fields and
    // validation apply as for any write.
    if (value.IsNull()) {
        Clear();
        return true;
    }
    if (value.Type() == varString) {
        SetAsString(value.AsString());
        return true;
    }
    return false;
}

void TField::SetAsVariant(const Variant& value) {
    // Only null, string, integer, boolean and double variants are accepted. Every other variant
    // type raises the variant cast error before the field changes.
    switch (value.Type()) {
        case varNull: Clear(); break;
        case varString: SetAsString(value.AsString()); break;
        case varInteger: SetAsInteger(value.AsInteger()); break;
        case varBoolean: SetAsBoolean(value.AsBoolean()); break;
        case varDouble: SetAsFloat(value.AsDouble()); break;
        default: throw EVariantError(Msg::VarTypeCastError);
    }
}

// The display flag is ignored here; the edit and display texts are the same unless a kind
// overrides this.
AnsiString TField::GetText(bool /*displayText*/) const { return AsString(); }

AnsiString TField::Text() const {
    // When a handler is set, its text is used as given, even an empty one, and the kind's own text
    // is never read.
    if (FOnGetText) {
        AnsiString text;
        // false asks the handler for the edit form; DisplayText passes true for the display form.
        CallEvent(FOnGetText, const_cast<TField*>(this), text, false);
        return text;
    }
    return GetText(false);
}

void TField::SetText(const AnsiString& text) {
    // A set handler takes the text as it is. SetAsString, with its parsing and checks, runs only
    // without one.
    if (FOnSetText)
        CallEvent(FOnSetText, this, text);
    else
        SetAsString(text);
}

AnsiString TField::DisplayText() const {
    if (FOnGetText) {
        AnsiString text;
        CallEvent(FOnGetText, const_cast<TField*>(this), text, true);
        return text;
    }
    return GetText(true);
}

// --- TStringField ------------------------------------------------------------------------

TStringField::TStringField(TComponent* owner) : TStringField(owner, ftString, 20) {}

// The public constructors pass their type and a default Size of 20 characters.
TStringField::TStringField(TComponent* owner, TFieldType type, int size)
    : TField(owner, type, size) {}

TCodePage TStringField::CodePage() const {
    // A wide string keeps its two bytes a character whatever the dataset holds.
    return FDataType == ftString && DataSet() ? DataSet()->CodePage() : cpWindows1252;
}

int TStringField::DataSize() const {
    // Past a 32-bit count the layout's own check refuses the field at open.
    const int64_t bytes = static_cast<int64_t>(FSize) * (CodePage() == cpUtf8 ? 4 : 1) + 1;
    return static_cast<int>(std::min<int64_t>(bytes, std::numeric_limits<int32_t>::max()));
}

AnsiString TStringField::AsString() const {
    // The stored form goes through a buffer on the stack when it fits, so that reading a
    // value allocates only the text itself (and nothing when it is short).
    const auto dataSize = static_cast<size_t>(std::max(DataSize(), 0));
    char local[kStoredOnStack];
    std::string large;
    char* buffer = local;
    // Forms longer than 1024 bytes go to a std::string the size of the form. Shorter ones stay in
    // `local`, of which only the first dataSize bytes are zeroed.
    if (dataSize > sizeof local) {
        large.assign(dataSize, '\0');
        buffer = large.data();
    } else {
        std::memset(local, 0, dataSize);
    }
    // A field with no value reads as the empty text, not as an empty stored form.
    if (!GetData(buffer)) return {};
    const size_t limit = static_cast<size_t>(std::max(FSize, 0));
    // When no zero byte lies within the form, the whole dataSize bytes count as the text.
    const size_t stored = static_cast<size_t>(
        std::find(buffer, buffer + dataSize, '\0') - buffer);  // up to the zero byte
    // The text is limited again to Size characters in the field's code page, the same limit used
    // on writing.
    return AnsiString(buffer, CharacterPrefixBytes(std::string_view(buffer, stored), limit, CodePage()));
}

void TStringField::SetAsString(const AnsiString& value) {
    // The text, cut to Size characters, then zero bytes to the end of the stored form; the
    // form is made on the stack when it fits, so that setting a value allocates nothing.
    const auto dataSize = static_cast<size_t>(std::max(DataSize(), 0));
    char local[kStoredOnStack];
    std::string large;
    char* buffer = local;
    if (dataSize > sizeof local) {
        large.assign(dataSize, '\0');
        buffer = large.data();
    } else {
        std::memset(local, 0, dataSize);
    }
    // The byte length of at most Size characters is taken in the field's code page. The zeroed
    // bytes after the copy end the stored text.
    const size_t length = CharacterPrefixBytes(value, static_cast<size_t>(std::max(FSize, 0)), CodePage());
    std::memcpy(buffer, value.data(), length);
    // The whole form, text and zero tail, goes to SetData, so any bytes of a longer previous value
    // are overwritten.
    SetData(buffer);
}

// The numeric readings of a text; an empty text reads as 0.
int32_t TStringField::AsInteger() const {
    const AnsiString text = AsString();
    // A null field and an empty text both read as 0 rather than raising a conversion error.
    if (text.empty()) return 0;
    int32_t value = 0;
    // For example, "12a" or "3000000000" fails TryStrToInt and gives the invalid-integer message,
    // which names the text and the field.
    if (!TryStrToInt(text, value)) ConversionError(DbMsg::InvalidIntegerValue, text);
    return value;
}

double TStringField::AsFloat() const {
    const AnsiString text = AsString();
    if (text.empty()) return 0;
    double value = 0;
    if (!TryStrToFloat(text, value)) ConversionError(DbMsg::InvalidFloatValue, text);
    return value;
}

// A text beginning with T or Y (either case) is true.
bool TStringField::AsBoolean() const {
    const AnsiString text = AsString();
    // "Yes" and "true" read as true, while "1", "no" and the empty text read as false. Only the
    // first character is looked at.
    return !text.empty() && (text[0] == 'T' || text[0] == 't' || text[0] == 'Y' || text[0] == 'y');
}

TDateTime TStringField::AsDateTime() const {
    const AnsiString text = AsString();
    if (text.empty()) return 0;
    TDateTime value = 0;
    if (!TryStrToDateTime(text, value))
        throw EConvertError(Format(DbMsg::InvalidDateTime, {text}));
    return value;
}

Variant TStringField::AsVariant() const {
    // The null test comes first so that a field without a value gives Null rather than an empty
    // string variant.
    if (IsNull()) return Null();
    return Variant(AsString());
}

void TStringField::SetAsVariant(const Variant& value) {
    // Null clears the field; every other variant is stored as its string form, cut to Size
    // characters like any text.
    if (value.IsNull())
        Clear();
    else
        SetAsString(value.AsString());
}

AnsiString TStringField::GetText(bool /*displayText*/) const { return AsString(); }

TWideStringField::TWideStringField(TComponent* owner) : TStringField(owner, ftWideString, 20) {}

// --- Integer kinds -----------------------------------------------------------------------

TIntegerField::TIntegerField(TComponent* owner)
    : TIntegerField(owner, ftInteger, std::numeric_limits<int32_t>::min(),
                    std::numeric_limits<int32_t>::max()) {}

// The bounds are fixed per kind by its constructor, and every setter checks them before writing.
TIntegerField::TIntegerField(TComponent* owner, TFieldType type, int32_t minRange, int32_t maxRange)
    : TNumericField(owner, type), FMinRange(minRange), FMaxRange(maxRange) {}

bool TIntegerField::ReadValue(int32_t& value) const {
    int32_t stored = 0;
    // The value is read into a local first, so `value` is left unchanged when the field has no
    // value.
    if (!GetData(&stored)) return false;
    value = stored;
    return true;
}

void TIntegerField::WriteValue(int32_t value) { SetData(&value); }

AnsiString TIntegerField::AsString() const {
    int32_t value = 0;
    // A field without a value gives the empty text, not "0".
    return ReadValue(value) ? IntToStr(value) : AnsiString();
}

void TIntegerField::SetAsString(const AnsiString& value) {
    // An empty text clears the field instead of being parsed.
    if (value.empty()) {
        Clear();
        return;
    }
    int32_t number = 0;
    // Only the text is parsed here. A number that parses but lies outside the kind's range, such
    // as "40000" for a smallint, fails in SetAsInteger with a range error instead.
    if (!TryStrToInt(value, number)) ConversionError(DbMsg::InvalidIntegerValue, value);
    SetAsInteger(number);
}

int32_t TIntegerField::AsInteger() const {
    int32_t value = 0;
    return ReadValue(value) ? value : 0;
}

void TIntegerField::SetAsInteger(int32_t value) {
    // On a smallint field, 40000 is refused with the bounds -32768 and 32767 in the message.
    if (value < FMinRange || value > FMaxRange)
        RangeError(IntToStr(value), this, IntToStr(FMinRange), IntToStr(FMaxRange));
    WriteValue(value);
}

void TIntegerField::SetAsFloat(double value) {
    int32_t number = 0;
    // The double is first rounded half to even, so 2.5 stores 2 and 3.5 stores 4. On a smallint,
    // 32767.5 rounds to 32768 and is refused, with "32767.5" in the message.
    if (!RoundToInt32(value, number) || number < FMinRange || number > FMaxRange)
        RangeError(NumberText(value), this, IntToStr(FMinRange), IntToStr(FMaxRange));
    WriteValue(number);
}

Variant TIntegerField::AsVariant() const {
    int32_t value = 0;
    return ReadValue(value) ? Variant(value) : Null();
}

void TIntegerField::SetAsVariant(const Variant& value) {
    if (AssignNullOrText(value)) return;
    // The value is read as 64 bits so that one past 32 bits is checked and reported whole. For
    // example, 3000000000 fails the range check and shows as "3000000000" in the message.
    const int64_t number = value.AsInt64();
    if (number < FMinRange || number > FMaxRange)
        RangeError(IntToStr(number), this, IntToStr(FMinRange), IntToStr(FMaxRange));
    // The range check above guarantees the value fits 32 bits, so the cast keeps it.
    WriteValue(static_cast<int32_t>(number));
}

AnsiString TIntegerField::GetText(bool /*displayText*/) const { return AsString(); }

namespace {
// The 16-bit stored forms of the small whole-number kinds, widened to and narrowed from 32 bits.
template <typename Stored>
bool ReadNarrow(const TField& field, int32_t& value) {
    // The 16-bit form is widened, so an unsigned 65535 stays 65535 and a signed -1 stays -1.
    Stored stored = 0;
    if (!field.GetData(&stored)) return false;
    value = stored;
    return true;
}

template <typename Stored>
void WriteNarrow(TField& field, int32_t value) {
    // In the shown code, every write reaches here after its kind's range check, so the narrowing
    // keeps the value.
    const auto stored = static_cast<Stored>(value);
    field.SetData(&stored);
}
}  // namespace

// The range is that of a signed 16-bit value, checked before the 16-bit write.
TSmallintField::TSmallintField(TComponent* owner)
    : TIntegerField(owner, ftSmallint, std::numeric_limits<int16_t>::min(),
                    std::numeric_limits<int16_t>::max()) {}

bool TSmallintField::ReadValue(int32_t& value) const { return ReadNarrow<int16_t>(*this, value); }

void TSmallintField::WriteValue(int32_t value) { WriteNarrow<int16_t>(*this, value); }

// Words take only 0 to 65535; a negative value is a range error.
TWordField::TWordField(TComponent* owner)
    : TIntegerField(owner, ftWord, 0, std::numeric_limits<uint16_t>::max()) {}

bool TWordField::ReadValue(int32_t& value) const { return ReadNarrow<uint16_t>(*this, value); }

void TWordField::WriteValue(int32_t value) { WriteNarrow<uint16_t>(*this, value); }

TAutoIncField::TAutoIncField(TComponent* owner)
    : TIntegerField(owner, ftAutoInc, std::numeric_limits<int32_t>::min(),
                    std::numeric_limits<int32_t>::max()) {}

// Only the size of the form is given. Every value conversion is TField's access error.
TLargeintField::TLargeintField(TComponent* owner) : TNumericField(owner, ftLargeint) {}

// --- Floating-point kinds ----------------------------------------------------------------

TFloatField::TFloatField(TComponent* owner) : TFloatField(owner, ftFloat) {}

TFloatField::TFloatField(TComponent* owner, TFieldType type) : TNumericField(owner, type) {}

AnsiString TFloatField::AsString() const {
    double value = 0;
    return GetData(&value) ? FloatToStr(value) : AnsiString();
}

void TFloatField::SetAsString(const AnsiString& value) {
    if (value.empty()) {
        Clear();
        return;
    }
    double number = 0;
    // As with integers, an empty text clears, and text that does not parse gives the invalid-float
    // message with the field's name.
    if (!TryStrToFloat(value, number)) ConversionError(DbMsg::InvalidFloatValue, value);
    SetAsFloat(number);
}

int32_t TFloatField::AsInteger() const {
    const double value = AsFloat();
    int32_t result = 0;
    // The stored double is rounded half to even. 2.5 reads as 2, while NaN, infinities and 3e9
    // give a range error with the 32-bit bounds.
    if (!RoundToInt32(value, result)) Int32RangeError(value, this);
    return result;
}

double TFloatField::AsFloat() const {
    double value = 0;
    return GetData(&value) ? value : 0.0;
}

// The double is stored as given, with no range check; infinities and NaN are written too.
void TFloatField::SetAsFloat(double value) { SetData(&value); }

TCurrency TFloatField::AsCurrency() const { return TField::AsCurrency(); }

Variant TFloatField::AsVariant() const {
    double value = 0;
    return GetData(&value) ? Variant(value) : Null();
}

void TFloatField::SetAsVariant(const Variant& value) {
    // Values other than null and text are taken as doubles through the variant's own conversion.
    if (!AssignNullOrText(value)) SetAsFloat(value.AsDouble());
}

AnsiString TFloatField::GetText(bool /*displayText*/) const { return AsString(); }

// A currency field keeps the float kind's double form and conversions; only its type differs.
TCurrencyField::TCurrencyField(TComponent* owner) : TFloatField(owner, ftCurrency) {}

// --- TBCDField ---------------------------------------------------------------------------

TBCDField::TBCDField(TComponent* owner) : TNumericField(owner, ftBCD, 4) {}

AnsiString TBCDField::AsString() const {
    TBcd value;
    return GetData(&value) ? BcdToStr(value) : AnsiString();
}

void TBCDField::SetAsString(const AnsiString& value) {
    if (value.empty()) {
        Clear();
        return;
    }
    TBcd number;
    // A text that is not a decimal number uses the float message, since the decimal kind has no
    // message of its own.
    if (!TryStrToBcd(value, number)) ConversionError(DbMsg::InvalidFloatValue, value);
    // A parsed text goes straight into the decimal record, without passing through currency as
    // values given as doubles do.
    SetData(&number);
}

int32_t TBCDField::AsInteger() const {
    // The integer reading goes through the double form, so it rounds half to even like the float
    // kind.
    const double value = AsFloat();
    int32_t result = 0;
    if (!RoundToInt32(value, result)) Int32RangeError(value, this);
    return result;
}

double TBCDField::AsFloat() const {
    TBcd value;
    return GetData(&value) ? BcdToDouble(value) : 0.0;
}

// Numbers given as doubles are held to four places, the currency precision.
void TBCDField::SetAsFloat(double value) {
    TCurrency amount = 0;
    // A double past the currency range, such as 1e15, is refused with "1000000000000000" and the
    // currency bounds as text.
    if (!DoubleToCurr(value, amount)) RangeError(NumberText(value), this, kCurrencyMin, kCurrencyMax);
    SetAsCurrency(amount);
}

TCurrency TBCDField::AsCurrency() const {
    TBcd value;
    // A field without a value reads as 0 with no range check.
    if (!GetData(&value)) return 0;
    TCurrency amount = 0;
    // A decimal whose value lies outside the currency range is reported in its own decimal text.
    if (!BcdToCurr(value, amount)) RangeError(BcdToStr(value), this, kCurrencyMin, kCurrencyMax);
    return amount;
}

void TBCDField::SetAsCurrency(TCurrency value) {
    const TBcd number = CurrToBcd(value);
    SetData(&number);
}

Variant TBCDField::AsVariant() const {
    TBcd value;
    // The variant holds a double, so digits beyond a double's precision are not carried into it.
    return GetData(&value) ? Variant(BcdToDouble(value)) : Null();
}

void TBCDField::SetAsVariant(const Variant& value) {
    switch (value.Type()) {
        case varNull: Clear(); break;
        case varString: SetAsString(value.AsString()); break;
        case varInteger: {
            const int64_t number = value.AsInt64();
            // Any integer whose scaled amount would overflow 64 bits is refused first. With four
            // places the limit is 922337203685477, so 922337203685478 gives a range error.
            constexpr int64_t kLimit = std::numeric_limits<int64_t>::max() / CurrencyScale;
            if (number > kLimit || number < -kLimit)
                RangeError(IntToStr(number), this, kCurrencyMin, kCurrencyMax);
            // After that check, the multiplication by the scale cannot overflow.
            SetAsCurrency(number * CurrencyScale);
            break;
        }
        // Booleans, doubles and every other variant type go through the variant's double
        // conversion and the currency rounding of SetAsFloat.
        default: SetAsFloat(value.AsDouble()); break;
    }
}

AnsiString TBCDField::GetText(bool /*displayText*/) const { return AsString(); }

// --- TBooleanField -----------------------------------------------------------------------

TBooleanField::TBooleanField(TComponent* owner) : TField(owner, ftBoolean) {}

AnsiString TBooleanField::AsString() const {
    int16_t value = 0;
    if (!GetData(&value)) return {};
    // Any nonzero stored value reads as "True", not only 1.
    return value != 0 ? "True" : "False";
}

void TBooleanField::SetAsString(const AnsiString& value) {
    if (value.empty()) {
        Clear();
        return;
    }
    // Any leading part of "True" or "False", in any case.
    const auto isPrefixOf = [&value](std::string_view word) {
        // A text longer than the word can never match. So "tr", "TRUE" and "f" are accepted, while
        // "yes" and "truer" are not.
        return value.size() <= word.size() && SameText(value, word.substr(0, value.size()));
    };
    if (isPrefixOf("False"))
        SetAsBoolean(false);
    else if (isPrefixOf("True"))
        SetAsBoolean(true);
    else
        ConversionError(DbMsg::InvalidBoolValue, value);
}

bool TBooleanField::AsBoolean() const {
    int16_t value = 0;
    // A missing value and a stored 0 both read as false.
    return GetData(&value) && value != 0;
}

void TBooleanField::SetAsBoolean(bool value) {
    const int16_t stored = value ? 1 : 0;
    SetData(&stored);
}

Variant TBooleanField::AsVariant() const {
    int16_t value = 0;
    return GetData(&value) ? Variant(value != 0) : Null();
}

void TBooleanField::SetAsVariant(const Variant& value) {
    if (!AssignNullOrText(value)) SetAsBoolean(value.AsBoolean());
}

AnsiString TBooleanField::GetText(bool /*displayText*/) const { return AsString(); }

// --- Date and time kinds -----------------------------------------------------------------

TDateTimeField::TDateTimeField(TComponent* owner) : TDateTimeField(owner, ftDateTime) {}

TDateTimeField::TDateTimeField(TComponent* owner, TFieldType type) : TField(owner, type) {}

// ftDateTime holds an 8-byte double of milliseconds; ftDate and ftTime hold a 4-byte count.
int TDateTimeField::DataSize() const { return FDataType == ftDateTime ? 8 : 4; }

TDateTime TDateTimeField::AsDateTime() const {
    TTimeStamp stamp;
    if (FDataType == ftDateTime) {
        double msecs = 0;
        // A field without a value reads as date-time 0 in each of the three forms.
        if (!GetData(&msecs)) return 0;
        stamp = MSecsToTimeStamp(msecs);
    } else {
        int32_t stored = 0;
        if (!GetData(&stored)) return 0;
        if (FDataType == ftDate) {
            stamp.Date = stored;
        } else {
            // A time alone gets the day number DateDelta, so the conversion gives only the time of
            // day. For example, a stored 43200000 reads as 0.5.
            stamp.Date = DateDelta;
            stamp.Time = stored;
        }
    }
    return TimeStampToDateTime(stamp);
}

void TDateTimeField::SetAsDateTime(TDateTime value) {
    // NaN, infinities and values too large for a 32-bit day number are refused before the
    // conversion, with the message of the field's kind.
    if (!HasTimeStamp(value)) {
        const char* pattern = FDataType == ftDate   ? DbMsg::InvalidDate
                              : FDataType == ftTime ? DbMsg::InvalidTime
                                                    : DbMsg::InvalidDateTime;
        throw EConvertError(Format(pattern, {FloatToStr(value)}));
    }
    const TTimeStamp stamp = DateTimeToTimeStamp(value);
    // A date, or the date of a date and time, lies in the years 1 to 9999 that its text
    // form can hold: a saved file must load back. The day count is checked after the
    // rounding to whole milliseconds, which may carry into the next day.
    if (FDataType != ftTime && (stamp.Date < kFirstDay || stamp.Date > kLastDay)) {
        // The message shows the first and last accepted moments. The last is one millisecond
        // before the end of 31 December 9999, and a date field shows both as plain dates.
        TTimeStamp first, last;
        first.Date = kFirstDay;
        last.Date = kLastDay;
        last.Time = MSecsPerDay - 1;
        const bool dateOnly = FDataType == ftDate;
        RangeError(FloatToStr(value), this,
                   dateOnly ? DateToStr(TimeStampToDateTime(first)) : DateTimeToStr(TimeStampToDateTime(first)),
                   dateOnly ? DateToStr(TimeStampToDateTime(last)) : DateTimeToStr(TimeStampToDateTime(last)));
    }
    // A time field stores only the milliseconds of the day, so the value 1.5 keeps just 43200000
    // and drops its date.
    switch (FDataType) {
        case ftDate: SetData(&stamp.Date); break;
        case ftTime: SetData(&stamp.Time); break;
        default: {
            // The date and time are joined again into one millisecond count for the double form.
            const double msecs = TimeStampToMSecs(stamp);
            SetData(&msecs);
            break;
        }
    }
}

AnsiString TDateTimeField::AsString() const {
    // The null test comes first because AsDateTime reads a missing value as 0, which would format
    // as a real date.
    if (IsNull()) return {};
    const TDateTime value = AsDateTime();
    switch (FDataType) {
        case ftDate: return DateToStr(value);
        case ftTime: return TimeToStr(value);
        default: return DateTimeToStr(value);
    }
}

void TDateTimeField::SetAsString(const AnsiString& value) {
    if (value.empty()) {
        Clear();
        return;
    }
    TDateTime parsed = 0;
    bool ok = false;
    // Date-time fields and any other kind share the date-time message; date and time fields switch
    // to their own.
    const char* pattern = DbMsg::InvalidDateTime;
    switch (FDataType) {
        case ftDate:
            ok = TryStrToDate(value, parsed);
            pattern = DbMsg::InvalidDate;
            break;
        case ftTime:
            ok = TryStrToTime(value, parsed);
            pattern = DbMsg::InvalidTime;
            break;
        default: ok = TryStrToDateTime(value, parsed); break;
    }
    if (!ok) throw EConvertError(Format(pattern, {value}));
    // A parsed value still goes through SetAsDateTime, so a text outside the years 1 to 9999 gives
    // a range error after parsing.
    SetAsDateTime(parsed);
}

Variant TDateTimeField::AsVariant() const {
    if (IsNull()) return Null();
    return Variant(AsDateTime());
}

void TDateTimeField::SetAsVariant(const Variant& value) {
    // Numbers, booleans and other non-text variants are taken as doubles and stored as date-time
    // values.
    if (!AssignNullOrText(value)) SetAsDateTime(value.AsDouble());
}

AnsiString TDateTimeField::GetText(bool /*displayText*/) const { return AsString(); }

TDateField::TDateField(TComponent* owner) : TDateTimeField(owner, ftDate) {}

TTimeField::TTimeField(TComponent* owner) : TDateTimeField(owner, ftTime) {}

// --- Byte arrays -------------------------------------------------------------------------

TBytesField::TBytesField(TComponent* owner) : TBytesField(owner, ftBytes) {}

// A byte array defaults to 16 bytes; its stored form is Size bytes.
TBytesField::TBytesField(TComponent* owner, TFieldType type) : TField(owner, type, 16) {}

// A variable array's form is Size bytes plus a 2-byte prefix.
TVarBytesField::TVarBytesField(TComponent* owner) : TBytesField(owner, ftVarBytes) {}

// --- Making fields -----------------------------------------------------------------------

TField* CreateFieldOfType(TComponent* owner, TFieldType type, int size) {
    // Only the upper bound is checked here. A size of zero or below is passed over at the end, so
    // the class default stays.
    if (size > kMaxFieldSize) DatabaseError(kInvalidFieldSize);
    TField* field = nullptr;
    switch (type) {
        // A string field made here starts with Size 20 until a positive size replaces it.
        case ftString: field = new TStringField(owner); break;
        case ftWideString: field = new TWideStringField(owner); break;
        case ftSmallint: field = new TSmallintField(owner); break;
        case ftInteger: field = new TIntegerField(owner); break;
        case ftWord: field = new TWordField(owner); break;
        case ftAutoInc: field = new TAutoIncField(owner); break;
        case ftLargeint: field = new TLargeintField(owner); break;
        case ftBoolean: field = new TBooleanField(owner); break;
        case ftFloat: field = new TFloatField(owner); break;
        case ftCurrency: field = new TCurrencyField(owner); break;
        case ftBCD: field = new TBCDField(owner); break;
        case ftDate: field = new TDateField(owner); break;
        case ftTime: field = new TTimeField(owner); break;
        case ftDateTime: field = new TDateTimeField(owner); break;
        case ftBytes: field = new TBytesField(owner); break;
        case ftVarBytes: field = new TVarBytesField(owner); break;
        case ftBlob: field = new TBlobField(owner); break;
        case ftMemo: field = new TMemoField(owner); break;
        case ftGraphic: field = new TGraphicField(owner); break;
        case ftFmtMemo:
        case ftParadoxOle:
        case ftDBaseOle:
        case ftTypedBinary: {
            // These blob types have no class of their own, so each becomes a TBlobField marked
            // with the requested type.
            auto* blob = new TBlobField(owner);
            blob->SetBlobType(type);
            field = blob;
            break;
        }
        // Any other type gets a field with no stored form, whose every conversion is an access
        // error.
        default: field = new TPlainField(owner, type, 0); break;
    }
    // The new field belongs to no dataset yet, so SetSize only applies its range check.
    if (size > 0) field->SetSize(size);
    return field;
}

// --- TFields -----------------------------------------------------------------------------

TField* TFields::Fields(int index) const {
    // Any index outside 0 to Count() - 1 gives the list index error.
    if (index < 0 || index >= Count()) ListIndexError(index);
    return FList[static_cast<size_t>(index)];
}

TField* TFields::FindField(const std::string& name) const {
    // The scan is linear and ignores case, and the first match in list order wins. An empty name
    // can match a field whose name is empty.
    for (TField* field : FList)
        if (SameText(field->FieldName(), name)) return field;
    return nullptr;
}

TField* TFields::FieldByName(const std::string& name) const {
    TField* field = FindField(name);
    // The error is raised in the name of the list's dataset.
    if (!field) DatabaseError(Format(DbMsg::FieldNotFound, {name}), FDataSet);
    return field;
}

int TFields::IndexOf(const TField* field) const {
    const auto it = std::find(FList.begin(), FList.end(), field);
    // Pointers are compared, so a field of another list gives -1.
    return it == FList.end() ? -1 : static_cast<int>(it - FList.begin());
}

// No test for duplicates is made here; SetDataSet checks names before it adds.
void TFields::Add(TField* field) { FList.push_back(field); }

void TFields::Remove(TField* field) {
    // Every occurrence of the pointer is removed, and removing an absent field changes nothing.
    FList.erase(std::remove(FList.begin(), FList.end(), field), FList.end());
}

// --- Field definitions -------------------------------------------------------------------

TField* TFieldDef::CreateField(TComponent* owner) const {
    // The field is made with the definition's owner, type and size, but it is not attached to any
    // dataset.
    TField* field = CreateFieldOfType(owner, DataType, Size);
    // With no dataset yet, the name is set without a duplicate check.
    field->SetFieldName(Name);
    field->SetRequired(Required);
    return field;
}

TFieldDef& TFieldDefs::Add(const std::string& name, TFieldType type, int size, bool required) {
    TFieldDef def;
    def.Name = name;
    def.DataType = type;
    def.Size = size;
    def.Required = required;
    // Numbers are 1-based by order of addition. After Clear, numbering starts again at 1.
    def.FieldNo = Count() + 1;
    FItems.push_back(std::move(def));
    // The returned reference stays valid only until the next Add or Clear, since either may move
    // the items.
    return FItems.back();
}

const TFieldDef& TFieldDefs::Items(int index) const {
    // Any index outside 0 to Count() - 1 gives the list index error.
    if (index < 0 || index >= Count()) ListIndexError(index);
    return FItems[static_cast<size_t>(index)];
}

int TFieldDefs::IndexOf(const std::string& name) const {
    // Names are compared without regard to case, and the first match in order wins.
    for (int i = 0; i < Count(); ++i)
        if (SameText(FItems[static_cast<size_t>(i)].Name, name)) return i;
    return -1;
}
