/*
 * Sends composed messages over SMTP with libcurl, using one easy handle per session for every
 * mail. The constructor checks the server URL, chooses how strictly TLS is required and sets the
 * options once. For each mail, Send sets only the envelope and the upload, runs the transfer, and
 * turns libcurl's code and the server's replies into a TSmtpResult. The private TImpl holds the
 * handle, the settings, the resolve list and error buffer, and the reply text gathered by the
 * debug callback. ReadPasswordFile reads a password from a secret file.
 */
#include "mail/smtp.h"

#include <arpa/inet.h>
#include <curl/curl.h>

#include <cstring>
#include <mutex>

#include "base/secretfile.h"

namespace {

void InitCurlOnce() {
    static std::once_flag once;
    // curl_global_init must run before other libcurl use. call_once runs it once per process,
    // whichever caller comes first.
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct TUrlParts {
    std::string Scheme, Host;
};

TUrlParts ParseSmtpUrl(const std::string& url) {
    InitCurlOnce();
    // libcurl's own parser reads the URL, so the scheme and host checked here are those the
    // transfer will use.
    std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> handle(curl_url(), curl_url_cleanup);
    if (!handle || curl_url_set(handle.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK)
        throw EMailError("The mail server's address " + url + " is not a URL (smtp://host:port or smtps://host:port)");
    // Gives an empty text for a part that is absent, and curl_free is called whether or not a
    // value came back.
    auto part = [&](CURLUPart which) {
        char* value = nullptr;
        std::string text;
        if (curl_url_get(handle.get(), which, &value, 0) == CURLUE_OK && value) text = value;
        curl_free(value);
        return text;
    };
    TUrlParts parts{LowerCase(part(CURLUPART_SCHEME)), part(CURLUPART_HOST)};
    if (parts.Scheme != "smtp" && parts.Scheme != "smtps")
        throw EMailError("The mail server's address must begin with smtp:// or smtps://: " + url);
    if (parts.Host.empty()) throw EMailError("The mail server's address names no host: " + url);
    // Credentials in the URL are refused, so the login comes from the settings only.
    if (!part(CURLUPART_USER).empty() || !part(CURLUPART_PASSWORD).empty())
        throw EMailError("The mail server's address holds a user or a password; give them in the mail settings");
    return parts;
}

// A code meaning the server could not be reached, or no secure connection was made, is a
// connection failure. Any other error is a refusal only when the last reply code is 400 or above.
// CURLE_SEND_ERROR after a 550 gives skRefused, and after a 250 it gives skConnection.
TSmtpResult::TKind KindOf(CURLcode code, long replyCode) {
    switch (code) {
        case CURLE_OK: return TSmtpResult::skSent;
        case CURLE_LOGIN_DENIED: return TSmtpResult::skLoginDenied;
        case CURLE_UNSUPPORTED_PROTOCOL:
        case CURLE_URL_MALFORMAT:
        case CURLE_COULDNT_RESOLVE_HOST:
        case CURLE_COULDNT_CONNECT:
        case CURLE_OPERATION_TIMEDOUT:
        case CURLE_USE_SSL_FAILED:
        case CURLE_SSL_CONNECT_ERROR:
        case CURLE_PEER_FAILED_VERIFICATION:
        case CURLE_SSL_CACERT_BADFILE:
        case CURLE_SSL_CERTPROBLEM:
        case CURLE_SSL_CIPHER:
        case CURLE_GOT_NOTHING: return TSmtpResult::skConnection;
        default: return replyCode >= 400 ? TSmtpResult::skRefused : TSmtpResult::skConnection;
    }
}

}  // namespace

// Accepts "localhost", any IPv4 address whose first octet is 127, and ::1, with or without square
// brackets. A name that merely resolves to a loopback address is not recognised.
bool IsLoopbackHost(const std::string& hostText) {
    std::string host = LowerCase(hostText);
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
    if (host == "localhost") return true;
    in_addr v4{};
    if (inet_pton(AF_INET, host.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
    in6_addr v6{};
    if (inet_pton(AF_INET6, host.c_str(), &v6) == 1) return std::memcmp(&v6, &in6addr_loopback, sizeof v6) == 0;
    return false;
}

// smtps means TLS from the first byte. A plain smtp URL must upgrade with STARTTLS, except on a
// loopback host, where a server without STARTTLS is still used.
TSmtpSecurity SmtpSecurityOf(const std::string& url) {
    const TUrlParts parts = ParseSmtpUrl(url);
    if (parts.Scheme == "smtps") return TSmtpSecurity::ImplicitTls;
    return IsLoopbackHost(parts.Host) ? TSmtpSecurity::StartTlsIfOffered : TSmtpSecurity::StartTlsRequired;
}

struct TSmtpSession::TImpl {
    TSmtpSettings Settings;
    CURL* Curl = nullptr;
    // The host entries for CURLOPT_RESOLVE. The handle refers to this list, so it is freed only in
    // the destructor.
    curl_slist* Resolve = nullptr;
    // libcurl writes its error message here during a transfer, and Send clears the first byte
    // before each transfer.
    char ErrorText[CURL_ERROR_SIZE] = {};
    // The reply being read, the last whole one, and the first refusal (a 4xx or 5xx reply;
    // after it the connection is closed, and the goodbye is not what anyone wants to read).
    std::string Reading, LastReply, Refusal;
    // The message being uploaded.
    std::string_view Upload;
    // How many bytes of Upload OnRead has handed out; Send resets it for each mail.
    size_t Uploaded = 0;

    // The handle is cleaned up before the resolve list it was given is freed.
    ~TImpl() {
        if (Curl) curl_easy_cleanup(Curl);
        curl_slist_free_all(Resolve);
        // The password leaves no copy behind in this object's memory.
        volatile char* secret = Settings.Password.data();
        // Stores through a volatile pointer are not dropped as dead writes, even though the object
        // is destroyed right after.
        for (size_t i = 0; i < Settings.Password.size(); ++i) secret[i] = 0;
    }

    // Only what the server says is kept: the commands sent carry the login.
    static int OnDebug(CURL*, curl_infotype type, char* data, size_t size, void* self) {
        // Only CURLINFO_HEADER_IN, the lines the server sends, is kept. Returning 0 lets the
        // transfer go on.
        if (type != CURLINFO_HEADER_IN) return 0;
        auto* impl = static_cast<TImpl*>(self);
        std::string line(data, size);
        while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
        if (!impl->Reading.empty()) impl->Reading += ' ';
        // The dash or space after the three-digit code becomes one space, so the lines "250-a" and
        // "250 b" read as "250 a 250 b".
        impl->Reading += line.size() > 4 ? (line.substr(0, 3) + " " + line.substr(4)) : line;
        // "250-..." goes on, "250 ..." ends the reply.
        if (line.size() < 4 || line[3] != '-') {
            // Only the first 4xx or 5xx reply of a transfer is kept, and later ones do not
            // overwrite it.
            if (impl->Refusal.empty() && (line[0] == '4' || line[0] == '5')) impl->Refusal = impl->Reading;
            impl->LastReply = std::move(impl->Reading);
            impl->Reading.clear();
        }
        return 0;
    }

    static size_t OnRead(char* buffer, size_t size, size_t count, void* self) {
        auto* impl = static_cast<TImpl*>(self);
        // Copies at most what libcurl's buffer holds, and returns 0 once every byte is out, which
        // ends the upload.
        const size_t n = std::min(size * count, impl->Upload.size() - impl->Uploaded);
        std::memcpy(buffer, impl->Upload.data() + impl->Uploaded, n);
        impl->Uploaded += n;
        return n;
    }
};

TSmtpSession::TSmtpSession(TSmtpSettings settings) : FImpl(std::make_unique<TImpl>()) {
    // The URL and the sender are checked before curl_easy_init, so a bad setting throws before any
    // handle exists.
    const TSmtpSecurity security = SmtpSecurityOf(settings.Url);
    FFrom = ParseMailbox(settings.From);
    FImpl->Settings = std::move(settings);
    const TSmtpSettings& s = FImpl->Settings;
    CURL* curl = FImpl->Curl = curl_easy_init();
    if (!curl) throw EMailError("The mail connection cannot be prepared (out of memory)");
    curl_easy_setopt(curl, CURLOPT_URL, s.Url.c_str());
    // Limits the handle to the two SMTP schemes, whatever the URL asks for.
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "smtp,smtps");
    // Keeps libcurl from using signals for its timeouts.
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    // With CURLUSESSL_TRY, the transfer goes on in plain text when a loopback server offers no
    // STARTTLS; with CURLUSESSL_ALL, it fails instead.
    curl_easy_setopt(curl, CURLOPT_USE_SSL,
                     security == TSmtpSecurity::StartTlsIfOffered ? CURLUSESSL_TRY : CURLUSESSL_ALL);
    // Both the peer's certificate and its host name are verified, and nothing older than TLS 1.2
    // is accepted.
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(curl, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
    if (!s.CaFile.empty()) curl_easy_setopt(curl, CURLOPT_CAINFO, s.CaFile.c_str());
    for (const std::string& entry : s.Resolve) FImpl->Resolve = curl_slist_append(FImpl->Resolve, entry.c_str());
    if (FImpl->Resolve) curl_easy_setopt(curl, CURLOPT_RESOLVE, FImpl->Resolve);
    if (!s.User.empty()) {
        curl_easy_setopt(curl, CURLOPT_USERNAME, s.User.c_str());
        curl_easy_setopt(curl, CURLOPT_PASSWORD, s.Password.c_str());
    }
    // The same number of seconds bounds the connection and each wait for a server reply.
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, s.TimeoutSeconds);
    curl_easy_setopt(curl, CURLOPT_SERVER_RESPONSE_TIMEOUT, s.TimeoutSeconds);
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, FImpl->ErrorText);
    // VERBOSE is on so that OnDebug receives the server's replies; with a debug function set,
    // libcurl prints nothing itself.
    curl_easy_setopt(curl, CURLOPT_VERBOSE, 1L);
    curl_easy_setopt(curl, CURLOPT_DEBUGFUNCTION, &TImpl::OnDebug);
    curl_easy_setopt(curl, CURLOPT_DEBUGDATA, FImpl.get());
    // With UPLOAD on, perform sends the message read through OnRead.
    curl_easy_setopt(curl, CURLOPT_UPLOAD, 1L);
    curl_easy_setopt(curl, CURLOPT_READFUNCTION, &TImpl::OnRead);
    curl_easy_setopt(curl, CURLOPT_READDATA, FImpl.get());
}

TSmtpSession::~TSmtpSession() = default;

TSmtpResult TSmtpSession::Send(const TComposedMail& mail) {
    TImpl& impl = *FImpl;
    // The envelope is made of checked addresses only, so nothing can add a recipient.
    for (const std::string* address : {&mail.EnvelopeFrom, &mail.Recipient})
        if (!IsValidAddress(*address)) return {TSmtpResult::skRefused, "The address " + *address + " is not valid"};
    // Angle brackets are added here, and the checked addresses hold none themselves.
    const std::string from = "<" + mail.EnvelopeFrom + ">";
    std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> recipients(
        curl_slist_append(nullptr, ("<" + mail.Recipient + ">").c_str()), curl_slist_free_all);
    curl_easy_setopt(impl.Curl, CURLOPT_MAIL_FROM, from.c_str());
    curl_easy_setopt(impl.Curl, CURLOPT_MAIL_RCPT, recipients.get());
    // Upload views the mail's own bytes, so the mail must outlive perform; the view is cleared
    // right after it.
    impl.Upload = mail.Bytes;
    impl.Uploaded = 0;
    // Replies from an earlier mail on this handle are cleared, so they cannot be taken for this
    // mail's replies.
    impl.Reading.clear();
    impl.LastReply.clear();
    impl.Refusal.clear();
    impl.ErrorText[0] = 0;

    const CURLcode code = curl_easy_perform(impl.Curl);
    long replyCode = 0;
    // The last SMTP reply code, which KindOf uses to tell a refusal from a broken connection.
    curl_easy_getinfo(impl.Curl, CURLINFO_RESPONSE_CODE, &replyCode);
    // The recipient list is freed when this function returns, so the handle is told to forget it
    // first.
    curl_easy_setopt(impl.Curl, CURLOPT_MAIL_RCPT, nullptr);
    impl.Upload = {};

    TSmtpResult result;
    result.Kind = KindOf(code, replyCode);
    if (result.Sent()) {
        result.Reply = impl.LastReply;
    } else {
        // libcurl's own message when it wrote one, else the generic text for the code.
        const std::string what = impl.ErrorText[0] ? impl.ErrorText : curl_easy_strerror(code);
        const std::string& said = impl.Refusal.empty() ? impl.LastReply : impl.Refusal;
        // A connection failure gives libcurl's text with the reply in parentheses. A refusal gives
        // the server's words alone, preferring the first refusal over the last reply. A 550 to the
        // recipient gives that 550 rather than the later goodbye.
        result.Reply = said.empty() || result.Kind == TSmtpResult::skConnection
                           ? what + (said.empty() ? "" : " (" + said + ")")
                           : said;
    }
    return result;
}

std::string ReadPasswordFile(const std::string& fileName) {
    std::string secret;
    try {
        secret = ReadSecretFile(fileName);
    } catch (const ESecretFileError& error) {
        // The message of the secret-file error follows "The mail password file", and any file name
        // in it comes from that message.
        throw EMailError("The mail password file " + error.Message());
    }
    // One trailing LF, then one CR, are dropped, so a file ending in LF or CR LF yields the bare
    // password. Other whitespace is kept.
    if (secret.ends_with('\n')) secret.pop_back();
    if (secret.ends_with('\r')) secret.pop_back();
    if (secret.empty()) throw EMailError("The mail password file " + fileName + " is empty.");
    return secret;
}
