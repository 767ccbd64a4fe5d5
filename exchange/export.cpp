#include "exchange/export.h"

#include "exchange/csv.h"

std::string RegistrationsAsDelimitedText(const std::vector<TRegistration>& registrations, char delimiter) {
    std::string text;
    std::vector<std::string> values;
    for (const TRegistrationField& field : RegistrationFields) values.emplace_back(field.Name);
    AppendCsvRecord(text, values, delimiter);
    for (const TRegistration& registration : registrations) {
        for (size_t i = 0; i < values.size(); ++i) values[i] = Cp1252ToUtf8(registration[i]);
        AppendCsvRecord(text, values, delimiter);
    }
    return text;
}
