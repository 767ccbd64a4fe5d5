/*
 * Builds signed licence texts. The licensee's fields are trimmed and put in order, and the
 * verifier's qm_licence_compose turns them into the unsigned text. That text is signed with the
 * vendor key, then composed again with the signature. When the composer refuses the values, each
 * field is tried alone among neutral values to name the one at fault. The file also gives today's
 * UTC date and converts LF line ends to CR LF.
 */
#include "licence/licence.h"

#include <ctime>

#include "verify/quillmar_verify.h"

namespace {

std::string Trimmed(const std::string& text) {
    // Only spaces are trimmed, not tabs. A value of nothing but spaces becomes empty.
    const size_t first = text.find_first_not_of(' ');
    if (first == std::string::npos) return {};
    return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

// The text the verifier's composer writes for `values` (with the signature when given).
std::string Composed(const char* const values[QM_FIELD_COUNT], const unsigned char* signature) {
    // The first call, with no buffer, returns the length needed. A zero length means the values
    // were refused, and the second call is then skipped.
    const size_t length = qm_licence_compose(values, signature, nullptr, 0);
    std::string text(length, '\0');
    if (length) qm_licence_compose(values, signature, text.data(), length + 1);
    return text;
}

// Which field of `values` the format refuses, for the message.
std::string RefusedField(const std::string (&values)[QM_FIELD_COUNT]) {
    static const char* const names[QM_FIELD_COUNT] = {"product",     "first name", "surname",    "e-mail address",
                                                      "key",         "issue date", "expiry date", "features"};
    for (int field = 0; field < QM_FIELD_COUNT; ++field) {
        // Each field is swapped into a fixed set with a product, a key and an issue date filled in
        // and the rest empty. The first field whose swap the composer refuses is the one reported.
        const char* only[QM_FIELD_COUNT] = {"P", "", "", "", "K", "2000-01-01", "", ""};
        only[field] = values[field].c_str();
        if (qm_licence_compose(only, nullptr, nullptr, 0) == 0) {
            if ((field == QM_FIELD_PRODUCT || field == QM_FIELD_KEY) && values[field].empty())
                return std::string("A licence needs a ") + names[field];
            return std::string("A licence cannot hold the ") + names[field] + " \"" + values[field] + "\"";
        }
    }
    return "A licence cannot hold these values";
}

}  // namespace

std::string TodayUtc() {
    const std::time_t now = std::time(nullptr);
    std::tm utc {};
    gmtime_r(&now, &utc);
    char text[11];
    std::strftime(text, sizeof text, "%Y-%m-%d", &utc);
    return text;
}

std::string LicenceText(const TLicensee& licensee, const TSigningKey& key, const std::string& issued,
                        const TLicenceTerms& terms) {
    const std::string values[QM_FIELD_COUNT] = {Trimmed(licensee.ProductID),
                                                Trimmed(licensee.FirstName),
                                                Trimmed(licensee.Surname),
                                                Trimmed(licensee.EmailAddress),
                                                Trimmed(licensee.RegKey),
                                                issued,
                                                terms.Expires,
                                                terms.Features};
    const char* pointers[QM_FIELD_COUNT];
    for (int field = 0; field < QM_FIELD_COUNT; ++field) pointers[field] = values[field].c_str();
    const std::string signedPart = Composed(pointers, nullptr);
    if (signedPart.empty()) throw ELicenceError(RefusedField(values));
    // YYYY-MM-DD strings sort in date order, so a plain string comparison orders the two dates. An
    // empty expiry means the licence has no end and is never compared.
    if (!terms.Expires.empty() && terms.Expires < issued)
        throw ELicenceError("The licence would expire on " + terms.Expires + ", before its issue on " + issued);
    // The signature covers exactly the unsigned composition of the same values that the second
    // Composed call then extends.
    const std::array<unsigned char, 64> signature = key.Sign(signedPart);
    return Composed(pointers, signature.data());
}

std::string LicenceTextFor(const TLicensee& licensee, const TSigningKey& key) {
    return LicenceText(licensee, key, TodayUtc());
}

std::string WithCrLf(const std::string& text) {
    std::string out;
    // The reserve adds one byte for every 40 characters, as an estimate of how many CRs will be
    // inserted.
    out.reserve(text.size() + text.size() / 40);
    for (char c : text) {
        if (c == '\n') out += '\r';
        out += c;
    }
    return out;
}
