// Payment processors' order notifications: the check of each one's signature, exactly as the
// processor documents it, and the reading of its payload into what an order means to the
// registrations (a purchase of so many units, a refund, a chargeback, a customer's details).
//
// Every check works on the raw bytes of the request body as they arrived: a body that was
// parsed and written again would no longer match its signature. Digests are compared in
// constant time. Nothing here talks to the network or to a store.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/sysutils.h"

// The processors whose notifications the service takes; each one's name is its path below
// /hooks/ and its key in the secrets file.
enum class TProcessor { Paddle, FastSpring, Stripe, LemonSqueezy };
std::optional<TProcessor> ProcessorByName(const std::string& name);
const char* ProcessorName(TProcessor processor);

// A notification as it arrived: its header fields (names in lower case) and its body.
struct TWebhookRequest {
    std::map<std::string, std::string> Headers;
    std::string Body;
    const std::string* Header(const std::string& lowerCaseName) const;
};

// Why a notification's signature was not accepted; the service answers 401 and stores nothing.
class EWebhookSignature : public Exception {
public:
    using Exception::Exception;
};
// A notification whose signature holds but whose body the service cannot read (not JSON, a
// field missing or of the wrong kind); the service answers 400.
class EWebhookPayload : public Exception {
public:
    using Exception::Exception;
};

// How far a signed timestamp may lie from the service's clock, where the processor signs one:
// Stripe's libraries accept five minutes; Paddle's accept five seconds.
constexpr int64_t kStripeTolerance = 300;
constexpr int64_t kPaddleTolerance = 5;

// Raises EWebhookSignature unless the request carries the processor's valid signature made with
// `secret`; `now` is the current Unix time (seconds).
void VerifySignature(TProcessor processor, const TWebhookRequest& request, const std::string& secret, int64_t now);

// The header a processor would sign `body` with at `now`: its name (lower case) and value. For
// the service's tests and load measurements, and for trying a service's set-up by hand.
std::pair<std::string, std::string> SignatureHeader(TProcessor processor, const std::string& body,
                                                    const std::string& secret, int64_t now);

// One product bought in an order, as the processor names it.
struct TOrderLine {
    std::string Product;      // the processor's product identifier
    std::string ProductName;  // its display name, when the processor sends one
    int Quantity = 1;
};

// What a notification means to the registrations.
struct TOrderNotice {
    enum class TKind {
        Purchase,    // an order paid: one registration per unit bought
        Refund,      // the order's money went back: its keys are revoked
        Chargeback,  // the buyer's bank took the money back: its keys are revoked
        Customer,    // a customer's contact details (Paddle sends them apart from the order)
        Ignored      // an event the service does not act on; answered 200 so it is not sent again
    };
    TKind Kind = TKind::Ignored;
    TProcessor Processor = TProcessor::Paddle;
    std::string EventType;  // the processor's own name for the event
    std::string OrderId;    // the processor's identifier of the order; for a refund, of the order refunded
    // A second identifier that a later refund may name instead of the order (Stripe's
    // payment intent); empty when there is none.
    std::string PaymentId;
    std::string CustomerId;  // the processor's identifier of the customer, when it has one
    std::string OrderDate;   // YYYY-MM-DD, UTC
    std::string FirstName, Surname, Email;
    bool Trial = false;  // a trial that nobody paid for yet
    std::vector<TOrderLine> Lines;
};

// Reads a notification whose signature was checked. One body may carry several events
// (FastSpring sends them in batches). Raises EWebhookPayload when the body is not what the
// processor sends.
std::vector<TOrderNotice> ParseNotification(TProcessor processor, const std::string& body);

// Splits a full name into first name and surname at its last space ("Anna Maria Hansen" gives
// "Anna Maria" and "Hansen"); a single word is a surname.
void SplitName(const std::string& fullName, std::string& firstName, std::string& surname);
