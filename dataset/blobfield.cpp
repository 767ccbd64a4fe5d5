// Blob fields: values of any length that the dataset serves through its blob streams. The
// field holds no bytes itself; every read opens a read stream and every change a write
// stream, whose destruction marks the field modified and tells the bound controls.
#include <cstring>

#include "dataset/dataset.h"

TBlobField::TBlobField(TComponent* owner) : TBlobField(owner, ftBlob) {}

TBlobField::TBlobField(TComponent* owner, TFieldType type) : TField(owner, type, 0) {}

TMemoField::TMemoField(TComponent* owner) : TBlobField(owner, ftMemo) {}

TGraphicField::TGraphicField(TComponent* owner) : TBlobField(owner, ftGraphic) {}

void TBlobField::SetBlobType(TFieldType type) {
    if (DataSet()) DataSet()->CheckInactive();
    FDataType = type;
}

int TBlobField::BlobSize() const {
    CheckDataSet();
    std::unique_ptr<TStream> stream = DataSet()->CreateBlobStream(const_cast<TBlobField*>(this), bmRead);
    return stream ? static_cast<int>(stream->Size()) : 0;
}

AnsiString TBlobField::AsString() const {
    CheckDataSet();
    std::unique_ptr<TStream> stream = DataSet()->CreateBlobStream(const_cast<TBlobField*>(this), bmRead);
    return stream ? stream->ReadAll() : AnsiString();
}

void TBlobField::SetAsString(const AnsiString& value) {
    CheckDataSet();
    // Opening the write stream empties the value; the empty text leaves it so.
    std::unique_ptr<TStream> stream = DataSet()->CreateBlobStream(this, bmWrite);
    if (stream && !value.empty()) stream->Write(value.data(), static_cast<int32_t>(value.size()));
}

Variant TBlobField::AsVariant() const {
    if (IsNull()) return Null();
    return Variant(AsString());
}

void TBlobField::SetAsVariant(const Variant& value) {
    if (value.IsNull())
        SetAsString(AnsiString());
    else
        SetAsString(value.AsString());
}

void TBlobField::LoadFromStream(TStream& stream) {
    // The whole source, from its first byte.
    stream.SetPosition(0);
    SetAsString(stream.ReadAll());
}

void TBlobField::SaveToStream(TStream& stream) const {
    const AnsiString bytes = AsString();
    if (!bytes.empty()) stream.WriteBuffer(bytes.data(), static_cast<int32_t>(bytes.size()));
}

AnsiString TBlobField::GetText(bool /*displayText*/) const {
    // A memo's text is its value. Other kinds show their kind in parentheses, in capitals
    // when the field holds a value: "(Graphic)" for none, "(GRAPHIC)" for a picture.
    if (FDataType == ftMemo || FDataType == ftFmtMemo) return AsString();
    AnsiString kind = FieldTypeName(FDataType);
    if (kind.rfind("ft", 0) == 0) kind.erase(0, 2);
    if (!IsNull()) kind = UpperCase(kind);
    return "(" + kind + ")";
}
