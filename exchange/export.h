// Registrations written out for other programs: CSV (RFC 4180) or TAB-delimited text,
// UTF-8, a header line of the field names, CR LF line ends.
#pragma once

#include <string>
#include <vector>

#include "exchange/registrations.h"

// The registrations as delimited text in UTF-8: the header line of the field names, then one
// line per registration; a value that holds the delimiter, a quote or a line break is
// quoted, so that the import reads back every value as it was.
std::string RegistrationsAsDelimitedText(const std::vector<TRegistrationValues>& registrations, char delimiter);
