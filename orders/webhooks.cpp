/*
 * Checks each payment processor's webhook signature and turns its JSON body into TOrderNotice
 * values. VerifySignature hands the request to a per-processor checker. That checker reads the
 * signature header and computes HMAC-SHA-256 with libsodium over the raw body, prefixed by the
 * signed timestamp for Stripe and Paddle. It then compares the result in constant time.
 * SignatureHeader builds the same headers the other way round. ParseNotification parses the body
 * once with nlohmann::json, passes it to a per-processor reader built on the Member, Path and Text
 * helpers, and gives any purchase still without a date today's UTC date.
 */
#include "orders/webhooks.h"

#include <sodium.h>

#include <array>
#include <cctype>
#include <charconv>
#include <ctime>
#include <nlohmann/json.hpp>
#include <string_view>

using nlohmann::json;

namespace {

// Pairs each processor with the lower-case name used to look it up; both lookup functions search
// kProcessors linearly.
struct TProcessorEntry {
    TProcessor Processor;
    const char* Name;
};
// Names match exactly and case-sensitively in ProcessorByName, so "stripe" is found but "Stripe"
// is not.
constexpr TProcessorEntry kProcessors[] = {{TProcessor::Paddle, "paddle"},
                                           {TProcessor::FastSpring, "fastspring"},
                                           {TProcessor::Stripe, "stripe"},
                                           {TProcessor::LemonSqueezy, "lemonsqueezy"}};

using TDigest = std::array<unsigned char, crypto_auth_hmacsha256_BYTES>;

// sodium_init returns 0 on the first successful call and 1 when already initialised, so calling
// this before every digest is harmless; only a negative result means failure.
void EnsureSodium() {
    if (sodium_init() < 0) throw Exception("The cryptography library could not be initialised.");
}

// Feeds the parts into one HMAC stream in order, so the digest equals that of their concatenation
// without building a joined copy of the body; the parts "100", ".", body sign the same bytes as
// the string "100." followed by the body.
TDigest HmacSha256(const std::string& key, std::initializer_list<std::string_view> parts) {
    EnsureSodium();
    crypto_auth_hmacsha256_state state;
    crypto_auth_hmacsha256_init(&state, reinterpret_cast<const unsigned char*>(key.data()), key.size());
    for (std::string_view part : parts)
        crypto_auth_hmacsha256_update(&state, reinterpret_cast<const unsigned char*>(part.data()), part.size());
    TDigest digest;
    crypto_auth_hmacsha256_final(&state, digest.data());
    // The state holds key-derived data; wiping it keeps the secret from lingering on the stack
    // after return.
    sodium_memzero(&state, sizeof state);
    return digest;
}

// True when `text` is the digest in hexadecimal (either case), compared in constant time.
bool MatchesHex(const TDigest& digest, std::string_view text) {
    // A 32-byte digest needs exactly 64 hex characters; any other length, including one padded
    // with spaces, fails before decoding.
    if (text.size() != digest.size() * 2) return false;
    TDigest given;
    size_t length = 0;
    // No characters are ignored, so any non-hex character stops the conversion, and the decoded
    // length must still reach the full 32 bytes.
    if (sodium_hex2bin(given.data(), given.size(), text.data(), text.size(), nullptr, &length, nullptr) != 0 ||
        length != given.size())
        return false;
    // sodium_memcmp takes the same time wherever the first differing byte lies.
    return sodium_memcmp(given.data(), digest.data(), digest.size()) == 0;
}

// Decodes padded base64 in the original alphabet and skips spaces inside the text. The 32-byte
// buffer makes a longer encoding fail, and the length check refuses a shorter one, so only a full
// 44-character encoding can match.
bool MatchesBase64(const TDigest& digest, std::string_view text) {
    TDigest given;
    size_t length = 0;
    if (sodium_base642bin(given.data(), given.size(), text.data(), text.size(), " ", &length, nullptr,
                          sodium_base64_VARIANT_ORIGINAL) != 0 ||
        length != given.size())
        return false;
    return sodium_memcmp(given.data(), digest.data(), digest.size()) == 0;
}

// Strips leading and trailing whitespace by narrowing the view; the result points into the
// caller's string, which must outlive it.
std::string_view TrimView(std::string_view text) {
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) text.remove_prefix(1);
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.remove_suffix(1);
    return text;
}

// The `key=value` elements of a signature header, split at `separator`.
std::vector<std::pair<std::string_view, std::string_view>> Elements(std::string_view header, char separator) {
    // Each element is split at its first '=', so a value may itself contain '='. Elements without
    // '=' are dropped, including the empty ones left by doubled or trailing separators. Example: "
    // t=5 , v1=ab,," split at ',' gives ("t","5") and ("v1","ab").
    std::vector<std::pair<std::string_view, std::string_view>> elements;
    while (!header.empty()) {
        const size_t end = header.find(separator);
        std::string_view element = TrimView(header.substr(0, end));
        // When no separator remains, this element was the last; the emptied view ends the loop.
        header = end == std::string_view::npos ? std::string_view() : header.substr(end + 1);
        const size_t equals = element.find('=');
        if (equals == std::string_view::npos) continue;
        elements.emplace_back(TrimView(element.substr(0, equals)), TrimView(element.substr(equals + 1)));
    }
    return elements;
}

int64_t ParseTimestamp(std::string_view text) {
    int64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The whole text must be a decimal integer. For "12a", end stops short of the text's end; an
    // empty text is refused; a value beyond int64_t reports result_out_of_range. A leading '-' is
    // accepted.
    if (error != std::errc() || end != text.data() + text.size() || text.empty())
        throw EWebhookSignature("The signature's timestamp is not a number.");
    return value;
}

// The window is inclusive on both sides: with now 1000 and tolerance 300, timestamps 700 through
// 1300 pass and 699 fails.
void CheckTolerance(int64_t timestamp, int64_t now, int64_t tolerance) {
    if (timestamp < now - tolerance || timestamp > now + tolerance)
        throw EWebhookSignature("The signature's timestamp is outside the accepted tolerance.");
}

// Looks up the exact lower-case name, and a header that is present but empty counts as missing.
// The returned reference points into request.Headers.
const std::string& RequiredHeader(const TWebhookRequest& request, const char* name) {
    const std::string* value = request.Header(name);
    if (!value || value->empty()) throw EWebhookSignature(std::string("The ") + name + " header is missing.");
    return *value;
}

// Stripe: "t=<unix time>,v1=<hex>[,v1=<hex>...]" over "<t>.<body>"; only the v1 scheme counts.
void VerifyStripe(const TWebhookRequest& request, const std::string& secret, int64_t now) {
    // These views point into the request's header string, not into the temporary vector Elements
    // returns, so they stay valid after the loop.
    std::string_view timestamp;
    std::vector<std::string_view> signatures;
    for (auto [key, value] : Elements(RequiredHeader(request, "stripe-signature"), ',')) {
        // A repeated t keeps its last value, while every v1 is collected and any one of them may
        // match.
        if (key == "t") timestamp = value;
        if (key == "v1") signatures.push_back(value);
    }
    if (timestamp.empty() || signatures.empty())
        throw EWebhookSignature("The Stripe-Signature header holds no timestamp or no v1 signature.");
    const TDigest digest = HmacSha256(secret, {timestamp, ".", request.Body});
    bool matched = false;
    // The |= runs every comparison rather than stopping at the first match.
    for (std::string_view signature : signatures) matched |= MatchesHex(digest, signature);
    if (!matched) throw EWebhookSignature("No signature matches the body.");
    // The timestamp is parsed and checked only after a match; it is part of the signed text, so an
    // altered one has already failed the digest.
    CheckTolerance(ParseTimestamp(timestamp), now, kStripeTolerance);
}

// Paddle Billing: "ts=<unix time>;h1=<hex>[;h1=<hex>...]" over "<ts>:<body>".
void VerifyPaddle(const TWebhookRequest& request, const std::string& secret, int64_t now) {
    // Same shape as VerifyStripe, but with ';' between elements, ':' between timestamp and body,
    // and a narrower window.
    std::string_view timestamp;
    std::vector<std::string_view> signatures;
    for (auto [key, value] : Elements(RequiredHeader(request, "paddle-signature"), ';')) {
        if (key == "ts") timestamp = value;
        if (key == "h1") signatures.push_back(value);
    }
    if (timestamp.empty() || signatures.empty())
        throw EWebhookSignature("The Paddle-Signature header holds no timestamp or no h1 signature.");
    const TDigest digest = HmacSha256(secret, {timestamp, ":", request.Body});
    bool matched = false;
    for (std::string_view signature : signatures) matched |= MatchesHex(digest, signature);
    if (!matched) throw EWebhookSignature("No signature matches the body.");
    // kPaddleTolerance is 5, so with now 1000 only timestamps 995 through 1005 pass; clock drift
    // beyond that rejects genuine notifications.
    CheckTolerance(ParseTimestamp(timestamp), now, kPaddleTolerance);
}

// FastSpring: the body's digest in base64 in X-FS-Signature.
void VerifyFastSpring(const TWebhookRequest& request, const std::string& secret) {
    // No timestamp is signed, so `now` plays no part and no freshness check is made; the header is
    // trimmed before decoding.
    if (!MatchesBase64(HmacSha256(secret, {request.Body}), TrimView(RequiredHeader(request, "x-fs-signature"))))
        throw EWebhookSignature("The signature does not match the body.");
}

// Lemon Squeezy: the body's digest in hexadecimal in X-Signature.
void VerifyLemonSqueezy(const TWebhookRequest& request, const std::string& secret) {
    // Same check as FastSpring but in hex; trimming the header lets surrounding whitespace
    // through, while MatchesHex still demands exactly 64 characters.
    if (!MatchesHex(HmacSha256(secret, {request.Body}), TrimView(RequiredHeader(request, "x-signature"))))
        throw EWebhookSignature("The signature does not match the body.");
}

// --- payloads -------------------------------------------------------------------------

const json* Member(const json& object, const char* name) {
    // A non-object has no members and an explicit null is treated as absent, so callers see a
    // single "not there" case.
    if (!object.is_object()) return nullptr;
    const auto found = object.find(name);
    return found == object.end() || found->is_null() ? nullptr : &*found;
}

// Walks nested objects and returns nullptr at the first missing or null step; an empty name list
// returns root itself.
const json* Path(const json& root, std::initializer_list<const char*> names) {
    const json* at = &root;
    for (const char* name : names)
        if (!(at = Member(*at, name))) return nullptr;
    return at;
}

// A text field, or a number written as text (Lemon Squeezy's identifiers are numbers).
std::string Text(const json& root, std::initializer_list<const char*> names) {
    // A missing field gives an empty string, and so do booleans, floating-point numbers, arrays
    // and objects, so callers cannot tell these cases apart. Example: {"data":{"id":42}} with
    // {"data","id"} gives "42".
    const json* value = Path(root, names);
    if (!value) return {};
    if (value->is_string()) return value->get<std::string>();
    if (value->is_number_integer()) return std::to_string(value->get<int64_t>());
    if (value->is_number_unsigned()) return std::to_string(value->get<uint64_t>());
    return {};
}

// An empty string counts as missing, so "" and a field of the wrong kind both raise
// EWebhookPayload naming `what`.
std::string RequiredText(const json& root, std::initializer_list<const char*> names, const char* what) {
    std::string value = Text(root, names);
    if (value.empty()) throw EWebhookPayload(std::string("The notification names no ") + what + ".");
    return value;
}

// A missing or null quantity counts as one unit. Integers are taken as they are, and text is read
// from its leading digits. A floating-point or boolean value, or text with no leading number,
// leaves 0 and is rejected below. Example: "3" gives 3, while 0 or 1001 raise EWebhookPayload.
int Quantity(const json& item) {
    const json* quantity = Member(item, "quantity");
    if (!quantity) return 1;
    int64_t value = 0;
    if (quantity->is_number_integer())
        value = quantity->get<int64_t>();
    else if (quantity->is_string())
        std::from_chars(quantity->get_ref<const std::string&>().data(),
                        quantity->get_ref<const std::string&>().data() + quantity->get_ref<const std::string&>().size(),
                        value);
    // A bound well above any real order of one buyer: a notification asking for more is no order
    // this service fulfils unattended.
    if (value < 1 || value > 1000) throw EWebhookPayload("An item's quantity is not between 1 and 1000.");
    return static_cast<int>(value);
}

// Formats the time as YYYY-MM-DD in UTC via gmtime_r. A time gmtime_r cannot convert yields an
// empty string, which ParseNotification replaces with today for purchases.
std::string DateOfUnixTime(int64_t seconds) {
    const std::time_t time = static_cast<std::time_t>(seconds);
    std::tm parts{};
    if (!gmtime_r(&time, &parts)) return {};
    // Ten characters plus the terminator fit with room to spare for four-digit years.
    char text[16];
    std::strftime(text, sizeof text, "%Y-%m-%d", &parts);
    return text;
}

// The date of an RFC 3339 time ("2024-10-12T07:20:50.52Z" gives "2024-10-12").
std::string DateOfIsoTime(const std::string& time) {
    // Only the shape is checked: digits at the eight date positions and dashes at 4 and 7. Month
    // and day ranges are not checked. Shorter or malformed text gives an empty string.
    if (time.size() < 10 || time[4] != '-' || time[7] != '-') return {};
    for (int i : {0, 1, 2, 3, 5, 6, 8, 9})
        if (!std::isdigit(static_cast<unsigned char>(time[i]))) return {};
    return time.substr(0, 10);
}

// Reads the system clock, so a purchase parsed without its own date gets the current UTC date of
// the run.
std::string Today() { return DateOfUnixTime(std::time(nullptr)); }

// With exceptions off, malformed JSON gives a discarded value instead of throwing. That, or a
// top-level array or scalar, raises EWebhookPayload, so every reader below can assume an object
// root.
json ParseJson(const std::string& body) {
    json document = json::parse(body, nullptr, /*allow_exceptions=*/false);
    if (document.is_discarded() || !document.is_object()) throw EWebhookPayload("The body is not a JSON object.");
    return document;
}

// Sets only the fields every notice shares; readers fill the rest, and any string or list they
// skip stays empty.
TOrderNotice NoticeOf(TProcessor processor, TOrderNotice::TKind kind, std::string eventType) {
    TOrderNotice notice;
    notice.Processor = processor;
    notice.Kind = kind;
    notice.EventType = std::move(eventType);
    return notice;
}

// Paddle Billing: transaction.completed is a paid order; adjustment.created/updated with an
// approved refund or chargeback takes it back; customer.created/updated carry the buyer's
// address, which the transaction itself names only by the customer's identifier. A checkout
// may also pass the buyer in custom_data (email, first_name, surname).
std::vector<TOrderNotice> ParsePaddle(const json& event) {
    // A missing event_type throws before anything else, even for event types the service would
    // ignore.
    const std::string type = RequiredText(event, {"event_type"}, "event type");
    const json* data = Member(event, "data");
    if (!data || !data->is_object()) throw EWebhookPayload("The notification holds no data object.");
    if (type == "transaction.completed") {
        TOrderNotice notice = NoticeOf(TProcessor::Paddle, TOrderNotice::TKind::Purchase, type);
        notice.OrderId = RequiredText(*data, {"id"}, "transaction");
        notice.CustomerId = Text(*data, {"customer_id"});
        notice.Email = Text(*data, {"custom_data", "email"});
        notice.FirstName = Text(*data, {"custom_data", "first_name"});
        notice.Surname = Text(*data, {"custom_data", "surname"});
        // billed_at is preferred, and the event's occurred_at stands in when it is missing. When
        // both are missing or malformed, ParseNotification fills the empty date with today.
        std::string when = Text(*data, {"billed_at"});
        if (when.empty()) when = Text(event, {"occurred_at"});
        notice.OrderDate = DateOfIsoTime(when);
        const json* items = Member(*data, "items");
        // An empty item list is refused rather than producing a purchase with no lines.
        if (!items || !items->is_array() || items->empty()) throw EWebhookPayload("The transaction holds no items.");
        for (const json& item : *items) {
            TOrderLine line;
            // The price's product_id is preferred, falling back to the price's own id; only when
            // both are empty does the item fail.
            line.Product = Text(item, {"price", "product_id"});
            if (line.Product.empty()) line.Product = RequiredText(item, {"price", "id"}, "product");
            line.ProductName = Text(item, {"price", "name"});
            line.Quantity = Quantity(item);
            notice.Lines.push_back(std::move(line));
        }
        return {notice};
    }
    if (type == "adjustment.created" || type == "adjustment.updated") {
        const std::string action = Text(*data, {"action"});
        // chargeback_warning counts as a take-back too; any action other than "refund" becomes a
        // Chargeback notice.
        const bool takesBack = action == "refund" || action == "chargeback" || action == "chargeback_warning";
        // Unapproved adjustments, and those with other actions, are acknowledged as Ignored with
        // no order id.
        if (!takesBack || Text(*data, {"status"}) != "approved")
            return {NoticeOf(TProcessor::Paddle, TOrderNotice::TKind::Ignored, type)};
        TOrderNotice notice = NoticeOf(
            TProcessor::Paddle, action == "refund" ? TOrderNotice::TKind::Refund : TOrderNotice::TKind::Chargeback, type);
        // Names the transaction, the same identifier a transaction.completed notice carries as its
        // OrderId.
        notice.OrderId = RequiredText(*data, {"transaction_id"}, "transaction");
        return {notice};
    }
    if (type == "customer.created" || type == "customer.updated") {
        TOrderNotice notice = NoticeOf(TProcessor::Paddle, TOrderNotice::TKind::Customer, type);
        // Only the customer id is required; the email and the full name, split at its last space,
        // may be empty.
        notice.CustomerId = RequiredText(*data, {"id"}, "customer");
        notice.Email = Text(*data, {"email"});
        SplitName(Text(*data, {"name"}), notice.FirstName, notice.Surname);
        return {notice};
    }
    return {NoticeOf(TProcessor::Paddle, TOrderNotice::TKind::Ignored, type)};
}

// FastSpring sends {"events": [...]}, each event with its type and the order as its data:
// order.completed is a paid order, return.created a refund, chargeback.created a chargeback.
std::vector<TOrderNotice> ParseFastSpring(const json& document) {
    // An empty events array is valid and yields no notices. Any malformed event throws for the
    // whole body, so earlier events in the same batch are not returned either.
    const json* events = Member(document, "events");
    if (!events || !events->is_array()) throw EWebhookPayload("The notification holds no events.");
    std::vector<TOrderNotice> notices;
    for (const json& event : *events) {
        const std::string type = RequiredText(event, {"type"}, "event type");
        const json* data = Member(event, "data");
        if (!data || !data->is_object()) throw EWebhookPayload("An event holds no data object.");
        if (type == "order.completed") {
            TOrderNotice notice = NoticeOf(TProcessor::FastSpring, TOrderNotice::TKind::Purchase, type);
            // The id field is preferred, with order as the fallback identifier.
            notice.OrderId = Text(*data, {"id"});
            if (notice.OrderId.empty()) notice.OrderId = RequiredText(*data, {"order"}, "order");
            notice.FirstName = Text(*data, {"customer", "first"});
            notice.Surname = Text(*data, {"customer", "last"});
            notice.Email = Text(*data, {"customer", "email"});
            if (notice.Email.empty()) {  // expanded account instead of the customer object
                // When the customer object gives no email, all three fields are replaced from the
                // account contact, even names the customer object did give.
                notice.FirstName = Text(*data, {"account", "contact", "first"});
                notice.Surname = Text(*data, {"account", "contact", "last"});
                notice.Email = Text(*data, {"account", "contact", "email"});
            }
            // changed is in milliseconds, so 1500000 becomes 1500 seconds before formatting; a
            // missing or non-numeric value leaves the date empty.
            if (const json* changed = Member(*data, "changed"); changed && changed->is_number())
                notice.OrderDate = DateOfUnixTime(changed->get<int64_t>() / 1000);
            const json* items = Member(*data, "items");
            if (!items || !items->is_array() || items->empty()) throw EWebhookPayload("The order holds no items.");
            for (const json& item : *items) {
                TOrderLine line;
                // Every item must name its product; each line's quantity comes from Quantity.
                line.Product = RequiredText(item, {"product"}, "product");
                line.ProductName = Text(item, {"display"});
                line.Quantity = Quantity(item);
                notice.Lines.push_back(std::move(line));
            }
            notices.push_back(std::move(notice));
        } else if (type == "return.created" || type == "chargeback.created") {
            TOrderNotice notice =
                NoticeOf(TProcessor::FastSpring,
                         type == "return.created" ? TOrderNotice::TKind::Refund : TOrderNotice::TKind::Chargeback, type);
            // The refunded order's identifier is tried in four places in turn: original.id,
            // original.order, order.id, then order itself as text. An order object without id
            // gives empty Text and therefore raises.
            notice.OrderId = Text(*data, {"original", "id"});
            if (notice.OrderId.empty()) notice.OrderId = Text(*data, {"original", "order"});
            if (notice.OrderId.empty()) notice.OrderId = Text(*data, {"order", "id"});
            if (notice.OrderId.empty()) notice.OrderId = RequiredText(*data, {"order"}, "order");
            notices.push_back(std::move(notice));
        } else {
            notices.push_back(NoticeOf(TProcessor::FastSpring, TOrderNotice::TKind::Ignored, type));
        }
    }
    return notices;
}

// Stripe Checkout: checkout.session.completed is a finished checkout (the product and the
// quantity come from the session's metadata, product_id and quantity, since the event carries
// no line items); charge.refunded and charge.dispute.created name the payment intent.
std::vector<TOrderNotice> ParseStripe(const json& event) {
    // The session lies under data.object, while the event's created time is read from the root
    // below.
    const std::string type = RequiredText(event, {"type"}, "event type");
    const json* object = Path(event, {"data", "object"});
    if (!object || !object->is_object()) throw EWebhookPayload("The notification holds no data object.");
    if (type == "checkout.session.completed") {
        const std::string paymentStatus = Text(*object, {"payment_status"});
        // Unpaid sessions are Ignored; a no_payment_required session still counts as a purchase
        // and is marked Trial below.
        if (paymentStatus != "paid" && paymentStatus != "no_payment_required")
            return {NoticeOf(TProcessor::Stripe, TOrderNotice::TKind::Ignored, type)};
        TOrderNotice notice = NoticeOf(TProcessor::Stripe, TOrderNotice::TKind::Purchase, type);
        notice.OrderId = RequiredText(*object, {"id"}, "checkout session");
        // A later charge.refunded or charge.dispute.created names only this payment intent, not
        // the session id.
        notice.PaymentId = Text(*object, {"payment_intent"});
        notice.CustomerId = Text(*object, {"customer"});
        notice.Email = Text(*object, {"customer_details", "email"});
        SplitName(Text(*object, {"customer_details", "name"}), notice.FirstName, notice.Surname);
        notice.Trial = paymentStatus == "no_payment_required";
        // created is Unix seconds, unlike FastSpring's milliseconds.
        if (const json* created = Member(event, "created"); created && created->is_number())
            notice.OrderDate = DateOfUnixTime(created->get<int64_t>());
        TOrderLine line;
        // A session yields exactly one line. Since product_id is required here, metadata is
        // present when Quantity reads it; a missing quantity leaves 1, and a quantity stored as
        // text is parsed.
        line.Product = RequiredText(*object, {"metadata", "product_id"}, "product (metadata.product_id)");
        line.ProductName = Text(*object, {"metadata", "product_name"});
        if (const json* metadata = Member(*object, "metadata")) line.Quantity = Quantity(*metadata);
        notice.Lines.push_back(std::move(line));
        return {notice};
    }
    if (type == "charge.refunded" || type == "charge.dispute.created") {
        TOrderNotice notice = NoticeOf(
            TProcessor::Stripe, type == "charge.refunded" ? TOrderNotice::TKind::Refund : TOrderNotice::TKind::Chargeback,
            type);
        // These notices carry no OrderId; the payment intent is their only link back to the
        // purchase.
        notice.PaymentId = RequiredText(*object, {"payment_intent"}, "payment intent");
        return {notice};
    }
    return {NoticeOf(TProcessor::Stripe, TOrderNotice::TKind::Ignored, type)};
}

// Lemon Squeezy: order_created (status paid) is an order, order_refunded takes it back.
std::vector<TOrderNotice> ParseLemonSqueezy(const json& document) {
    // The event name sits under meta and the order under data, with its fields under
    // data.attributes.
    const std::string type = RequiredText(document, {"meta", "event_name"}, "event name");
    const json* attributes = Path(document, {"data", "attributes"});
    if (!attributes || !attributes->is_object()) throw EWebhookPayload("The notification holds no attributes.");
    if (type == "order_created") {
        // Orders in any status other than paid are acknowledged as Ignored.
        if (Text(*attributes, {"status"}) != "paid")
            return {NoticeOf(TProcessor::LemonSqueezy, TOrderNotice::TKind::Ignored, type)};
        TOrderNotice notice = NoticeOf(TProcessor::LemonSqueezy, TOrderNotice::TKind::Purchase, type);
        // data.id may be a JSON number; Text turns it into decimal text, so 42 becomes "42".
        notice.OrderId = RequiredText(document, {"data", "id"}, "order");
        notice.CustomerId = Text(*attributes, {"customer_id"});
        notice.Email = Text(*attributes, {"user_email"});
        SplitName(Text(*attributes, {"user_name"}), notice.FirstName, notice.Surname);
        notice.OrderDate = DateOfIsoTime(Text(*attributes, {"created_at"}));
        // Only first_order_item is read, so each order yields exactly one line.
        const json* item = Member(*attributes, "first_order_item");
        if (!item || !item->is_object()) throw EWebhookPayload("The order holds no item.");
        TOrderLine line;
        line.Product = RequiredText(*item, {"product_id"}, "product");
        line.ProductName = Text(*item, {"product_name"});
        line.Quantity = Quantity(*item);
        notice.Lines.push_back(std::move(line));
        return {notice};
    }
    if (type == "order_refunded") {
        TOrderNotice notice = NoticeOf(TProcessor::LemonSqueezy, TOrderNotice::TKind::Refund, type);
        // The same data.id as in order_created, so the refund names the order it takes back.
        notice.OrderId = RequiredText(document, {"data", "id"}, "order");
        return {notice};
    }
    return {NoticeOf(TProcessor::LemonSqueezy, TOrderNotice::TKind::Ignored, type)};
}

}  // namespace

// Searches kProcessors linearly; an unknown name gives nullopt.
std::optional<TProcessor> ProcessorByName(const std::string& name) {
    for (const TProcessorEntry& entry : kProcessors)
        if (name == entry.Name) return entry.Processor;
    return std::nullopt;
}

// A value absent from kProcessors gives an empty name rather than null.
const char* ProcessorName(TProcessor processor) {
    for (const TProcessorEntry& entry : kProcessors)
        if (entry.Processor == processor) return entry.Name;
    return "";
}

// Exact map lookup, so whoever fills Headers must store names in lower case or no lookup finds
// them. The pointer stays valid while Headers is unchanged.
const std::string* TWebhookRequest::Header(const std::string& lowerCaseName) const {
    const auto found = Headers.find(lowerCaseName);
    return found == Headers.end() ? nullptr : &found->second;
}

void VerifySignature(TProcessor processor, const TWebhookRequest& request, const std::string& secret, int64_t now) {
    // A processor without a configured secret refuses every notification before any header is
    // read.
    if (secret.empty()) throw EWebhookSignature("No secret is set for this processor.");
    // FastSpring and Lemon Squeezy sign no timestamp, so `now` reaches only the Stripe and Paddle
    // checks.
    switch (processor) {
        case TProcessor::Paddle: return VerifyPaddle(request, secret, now);
        case TProcessor::FastSpring: return VerifyFastSpring(request, secret);
        case TProcessor::Stripe: return VerifyStripe(request, secret, now);
        case TProcessor::LemonSqueezy: return VerifyLemonSqueezy(request, secret);
    }
}

std::pair<std::string, std::string> SignatureHeader(TProcessor processor, const std::string& body,
                                                    const std::string& secret, int64_t now) {
    // The same timestamp text goes into both the header and the digest, so VerifySignature with
    // the same now and secret accepts the result.
    const std::string time = std::to_string(now);
    auto hex = [](const TDigest& digest) {
        // Holds 64 hex digits plus the terminator sodium_bin2hex writes; the output is lower case,
        // which MatchesHex also accepts.
        char text[crypto_auth_hmacsha256_BYTES * 2 + 1];
        sodium_bin2hex(text, sizeof text, digest.data(), digest.size());
        return std::string(text);
    };
    switch (processor) {
        case TProcessor::Paddle:
            return {"paddle-signature", "ts=" + time + ";h1=" + hex(HmacSha256(secret, {time, ":", body}))};
        case TProcessor::Stripe:
            return {"stripe-signature", "t=" + time + ",v1=" + hex(HmacSha256(secret, {time, ".", body}))};
        case TProcessor::FastSpring: {
            const TDigest digest = HmacSha256(secret, {body});
            // ENCODED_LEN includes the terminator, so the 32-byte digest fits as 44 padded
            // characters, the form MatchesBase64 expects.
            char text[sodium_base64_ENCODED_LEN(crypto_auth_hmacsha256_BYTES, sodium_base64_VARIANT_ORIGINAL)];
            sodium_bin2base64(text, sizeof text, digest.data(), digest.size(), sodium_base64_VARIANT_ORIGINAL);
            return {"x-fs-signature", text};
        }
        case TProcessor::LemonSqueezy: return {"x-signature", hex(HmacSha256(secret, {body}))};
    }
    // Reached only for a value outside the four enumerators, giving an empty name and value.
    return {};
}

std::vector<TOrderNotice> ParseNotification(TProcessor processor, const std::string& body) {
    // Malformed bodies throw here, before any processor-specific reading.
    const json document = ParseJson(body);
    std::vector<TOrderNotice> notices;
    switch (processor) {
        case TProcessor::Paddle: notices = ParsePaddle(document); break;
        case TProcessor::FastSpring: notices = ParseFastSpring(document); break;
        case TProcessor::Stripe: notices = ParseStripe(document); break;
        case TProcessor::LemonSqueezy: notices = ParseLemonSqueezy(document); break;
    }
    // Only purchases get a fallback date; refund, chargeback, customer and ignored notices keep an
    // empty OrderDate.
    for (TOrderNotice& notice : notices)
        if (notice.Kind == TOrderNotice::TKind::Purchase && notice.OrderDate.empty()) notice.OrderDate = Today();
    return notices;
}

// Only the space character splits, so tabs stay inside the parts. Example: "  Jo   Lee " trims to
// "Jo   Lee" and splits at its last space, giving "Jo" and "Lee"; an empty name clears both
// outputs.
void SplitName(const std::string& fullName, std::string& firstName, std::string& surname) {
    const std::string_view name = TrimView(fullName);
    const size_t space = name.find_last_of(' ');
    if (space == std::string_view::npos) {
        firstName.clear();
        surname = std::string(name);
        return;
    }
    firstName = std::string(TrimView(name.substr(0, space)));
    surname = std::string(name.substr(space + 1));
}
