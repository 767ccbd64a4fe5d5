/*
 * Splits delimited text into records, writes values and records back, and marks values a
 * spreadsheet would run as formulas. Next reads from FPos and counts lines in FLine, and both
 * carry over between calls, so records come out in text order and each call starts where the last
 * one stopped. Each call clears the record, then reads one value at a time until a line end or the
 * end of the text. FormulaUnguarded undoes FormulaGuarded: for any value v,
 * FormulaUnguarded(FormulaGuarded(v)) is v.
 */
#include "exchange/csv.h"

TCsvReader::TCsvReader(std::string_view text, char delimiter, bool quoting)
    : FText(text), FDelimiter(delimiter), FQuoting(quoting) {}

bool TCsvReader::Next(TCsvRecord& record) {
    record.Values.clear();
    record.Quoted.clear();
    record.Fault.clear();
    record.Count = 0;
    record.FilledPastKept = false;
    // The line is taken before any value is read, so a record that spans quoted line breaks
    // reports the line it starts on.
    record.Line = FLine;
    // A text that ends in a line end gives no extra empty record, because the previous call has
    // already moved past it: "a\r\n" gives one record.
    if (FPos >= FText.size()) return false;
    // Only a record's first fault is kept.
    auto fault = [&record](const char* text) {
        if (record.Fault.empty()) record.Fault = text;
    };
    // Moves past the line end at FPos, if there is one; true when there was.
    auto skipLineEnd = [this]() {
        if (FPos >= FText.size()) return false;
        const char c = FText[FPos];
        if (c != '\r' && c != '\n') return false;
        ++FPos;
        // CR LF counts as one line end, and a lone CR counts as one too.
        if (c == '\r' && FPos < FText.size() && FText[FPos] == '\n') ++FPos;
        ++FLine;
        return true;
    };
    for (;;) {
        std::string value;
        // A value is quoted only when the quote is its very first character, so " \"a\"" is read
        // unquoted and gets a fault.
        const bool quoted = FQuoting && FPos < FText.size() && FText[FPos] == '"';
        if (quoted) {
            ++FPos;
            bool closed = false;
            while (FPos < FText.size()) {
                const char c = FText[FPos];
                if (c == '"') {
                    // Two quotes in a row stand for one quote in the value.
                    if (FPos + 1 < FText.size() && FText[FPos + 1] == '"') {
                        value += '"';
                        FPos += 2;
                        continue;
                    }
                    ++FPos;
                    closed = true;
                    break;
                }
                if (c == '\r' || c == '\n') {
                    // The line break is the value's, as written (CR LF stays CR LF).
                    const size_t start = FPos;
                    // This moves FLine forward, so the next record's Line still matches the text.
                    skipLineEnd();
                    value.append(FText.substr(start, FPos - start));
                    continue;
                }
                value += c;
                ++FPos;
            }
            // An open quote runs to the end of the text, so this record is the last one.
            if (!closed) fault("a quoted value is not closed before the end of the file");
            // Whatever stands between the closing quote and the next delimiter or line end
            // is kept after the quoted part.
            const size_t start = FPos;
            while (FPos < FText.size() && FText[FPos] != FDelimiter && FText[FPos] != '\r' && FText[FPos] != '\n')
                ++FPos;
            if (FPos > start) {
                fault("text follows a closing quote");
                value.append(FText.substr(start, FPos - start));
            }
        } else {
            const size_t start = FPos;
            while (FPos < FText.size() && FText[FPos] != FDelimiter && FText[FPos] != '\r' && FText[FPos] != '\n')
                ++FPos;
            value.assign(FText.substr(start, FPos - start));
            // With quoting off, a quote is a plain character and never a fault.
            if (FQuoting && value.find('"') != std::string::npos) fault("a quote inside a value that is not quoted");
        }
        // Count includes values that are not kept. With FKept 2, "a,b,c" gives Values a and b,
        // Count 3 and FilledPastKept true.
        if (record.Count++ < FKept) {
            record.Values.push_back(std::move(value));
            record.Quoted.push_back(quoted);
        } else if (!value.empty()) {
            record.FilledPastKept = true;
        }
        // A delimiter at the very end ("a,") starts one more value, which is empty, so Count
        // becomes 2.
        if (FPos < FText.size() && FText[FPos] == FDelimiter) {
            ++FPos;
            continue;
        }
        // At the end of the text there is no line end to skip, and the record is still returned.
        skipLineEnd();
        return true;
    }
}

void AppendCsvValue(std::string& out, std::string_view value, char delimiter) {
    // The set of characters that force quotes is built from the delimiter, a quote, CR and LF.
    const bool quoted = value.find_first_of(std::string{delimiter, '"', '\r', '\n'}) != std::string_view::npos ||
                        (!value.empty() && (value.front() == ' ' || value.back() == ' '));
    if (!quoted) {
        out.append(value);
        return;
    }
    out += '"';
    for (char c : value) {
        // Each quote is doubled: a"b is written as "a""b".
        if (c == '"') out += '"';
        out += c;
    }
    out += '"';
}

void AppendCsvRecord(std::string& out, const std::vector<std::string>& values, char delimiter) {
    for (size_t i = 0; i < values.size(); ++i) {
        if (i > 0) out += delimiter;
        AppendCsvValue(out, values[i], delimiter);
    }
    // A record with no values is written as just CR LF.
    out += "\r\n";
}

bool StartsLikeAFormula(std::string_view value) {
    // Only the first character is checked.
    return !value.empty() && std::string_view("=+-@\t\r").find(value.front()) != std::string_view::npos;
}

std::string FormulaGuarded(std::string_view value) {
    // "'=x" becomes "''=x", because FormulaUnguarded would otherwise turn "'=x" into "=x".
    const bool guard = StartsLikeAFormula(value) ||
                       (value.size() > 1 && value.front() == '\'' && FormulaUnguarded(value).size() < value.size());
    return guard ? "'" + std::string(value) : std::string(value);
}

std::string_view FormulaUnguarded(std::string_view value) {
    if (value.size() < 2 || value.front() != '\'') return value;
    const std::string_view rest = value.substr(1);
    // rest is never empty here because the value has at least two characters.
    return StartsLikeAFormula(rest) || rest.front() == '\'' ? rest : value;
}
