#include "exchange/import.h"

#include <cctype>
#include <cstdio>
#include <optional>
#include <set>
#include <tuple>

#include "base/ansistring.h"
#include "exchange/csv.h"

namespace {

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

// The names a column of each field goes by, as compared: lower case, letters and digits
// only. The field's own name comes first and wins over the others.
const std::array<std::vector<std::string_view>, kRegistrationFieldCount> kHeaderNames{{
    {"productid", "productcode", "productsku", "sku", "itemid", "itemcode", "itemnumber", "productnumber"},
    {"productname", "product", "producttitle", "itemname", "item", "itemtitle"},
    {"firstname", "givenname", "forename", "customerfirstname", "billingfirstname", "buyerfirstname"},
    {"surname", "lastname", "familyname", "customerlastname", "customersurname", "billinglastname",
     "buyerlastname"},
    {"emailaddress", "email", "emailaddr", "mail", "customeremail", "customeremailaddress", "buyeremail",
     "buyeremailaddress", "billingemail", "billingemailaddress"},
    {"regkey", "registrationkey", "registrationcode", "licensekey", "licencekey", "licensecode", "licencecode",
     "license", "licence", "serial", "serialnumber", "serialkey", "serialcode", "productkey", "activationkey",
     "activationcode", "key"},
}};

std::string NormalizedHeaderName(std::string_view name) {
    std::string out;
    for (char c : name) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x80 && std::isalnum(byte)) out += static_cast<char>(std::tolower(byte));
    }
    return out;
}

bool IsValidUtf8(std::string_view text) {
    size_t pos = 0;
    char32_t cp = 0;
    while (pos < text.size())
        if (!NextUtf8CodePoint(text, pos, cp)) return false;
    return true;
}

// `value` of the file as Windows-1252 for the field `field`, or why the data file cannot
// hold it.
std::optional<std::string> FieldValue(std::string_view value, bool utf8, int field,
                                      AnsiString& out) {
    auto reason = [field](const std::string& what) { return std::string(kRegistrationFieldNames[field]) + " " + what; };
    if (value.find_first_of("\r\n") != std::string_view::npos) return reason("holds a line break");
    if (value.find('\t') != std::string_view::npos) return reason("holds a TAB");
    if (value.find('\0') != std::string_view::npos) return reason("holds a NUL character");
    if (utf8) {
        out.clear();
        size_t pos = 0;
        while (pos < value.size()) {
            char32_t cp = 0;
            unsigned char byte = 0;
            NextUtf8CodePoint(value, pos, cp);  // the whole text is valid UTF-8
            if (!CodePointToCp1252(cp, byte)) {
                char code[16];
                std::snprintf(code, sizeof code, "U+%04X", static_cast<unsigned>(cp));
                return reason(std::string("holds ") + code + ", which Windows-1252 cannot hold");
            }
            out += static_cast<char>(byte);
        }
    } else {
        out.assign(value);
    }
    const int size = kRegistrationFieldSizes[field];
    if (out.size() > static_cast<size_t>(size)) return reason("is longer than " + std::to_string(size) + " characters");
    return std::nullopt;
}

using TDuplicateKey = std::tuple<AnsiString, AnsiString, AnsiString>;

TDuplicateKey DuplicateKey(const TRegistrationValues& registration) {
    return {registration[rfProductID], FoldCp1252(registration[rfEmailAddress]), registration[rfRegKey]};
}

}  // namespace

char ImportDelimiter(std::string_view bytes) {
    const std::string_view header = bytes.substr(0, bytes.find_first_of("\r\n"));
    size_t tabs = 0, commas = 0;
    for (char c : header) {
        tabs += c == '\t';
        commas += c == ',';
    }
    return tabs > commas ? '\t' : ',';
}

TImportPlan PlanImport(std::string_view bytes, TRegistrationRecords& stored) {
    bool utf8 = true;
    if (bytes.substr(0, kByteOrderMark.size()) == kByteOrderMark) bytes.remove_prefix(kByteOrderMark.size());
    else utf8 = IsValidUtf8(bytes);

    TCsvReader reader(bytes, ImportDelimiter(bytes));
    TCsvRecord record;
    if (!reader.Next(record)) throw EImportError("The file is empty: it has no header line");
    if (!record.Fault.empty()) throw EImportError("The header line cannot be read: " + record.Fault);

    // The column of each field, by the best of its names that a header holds.
    std::array<int, kRegistrationFieldCount> columnOf;
    columnOf.fill(-1);
    std::array<size_t, kRegistrationFieldCount> rank{};
    for (size_t column = 0; column < record.Values.size(); ++column) {
        const std::string name = NormalizedHeaderName(record.Values[column]);
        for (size_t f = 0; f < kHeaderNames.size(); ++f) {
            for (size_t r = 0; r < kHeaderNames[f].size(); ++r) {
                if (name != kHeaderNames[f][r] || (columnOf[f] >= 0 && rank[f] <= r)) continue;
                columnOf[f] = static_cast<int>(column);
                rank[f] = r;
            }
        }
    }
    bool anyField = false;
    for (int column : columnOf) anyField = anyField || column >= 0;
    if (!anyField) throw EImportError("No column of the header line names a field of the registration");
    const size_t columns = record.Values.size();

    std::set<TDuplicateKey> known;
    stored.ForEach([&known](const TRegistrationValues& registration) { known.insert(DuplicateKey(registration)); });

    TImportPlan plan;
    while (reader.Next(record)) {
        auto refuse = [&plan, &record](std::string reason) { plan.Refused.push_back({record.Line, std::move(reason)}); };
        bool blank = true;
        for (const std::string& value : record.Values) blank = blank && value.empty();
        if (blank) continue;
        if (!record.Fault.empty()) {
            refuse(record.Fault);
            continue;
        }
        bool extra = false;
        for (size_t i = columns; i < record.Values.size(); ++i) extra = extra || !record.Values[i].empty();
        if (extra) {
            refuse("more values than the header line has names");
            continue;
        }
        TRegistrationValues registration;
        std::optional<std::string> fault;
        bool filled = false;
        for (size_t f = 0; f < kRegistrationFieldCount && !fault; ++f) {
            if (columnOf[f] < 0 || static_cast<size_t>(columnOf[f]) >= record.Values.size()) continue;
            fault = FieldValue(record.Values[columnOf[f]], utf8, static_cast<int>(f), registration[f]);
            filled = filled || !registration[f].empty();
        }
        if (fault) {
            refuse(*fault);
            continue;
        }
        if (!filled) {
            refuse("none of the registration's fields has a value");
            continue;
        }
        if (!known.insert(DuplicateKey(registration)).second) {
            ++plan.Duplicates;
            continue;
        }
        plan.Added.push_back(std::move(registration));
    }
    return plan;
}

std::string TImportPlan::Summary(size_t maxReasons) const {
    std::string text = "added " + std::to_string(Added.size()) + ", duplicates " + std::to_string(Duplicates) +
                       ", refused " + std::to_string(Refused.size());
    for (size_t i = 0; i < Refused.size() && i < maxReasons; ++i)
        text += (i == 0 ? ": line " : "; line ") + std::to_string(Refused[i].Line) + ": " + Refused[i].Reason;
    if (Refused.size() > maxReasons) text += "; and " + std::to_string(Refused.size() - maxReasons) + " more";
    return text;
}
