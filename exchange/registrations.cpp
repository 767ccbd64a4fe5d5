#include "exchange/registrations.h"

#include "dataset/guards.h"
#include "memdata/dxmdaset.h"
#include "store/store.h"

void TMemDataRegistrations::ForEach(const std::function<void(const TRegistrationValues&)>& visit) {
    if (!FTable.Active()) return;
    FTable.CheckBrowseMode();
    const TControlsDisabledGuard display(FTable);
    const TBookmarkRestoreGuard place(FTable);
    for (FTable.First(); !FTable.Eof(); FTable.Next()) visit(CurrentValues(FTable));
}

void TMemDataRegistrations::Add(const std::vector<TRegistrationValues>& registrations) {
    if (registrations.empty()) return;
    FTable.CheckBrowseMode();
    const TControlsDisabledGuard display(FTable);
    try {
        for (const TRegistrationValues& registration : registrations) {
            FTable.Append();
            SetCurrentValues(FTable, registration);
            FTable.Post();
        }
    } catch (...) {
        // A record that could not be posted is not left half made.
        if (FTable.State() == dsInsert) FTable.Cancel();
        throw;
    }
}

void AddRegistrationFields(TdxMemData& table) {
    for (int f = 0; f < kRegistrationFieldCount; ++f) {
        auto field = new TStringField(&table);
        field->SetFieldName(kRegistrationFieldNames[f]);
        field->SetSize(kRegistrationFieldSizes[f]);
        field->SetDataSet(&table);
    }
}

std::vector<TRegistrationValues> AllRegistrations(TRegistrationRecords& records) {
    std::vector<TRegistrationValues> all;
    records.ForEach([&all](const TRegistrationValues& registration) { all.push_back(registration); });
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

std::vector<TRegistrationValues> FindRegistrations(TRegistrationRecords& records, std::string_view text) {
    const AnsiString wanted = FoldCase(text);
    std::vector<TRegistrationValues> found;
    records.ForEach([&](const TRegistrationValues& registration) {
        for (const AnsiString& value : registration) {
            if (FoldCase(value).find(wanted) != AnsiString::npos) {
                found.push_back(registration);
                return;
            }
        }
    });
    return found;
}
