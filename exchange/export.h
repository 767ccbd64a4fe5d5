// Registrations written out for other programs: CSV (RFC 4180) or TAB-delimited text,
// UTF-8, a header line of the field names, CR LF line ends.
#pragma once

#include <string>
#include <vector>

#include "exchange/registrations.h"

// The registrations as delimited text in UTF-8: the header line of the field names, then one
// line per registration, so that the import reads back every value as it was.
// - CSV (a comma or semicolon `delimiter`): a value that holds the delimiter, a quote or a
//   line break, or has spaces around it, is quoted. A value that a spreadsheet would run
//   as a formula gets a quote before it (FormulaGuarded), unless `exact` asks for the
//   values' exact bytes; the import takes the guard away again.
// - TAB-delimited: the data file's own rules, every value as it is; only a value that
//   holds a TAB or a line break, which no data file holds, is quoted as in CSV.
std::string RegistrationsAsDelimitedText(const std::vector<TRegistrationValues>& registrations, char delimiter,
                                         bool exact = false);
