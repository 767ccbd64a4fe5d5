/*
 * Tests for the webhook code in orders/webhooks.h, run against sample bodies stored beside this
 * file. VerifySignature must accept each processor's known signature and refuse any change to the
 * secret, body, header or timestamp. SignatureHeader must rebuild the very same header, and
 * ParseNotification must turn each sample into exactly one TOrderNotice. SignedSamples shares the
 * signed samples across tests, and HexHmac makes further signatures with libsodium for the
 * rotation cases. Every check passes its own current time, so the tolerance results never depend
 * on the clock.
 */
#include <gtest/gtest.h>
#include <sodium.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "orders/webhooks.h"

namespace {

// Reads a sample byte for byte from the samples folder next to this source file, found through
// __FILE__ so the working directory does not matter. A missing or empty file does not throw: it
// returns an empty string and records a failed expectation naming the file.
std::string Sample(const std::string& name) {
    std::ifstream in(std::filesystem::path(__FILE__).parent_path() / "samples" / name, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_FALSE(text.str().empty()) << name;
    return text.str();
}

// Computes HMAC-SHA256 of message under key with libsodium's init, update and final calls. Returns
// it as hex, 64 characters for the 32-byte digest, the same form the timestamped headers carry
// after their v1= or h1= tag.
std::string HexHmac(const std::string& key, const std::string& message) {
    unsigned char digest[crypto_auth_hmacsha256_BYTES];
    crypto_auth_hmacsha256_state state;
    crypto_auth_hmacsha256_init(&state, reinterpret_cast<const unsigned char*>(key.data()), key.size());
    crypto_auth_hmacsha256_update(&state, reinterpret_cast<const unsigned char*>(message.data()), message.size());
    crypto_auth_hmacsha256_final(&state, digest);
    // The extra byte holds the nul that sodium_bin2hex writes; the returned string ends before it.
    char hex[sizeof digest * 2 + 1];
    sodium_bin2hex(hex, sizeof hex, digest, sizeof digest);
    return hex;
}

// Builds a request from a body and a header map; note that the aggregate takes the headers first,
// the reverse of this function's argument order.
TWebhookRequest Request(std::string body, std::map<std::string, std::string> headers) {
    return {std::move(headers), std::move(body)};
}

constexpr int64_t kSigned = 1797502521;  // the time the samples were signed at

// One signed sample per processor, each signature made apart from this code (Python's hmac
// module), so that the scheme itself is pinned: what is signed, the separator, the encoding.
struct SignedSample {
    TProcessor Processor;
    std::string Secret;
    std::string File;
    std::string Header;
    std::string Value;
};
// A function-local static built on first use and shared by every test. Later tests index it by
// position, so entry 0 must stay the Stripe sample and entry 1 the Paddle one.
const std::vector<SignedSample>& SignedSamples() {
    static const std::vector<SignedSample> samples = {
        {TProcessor::Stripe, "whsec_test_secret", "stripe_checkout_session_completed.json", "stripe-signature",
         "t=1797502521,v1=2da9167f66d09ce78c8b599a0107d01078876640e3badd56bff23cd886ebadf2"},
        {TProcessor::Paddle, "pdl_ntfset_test_secret", "paddle_transaction_completed.json", "paddle-signature",
         "ts=1797502521;h1=4523b5eb37789566bc347b25d72f50d364729152cc4b205d7f36d0d706be85e4"},
        {TProcessor::FastSpring, "fs_test_secret", "fastspring_order_completed.json", "x-fs-signature",
         "Dnf5Y5kZLIzErgpwcFnpdye3PMyyca1NCdnrPmaL+Tc="},
        {TProcessor::LemonSqueezy, "ls_test_secret", "lemonsqueezy_order_created.json", "x-signature",
         "3325bc933680628928a99a76e148d122e0d6277d17cc9342f90ede899684258b"},
    };
    return samples;
}

TEST(WebhookSignature, EachProcessorsDocumentedSchemeAcceptsItsSignatureAndNothingElse) {
    for (const SignedSample& sample : SignedSamples()) {
        SCOPED_TRACE(ProcessorName(sample.Processor));
        const std::string body = Sample(sample.File);
        // Checking at kSigned + 1 shows that a valid signature still passes a second after
        // signing, not only at the signing instant.
        EXPECT_NO_THROW(VerifySignature(sample.Processor, Request(body, {{sample.Header, sample.Value}}), sample.Secret,
                                        kSigned + 1));

        // Another secret, a body changed by one byte, a missing or empty header, another
        // processor's header: each refused.
        EXPECT_THROW(VerifySignature(sample.Processor, Request(body, {{sample.Header, sample.Value}}), "other", kSigned),
                     EWebhookSignature);
        std::string changed = body;
        // Flipping the lowest bit of the middle byte keeps the body's length, so only the
        // signature comparison itself can catch the change.
        changed[changed.size() / 2] ^= 1;
        EXPECT_THROW(VerifySignature(sample.Processor, Request(changed, {{sample.Header, sample.Value}}), sample.Secret,
                                     kSigned),
                     EWebhookSignature);
        EXPECT_THROW(VerifySignature(sample.Processor, Request(body, {}), sample.Secret, kSigned), EWebhookSignature);
        EXPECT_THROW(VerifySignature(sample.Processor, Request(body, {{sample.Header, ""}}), sample.Secret, kSigned),
                     EWebhookSignature);
        // The right value under a header name no sample uses must fail, so the value counts only
        // under the processor's own header name.
        EXPECT_THROW(VerifySignature(sample.Processor, Request(body, {{"x-hub-signature", sample.Value}}),
                                     sample.Secret, kSigned),
                     EWebhookSignature);
        // An empty secret is refused even with the correct header and body.
        EXPECT_THROW(VerifySignature(sample.Processor, Request(body, {{sample.Header, sample.Value}}), "", kSigned),
                     EWebhookSignature);
    }
}

TEST(WebhookSignature, TheHeaderMadeForATestIsTheOneEachProcessorSends) {
    for (const SignedSample& sample : SignedSamples()) {
        // Name and value must equal the samples exactly, so a request built from SignatureHeader
        // carries what the processor sends, separators and encoding included.
        const auto [name, value] = SignatureHeader(sample.Processor, Sample(sample.File), sample.Secret, kSigned);
        EXPECT_EQ(name, sample.Header);
        EXPECT_EQ(value, sample.Value);
    }
}

TEST(WebhookSignature, TimestampedSchemesRefuseAReplayOutsideTheirToleranceAndTakeRotatedSecrets) {
    const std::string stripe = Sample("stripe_checkout_session_completed.json");
    const std::string stripeHeader = SignedSamples()[0].Value;
    auto verifyStripe = [&](const std::string& header, int64_t now) {
        VerifySignature(TProcessor::Stripe, Request(stripe, {{"stripe-signature", header}}), "whsec_test_secret", now);
    };
    // The bound is inclusive: exactly kStripeTolerance seconds late passes, one second more fails,
    // and a signature more than the tolerance in the future fails too.
    EXPECT_NO_THROW(verifyStripe(stripeHeader, kSigned + kStripeTolerance));
    EXPECT_THROW(verifyStripe(stripeHeader, kSigned + kStripeTolerance + 1), EWebhookSignature);
    EXPECT_THROW(verifyStripe(stripeHeader, kSigned - kStripeTolerance - 1), EWebhookSignature);
    // The timestamp is part of what is signed: a fresh timestamp on an old signature fails.
    EXPECT_THROW(verifyStripe("t=1797509999,v1=2da9167f66d09ce78c8b599a0107d01078876640e3badd56bff23cd886ebadf2",
                              1797509999),
                 EWebhookSignature);
    // During a secret's rotation Stripe sends several v1 signatures; a v0 one never counts.
    EXPECT_NO_THROW(verifyStripe("t=1797502521,v1=" + std::string(64, '0') + ",v1=" +
                                     HexHmac("whsec_test_secret", "1797502521." + stripe),
                                 kSigned));
    // The same valid HMAC under a v0 tag is refused, so only entries tagged v1 are compared
    // against the secret.
    EXPECT_THROW(verifyStripe("t=1797502521,v0=" + HexHmac("whsec_test_secret", "1797502521." + stripe), kSigned),
                 EWebhookSignature);

    const std::string paddle = Sample("paddle_transaction_completed.json");
    // Reuses the Paddle sample header unchanged; only the current time varies, testing that its
    // bound at kPaddleTolerance is inclusive in the same way.
    auto verifyPaddle = [&](int64_t now) {
        VerifySignature(TProcessor::Paddle, Request(paddle, {{"paddle-signature", SignedSamples()[1].Value}}),
                        "pdl_ntfset_test_secret", now);
    };
    EXPECT_NO_THROW(verifyPaddle(kSigned + kPaddleTolerance));
    EXPECT_THROW(verifyPaddle(kSigned + kPaddleTolerance + 1), EWebhookSignature);
}

TEST(WebhookPayload, EachProcessorsOrderRefundAndCustomerReadAsTheirDocumentationDescribesThem) {
    // Expects exactly one notice per sample. On any other count it records a failure and still
    // returns a notice (the first, or a default one when there is none), so the field checks that
    // follow report mismatches instead of reading past an empty vector.
    auto one = [](TProcessor processor, const std::string& file) {
        const std::vector<TOrderNotice> notices = ParseNotification(processor, Sample(file));
        EXPECT_EQ(notices.size(), 1u) << file;
        return notices.empty() ? TOrderNotice{} : notices[0];
    };
    using K = TOrderNotice::TKind;

    TOrderNotice paddle = one(TProcessor::Paddle, "paddle_transaction_completed.json");
    EXPECT_EQ(paddle.Kind, K::Purchase);
    EXPECT_EQ(paddle.OrderId, "txn_01hv8wptq8987qeep44cyrewp9");
    EXPECT_EQ(paddle.CustomerId, "ctm_01hv6y1jedq4p1n0yqn5ba3ky4");
    EXPECT_EQ(paddle.OrderDate, "2026-12-17");
    ASSERT_EQ(paddle.Lines.size(), 1u);
    EXPECT_EQ(paddle.Lines[0].Product, "pro_01gsz4t5hdjse780zja8vvr7jg");
    EXPECT_EQ(paddle.Lines[0].Quantity, 3);
    TOrderNotice customer = one(TProcessor::Paddle, "paddle_customer_created.json");
    EXPECT_EQ(customer.Kind, K::Customer);
    EXPECT_EQ(customer.Email, "anna.hansen@example.com");
    EXPECT_EQ(customer.FirstName, "Anna Maria");
    EXPECT_EQ(customer.Surname, "Hansen");
    TOrderNotice refund = one(TProcessor::Paddle, "paddle_adjustment_refund.json");
    EXPECT_EQ(refund.Kind, K::Refund);
    // A refund points back to its purchase through the same OrderId.
    EXPECT_EQ(refund.OrderId, paddle.OrderId);

    TOrderNotice fastspring = one(TProcessor::FastSpring, "fastspring_order_completed.json");
    EXPECT_EQ(fastspring.Kind, K::Purchase);
    EXPECT_EQ(fastspring.OrderId, "aBCDE12fGH3iJkL4mNOpq");
    EXPECT_EQ(fastspring.FirstName, "Jiří");
    EXPECT_EQ(fastspring.Surname, "Dvořák");
    EXPECT_EQ(fastspring.Email, "jiri.dvorak@example.cz");
    EXPECT_EQ(fastspring.Lines.at(0).Product, "quillmar-pro");
    EXPECT_EQ(fastspring.OrderDate, "2026-12-17");
    TOrderNotice fsReturn = one(TProcessor::FastSpring, "fastspring_return_created.json");
    EXPECT_EQ(fsReturn.Kind, K::Refund);
    EXPECT_EQ(fsReturn.OrderId, fastspring.OrderId);

    TOrderNotice stripe = one(TProcessor::Stripe, "stripe_checkout_session_completed.json");
    EXPECT_EQ(stripe.Kind, K::Purchase);
    EXPECT_EQ(stripe.OrderId, "cs_test_a1b2c3d4e5f6g7h8i9j0");
    EXPECT_EQ(stripe.PaymentId, "pi_3QhJ3jLkdIwHu7ix1a2b3c4d");
    EXPECT_EQ(stripe.FirstName, "Łukasz");
    EXPECT_EQ(stripe.Lines.at(0).Product, "QM-PRO");
    EXPECT_EQ(stripe.Lines.at(0).Quantity, 2);
    // This refund sample has no order id, so its PaymentId is the only link to the purchase, and
    // the checks below pin both facts.
    TOrderNotice stripeRefund = one(TProcessor::Stripe, "stripe_charge_refunded.json");
    EXPECT_EQ(stripeRefund.Kind, K::Refund);
    EXPECT_TRUE(stripeRefund.OrderId.empty());
    EXPECT_EQ(stripeRefund.PaymentId, stripe.PaymentId);

    TOrderNotice lemon = one(TProcessor::LemonSqueezy, "lemonsqueezy_order_created.json");
    EXPECT_EQ(lemon.Kind, K::Purchase);
    EXPECT_EQ(lemon.OrderId, "1841275");
    EXPECT_EQ(lemon.Email, "caglar@example.com.tr");
    EXPECT_EQ(lemon.Surname, "Yılmaz");
    EXPECT_EQ(lemon.Lines.at(0).Product, "198345");
    EXPECT_EQ(one(TProcessor::LemonSqueezy, "lemonsqueezy_order_refunded.json").Kind, K::Refund);
}

TEST(WebhookPayload, RefusesWhatNoProcessorSendsAndIgnoresEventsItDoesNotActOn) {
    struct Case {
        TProcessor Processor;
        std::string Body;
    };
    // Each body must throw EWebhookPayload: text that is not JSON, a top-level array, events
    // missing their data or line items, an empty item list, quantities of 0 and 100000, an empty
    // events object, and 200000 unclosed brackets.
    const Case refused[] = {
        {TProcessor::Stripe, "not json"},
        {TProcessor::Stripe, "[1,2]"},
        {TProcessor::Stripe, R"({"type":"checkout.session.completed"})"},
        {TProcessor::Stripe,
         R"({"type":"checkout.session.completed","data":{"object":{"id":"cs_1","payment_status":"paid"}}})"},
        {TProcessor::Paddle, R"({"event_type":"transaction.completed","data":{"id":"txn_1","items":[]}})"},
        {TProcessor::Paddle,
         R"({"event_type":"transaction.completed","data":{"id":"txn_1","items":[{"price":{"id":"p"},"quantity":0}]}})"},
        {TProcessor::Paddle,
         R"({"event_type":"transaction.completed","data":{"id":"txn_1","items":[{"price":{"id":"p"},"quantity":100000}]}})"},
        {TProcessor::FastSpring, R"({"events":{}})"},
        {TProcessor::LemonSqueezy, R"({"meta":{"event_name":"order_created"}})"},
        {TProcessor::LemonSqueezy, std::string(200000, '[')},
    };
    // substr(0, 80) keeps the failure message short for the 200000-byte body.
    for (const Case& c : refused)
        EXPECT_THROW(ParseNotification(c.Processor, c.Body), EWebhookPayload) << c.Body.substr(0, 80);

    // These bodies parse but describe events the code does not act on, including an unpaid session
    // and a refund still awaiting approval. Each must give exactly one notice of Kind Ignored, not
    // an empty list and not an exception.
    const Case ignored[] = {
        {TProcessor::Stripe, R"({"type":"invoice.paid","data":{"object":{}}})"},
        {TProcessor::Stripe,
         R"({"type":"checkout.session.completed","data":{"object":{"id":"cs_1","payment_status":"unpaid"}}})"},
        {TProcessor::Paddle, R"({"event_type":"adjustment.created","data":{"action":"refund","status":"pending_approval"}})"},
        {TProcessor::LemonSqueezy, R"({"meta":{"event_name":"subscription_created"},"data":{"attributes":{}}})"},
    };
    for (const Case& c : ignored) {
        const auto notices = ParseNotification(c.Processor, c.Body);
        ASSERT_EQ(notices.size(), 1u);
        EXPECT_EQ(notices[0].Kind, TOrderNotice::TKind::Ignored) << c.Body;
    }
}

}  // namespace
