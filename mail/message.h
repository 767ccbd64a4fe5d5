// Mail messages: addresses checked as RFC 5321 and 5322 ask, and a message composed as
// RFC 5322 and MIME ask, in UTF-8.
#pragma once

#include <ctime>
#include <optional>
#include <string>
#include <string_view>

#include "mail/template.h"

// A mailbox: a display name (UTF-8, may be empty) and an address.
struct TMailbox {
    std::string DisplayName;
    std::string Address;
};

// Why `address` cannot be sent to, or an empty text when it can: a dot-atom local part of
// at most 64 characters, '@', a domain of letters, digits and hyphens in dot-separated
// labels, 254 characters in all. Spaces, commas, angle brackets, quotes, line breaks and
// other characters outside those never pass, so an address is always one recipient.
// Addresses outside ASCII are refused (their servers must offer SMTPUTF8).
std::string AddressProblem(std::string_view address);
inline bool IsValidAddress(std::string_view address) { return AddressProblem(address).empty(); }

// A sender as a setting gives it: "sales@example.com" or "Example Sales <sales@example.com>".
// EMailError when the address is not one AddressProblem() accepts.
TMailbox ParseMailbox(std::string_view text);

// The registration's recipient: its e-mail address (spaces around it dropped) with the
// first name and surname as the display name. EMailError, naming the registration, when
// the address cannot be sent to.
TMailbox RecipientOf(const TMailRecord& record);

// A message ready for the envelope.
struct TComposedMail {
    std::string EnvelopeFrom;  // the sender's address
    std::string Recipient;     // the one recipient's address
    std::string MessageId;     // without its angle brackets
    std::string Bytes;         // the whole message, CR LF line ends
};

// Composes a message: From, To, Subject, Date (of `when`, in UTC), Message-ID,
// MIME-Version and a text/plain UTF-8 body; 7bit when the body is short-lined ASCII, else
// quoted-printable or, when most of it is outside ASCII, base64. A display name or subject
// outside printable ASCII goes in RFC 2047 encoded-words; control characters in them become
// spaces, so nothing in a name or a subject can end its header. EMailError when the text
// is not UTF-8 or an address is not valid. `messageId`, when given, is the left part of the
// Message-ID (before the sender's domain), for a mail that may be sent again after a failure
// and should be known as the same mail; a new random one otherwise.
TComposedMail ComposeMail(const TMailbox& from, const TMailbox& to, std::string_view subject, std::string_view body,
                          std::time_t when, std::string_view messageId = {});

// The RFC 5322 date of a moment: "Thu, 17 Dec 2026 14:02:00 +0000".
std::string MailDate(std::time_t when);

// The encoders, for the tests.
std::string EncodeQuotedPrintable(std::string_view crlfText);
std::string EncodeBase64Lines(std::string_view bytes);
// A header's text: as it is when it is printable ASCII without "=?", else encoded-words
// of at most 75 characters, folded onto continuation lines.
std::string EncodeHeaderText(std::string_view utf8);
