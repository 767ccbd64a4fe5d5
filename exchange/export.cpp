/*
 * Writes the field names as a header line, then each registration, with one record writer, so the
 * header and the rows follow the same quoting rules.
 */
#include "exchange/export.h"

#include "exchange/csv.h"

std::string RegistrationsAsDelimitedText(const std::vector<TRegistrationValues>& registrations, char delimiter,
                                         bool exact) {
    std::string text;
    auto appendValue = [&](std::string_view value) {
        // For TAB output only a value holding a TAB or a line break is quoted; any other value is
        // written raw, even one with quotes.
        if (delimiter != '\t') AppendCsvValue(text, exact ? std::string(value) : FormulaGuarded(value), delimiter);
        else if (value.find_first_of("\t\r\n") != std::string_view::npos) AppendCsvValue(text, value, delimiter);
        else text.append(value);
    };
    // valueOf gives the text of field i, so the header names and the registration values go
    // through the same loop.
    auto appendRecord = [&](auto valueOf) {
        for (size_t i = 0; i < kRegistrationFieldCount; ++i) {
            if (i > 0) text += delimiter;
            appendValue(valueOf(i));
        }
        text += "\r\n";
    };
    appendRecord([](size_t i) { return std::string_view(kRegistrationFieldNames[i]); });
    for (const TRegistrationValues& registration : registrations)
        appendRecord([&](size_t i) { return std::string_view(registration[i]); });
    return text;
}
