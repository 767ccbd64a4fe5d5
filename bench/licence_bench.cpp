// The licence keys' costs: a new key with its signed licence, and the verifier's read and
// check of a licence, as the vendor's product does it at start.
#include <benchmark/benchmark.h>

#include "licence/keys.h"
#include "licence/licence.h"
#include "verify/quillmar_verify.h"

namespace {

const TLicensee kLicensee{"P1", "Ren\xE9", "M\xFCller", "rene@example.com", ""};

void BM_IssueAndSign(benchmark::State& state) {
    const std::unique_ptr<TSigningKey> key = TSigningKey::Generate();
    for (auto _ : state) {
        TLicensee licensee = kLicensee;
        licensee.RegKey = NewRegistrationKey();
        benchmark::DoNotOptimize(LicenceText(licensee, *key, "2026-03-01", {"2027-02-28", "pro"}));
    }
}
BENCHMARK(BM_IssueAndSign)->Unit(benchmark::kMicrosecond);

void BM_Verify(benchmark::State& state) {
    const std::unique_ptr<TSigningKey> key = TSigningKey::Generate();
    TLicensee licensee = kLicensee;
    licensee.RegKey = NewRegistrationKey();
    const std::string text = LicenceText(licensee, *key, "2026-03-01", {"2027-02-28", "pro"});
    quillmar::Verifier verifier(key->PublicKeyText());
    for (auto _ : state) {
        quillmar::Licence licence;
        if (verifier.Check(text, "P1", licence, "2026-06-01") != QM_OK) state.SkipWithError("the licence failed");
    }
}
BENCHMARK(BM_Verify)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
