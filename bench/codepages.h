// The registrations for the code-page figures: the generator's records as UTF-8, one in five
// of them a customer whose names are written in another script (Greek, Cyrillic, Polish,
// Czech, Turkish, Chinese, Japanese, Korean), and the data file a UTF-8 table writes for
// them (the byte-order mark, then UTF-8).
#pragma once

#include <string>
#include <vector>

#include "bench/registrations.h"

namespace bench {

// The first `count` records of GenerateRegistrations, converted to UTF-8, with the first
// name and surname of about one record in five replaced by names in another script.
std::vector<Registration> GenerateUtf8Registrations(size_t count);

// The UTF-8 data file of those records in `directory`, written when it is missing.
std::string EnsureUtf8RegistrationFile(const std::string& directory, size_t count);

// The three tables the code-page figures set side by side: a Windows-1252 table over the
// generator's Windows-1252 file (every figure before was taken so), a UTF-8 table over the
// same file, and a UTF-8 table over the UTF-8 file above.
enum class Side { Cp1252, Utf8, Utf8File };
inline constexpr Side kSides[] = {Side::Cp1252, Side::Utf8, Side::Utf8File};
// "cp1252", "utf8", "utf8file": the side in a benchmark's name.
const char* SideId(Side side);
// The data file of `count` records that the side's table reads, written when it is missing.
std::string SideFile(const std::string& directory, size_t count, Side side);

}  // namespace bench
