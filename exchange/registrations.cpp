#include "exchange/registrations.h"

#include "memdata/dxmdaset.h"

namespace {

// The table's six registration fields, in order.
std::array<TField*, RegistrationFields.size()> RegistrationFieldsOf(TdxMemData& table) {
    std::array<TField*, RegistrationFields.size()> fields{};
    for (size_t i = 0; i < fields.size(); ++i) fields[i] = table.FieldByName(RegistrationFields[i].Name);
    return fields;
}

// Holds back the bound controls while it lives, and brings the table back to the record
// it was on.
class TKeepPlace {
public:
    explicit TKeepPlace(TdxMemData& table) : FTable(table) {
        FTable.DisableControls();
        FMark = FTable.GetBookmark();
    }
    ~TKeepPlace() {
        try {
            if (FTable.BookmarkValid(FMark)) FTable.GotoBookmark(FMark);
        } catch (const std::exception&) {
            // The record is gone: the table stays where the work left it.
        }
        FTable.EnableControls();
    }
    TKeepPlace(const TKeepPlace&) = delete;
    TKeepPlace& operator=(const TKeepPlace&) = delete;

private:
    TdxMemData& FTable;
    TBookmark FMark;
};

}  // namespace

void TMemDataRegistrations::ForEach(const std::function<void(const TRegistration&)>& visit) {
    if (!FTable.Active()) return;
    FTable.CheckBrowseMode();
    const auto fields = RegistrationFieldsOf(FTable);
    TKeepPlace place(FTable);
    TRegistration registration;
    for (FTable.First(); !FTable.Eof(); FTable.Next()) {
        for (size_t i = 0; i < fields.size(); ++i) registration[i] = fields[i]->AsString();
        visit(registration);
    }
}

void TMemDataRegistrations::Add(const std::vector<TRegistration>& registrations) {
    if (registrations.empty()) return;
    FTable.CheckBrowseMode();
    const auto fields = RegistrationFieldsOf(FTable);
    FTable.DisableControls();
    try {
        for (const TRegistration& registration : registrations) {
            FTable.Append();
            for (size_t i = 0; i < fields.size(); ++i)
                if (!registration[i].empty()) fields[i]->SetAsString(registration[i]);
            FTable.Post();
        }
    } catch (...) {
        // A record that could not be posted is not left half made.
        if (FTable.State() == dsInsert) FTable.Cancel();
        FTable.EnableControls();
        throw;
    }
    FTable.EnableControls();
}

void AddRegistrationFields(TdxMemData& table) {
    for (const TRegistrationField& def : RegistrationFields) {
        auto field = new TStringField(&table);
        field->SetFieldName(def.Name);
        field->SetSize(def.Size);
        field->SetDataSet(&table);
    }
}

std::vector<TRegistration> AllRegistrations(TRegistrationRecords& records) {
    std::vector<TRegistration> all;
    records.ForEach([&all](const TRegistration& registration) { all.push_back(registration); });
    return all;
}

AnsiString FoldCase(std::string_view text) {
    AnsiString out(text);
    for (char& c : out) {
        const auto byte = static_cast<unsigned char>(c);
        unsigned char lower = byte;
        if ((byte >= 'A' && byte <= 'Z') || (byte >= 0xC0 && byte <= 0xDE && byte != 0xD7)) lower = byte + 0x20;
        else if (byte == 0x8A || byte == 0x8C || byte == 0x8E) lower = byte + 0x10;  // Š Œ Ž
        else if (byte == 0x9F) lower = 0xFF;                                         // Ÿ
        c = static_cast<char>(lower);
    }
    return out;
}

std::vector<TRegistration> FindRegistrations(TRegistrationRecords& records, std::string_view text) {
    const AnsiString wanted = FoldCase(text);
    std::vector<TRegistration> found;
    records.ForEach([&](const TRegistration& registration) {
        for (const AnsiString& value : registration) {
            if (FoldCase(value).find(wanted) != AnsiString::npos) {
                found.push_back(registration);
                return;
            }
        }
    });
    return found;
}
