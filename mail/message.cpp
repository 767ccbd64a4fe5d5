/*
 * Checks mail addresses and builds the bytes of one text/plain UTF-8 message. ComposeMail
 * validates both mailboxes, the subject and the body, then turns the body into CR LF lines and
 * picks 7bit, base64 or quoted-printable from what the body holds. It then writes the headers in
 * front of the body. Header text passes through PrintableLine and goes either as it is, as a
 * quoted string, or as encoded-words built by EncodedWords on the local Base64. AddressProblem is
 * the single address rule used by ParseMailbox, RecipientOf, ComposeMail and the sender of the
 * envelope.
 */
#include "mail/message.h"

#include <cctype>

#include <algorithm>
#include <array>
#include <random>

#include "base/ansistring.h"

namespace {

bool IsAtext(char c) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) return true;
    return std::string_view("!#$%&'*+-/=?^_`{|}~").find(c) != std::string_view::npos;
}

bool IsLetterDigit(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }

// Control characters (line breaks, NUL, DEL) become spaces, and the spaces around are dropped.
std::string PrintableLine(std::string_view text) {
    // Works byte by byte, so UTF-8 sequences, whose bytes are all 0x80 or above, pass untouched.
    std::string out(text);
    for (char& c : out)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = ' ';
    return Trim(out);
}

bool IsPrintableAscii(std::string_view text) {
    // Bytes of 0x80 and above fail, so any text beyond ASCII takes the encoded-word path.
    return std::all_of(text.begin(), text.end(), [](char c) { return c >= 0x20 && c < 0x7f; });
}

void RequireUtf8(std::string_view text, const char* what) {
    // Only checks the text: each call to NextUtf8CodePoint moves pos past one code point or
    // reports a bad sequence.
    size_t pos = 0;
    char32_t codePoint = 0;
    while (pos < text.size())
        if (!NextUtf8CodePoint(text, pos, codePoint))
            throw EMailError(std::string("The mail's ") + what + " is not UTF-8 text");
}

const char kBase64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Base64 with '=' padding: three bytes give four characters. A tail of one byte gives two
// characters and "==", and a tail of two bytes gives three characters and "=". So 5 bytes become 8
// characters.
std::string Base64(std::string_view bytes) {
    std::string out;
    // The reservation is exact: (5 + 2) / 3 * 4 = 8.
    out.reserve((bytes.size() + 2) / 3 * 4);
    size_t i = 0;
    // The test i + 2 < size keeps this loop to whole groups of three bytes, and the tail is
    // handled below.
    for (; i + 2 < bytes.size(); i += 3) {
        const unsigned v = static_cast<unsigned char>(bytes[i]) << 16 | static_cast<unsigned char>(bytes[i + 1]) << 8 |
                           static_cast<unsigned char>(bytes[i + 2]);
        out += kBase64[v >> 18];
        out += kBase64[(v >> 12) & 63];
        out += kBase64[(v >> 6) & 63];
        out += kBase64[v & 63];
    }
    if (i < bytes.size()) {
        unsigned v = static_cast<unsigned char>(bytes[i]) << 16;
        if (i + 1 < bytes.size()) v |= static_cast<unsigned char>(bytes[i + 1]) << 8;
        out += kBase64[v >> 18];
        out += kBase64[(v >> 12) & 63];
        out += i + 1 < bytes.size() ? kBase64[(v >> 6) & 63] : '=';
        out += '=';
    }
    return out;
}

// Encoded-words of UTF-8 text, each of whole characters, joined by folding white space.
std::string EncodedWords(std::string_view utf8) {
    // Each word holds at most 45 bytes of whole UTF-8 characters, so a multi-byte character is
    // never split between two words.
    std::string out;
    size_t start = 0;
    while (start < utf8.size()) {
        // 45 bytes give 60 characters of base64: 72 with the word's frame.
        size_t end = start, pos = start;
        char32_t codePoint = 0;
        while (pos < utf8.size()) {
            size_t next = pos;
            NextUtf8CodePoint(utf8, next, codePoint);
            // The test uses the byte count so far, so a character that would take the word past 45
            // bytes starts the next word instead.
            if (next - start > 45) break;
            pos = end = next;
        }
        // Each word after the first starts on a continuation line: CR LF and a space fold the
        // header.
        if (!out.empty()) out += "\r\n ";
        out += "=?UTF-8?B?" + Base64(utf8.substr(start, end - start)) + "?=";
        start = end;
    }
    return out;
}

// A display name as a phrase: a quoted string when it is printable ASCII, else encoded-words.
std::string Phrase(std::string_view name) {
    // ASCII text that holds "=?" also takes the encoded-word path, which keeps a literal "=?" out
    // of the header.
    if (IsPrintableAscii(name) && name.find("=?") == std::string_view::npos) {
        std::string quoted = "\"";
        for (char c : name) {
            // Backslash and double quote get a backslash in front, as a quoted string needs.
            if (c == '"' || c == '\\') quoted += '\\';
            quoted += c;
        }
        return quoted + "\"";
    }
    return EncodedWords(name);
}

std::string MailboxHeader(const TMailbox& mailbox) {
    const std::string name = PrintableLine(mailbox.DisplayName);
    // A name that is empty after cleaning gives the bare address, without angle brackets.
    if (name.empty()) return mailbox.Address;
    return Phrase(name) + " <" + mailbox.Address + ">";
}

// Turns CR LF, a lone CR and a lone LF alike into CR LF: "a\rb\nc\r\n" gives three CR LF lines.
std::string CrlfLines(std::string_view text) {
    std::string out;
    out.reserve(text.size() + text.size() / 16);
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '\r') {
            if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
            out += "\r\n";
        } else if (c == '\n') {
            out += "\r\n";
        } else {
            out += c;
        }
    }
    // The body always ends with CR LF; an empty body becomes one empty line.
    if (!out.ends_with("\r\n")) out += "\r\n";
    return out;
}

// Each random_device value gives up to eight hex digits, lowest nibble first, so 16 bytes ask for
// 32 digits taken from four values.
std::string RandomHex(size_t bytes) {
    std::random_device device;
    static const char digits[] = "0123456789abcdef";
    std::string out;
    while (out.size() < bytes * 2) {
        unsigned value = device();
        for (int i = 0; i < 8 && out.size() < bytes * 2; ++i, value >>= 4) out += digits[value & 15];
    }
    return out;
}

}  // namespace

std::string AddressProblem(std::string_view address) {
    if (address.empty()) return "the e-mail address is empty";
    // The length is checked before the scan, so an overlong input is refused at once.
    if (address.size() > 254) return "the e-mail address is longer than 254 characters";
    // The last '@' splits the local part from the domain. '@' is not atext, so any earlier '@'
    // makes the local part fail.
    const size_t at = address.rfind('@');
    if (at == std::string_view::npos) return "the e-mail address has no @";
    // Only bytes 0x21 to 0x7e pass, so a space, a control character or any non-ASCII byte fails
    // here.
    if (!std::all_of(address.begin(), address.end(), [](char c) { return c > 0x20 && c < 0x7f; }))
        return "the e-mail address holds a space, a line break or a character outside ASCII";
    const std::string_view local = address.substr(0, at), domain = address.substr(at + 1);
    if (local.empty() || local.size() > 64) return "the part before the @ must be 1 to 64 characters";
    // A dot-atom has no leading, trailing or doubled dot.
    if (local.front() == '.' || local.back() == '.' || local.find("..") != std::string_view::npos ||
        !std::all_of(local.begin(), local.end(), [](char c) { return IsAtext(c) || c == '.'; }))
        return "the part before the @ holds a character an address may not hold there";
    if (domain.empty() || domain.size() > 253) return "the domain after the @ must be 1 to 253 characters";
    size_t start = 0;
    // The test <= lets the label after the final dot be checked too, and a domain ending in a dot
    // gives an empty last label and fails. "a.b-c.d" checks "a", "b-c" and "d".
    while (start <= domain.size()) {
        size_t end = domain.find('.', start);
        if (end == std::string_view::npos) end = domain.size();
        const std::string_view label = domain.substr(start, end - start);
        if (label.empty() || label.size() > 63 || label.front() == '-' || label.back() == '-' ||
            !std::all_of(label.begin(), label.end(), [](char c) { return IsLetterDigit(c) || c == '-'; }))
            return "the domain after the @ is not a valid host name";
        start = end + 1;
    }
    return {};
}

TMailbox ParseMailbox(std::string_view text) {
    const std::string trimmed = Trim(text);
    TMailbox mailbox;
    const size_t open = trimmed.rfind('<');
    if (open != std::string::npos && trimmed.ends_with('>')) {
        mailbox.Address = trimmed.substr(open + 1, trimmed.size() - open - 2);
        std::string name = Trim(std::string_view(trimmed).substr(0, open));
        // One pair of outer double quotes is removed, and escapes inside them are left as they
        // are.
        if (name.size() >= 2 && name.front() == '"' && name.back() == '"') name = name.substr(1, name.size() - 2);
        mailbox.DisplayName = PrintableLine(name);
    } else {
        mailbox.Address = trimmed;
    }
    const std::string problem = AddressProblem(mailbox.Address);
    if (!problem.empty()) throw EMailError("The sender " + trimmed + " cannot be used: " + problem);
    return mailbox;
}

TMailbox RecipientOf(const TMailRecord& record) {
    TMailbox mailbox;
    mailbox.Address = Trim(record.EmailAddress);
    const std::string problem = AddressProblem(mailbox.Address);
    if (!problem.empty())
        throw EMailError("The registration " + record.ProductID + " of " + PrintableLine(record.EmailAddress) +
                         " cannot be mailed: " + problem);
    // With no first name and no surname, the joining space is trimmed to nothing, and
    // MailboxHeader then writes the bare address.
    mailbox.DisplayName = PrintableLine(record.FirstName + " " + record.Surname);
    return mailbox;
}

// The names come from fixed English tables rather than strftime, so the date does not follow the
// process locale.
std::string MailDate(std::time_t when) {
    static const char* const days[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static const char* const months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    std::tm t{};
    gmtime_r(&when, &t);
    char text[64];
    std::snprintf(text, sizeof text, "%s, %02d %s %04d %02d:%02d:%02d +0000", days[t.tm_wday], t.tm_mday,
                  months[t.tm_mon], t.tm_year + 1900, t.tm_hour, t.tm_min, t.tm_sec);
    return text;
}

std::string EncodeQuotedPrintable(std::string_view text) {
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    size_t start = 0;
    while (start < text.size()) {
        // Works line by line on CR LF and copies the hard breaks. A final piece without CR LF is
        // encoded too.
        size_t end = text.find("\r\n", start);
        const bool lineEnd = end != std::string_view::npos;
        if (!lineEnd) end = text.size();
        const std::string_view line = text.substr(start, end - start);
        size_t width = 0;
        for (size_t i = 0; i < line.size(); ++i) {
            const unsigned char c = static_cast<unsigned char>(line[i]);
            // last decides two things. A trailing space or tab is encoded as =20 or =09, and the
            // final character may fill column 76 because no soft-break '=' need follow it.
            const bool last = i + 1 == line.size();
            std::string piece;
            // Printable ASCII other than '=' goes as it is, and so do a space and a tab that are
            // not at the end of the line.
            if ((c >= 33 && c <= 126 && c != '=') || ((c == ' ' || c == '\t') && !last)) {
                piece = static_cast<char>(c);
            } else {
                piece = {'=', hex[c >> 4], hex[c & 15]};
            }
            // Encoded lines are at most 76 characters, a soft break's '=' included.
            if (width + piece.size() > (last ? 76 : 75)) {
                // The soft break comes before a piece that would not fit, so a three-character =XX
                // piece is never split.
                out += "=\r\n";
                width = 0;
            }
            out += piece;
            width += piece.size();
        }
        if (lineEnd) out += "\r\n";
        start = end + (lineEnd ? 2 : 0);
    }
    return out;
}

std::string EncodeBase64Lines(std::string_view bytes) {
    const std::string encoded = Base64(bytes);
    std::string out;
    // Each line holds 76 characters and ends with CR LF; 114 characters give one line of 76 and
    // one of 38.
    for (size_t i = 0; i < encoded.size(); i += 76) out += encoded.substr(i, 76) + "\r\n";
    return out;
}

std::string EncodeHeaderText(std::string_view utf8) {
    const std::string line = PrintableLine(utf8);
    // Plain ASCII of up to 900 characters goes unchanged, while longer text is encoded so that it
    // can be folded over several lines.
    if (IsPrintableAscii(line) && line.find("=?") == std::string::npos && line.size() <= 900) return line;
    return EncodedWords(line);
}

TComposedMail ComposeMail(const TMailbox& from, const TMailbox& to, std::string_view subject, std::string_view body,
                          std::time_t when, std::string_view messageId) {
    for (const TMailbox* mailbox : {&from, &to}) {
        const std::string problem = AddressProblem(mailbox->Address);
        if (!problem.empty()) throw EMailError("The address " + mailbox->Address + " cannot be used: " + problem);
        // The name, and below it the subject and body, are checked as UTF-8 before anything is
        // built.
        RequireUtf8(mailbox->DisplayName, "name");
    }
    RequireUtf8(subject, "subject");
    RequireUtf8(body, "body");

    // Each byte is checked, so an identifier given here cannot hold '@', '>', a space or a line
    // break.
    for (char c : messageId)
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-' && c != '.')
            throw EMailError("A message identifier holds only letters, digits, '-' and '.'");

    TComposedMail mail;
    mail.EnvelopeFrom = from.Address;
    mail.Recipient = to.Address;
    // 16 random bytes give 32 hex digits. The domain is the text after the sender's last '@',
    // which AddressProblem has already accepted.
    mail.MessageId = (messageId.empty() ? RandomHex(16) : std::string(messageId)) + "@" +
                     from.Address.substr(from.Address.rfind('@') + 1);

    const std::string text = CrlfLines(body);
    // One pass counts bytes of 0x80 and above, notes control characters other than tab, CR and LF,
    // and measures the longest line.
    size_t high = 0, longest = 0, lineStart = 0;
    bool controls = false;
    for (size_t i = 0; i < text.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c >= 0x80) ++high;
        else if ((c < 0x20 && c != '\t' && c != '\r' && c != '\n') || c == 0x7f) controls = true;
        if (c == '\n') {
            // The length i - lineStart includes the CR. A line of 77 characters measures 78 and
            // may still go as 7bit, but one of 78 characters measures 79 and does not.
            longest = std::max(longest, i - lineStart);
            lineStart = i + 1;
        }
    }
    std::string encoding, encoded;
    // 7bit needs pure ASCII, no control characters and short lines.
    if (high == 0 && !controls && longest <= 78) {
        encoding = "7bit";
        encoded = text;
    } else if (high * 3 > text.size()) {
        encoding = "base64";
        encoded = EncodeBase64Lines(text);
    } else {
        encoding = "quoted-printable";
        encoded = EncodeQuotedPrintable(text);
    }

    std::string& m = mail.Bytes;
    m.reserve(encoded.size() + 512);
    // The headers come in a fixed order, each closed by CR LF, and the empty line after them
    // separates them from the encoded body.
    m += "Date: " + MailDate(when) + "\r\n";
    m += "From: " + MailboxHeader(from) + "\r\n";
    m += "To: " + MailboxHeader(to) + "\r\n";
    m += "Subject: " + EncodeHeaderText(subject) + "\r\n";
    m += "Message-ID: <" + mail.MessageId + ">\r\n";
    m += "MIME-Version: 1.0\r\n";
    m += "Content-Type: text/plain; charset=UTF-8\r\n";
    m += "Content-Transfer-Encoding: " + encoding + "\r\n";
    m += "\r\n";
    m += encoded;
    return mail;
}
