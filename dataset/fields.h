// Fields: the typed view of one column of a dataset, their list and their definitions.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "base/datetime.h"
#include "base/unicodetext.h"
#include "base/variant.h"
#include "dataset/bcd.h"
#include "dataset/dbconsts.h"

class TFieldDataLink;

// A field reads and writes its value in the dataset's current record buffer through the
// dataset's ReadFieldValue / WriteFieldValue, in the stored form of its data type, and
// converts between that form and text, numbers, dates and variants.
class TField : public TComponent {
public:
    ~TField() override;

    // Identity and layout.
    const std::string& FieldName() const { return FFieldName; }
    void SetFieldName(const std::string& name);
    const std::string& DisplayLabel() const { return FDisplayLabel; }
    void SetDisplayLabel(const std::string& label) { FDisplayLabel = label; }
    // The label when one is set, otherwise the field name.
    const std::string& DisplayName() const { return FDisplayLabel.empty() ? FFieldName : FDisplayLabel; }
    TFieldType DataType() const { return FDataType; }
    int Size() const { return FSize; }
    virtual void SetSize(int size);
    // Bytes of the stored form in a record buffer.
    virtual int DataSize() const { return 0; }
    TFieldKind FieldKind() const { return FFieldKind; }
    void SetFieldKind(TFieldKind kind);
    bool Calculated() const { return FFieldKind == fkCalculated; }
    bool Lookup() const { return FFieldKind == fkLookup; }
    virtual bool IsBlob() const { return false; }
    // 1-based position of the field's definition; 0 for fields without one.
    int FieldNo() const { return FFieldNo; }
    // Position in the dataset's field list, -1 without a dataset.
    int Index() const;

    bool Required() const { return FRequired; }
    void SetRequired(bool value) { FRequired = value; }
    bool ReadOnly() const { return FReadOnly; }
    void SetReadOnly(bool value) { FReadOnly = value; }
    bool Visible() const { return FVisible; }
    void SetVisible(bool value) { FVisible = value; }

    TDataSet* DataSet() const { return FDataSet; }
    // Joins the field list of `dataSet` (none leaves it); refused while either dataset is
    // open with "Cannot perform this operation on an open dataset".
    void SetDataSet(TDataSet* dataSet);
    // The field can take a value now: not read-only, the dataset can be modified.
    bool CanModify() const;

    // Lookup definition (field kind fkLookup).
    TDataSet* LookupDataSet() const { return FLookupDataSet; }
    void SetLookupDataSet(TDataSet* dataSet) { FLookupDataSet = dataSet; }
    std::string KeyFields, LookupKeyFields, LookupResultField;

    // Values. A field without a value reads as the empty text, 0, false or Null.
    bool IsNull() const;
    virtual AnsiString AsString() const;
    virtual void SetAsString(const AnsiString& value);
    virtual int32_t AsInteger() const;
    virtual void SetAsInteger(int32_t value);
    virtual double AsFloat() const;
    virtual void SetAsFloat(double value);
    virtual bool AsBoolean() const;
    virtual void SetAsBoolean(bool value);
    virtual TDateTime AsDateTime() const;
    virtual void SetAsDateTime(TDateTime value);
    virtual TCurrency AsCurrency() const;
    virtual void SetAsCurrency(TCurrency value);
    virtual Variant AsVariant() const;
    // Null clears the field; other values go through the kind's conversion.
    virtual void SetAsVariant(const Variant& value);
    Variant Value() const { return AsVariant(); }
    void SetValue(const Variant& value) { SetAsVariant(value); }
    // The edit text: the OnGetText hook when set, otherwise the kind's text without display
    // formatting. SetText goes through OnSetText when set, otherwise SetAsString.
    AnsiString Text() const;
    void SetText(const AnsiString& text);
    AnsiString DisplayText() const;
    void Clear() { SetData(nullptr); }

    // The stored form: GetData copies DataSize bytes into `buffer` (none only tests for a
    // value) and tells whether the field has a value; SetData writes (none = no value).
    bool GetData(void* buffer) const;
    void SetData(const void* buffer);

    TFieldGetTextEvent OnGetText() const { return FOnGetText; }
    void SetOnGetText(TFieldGetTextEvent handler) { FOnGetText = std::move(handler); }
    TFieldSetTextEvent OnSetText() const { return FOnSetText; }
    void SetOnSetText(TFieldSetTextEvent handler) { FOnSetText = std::move(handler); }
    TFieldNotifyEvent OnChange() const { return FOnChange; }
    void SetOnChange(TFieldNotifyEvent handler) { FOnChange = std::move(handler); }
    TFieldNotifyEvent OnValidate() const { return FOnValidate; }
    void SetOnValidate(TFieldNotifyEvent handler) { FOnValidate = std::move(handler); }

protected:
    TField(TComponent* owner, TFieldType type, int size = 0);

    // The kind's value as text; displayText asks for the display form.
    virtual AnsiString GetText(bool displayText) const;
    // Clears the field for Null and sets a text through the kind's text conversion; true
    // when it did either, so that a kind converts only the other values itself.
    bool AssignNullOrText(const Variant& value);
    [[noreturn]] void AccessError(const char* typeName) const;
    [[noreturn]] void ConversionError(const char* pattern, const AnsiString& text) const;
    void CheckDataSet() const;

    TFieldType FDataType;
    int FSize;

private:
    friend class TDataSet;
    friend class TFields;
    void Change();  // fires OnChange; the dataset calls it on a field-change notification

    std::string FFieldName, FDisplayLabel;
    TFieldKind FFieldKind = fkData;
    int FFieldNo = 0;
    bool FRequired = false, FReadOnly = false, FVisible = true;
    TDataSet* FDataSet = nullptr;
    TDataSet* FLookupDataSet = nullptr;
    TFieldGetTextEvent FOnGetText;
    TFieldSetTextEvent FOnSetText;
    TFieldNotifyEvent FOnChange, FOnValidate;
};

// Text of at most Size single-byte characters; the stored form is the text and a zero byte.
class TStringField : public TField {
public:
    explicit TStringField(TComponent* owner);
    // The code page of the text, its dataset's: a Windows-1252 character is one byte, a
    // UTF-8 one up to four, and the stored form has room for Size characters of either.
    TCodePage CodePage() const;
    int DataSize() const override;
    AnsiString AsString() const override;
    // Stores at most Size characters and drops the rest; a UTF-8 text is never cut inside
    // a character.
    void SetAsString(const AnsiString& value) override;
    int32_t AsInteger() const override;
    void SetAsInteger(int32_t value) override { SetAsString(IntToStr(value)); }
    double AsFloat() const override;
    void SetAsFloat(double value) override { SetAsString(FloatToStr(value)); }
    bool AsBoolean() const override;
    void SetAsBoolean(bool value) override { SetAsString(value ? "T" : "F"); }
    TDateTime AsDateTime() const override;
    void SetAsDateTime(TDateTime value) override { SetAsString(DateTimeToStr(value)); }
    Variant AsVariant() const override;
    void SetAsVariant(const Variant& value) override;

protected:
    TStringField(TComponent* owner, TFieldType type, int size);
    AnsiString GetText(bool displayText) const override;
};

// Two bytes per character; no engine of this system stores it.
class TWideStringField : public TStringField {
public:
    explicit TWideStringField(TComponent* owner);
    int DataSize() const override { return (FSize + 1) * 2; }
};

class TNumericField : public TField {
protected:
    using TField::TField;
};

// Whole numbers within the kind's range.
class TIntegerField : public TNumericField {
public:
    explicit TIntegerField(TComponent* owner);
    int DataSize() const override { return 4; }
    AnsiString AsString() const override;
    void SetAsString(const AnsiString& value) override;
    int32_t AsInteger() const override;
    void SetAsInteger(int32_t value) override;
    double AsFloat() const override { return AsInteger(); }
    void SetAsFloat(double value) override;
    Variant AsVariant() const override;
    void SetAsVariant(const Variant& value) override;
    int32_t MinValue() const { return FMinRange; }
    int32_t MaxValue() const { return FMaxRange; }

protected:
    TIntegerField(TComponent* owner, TFieldType type, int32_t minRange, int32_t maxRange);
    AnsiString GetText(bool displayText) const override;
    // The stored form of the kind <-> a 32-bit value.
    virtual bool ReadValue(int32_t& value) const;
    virtual void WriteValue(int32_t value);

private:
    int32_t FMinRange, FMaxRange;
};

class TSmallintField : public TIntegerField {
public:
    explicit TSmallintField(TComponent* owner);
    int DataSize() const override { return 2; }

protected:
    bool ReadValue(int32_t& value) const override;
    void WriteValue(int32_t value) override;
};

class TWordField : public TIntegerField {
public:
    explicit TWordField(TComponent* owner);
    int DataSize() const override { return 2; }

protected:
    bool ReadValue(int32_t& value) const override;
    void WriteValue(int32_t value) override;
};

class TAutoIncField : public TIntegerField {
public:
    explicit TAutoIncField(TComponent* owner);
};

// 64-bit whole numbers; no engine of this system stores it.
class TLargeintField : public TNumericField {
public:
    explicit TLargeintField(TComponent* owner);
    int DataSize() const override { return 8; }
};

// IEEE 754 doubles.
class TFloatField : public TNumericField {
public:
    explicit TFloatField(TComponent* owner);
    int DataSize() const override { return 8; }
    AnsiString AsString() const override;
    void SetAsString(const AnsiString& value) override;
    int32_t AsInteger() const override;
    void SetAsInteger(int32_t value) override { SetAsFloat(value); }
    double AsFloat() const override;
    void SetAsFloat(double value) override;
    TCurrency AsCurrency() const override;
    void SetAsCurrency(TCurrency value) override {
        SetAsFloat(static_cast<double>(value) / CurrencyScale);
    }
    Variant AsVariant() const override;
    void SetAsVariant(const Variant& value) override;

protected:
    TFloatField(TComponent* owner, TFieldType type);
    AnsiString GetText(bool displayText) const override;
};

// An amount held as a double.
class TCurrencyField : public TFloatField {
public:
    explicit TCurrencyField(TComponent* owner);
};

// A decimal number held in the decimal record (TBcd).
class TBCDField : public TNumericField {
public:
    explicit TBCDField(TComponent* owner);
    int DataSize() const override { return sizeof(TBcd); }
    AnsiString AsString() const override;
    void SetAsString(const AnsiString& value) override;
    int32_t AsInteger() const override;
    void SetAsInteger(int32_t value) override { SetAsCurrency(TCurrency{value} * CurrencyScale); }
    double AsFloat() const override;
    void SetAsFloat(double value) override;
    TCurrency AsCurrency() const override;
    void SetAsCurrency(TCurrency value) override;
    Variant AsVariant() const override;
    void SetAsVariant(const Variant& value) override;

protected:
    AnsiString GetText(bool displayText) const override;
};

// "True" / "False"; the stored form is a 16-bit 1 or 0.
class TBooleanField : public TField {
public:
    explicit TBooleanField(TComponent* owner);
    int DataSize() const override { return 2; }
    AnsiString AsString() const override;
    // Empty clears; otherwise the text must begin "True" or "False" in any case ("t", "F",
    // "true" are all accepted); else "'%s' is not a valid boolean value for field '%s'".
    void SetAsString(const AnsiString& value) override;
    bool AsBoolean() const override;
    void SetAsBoolean(bool value) override;
    int32_t AsInteger() const override { return AsBoolean() ? 1 : 0; }
    Variant AsVariant() const override;
    void SetAsVariant(const Variant& value) override;

protected:
    AnsiString GetText(bool displayText) const override;
};

// Date and time: ftDateTime stores a double of milliseconds (day number × 86400000 plus
// the time of day), ftDate a 32-bit day number, ftTime 32-bit milliseconds since midnight.
class TDateTimeField : public TField {
public:
    explicit TDateTimeField(TComponent* owner);
    int DataSize() const override;
    AnsiString AsString() const override;
    void SetAsString(const AnsiString& value) override;
    double AsFloat() const override { return AsDateTime(); }
    void SetAsFloat(double value) override { SetAsDateTime(value); }
    TDateTime AsDateTime() const override;
    void SetAsDateTime(TDateTime value) override;
    Variant AsVariant() const override;
    void SetAsVariant(const Variant& value) override;

protected:
    TDateTimeField(TComponent* owner, TFieldType type);
    AnsiString GetText(bool displayText) const override;
};

class TDateField : public TDateTimeField {
public:
    explicit TDateField(TComponent* owner);
};

class TTimeField : public TDateTimeField {
public:
    explicit TTimeField(TComponent* owner);
};

// Fixed and variable byte arrays; no engine of this system stores them.
class TBytesField : public TField {
public:
    explicit TBytesField(TComponent* owner);
    int DataSize() const override { return FSize; }

protected:
    TBytesField(TComponent* owner, TFieldType type);
};

class TVarBytesField : public TBytesField {
public:
    explicit TVarBytesField(TComponent* owner);
    int DataSize() const override { return FSize + 2; }
};

// A value of any length read and written through the dataset's blob streams. The
// modified mark tells that a stream changed the value while the current record is active.
class TBlobField : public TField {
public:
    explicit TBlobField(TComponent* owner);
    bool IsBlob() const override { return true; }
    // Blob kinds: ftBlob, ftMemo, ftGraphic, ftFmtMemo, ftParadoxOle, ftDBaseOle, ftTypedBinary.
    TFieldType BlobType() const { return FDataType; }
    void SetBlobType(TFieldType type);
    // Number among the dataset's blob fields, given when the dataset binds its fields.
    int BlobIndex() const { return FBlobIndex; }
    bool Modified() const { return FModified; }
    void SetModified(bool value) { FModified = value; }
    int BlobSize() const;

    AnsiString AsString() const override;
    void SetAsString(const AnsiString& value) override;
    Variant AsVariant() const override;
    void SetAsVariant(const Variant& value) override;
    void LoadFromStream(TStream& stream);
    void SaveToStream(TStream& stream) const;

protected:
    TBlobField(TComponent* owner, TFieldType type);
    AnsiString GetText(bool displayText) const override;

private:
    friend class TDataSet;
    int FBlobIndex = -1;
    bool FModified = false;
};

class TMemoField : public TBlobField {
public:
    explicit TMemoField(TComponent* owner);
};

class TGraphicField : public TBlobField {
public:
    explicit TGraphicField(TComponent* owner);
};

// Makes a field of the class that fits `type` (the blob kinds get TBlobField, TMemoField
// or TGraphicField with that blob type); types without a class of their own get a plain
// TField of that type.
TField* CreateFieldOfType(TComponent* owner, TFieldType type, int size = 0);

// The dataset's ordered list of fields; it does not own them.
class TFields {
public:
    explicit TFields(TDataSet* dataSet) : FDataSet(dataSet) {}
    int Count() const { return static_cast<int>(FList.size()); }
    TField* Fields(int index) const;  // EListError outside the list
    TField* operator[](int index) const { return Fields(index); }
    // Case-insensitive; the first match in list order.
    TField* FindField(const std::string& name) const;
    // "Field '%s' not found", named after the dataset.
    TField* FieldByName(const std::string& name) const;
    int IndexOf(const TField* field) const;
    auto begin() const { return FList.begin(); }
    auto end() const { return FList.end(); }

private:
    friend class TField;
    friend class TDataSet;
    void Add(TField* field);
    void Remove(TField* field);
    TDataSet* FDataSet;
    std::vector<TField*> FList;
};

class TFieldDef {
public:
    std::string Name;
    TFieldType DataType = ftUnknown;
    int Size = 0;
    bool Required = false;
    int FieldNo = 0;
    TField* CreateField(TComponent* owner) const;
};

class TFieldDefs {
public:
    void Clear() { FItems.clear(); }
    TFieldDef& Add(const std::string& name, TFieldType type, int size = 0, bool required = false);
    int Count() const { return static_cast<int>(FItems.size()); }
    const TFieldDef& Items(int index) const;
    int IndexOf(const std::string& name) const;  // case-insensitive, -1 when absent

private:
    std::vector<TFieldDef> FItems;
};
