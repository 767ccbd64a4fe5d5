#include "exchange/import.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <optional>

#include "base/ansistring.h"
#include "base/unicodetext.h"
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
    // The order's fields, by the names processors' order and transaction exports give them.
    {"orderid", "ordernumber", "orderno", "orderreference", "reference", "order", "transactionid", "invoiceid",
     "invoicenumber", "receiptid", "checkoutid", "checkoutsessionid", "saleid"},
    {"orderdate", "date", "createdat", "created", "createddate", "orderedat", "orderedon", "purchasedate",
     "purchasedat", "saledate", "transactiondate", "billedat", "paidat"},
    {"processor", "paymentprocessor", "provider", "paymentprovider", "gateway", "paymentgateway"},
    {"quantityline", "quantity", "qty", "units", "seats", "licenses", "licences"},
    {"status", "orderstatus", "paymentstatus", "transactionstatus"},
    {"note", "notes", "comment", "comments", "remark", "remarks", "memo"},
}};

std::string NormalizedHeaderName(std::string_view name) {
    std::string out;
    for (char c : name) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x80 && std::isalnum(byte)) out += static_cast<char>(std::tolower(byte));
    }
    return out;
}

// Where the first byte that is not UTF-8 stands; npos when the text is valid UTF-8.
size_t FirstInvalidUtf8(std::string_view text) {
    size_t pos = 0;
    char32_t cp = 0;
    while (pos < text.size())
        if (!NextUtf8CodePoint(text, pos, cp)) return pos;
    return std::string_view::npos;
}

// The line (from 1) of the byte at `offset`, counting CR LF, a lone LF and a lone CR as
// line ends, as the reader does.
int64_t LineOf(std::string_view text, size_t offset) {
    int64_t line = 1;
    for (size_t i = 0; i < offset && i < text.size(); ++i) {
        if (text[i] == '\n' || (text[i] == '\r' && (i + 1 >= text.size() || text[i + 1] != '\n'))) ++line;
    }
    return line;
}

// UTF-16 text (after its byte-order mark) as UTF-8. A unit that is no character (a
// surrogate without its other half) becomes a byte that is no UTF-8, so that its row is
// refused as not valid.
std::string Utf16ToUtf8(std::string_view bytes, bool bigEndian) {
    std::string out;
    out.reserve(bytes.size());
    auto unit = [&](size_t i) {
        const auto a = static_cast<unsigned char>(bytes[i]), b = static_cast<unsigned char>(bytes[i + 1]);
        return static_cast<char32_t>(bigEndian ? (a << 8) | b : (b << 8) | a);
    };
    size_t i = 0;
    for (; i + 1 < bytes.size(); i += 2) {
        const char32_t u = unit(i);
        if (u >= 0xD800 && u <= 0xDBFF && i + 3 < bytes.size()) {
            const char32_t low = unit(i + 2);
            if (low >= 0xDC00 && low <= 0xDFFF) {
                AppendUtf8(out, 0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00));
                i += 2;
                continue;
            }
        }
        if (u >= 0xD800 && u <= 0xDFFF) out += '\xFF';
        else AppendUtf8(out, u);
    }
    // A last odd byte is half a character.
    if (i < bytes.size()) out += '\xFF';
    return out;
}

// The text as the import reads it: UTF-8, or Windows-1252 (`utf8` false).
struct TDecodedText {
    std::string_view Text;
    std::string Converted;  // holds the text when it had to be converted
    bool Utf8 = true;
    std::string Reading;
};

TDecodedText Decode(std::string_view bytes) {
    TDecodedText decoded;
    const bool littleEndian = bytes.substr(0, 2) == "\xFF\xFE", bigEndian = bytes.substr(0, 2) == "\xFE\xFF";
    if (littleEndian || bigEndian) {
        decoded.Converted = Utf16ToUtf8(bytes.substr(2), bigEndian);
        decoded.Text = decoded.Converted;
        return decoded;
    }
    if (bytes.substr(0, kByteOrderMark.size()) == kByteOrderMark) {
        decoded.Text = bytes.substr(kByteOrderMark.size());
        return decoded;
    }
    decoded.Text = bytes;
    const size_t invalid = FirstInvalidUtf8(bytes);
    if (invalid != std::string_view::npos) {
        decoded.Utf8 = false;
        decoded.Reading = "read as Windows-1252: line " + std::to_string(LineOf(bytes, invalid)) + " is not UTF-8";
    }
    return decoded;
}

// `value` of the file as the table's UTF-8 text for the field `field` (a Windows-1252 file's
// value converted), or why the data file cannot hold it.
std::optional<std::string> FieldValue(std::string_view value, bool utf8, int field, AnsiString& out) {
    auto reason = [field](const std::string& what) { return std::string(kRegistrationFieldNames[field]) + " " + what; };
    if (value.find_first_of("\r\n") != std::string_view::npos) return reason("holds a line break");
    if (value.find('\t') != std::string_view::npos) return reason("holds a TAB");
    if (value.find('\0') != std::string_view::npos) return reason("holds a NUL character");
    if (utf8) {
        if (!IsUtf8(value)) return reason("is not valid UTF-8");
        out.assign(value);
    } else {
        out = Cp1252ToUtf8(value);
    }
    const int size = kRegistrationFieldSizes[field];
    if (Utf8Length(out) > static_cast<size_t>(size))
        return reason("is longer than " + std::to_string(size) + " characters");
    return std::nullopt;
}

std::string_view TrimmedSpaces(std::string_view value) {
    const size_t first = value.find_first_not_of(' ');
    if (first == std::string_view::npos) return {};
    return value.substr(first, value.find_last_not_of(' ') - first + 1);
}

// The registrations stored before an import, as its rows are compared with them: by the
// key (ProductID and RegKey) when a registration has one, else by all the fields the file
// has columns for, values trimmed. They are held compactly, so that the import needs little
// room beside the table: the text of each one's key and of those values (each value followed
// by a NUL, which no stored value holds) back to back, and a list sorted by a hash of the key
// (of the values for one without a key) that finds them; texts with the same hash are told
// apart by comparing them.
class TStoredRegistrations {
public:
    TStoredRegistrations(TRegistrationRecords& stored, const std::array<int, kRegistrationFieldCount>& columnOf) {
        for (size_t f = 0; f < kRegistrationFieldCount; ++f)
            if (columnOf[f] >= 0) FFields.push_back(f);
        std::string key, values;
        stored.ForEach([&](const TRegistrationValues& registration) {
            key.clear();
            values.clear();
            AppendKey(key, registration);
            AppendValues(values, registration);
            const auto index = static_cast<uint32_t>(FStored.size());
            FStored.push_back(Keep(key, values));
            FFound.push_back({Hash(key.empty(), key.empty() ? values : key), index});
        });
        // Equal hashes keep the stored order, so that the first stored registration of a key
        // is the one whose differences are named.
        std::sort(FFound.begin(), FFound.end());
    }

    enum TFound { fNone, fSame, fOther };
    // Whether `row` is stored already (fSame), its key is stored with other values (fOther,
    // `differences` then names the fields in which the first such one differs), or neither.
    TFound Find(const TRegistrationValues& row, std::string& differences) const {
        std::string key, values;
        AppendKey(key, row);
        AppendValues(values, row);
        const bool unkeyed = key.empty();
        const uint64_t hash = Hash(unkeyed, unkeyed ? values : key);
        const TStored* first = nullptr;
        for (auto at = std::lower_bound(FFound.begin(), FFound.end(), TEntry{hash, 0});
             at != FFound.end() && at->Hash == hash; ++at) {
            const TStored& stored = FStored[at->Index];
            if (Key(stored) != key) continue;
            if (Values(stored) == values) return fSame;
            if (!first) first = &stored;
        }
        if (unkeyed || !first) return fNone;
        differences.clear();
        std::string_view theirs = Values(*first), mine = values;
        for (size_t f : FFields) {
            const size_t theirEnd = theirs.find('\0'), myEnd = mine.find('\0');
            if (theirs.substr(0, theirEnd) != mine.substr(0, myEnd))
                differences += (differences.empty() ? "" : ", ") + std::string(kRegistrationFieldNames[f]);
            theirs.remove_prefix(theirEnd + 1);
            mine.remove_prefix(myEnd + 1);
        }
        return fOther;
    }

private:
    // Where a stored registration's texts are: its key, then its values, in one block.
    struct TStored {
        uint32_t Block, Offset, KeyLength, ValuesLength;
    };
    struct TEntry {
        uint64_t Hash;
        uint32_t Index;
        bool operator<(const TEntry& other) const {
            return Hash != other.Hash ? Hash < other.Hash : Index < other.Index;
        }
    };
    // The texts go into blocks that are filled and never grown, so that keeping them never
    // copies what is kept already; each block has twice the room of the one before, from 4 KB
    // up to 1 MB (a registration's texts are far smaller).
    static constexpr size_t kFirstBlockSize = 4096, kBlockSize = 1 << 20;

    TStored Keep(const std::string& key, const std::string& values) {
        const size_t size = key.size() + values.size();
        if (FBlocks.empty() || FBlocks.back().size() + size > FBlocks.back().capacity()) {
            const size_t room = FBlocks.empty() ? kFirstBlockSize : std::min(kBlockSize, 2 * FBlocks.back().capacity());
            FBlocks.emplace_back();
            FBlocks.back().reserve(std::max(room, size));
        }
        std::string& block = FBlocks.back();
        const TStored stored{static_cast<uint32_t>(FBlocks.size() - 1), static_cast<uint32_t>(block.size()),
                             static_cast<uint32_t>(key.size()), static_cast<uint32_t>(values.size())};
        block += key;
        block += values;
        return stored;
    }
    std::string_view Key(const TStored& stored) const {
        return std::string_view(FBlocks[stored.Block]).substr(stored.Offset, stored.KeyLength);
    }
    std::string_view Values(const TStored& stored) const {
        return std::string_view(FBlocks[stored.Block]).substr(stored.Offset + stored.KeyLength, stored.ValuesLength);
    }
    static uint64_t Hash(bool unkeyed, std::string_view text) {
        return std::hash<std::string_view>{}(text) ^ (unkeyed ? 0x9E3779B97F4A7C15ull : 0);
    }
    // The registration's key, nothing when its RegKey is empty.
    static void AppendKey(std::string& out, const TRegistrationValues& registration) {
        const std::string_view regKey = TrimmedSpaces(registration[rfRegKey]);
        if (regKey.empty()) return;
        out += TrimmedSpaces(registration[rfProductID]);
        out += '\0';
        out += regKey;
    }
    void AppendValues(std::string& out, const TRegistrationValues& registration) const {
        for (size_t f : FFields) {
            out += TrimmedSpaces(registration[f]);
            out += '\0';
        }
    }

    std::vector<size_t> FFields;
    std::vector<std::string> FBlocks;
    std::vector<TStored> FStored;
    std::vector<TEntry> FFound;
};

}  // namespace

char ImportDelimiter(std::string_view bytes) {
    const std::string_view header = bytes.substr(0, bytes.find_first_of("\r\n"));
    size_t tabs = 0, commas = 0, semicolons = 0;
    for (char c : header) {
        tabs += c == '\t';
        commas += c == ',';
        semicolons += c == ';';
    }
    if (tabs > commas && tabs > semicolons) return '\t';
    return semicolons > commas ? ';' : ',';
}

std::array<int, kRegistrationFieldCount> ImportColumns(const std::vector<std::string>& names) {
    // The column of each field, by the best of its names that the header holds.
    std::array<int, kRegistrationFieldCount> columnOf;
    columnOf.fill(-1);
    std::array<size_t, kRegistrationFieldCount> rank{};
    for (size_t column = 0; column < names.size(); ++column) {
        const std::string name = NormalizedHeaderName(names[column]);
        for (size_t f = 0; f < kHeaderNames.size(); ++f) {
            for (size_t r = 0; r < kHeaderNames[f].size(); ++r) {
                if (name != kHeaderNames[f][r] || (columnOf[f] >= 0 && rank[f] <= r)) continue;
                columnOf[f] = static_cast<int>(column);
                rank[f] = r;
            }
        }
    }
    return columnOf;
}

TImportPlan PlanImport(std::string_view bytes, TRegistrationRecords& stored) { return PlanImport(bytes, stored, {}); }

TImportPlan PlanImport(std::string_view bytes, TRegistrationRecords& stored,
                       const std::function<void(TRegistrationValues&& registration)>& sink) {
    const TDecodedText decoded = Decode(bytes);
    const std::string_view text = decoded.Text;
    const char delimiter = ImportDelimiter(text);
    const bool csv = delimiter != '\t';
    TCsvReader reader(text, delimiter, csv);
    TCsvRecord record;
    reader.KeepValues(kMaxImportColumns);
    if (!reader.Next(record)) throw EImportError("The file is empty: it has no header line");
    if (!record.Fault.empty()) throw EImportError("The header line cannot be read: " + record.Fault);
    if (record.Count > kMaxImportColumns)
        throw EImportError("The header line has more than " + std::to_string(kMaxImportColumns) + " columns");

    const std::array<int, kRegistrationFieldCount> columnOf = ImportColumns(record.Values);
    bool anyField = false;
    for (int column : columnOf) anyField = anyField || column >= 0;
    if (!anyField) throw EImportError("No column of the header line names a field of the registration");
    const size_t columns = record.Values.size();
    // The values past the header's last column need only be known to be empty.
    reader.KeepValues(columns);

    const TStoredRegistrations storedBefore(stored, columnOf);

    TImportPlan plan;
    plan.Reading = decoded.Reading;
    while (reader.Next(record)) {
        auto refuse = [&plan, &record](std::string reason) { plan.Refused.push_back({record.Line, std::move(reason)}); };
        // An empty line; a line of delimiters only is an empty registration.
        if (record.Count == 1 && record.Values[0].empty() && !record.Quoted[0]) continue;
        if (!record.Fault.empty()) {
            refuse(record.Fault);
            continue;
        }
        if (record.FilledPastKept) {
            refuse("more values than the header line has names");
            continue;
        }
        TRegistrationValues registration;
        std::optional<std::string> fault;
        bool filled = false, anyValue = false;
        for (size_t i = 0; i < record.Values.size(); ++i) anyValue = anyValue || !record.Values[i].empty();
        for (size_t f = 0; f < kRegistrationFieldCount && !fault; ++f) {
            const auto column = static_cast<size_t>(columnOf[f]);
            if (columnOf[f] < 0 || column >= record.Values.size()) continue;
            std::string_view value = record.Values[column];
            if (!record.Quoted[column]) value = TrimmedSpaces(value);
            if (csv) value = FormulaUnguarded(value);
            fault = FieldValue(value, decoded.Utf8, static_cast<int>(f), registration[f]);
            filled = filled || !registration[f].empty();
        }
        if (fault) {
            refuse(*fault);
            continue;
        }
        if (!filled && anyValue) {
            refuse("none of the registration's fields has a value");
            continue;
        }
        std::string differences;
        const auto found = storedBefore.Find(registration, differences);
        if (found == TStoredRegistrations::fSame) {
            ++plan.Duplicates;
            continue;
        }
        if (found == TStoredRegistrations::fOther) {
            plan.Updates.push_back({record.Line, "would update the stored registration of ProductID " +
                                                     std::string(TrimmedSpaces(registration[rfProductID])) +
                                                     " and RegKey " + std::string(TrimmedSpaces(registration[rfRegKey])) +
                                                     ", which holds another " + differences});
            continue;
        }
        ++plan.AddedCount;
        if (sink) sink(std::move(registration));
        else plan.Added.push_back(std::move(registration));
    }
    return plan;
}

std::string TImportPlan::Summary(size_t maxReasons) const {
    std::string text = "added " + std::to_string(AddedCount) + ", duplicates " + std::to_string(Duplicates);
    if (!Updates.empty()) text += ", would update " + std::to_string(Updates.size());
    text += ", refused " + std::to_string(Refused.size());
    // The rows left out, in line order.
    std::vector<const TImportRefusal*> leftOut;
    for (const auto& row : Updates) leftOut.push_back(&row);
    for (const auto& row : Refused) leftOut.push_back(&row);
    std::stable_sort(leftOut.begin(), leftOut.end(), [](auto a, auto b) { return a->Line < b->Line; });
    for (size_t i = 0; i < leftOut.size() && i < maxReasons; ++i)
        text += (i == 0 ? ": line " : "; line ") + std::to_string(leftOut[i]->Line) + ": " + leftOut[i]->Reason;
    if (leftOut.size() > maxReasons) text += "; and " + std::to_string(leftOut.size() - maxReasons) + " more";
    if (!Reading.empty()) text += " (" + Reading + ")";
    return text;
}
