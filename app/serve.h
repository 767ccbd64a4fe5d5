// `Quillmar serve`: the order service. It takes payment processors' order notifications over
// HTTP at /hooks/<processor>, checks each one's signature, turns each paid order into
// registrations with keys and queued mails in the shared store, and sends the queued mails.
// It answers GET /health with 200 while the store answers. It listens on loopback unless told
// otherwise; TLS is the job of a reverse proxy in front of it.
#pragma once

#include <functional>
#include <map>
#include <string>

#include "orders/orderstore.h"

struct TServeSettings {
    std::string Store;     // the shared store's connection string
    std::string Listen = "127.0.0.1:8080";
    std::map<TProcessor, std::string> Secrets;  // one shared secret per processor taken
    TProductMap Products;
    int Workers = 8;                             // connections to the store answering requests at once
    size_t MaxBodyBytes = 256 * 1024;            // a larger notification is refused (413)
    unsigned ConnectionTimeoutSeconds = 10;      // a connection idle this long is closed
    TOrderServices Services;
    // Sends one queued mail and gives the server's answer; raises Exception when the mail
    // was not taken. Empty: mails stay queued (no mail server is set).
    std::function<std::string(const TOrderStore::TOutboxEntry& mail)> SendMail;
};

// The secrets file: lines `processor=secret` (paddle, fastspring, stripe, lemonsqueezy),
// blank lines and lines starting with # ignored. Raises EConvertError naming the line number
// (never the secret) for a line it cannot read.
std::map<TProcessor, std::string> ParseSecrets(const std::string& text);

// One line of the service's log (standard error), after the time.
void ServeLog(const std::string& line);

// Runs the service until SIGTERM or SIGINT; returns the program's exit status. Writes one
// line per notification, and its failures, to standard error.
int RunServe(TServeSettings settings);
