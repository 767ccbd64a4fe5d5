#include "exchange/export.h"

#include "exchange/csv.h"

std::string RegistrationsAsDelimitedText(const std::vector<TRegistrationValues>& registrations, char delimiter) {
    std::string text;
    std::vector<std::string> values;
    for (const char* name : kRegistrationFieldNames) values.emplace_back(name);
    AppendCsvRecord(text, values, delimiter);
    for (const TRegistrationValues& registration : registrations) {
        for (size_t i = 0; i < values.size(); ++i) values[i] = Cp1252ToUtf8(registration[i]);
        AppendCsvRecord(text, values, delimiter);
    }
    return text;
}
