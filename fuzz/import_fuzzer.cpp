// Coverage-guided fuzzing of the CSV reader and of the import's rules on arbitrary bytes,
// each against a reader of its own written here, as simply as the rules can be written,
// without the reader's code: what both make of the input must agree.
//
// The first byte of an input chooses which of a few registrations are stored before the
// import (its low six bits) and the delimiter the CSV reader is checked with on its own
// (its high two bits: comma, semicolon, or TAB by the data file's rules). The remaining
// bytes are the file.
//
// Checked on every input:
// - TCsvReader gives the records, values, quoting, start lines and faults of the simple
//   reader; a record that is read without a fault and written again with AppendCsvRecord
//   reads back as the same values;
// - FormulaUnguarded gives back every value that FormulaGuarded guarded;
// - PlanImport, into the stored registrations, refuses, skips, names and adds exactly what
//   the simple import decides, row by row, with the same reasons and lines, and tells the
//   same reading; with a sink it hands over the same registrations in the same order;
//   a file that cannot be imported raises EImportError with the same message.
// The simple import takes the header's columns from ImportColumns (a table of names, not a
// rule) and converts a Windows-1252 value with Cp1252ToUtf8; UTF-8 is checked and counted
// with utf8proc, not with the project's own decoder.
#include <utf8proc.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/ansistring.h"
#include "exchange/csv.h"
#include "exchange/import.h"
#include "fuzz/fuzzcheck.h"

namespace {

// FUZZ_CHECK prints every failure under this name.
constexpr char kFuzzerName[] = "import fuzzer";

// ---- The simple reader ----------------------------------------------------------------

struct Record {
    // Parallel to `values`: whether each value started with a quote.
    std::vector<std::string> values;
    std::vector<bool> quoted;
    // The line the record starts on; a quoted line break inside an earlier record moves it on.
    int64_t line = 0;
    // Only the first fault of the record; the record is still read to its end.
    std::string fault;
};

// Every record of `text`, read character by character through the states of a value.
std::vector<Record> SimpleRecords(std::string_view text, char delimiter, bool quoting) {
    // quoteSeen is a quote inside quotes that is either doubled or closing; afterQuotes follows a
    // closing quote, until the delimiter or line end.
    enum State { start, plain, inQuotes, quoteSeen, afterQuotes };
    std::vector<Record> records;
    int64_t line = 1;
    size_t i = 0;
    // Each pass reads one record. An empty text gives no records, and a line break at the very end
    // gives no empty record after it.
    while (i < text.size()) {
        Record record;
        record.line = line;
        std::string value;
        bool quoted = false;
        State state = start;
        auto fault = [&record](const char* what) {
            if (record.fault.empty()) record.fault = what;
        };
        auto endValue = [&] {
            record.values.push_back(value);
            record.quoted.push_back(quoted);
            value.clear();
            quoted = false;
            state = start;
        };
        bool ended = false;
        while (!ended && i < text.size()) {
            const char c = text[i];
            const bool lineEnd = c == '\r' || c == '\n';
            // CR LF is one line end of two bytes; a lone CR or a lone LF is one of one byte.
            const size_t lineEndSize = c == '\r' && i + 1 < text.size() && text[i + 1] == '\n' ? 2 : 1;
            switch (state) {
                case start:
                    if (quoting && c == '"') {
                        quoted = true;
                        state = inQuotes;
                        ++i;
                    } else {
                        state = plain;
                    }
                    break;
                case plain:
                case afterQuotes:
                    if (c == delimiter) {
                        endValue();
                        ++i;
                    } else if (lineEnd) {
                        endValue();
                        i += lineEndSize;
                        ++line;
                        ended = true;
                    } else {
                        // The text is kept in the value, with the fault: `"a"b` gives the value
                        // `ab`.
                        if (state == afterQuotes) fault("text follows a closing quote");
                        else if (quoting && c == '"') fault("a quote inside a value that is not quoted");
                        value += c;
                        ++i;
                    }
                    break;
                case inQuotes:
                    if (c == '"') {
                        state = quoteSeen;
                        ++i;
                    } else if (lineEnd) {
                        // A quoted line break is kept as it stands, CR LF as both bytes, and the
                        // line count still moves on.
                        value.append(text.substr(i, lineEndSize));
                        i += lineEndSize;
                        ++line;
                    } else {
                        value += c;
                        ++i;
                    }
                    break;
                case quoteSeen:
                    if (c == '"') {
                        value += '"';
                        state = inQuotes;
                        ++i;
                    } else {
                        // A closing quote; the next character is read again in afterQuotes.
                        state = afterQuotes;
                    }
                    break;
            }
        }
        // The text ended without a line break, so the last value is ended here. For example `a,`
        // gives two values, the second empty. A quote that closes right at the end leaves
        // quoteSeen, which is no fault.
        if (!ended) {
            if (state == inQuotes) fault("a quoted value is not closed before the end of the file");
            endValue();
        }
        records.push_back(std::move(record));
    }
    return records;
}

void CheckReader(std::string_view text, char delimiter, bool quoting) {
    const std::vector<Record> expected = SimpleRecords(text, delimiter, quoting);
    TCsvReader reader(text, delimiter, quoting);
    TCsvRecord record;
    size_t n = 0;
    for (; reader.Next(record); ++n) {
        const std::string where = "record " + std::to_string(n + 1) + ": ";
        FUZZ_CHECK(n < expected.size(), where + "the reader reads more records than the text holds");
        const Record& e = expected[n];
        FUZZ_CHECK(record.Values == e.values, where + "the values differ");
        FUZZ_CHECK(record.Quoted == e.quoted, where + "the quoting differs");
        FUZZ_CHECK(record.Count == e.values.size(), where + "the count differs");
        FUZZ_CHECK(record.Line == e.line, where + "the line differs");
        FUZZ_CHECK(record.Fault == e.fault, where + "the fault differs: '" + record.Fault + "' / '" + e.fault + "'");
        // Only quoted CSV records without a fault are written again; the written text must read as
        // exactly this one record.
        if (quoting && record.Fault.empty()) {
            std::string written;
            AppendCsvRecord(written, record.Values, delimiter);
            TCsvReader again(written, delimiter);
            TCsvRecord back;
            FUZZ_CHECK(again.Next(back) && back.Values == record.Values && back.Fault.empty(),
                       where + "the written record reads back differently");
            FUZZ_CHECK(!again.Next(back), where + "the written record reads back as more than one");
        }
        // Every value read, whether faulty or not, must survive guarding and unguarding.
        for (const std::string& value : record.Values)
            FUZZ_CHECK(FormulaUnguarded(FormulaGuarded(value)) == value, "a guarded value does not come back");
    }
    FUZZ_CHECK(n == expected.size(), "the reader reads fewer records than the text holds");
}

// ---- The simple import --------------------------------------------------------------

// The length of `text` in code points, or nothing when it is not valid UTF-8.
std::optional<size_t> CodePoints(std::string_view text) {
    size_t count = 0;
    auto* p = reinterpret_cast<const utf8proc_uint8_t*>(text.data());
    utf8proc_ssize_t left = static_cast<utf8proc_ssize_t>(text.size());
    while (left > 0) {
        utf8proc_int32_t cp = 0;
        const utf8proc_ssize_t used = utf8proc_iterate(p, left, &cp);
        // utf8proc_iterate gives a negative count for a sequence that is not valid UTF-8, which
        // ends the count with nothing.
        if (used <= 0) return std::nullopt;
        p += used;
        left -= used;
        ++count;
    }
    return count;
}

// The bytes of `text` before the first that starts no valid UTF-8 character.
size_t ValidUtf8Prefix(std::string_view text) {
    size_t pos = 0;
    while (pos < text.size()) {
        utf8proc_int32_t cp = 0;
        const utf8proc_ssize_t used =
            utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(text.data() + pos),
                             static_cast<utf8proc_ssize_t>(text.size() - pos), &cp);
        if (used <= 0) break;
        pos += static_cast<size_t>(used);
    }
    return pos;
}

void AppendCodePoint(std::string& out, int32_t cp) {
    utf8proc_uint8_t bytes[4];
    out.append(reinterpret_cast<const char*>(bytes), static_cast<size_t>(utf8proc_encode_char(cp, bytes)));
}

std::string Trimmed(std::string_view value) {
    // Only spaces are trimmed, not TABs: `  a b ` gives `a b`.
    size_t a = 0, b = value.size();
    while (a < b && value[a] == ' ') ++a;
    while (b > a && value[b - 1] == ' ') --b;
    return std::string(value.substr(a, b - a));
}

// The same decisions as a TImportPlan, with each left-out row as a pair of its line and reason.
struct Outcome {
    std::string error;  // the EImportError's message; nothing else holds then
    std::vector<TRegistrationValues> added;
    int64_t duplicates = 0;
    std::vector<std::pair<int64_t, std::string>> updates, refused;
    std::string reading;
};

Outcome SimpleImport(std::string_view bytes, const std::vector<TRegistrationValues>& stored) {
    Outcome out;
    // The encoding.
    std::string text;
    bool utf8 = true;
    // FF FE marks little-endian UTF-16, FE FF big-endian; the units are taken in pairs after the
    // mark.
    if (bytes.starts_with("\xFF\xFE") || bytes.starts_with("\xFE\xFF")) {
        const bool big = bytes[0] == '\xFE';
        std::vector<int32_t> units;
        for (size_t i = 2; i + 1 < bytes.size(); i += 2) {
            const auto a = static_cast<uint8_t>(bytes[i]), b = static_cast<uint8_t>(bytes[i + 1]);
            units.push_back(big ? a * 256 + b : b * 256 + a);
        }
        for (size_t k = 0; k < units.size(); ++k) {
            const int32_t u = units[k];
            // A high surrogate followed by a low one is one code point: D83D DE00 gives 0x10000 +
            // 0x3D * 0x400 + 0x200 = 0x1F600.
            if (u >= 0xD800 && u < 0xDC00 && k + 1 < units.size() && units[k + 1] >= 0xDC00 && units[k + 1] < 0xE000) {
                AppendCodePoint(text, 0x10000 + (u - 0xD800) * 0x400 + (units[k + 1] - 0xDC00));
                ++k;
            } else if (u >= 0xD800 && u < 0xE000) {
                // A lone surrogate, like an odd last byte, becomes a byte that is never valid
                // UTF-8. The encoding stays UTF-8, so the value that holds it is refused as not
                // valid UTF-8.
                text += '\xFF';
            } else {
                AppendCodePoint(text, u);
            }
        }
        if (bytes.size() % 2 == 1) text += '\xFF';
    } else if (bytes.starts_with("\xEF\xBB\xBF")) {
        // After the UTF-8 mark the text is taken as it is; a value that is not valid is refused
        // with its row, and the file is not read as Windows-1252.
        text = bytes.substr(3);
    } else {
        text = bytes;
        // The first byte that is not UTF-8, and its line.
        const size_t good = ValidUtf8Prefix(text);
        if (good < text.size()) {
            utf8 = false;
            int64_t line = 1;
            for (size_t i = 0; i < good; ++i)
                if (text[i] == '\n' || (text[i] == '\r' && (i + 1 >= text.size() || text[i + 1] != '\n'))) ++line;
            out.reading = "read as Windows-1252: line " + std::to_string(line) + " is not UTF-8";
        }
    }
    // The delimiter, from the header line.
    const std::string_view header = std::string_view(text).substr(0, text.find_first_of("\r\n"));
    size_t tabs = 0, commas = 0, semicolons = 0;
    for (char c : header) {
        tabs += c == '\t';
        commas += c == ',';
        semicolons += c == ';';
    }
    // TAB wins only with strictly more than both others, a semicolon only with more than commas,
    // so `a;b,c` is comma-delimited.
    const char delimiter = tabs > commas && tabs > semicolons ? '\t' : semicolons > commas ? ';' : ',';
    const bool csv = delimiter != '\t';

    const std::vector<Record> records = SimpleRecords(text, delimiter, csv);
    // Only an empty text, such as a file of a byte-order mark alone, has no records.
    if (records.empty()) {
        out.error = "The file is empty: it has no header line";
        return out;
    }
    if (!records[0].fault.empty()) {
        out.error = "The header line cannot be read: " + records[0].fault;
        return out;
    }
    if (records[0].values.size() > kMaxImportColumns) {
        out.error = "The header line has more than " + std::to_string(kMaxImportColumns) + " columns";
        return out;
    }
    const auto columnOf = ImportColumns(records[0].values);
    bool anyField = false;
    for (int c : columnOf) anyField = anyField || c >= 0;
    if (!anyField) {
        out.error = "No column of the header line names a field of the registration";
        return out;
    }
    // Values past this count are allowed only when they are empty: `a,b,` under a two-name header
    // is a row.
    const size_t columns = records[0].values.size();

    auto key = [](const TRegistrationValues& r) {
        // Empty when the RegKey is only spaces; otherwise ProductID and RegKey trimmed, so a
        // stored ` P3 ` with `K3 ` gives `P3`, a line break and `K3`.
        return Trimmed(r[rfRegKey]).empty() ? std::string() : Trimmed(r[rfProductID]) + '\n' + Trimmed(r[rfRegKey]);
    };
    // The names of the fields that differ, trimmed, joined by commas, among the fields the file
    // has columns for only.
    auto differences = [&](const TRegistrationValues& a, const TRegistrationValues& b) {
        std::string names;
        for (size_t f = 0; f < kRegistrationFieldCount; ++f) {
            if (columnOf[f] < 0 || Trimmed(a[f]) == Trimmed(b[f])) continue;
            names += (names.empty() ? "" : ", ") + std::string(kRegistrationFieldNames[f]);
        }
        return names;
    };

    for (size_t n = 1; n < records.size(); ++n) {
        const Record& row = records[n];
        auto refuse = [&](const std::string& why) { out.refused.push_back({row.line, why}); };
        // An empty line is one unquoted empty value; a line of `""` is quoted, so it becomes an
        // empty registration.
        if (row.values.size() == 1 && row.values[0].empty() && !row.quoted[0]) continue;
        if (!row.fault.empty()) {
            refuse(row.fault);
            continue;
        }
        bool pastHeader = false, anyValue = false;
        for (size_t i = 0; i < row.values.size(); ++i) {
            // `anyValue` counts any non-empty value, also in columns no field reads and also of
            // spaces only, so such a row is refused below as filling no field.
            if (i >= columns && !row.values[i].empty()) pastHeader = true;
            if (!row.values[i].empty()) anyValue = true;
        }
        if (pastHeader) {
            refuse("more values than the header line has names");
            continue;
        }
        TRegistrationValues registration;
        std::string why;
        bool filled = false;
        // Stops at the first failing field in field order, not column order, so the reason names
        // that field.
        for (size_t f = 0; f < kRegistrationFieldCount && why.empty(); ++f) {
            const int column = columnOf[f];
            // A row shorter than the header leaves the missing fields empty.
            if (column < 0 || static_cast<size_t>(column) >= row.values.size()) continue;
            std::string value = row.values[column];
            if (!row.quoted[column]) value = Trimmed(value);
            // The guard is taken off after trimming and only in CSV files: `'=1` gives `=1`, while
            // `'a` stays as it is.
            if (csv && value.size() >= 2 && value[0] == '\'' &&
                std::string_view("=+-@\t\r'").find(value[1]) != std::string_view::npos)
                value.erase(0, 1);
            const std::string name = kRegistrationFieldNames[f];
            // The checks run in this order, so a value with both a line break and a TAB is refused
            // for the line break.
            if (value.find('\r') != std::string::npos || value.find('\n') != std::string::npos) {
                why = name + " holds a line break";
            } else if (value.find('\t') != std::string::npos) {
                why = name + " holds a TAB";
            } else if (value.find('\0') != std::string::npos) {
                why = name + " holds a NUL character";
            } else {
                // Converted value by value, so the length below is counted in the converted code
                // points.
                if (!utf8) value = Cp1252ToUtf8(value);
                const std::optional<size_t> length = CodePoints(value);
                if (!length) why = name + " is not valid UTF-8";
                else if (*length > static_cast<size_t>(kRegistrationFieldSizes[f]))
                    why = name + " is longer than " + std::to_string(kRegistrationFieldSizes[f]) + " characters";
            }
            registration[f] = value;
            filled = filled || !value.empty();
        }
        if (!why.empty()) {
            refuse(why);
            continue;
        }
        if (!filled && anyValue) {
            refuse("none of the registration's fields has a value");
            continue;
        }
        const std::string k = key(registration);
        const TRegistrationValues* sameKey = nullptr;
        bool duplicate = false;
        // Every stored registration with the same key is looked at. The row is a duplicate when
        // any of them is equal, so of kStored[0] and kStored[3], which share a key, a row equal to
        // either one is a duplicate. Otherwise the first one with the key is the one the update
        // names.
        for (const TRegistrationValues& s : stored) {
            if (key(s) != k) continue;
            if (!sameKey) sameKey = &s;
            if (differences(registration, s).empty()) duplicate = true;
        }
        if (duplicate) {
            ++out.duplicates;
        } else if (sameKey && !k.empty()) {
            out.updates.push_back({row.line, "would update the stored registration of ProductID " +
                                                 Trimmed(registration[rfProductID]) + " and RegKey " +
                                                 Trimmed(registration[rfRegKey]) + ", which holds another " +
                                                 differences(registration, *sameKey)});
        } else {
            out.added.push_back(registration);
        }
    }
    return out;
}

// Keeps the registrations in a vector, so the check can see whether PlanImport added to them and
// the sink can add to them.
class HeldRecords : public TRegistrationRecords {
public:
    void ForEach(const std::function<void(const TRegistrationValues&)>& visit) override {
        for (const TRegistrationValues& r : Rows) visit(r);
    }
    void Add(const std::vector<TRegistrationValues>& registrations) override {
        Rows.insert(Rows.end(), registrations.begin(), registrations.end());
    }
    std::vector<TRegistrationValues> Rows;
};

// Bit i of the first input byte stores kStored[i]. Among them, two share a key and differ in one
// field, one has an empty RegKey, one is all empty, and one has spaces around its ProductID and
// RegKey.
const TRegistrationValues kStored[] = {
    {"P1", "Quill", "Ann", "Adams", "ann@example.com", "K1"},
    {"P1", "Quill", "Bob", "Brown", "bob@example.com", ""},
    {"P2", "", "Cy", "", "cy@example.com", "K1"},
    {"P1", "Ink", "Ann", "Adams", "ann@example.com", "K1"},
    {"", "", "", "", "", ""},
    {" P3 ", "", "D\xC3\xA9" "e", "", "", "K3 "},
};

void CheckImport(std::string_view bytes, uint8_t choice) {
    HeldRecords stored;
    for (size_t i = 0; i < std::size(kStored); ++i)
        if (choice & (1u << i)) stored.Rows.push_back(kStored[i]);
    // Copied so that the simple import and the final comparison both see the store as it was
    // before the import.
    const std::vector<TRegistrationValues> before = stored.Rows;
    const Outcome expected = SimpleImport(bytes, before);

    TImportPlan plan;
    try {
        plan = PlanImport(bytes, stored);
    } catch (const EImportError& e) {
        // A failure must match the simple import's message exactly; both failing ends the check of
        // this input.
        FUZZ_CHECK(e.Message() == expected.error, "the import fails with '" + e.Message() + "', the simple one with '" +
                                                     expected.error + "'");
        return;
    }
    FUZZ_CHECK(expected.error.empty(), "the import reads a file that the simple one fails on: " + expected.error);
    FUZZ_CHECK(plan.Added == expected.added, "the added registrations differ");
    // Without a sink every added registration is held, so the count equals the list.
    FUZZ_CHECK(plan.AddedCount == static_cast<int64_t>(plan.Added.size()), "AddedCount differs from Added");
    FUZZ_CHECK(plan.Duplicates == expected.duplicates, "the duplicates differ");
    auto listed = [](const std::vector<TImportRefusal>& rows) {
        std::vector<std::pair<int64_t, std::string>> out;
        for (const TImportRefusal& r : rows) out.push_back({r.Line, r.Reason});
        return out;
    };
    // The rows of two lists, as text, for the message of a difference.
    auto told = [](const std::vector<std::pair<int64_t, std::string>>& rows) {
        std::string text;
        for (const auto& [line, reason] : rows) text += "\n  line " + std::to_string(line) + ": " + reason;
        return text;
    };
    FUZZ_CHECK(listed(plan.Refused) == expected.refused,
               "the refused rows differ:" + told(listed(plan.Refused)) + "\nthe simple import's:" + told(expected.refused));
    FUZZ_CHECK(listed(plan.Updates) == expected.updates,
               "the rows that would update differ:" + told(listed(plan.Updates)) + "\nthe simple import's:" +
                   told(expected.updates));
    FUZZ_CHECK(plan.Reading == expected.reading, "the reading differs: '" + plan.Reading + "' / '" + expected.reading + "'");
    FUZZ_CHECK(stored.Rows == before, "the plan added to the store");

    // The streaming import, which adds each row as it comes, decides the same.
    std::vector<TRegistrationValues> sunk;
    // The sink adds each registration to the store at once. If PlanImport compared later rows with
    // these, a row repeated in the file would turn into a duplicate and the lists would differ.
    const TImportPlan streamed = PlanImport(bytes, stored, [&](TRegistrationValues&& registration) {
        stored.Add({registration});
        sunk.push_back(std::move(registration));
    });
    FUZZ_CHECK(sunk == expected.added && streamed.Added.empty(), "the streamed registrations differ");
    // The summaries compare the counts and the left-out rows, which also checks that AddedCount
    // counts what was handed to the sink.
    FUZZ_CHECK(streamed.Summary() == plan.Summary(), "the streamed import's summary differs");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // An input needs its first byte to choose the store and the delimiter.
    if (size == 0) return 0;
    const std::string_view bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
    // 0 and 3 give a comma, 1 a semicolon, 2 a TAB read without quoting.
    const int delimiter = data[0] >> 6;
    CheckReader(bytes, delimiter == 1 ? ';' : delimiter == 2 ? '\t' : ',', delimiter != 2);
    // The import takes its delimiter from the header, not from this byte, and only the low six
    // bits of the byte choose the store.
    CheckImport(bytes, data[0]);
    return 0;
}
