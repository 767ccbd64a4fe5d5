// Realistic registration records for the benchmarks: a deterministic generator, the
// TAB-delimited data file it writes, and the keys the search workloads look for.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "store/registrationschema.h"

namespace bench {

// The fields of a registration (store/registrationschema.h), in file order, as
// Windows-1252 bytes.
enum RegField : int {
    kProductID = rfProductID,
    kProductName = rfProductName,
    kFirstName = rfFirstName,
    kSurname = rfSurname,
    kEmailAddress = rfEmailAddress,
    kRegKey = rfRegKey
};
constexpr int kRegFieldCount = kRegistrationFieldCount;
inline constexpr const auto& kRegFieldNames = kRegistrationFieldNames;
inline constexpr const auto& kRegFieldSizes = kRegistrationFieldSizes;

struct Registration {
    std::array<std::string, kRegFieldCount> Values;
    // The customer number of the table with an extra integer field.
    int32_t CustomerNo = 0;
};

// A small, fast, fully specified pseudo-random sequence (splitmix64), so that every
// machine and every library produces the same records.
class Random {
public:
    explicit Random(uint64_t seed) : FState(seed) {}
    uint64_t Next();
    // Uniform in 0 .. bound-1.
    uint32_t Below(uint32_t bound);
    // True with the given probability, in per mille.
    bool PerMille(uint32_t chance) { return Below(1000) < chance; }

private:
    uint64_t FState;
};

// The first `count` records of the one fixed sequence: generating fewer records gives a
// prefix of a longer run.
std::vector<Registration> GenerateRegistrations(size_t count);

// The data file text: a header of field names, one line per record, TAB between values,
// CR LF after every line. With `withCustomerNo` a seventh column, CustomerNo, follows.
std::string RegistrationFileText(const std::vector<Registration>& records, bool withCustomerNo);

// The file for `count` records in `directory`, written when it is missing; returns its path.
std::string EnsureRegistrationFile(const std::string& directory, size_t count, bool withCustomerNo);

std::string ReadFile(const std::string& path);
void WriteFile(const std::string& path, std::string_view text);
// The next line of `text` from `pos`, which moves past its line end (CR LF, LF or CR).
std::string_view NextLine(std::string_view text, size_t& pos);

// Keys that the search and editing workloads use, drawn from the records themselves.
struct WorkloadKeys {
    std::vector<std::string> Surnames;        // exact values present in the table
    std::vector<std::string> EmailPrefixes;   // leading parts of present addresses
    std::vector<std::string> RegKeys;         // exact values present, unique
    std::vector<uint32_t> Positions;          // record positions, 0 .. count-1
};
WorkloadKeys DrawWorkloadKeys(const std::vector<Registration>& records, size_t keyCount = 4096);

// The products that the filter workloads accept: about 30% and 15% of all records.
extern const char* const kFilterProductA;
extern const char* const kFilterProductB;

// A licence certificate of a few kilobytes, the blob that the blob workloads store.
std::string LicenceBlob();

}  // namespace bench
