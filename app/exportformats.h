// The forms an export takes, for the command line and the window alike: CSV, TAB-delimited
// text and JSON, all in UTF-8.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "exchange/registrations.h"

enum TExportFormat { efCsv, efTsv, efJson };

// The format a name on the command line gives ("csv", "tsv", "json"); none for another.
std::optional<TExportFormat> ExportFormatByName(std::string_view name);
// The format a file name's extension suggests: .json, .tsv, .tab and .txt, else CSV.
TExportFormat ExportFormatForFileName(std::string_view fileName);

// The registrations in `format`. JSON is an array of objects, one per registration, whose
// members are the field names. CSV guards values that a spreadsheet would run as formulas
// unless `exact` (RegistrationsAsDelimitedText).
std::string ExportText(const std::vector<TRegistrationValues>& registrations, TExportFormat format,
                       bool exact = false);
