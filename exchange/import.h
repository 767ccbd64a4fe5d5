// Bringing registrations in from CSV or TAB-delimited text, such as a payment processor's
// export: the text's encoding, the columns that hold the registration's fields, the rows
// that the data file cannot hold and the rows already stored.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "base/sysutils.h"
#include "exchange/registrations.h"

// A file that cannot be imported at all (no header line, no column that names a field of
// the registration).
class EImportError : public Exception {
public:
    using Exception::Exception;
};

// A row that is not imported: the line of the file it starts on, and why.
struct TImportRefusal {
    int64_t Line = 0;
    std::string Reason;
};

// What an import of a file into a store does: the registrations to add, in file order,
// how many rows were already stored, the rows that would change a stored registration
// (left out, and named), the rows refused, and how the file was read when that needs
// saying.
struct TImportPlan {
    // The registrations to add, unless a sink took them one by one.
    std::vector<TRegistrationValues> Added;
    // How many rows are added, whether held in Added or given to a sink.
    int64_t AddedCount = 0;
    int64_t Duplicates = 0;
    std::vector<TImportRefusal> Updates;
    std::vector<TImportRefusal> Refused;
    // "read as Windows-1252: line 17 is not UTF-8"; empty when there is nothing to tell.
    std::string Reading;

    // "added 120, duplicates 3, would update 1, refused 2: line 17: ...; line 40: ..."
    // ("would update" only when there are such rows), naming the rows left out in line
    // order, at most `maxReasons` of them (and how many more there are), and the reading
    // in brackets at the end.
    std::string Summary(size_t maxReasons = std::numeric_limits<size_t>::max()) const;
    // Rows were refused or left out.
    bool LeftRowsOut() const { return !Refused.empty() || !Updates.empty(); }
};

// The most columns a header line may have; a file with more is not imported.
inline constexpr size_t kMaxImportColumns = 10000;

// The delimiter of `bytes` as the import reads them: the one of TAB, semicolon and comma
// that the header line holds most of; a comma when none has more than it.
char ImportDelimiter(std::string_view bytes);

// The column (from 0) of each field of the registration in a header line of these names,
// -1 for a field that none names: a name finds its field ignoring case, spaces and
// punctuation, by the field's own name or one of the usual names of payment processors'
// exports, and the field's own name wins over the others (as PlanImport reads the header).
std::array<int, kRegistrationFieldCount> ImportColumns(const std::vector<std::string>& names);

// Reads `bytes` and decides, row by row, against the registrations `stored` holds:
// - The encoding: UTF-16 after its byte-order mark; UTF-8 after its byte-order mark or when
//   the bytes are valid UTF-8; Windows-1252 otherwise, which Reading tells with the first
//   line that is not UTF-8. In a file read as UTF-8 or UTF-16 a value that is not valid
//   is refused with its row.
// - The delimiter is ImportDelimiter's. A comma- or semicolon-separated file is CSV after
//   RFC 4180, and a value guarded against spreadsheets by the export (FormulaGuarded)
//   comes back as it was; a TAB-delimited file is read by the data file's own rules, with
//   no quoting.
// - A header name finds its field ignoring case, spaces and punctuation, by the field's
//   own name or the usual names of payment processors' exports ("Email", "Last Name",
//   "License Key", ...); other columns are ignored.
// - Spaces around a value are trimmed, unless the value was in quotes.
// - A row is refused when a value holds what the data file cannot hold (a line break, a
//   TAB, a NUL character, a sequence that is not UTF-8), is longer than its field, when
//   the row breaks the format or has values past the header's last column, or when it fills
//   none of the registration's fields although it has values. An empty line is passed over;
//   a row of empty values only (the export of an empty record) is an empty registration.
// - Rows are compared with the registrations stored before the import, in the fields that
//   the file has columns for: by the registration's key, ProductID and RegKey, when the
//   row's RegKey is not empty, by all those fields otherwise. A row equal to a stored
//   registration is a duplicate; one whose key is stored with other values would update it
//   and is left out, named. Rows of the file are not compared with each other.
// Nothing is added to `stored`. Raises EImportError when the file has no usable header (or
// more than kMaxImportColumns columns).
TImportPlan PlanImport(std::string_view bytes, TRegistrationRecords& stored);

// The same, handing each registration to add to `sink` in file order as soon as its row is
// read, instead of holding them all in Added: what the import holds besides the file is
// then one row, the rows left out and, of each stored registration, the text it is compared
// by. `sink` may add the registration to `stored`: rows are compared with what was stored
// before the import only.
TImportPlan PlanImport(std::string_view bytes, TRegistrationRecords& stored,
                       const std::function<void(TRegistrationValues&& registration)>& sink);
