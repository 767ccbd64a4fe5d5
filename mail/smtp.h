// Sending mail to the vendor's own SMTP server through libcurl: implicit TLS (smtps://) or
// STARTTLS, which is required unless the server is on this computer; certificates checked;
// one connection kept for many mails; the server's reply kept for each.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "mail/message.h"

struct TSmtpSettings {
    // smtp://host[:port] (STARTTLS, required unless host is localhost or a loopback address)
    // or smtps://host[:port] (TLS from the start). No user or password in it.
    std::string Url;
    // The login; none when empty.
    std::string User;
    // The login's password. Never logged, shown or stored by this layer.
    std::string Password;
    // The sender, "sales@example.com" or "Example Sales <sales@example.com>".
    std::string From;
    // A file of certificate authorities to trust instead of the system's (a server with a
    // certificate of the company's own authority); empty for the system's.
    std::string CaFile;
    // Host names pinned to addresses, "host:port:address" (curl's form), for tests.
    std::vector<std::string> Resolve;
    long TimeoutSeconds = 60;
};

// How a URL's connection is secured.
enum class TSmtpSecurity { ImplicitTls, StartTlsRequired, StartTlsIfOffered };

// The security a URL gets, or EMailError when the URL is not smtp:// or smtps://, has no
// host, or holds a user or a password (they go in the settings, never in a URL).
TSmtpSecurity SmtpSecurityOf(const std::string& url);
// localhost, 127.0.0.0/8 and ::1: a server on this computer, to which plain SMTP may go.
bool IsLoopbackHost(const std::string& host);

// What became of one mail.
struct TSmtpResult {
    enum TKind {
        skSent,
        skRefused,     // the server refused this mail (its sender, recipient or content); others may go
        skLoginDenied, // the login was refused; no mail can go
        skConnection,  // the server cannot be reached or the connection not secured; no mail can go
    };
    TKind Kind = skSent;
    // The server's last reply ("250 2.0.0 Ok: queued as ..."), or what failed when the
    // server said nothing.
    std::string Reply;
    bool Sent() const { return Kind == skSent; }
    // Whether the next mail may still go.
    bool OthersMayGo() const { return Kind == skSent || Kind == skRefused; }
};

// One session with the server: its connection is opened by the first Send and kept for
// the next ones. Not for use from two threads at once.
class TSmtpSession {
public:
    // EMailError when the URL or the sender cannot be used.
    explicit TSmtpSession(TSmtpSettings settings);
    ~TSmtpSession();
    TSmtpSession(const TSmtpSession&) = delete;
    TSmtpSession& operator=(const TSmtpSession&) = delete;

    const TMailbox& From() const { return FFrom; }
    TSmtpResult Send(const TComposedMail& mail);

private:
    struct TImpl;
    std::unique_ptr<TImpl> FImpl;
    TMailbox FFrom;
};

// The password kept in `fileName`, its last line end dropped. EMailError unless the file is
// a secrets file (ReadSecretFile: the user's own, mode 0600 or stricter, no link): a
// password file open to others is refused, not used.
std::string ReadPasswordFile(const std::string& fileName);
