// Signed licences: the fields of a registration in the canonical form of
// docs/licence-format.md (composed by the verifier's own code, so that issuer and verifier
// cannot differ), with the vendor's Ed25519 signature over it.
#pragma once

#include <string>

#include "base/ansistring.h"
#include "licence/signingkey.h"

// A licence cannot be made of these values; the message names the field.
class ELicenceError : public Exception {
public:
    using Exception::Exception;
};

// Who and what a licence is for, as the registration table holds it (UTF-8). Spaces
// around a value are left out of the licence.
struct TLicensee {
    AnsiString ProductID;
    AnsiString FirstName;
    AnsiString Surname;
    AnsiString EmailAddress;
    AnsiString RegKey;
};

// What a licence may add: the last day it holds and the product's features it opens (names
// separated by commas), both "YYYY-MM-DD" / names in ASCII; empty for none.
struct TLicenceTerms {
    std::string Expires;
    std::string Features;
};

// Today's date in UTC, YYYY-MM-DD: a licence's issue date.
std::string TodayUtc();

// The signed licence text (UTF-8, LF line ends) issued on `issued`. Raises ELicenceError when
// the product or the key is empty or a value cannot stand in a licence.
std::string LicenceText(const TLicensee& licensee, const TSigningKey& key, const std::string& issued,
                        const TLicenceTerms& terms = {});

// The licence of a registration as of today, without expiry or features: the text the send
// and the mails carry.
std::string LicenceTextFor(const TLicensee& licensee, const TSigningKey& key);

// The licence's lines with CR LF line ends, for a message that takes them so.
std::string WithCrLf(const std::string& text);
