// Bringing registrations in from CSV or TAB-delimited text, such as a payment processor's
// export: the text's encoding, the columns that hold the registration's fields, the rows
// that the data file cannot hold and the rows already stored.
#pragma once

#include <cstddef>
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
    int Line = 0;
    std::string Reason;
};

// What an import of a file into a store does: the registrations to add, in file order,
// how many rows were already stored, and the rows refused.
struct TImportPlan {
    std::vector<TRegistrationValues> Added;
    int Duplicates = 0;
    std::vector<TImportRefusal> Refused;

    // "added 120, duplicates 3, refused 2: line 17: ...; line 40: ...", naming at most
    // `maxReasons` refused rows (and how many more there are).
    std::string Summary(size_t maxReasons = std::numeric_limits<size_t>::max()) const;
};

// The delimiter of `bytes` as the import reads them: the one of TAB and comma that the
// header line holds more of, a comma when they are as many.
char ImportDelimiter(std::string_view bytes);

// Reads `bytes` (CSV or TAB-delimited, UTF-8 with or without a byte-order mark, or
// Windows-1252) and decides, row by row, against the registrations `stored` holds:
// - The delimiter is the one of TAB and comma that the header line holds more of.
// - The encoding is UTF-8 after a byte-order mark or when the bytes are valid UTF-8, and
//   Windows-1252 otherwise.
// - A header name finds its field ignoring case, spaces and punctuation, by the field's
//   own name or the usual names of payment processors' exports ("Email", "Last Name",
//   "License Key", ...); other columns are ignored.
// - A row is refused when a value holds what the data file cannot hold (a line break, a
//   TAB, a NUL character, a character outside Windows-1252), is longer than its field, when
//   the row breaks the format or has values past the header's last column, or when it fills
//   none of the registration's fields. Empty rows are passed over.
// - A row equal to a stored registration, or to one added before it, in product id, e-mail
//   address (ignoring case) and key is a duplicate.
// Nothing is added to `stored`. Raises EImportError when the file has no usable header.
TImportPlan PlanImport(std::string_view bytes, TRegistrationRecords& stored);
