// What an order does to the shared store: a paid order becomes one registration per unit
// bought, each with a key of its own and an outbox entry for the buyer's mail, all in one
// transaction with the order itself; a refund or chargeback marks the order and revokes its
// keys. The order's identifier is unique per processor, so the same notification delivered
// twice (processors retry until they hear 200) changes nothing the second time.
//
// The outbox is the mail's way out: an entry is claimed for a while by one sender (several
// services on one store share the work, none sends an entry another holds), sent, and
// marked sent; an entry whose sender died is claimed again once its claim runs out. So a
// crash after the commit and before the send sends the mail after the restart.
#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "orders/webhooks.h"
#include "store/registration.h"

struct pg_conn;

// What the order service needs from the licence keys and the mail, given by the program.
struct TOrderServices {
    // A new registration key for a product, not yet in the store.
    std::function<std::string(const std::string& productId)> IssueKey;
    // The buyer's mail for one registration (UTF-8 values): its subject, body and the name of
    // the template it came from; the recipient is the registration's address.
    std::function<void(const TRegistrationValues& registration, std::string& subject, std::string& body,
                       std::string& templateName)>
        ComposeMail;
    // Revokes the keys of a refunded or charged-back order, so that the revocation list the
    // vendor's product checks names them. Optional.
    std::function<void(const std::vector<std::string>& keys)> RevokeKeys;
};

// How a processor's product becomes the registration's product: the vendor's product id
// (at most 15 characters) and its name (at most 25). Lines of a products file:
//     processor:product=ProductID,Product Name
// for example `paddle:pro_01h7zcgmdc6tmwtjehp3sh7azf=QM-PRO,Quillmar Pro`.
class TProductMap {
public:
    static TProductMap FromText(const std::string& text);
    // The vendor's product for a line of an order; none when it is not mapped and the
    // processor's own identifier and name do not fit the registration.
    bool Map(TProcessor processor, const TOrderLine& line, std::string& productId, std::string& productName) const;

private:
    struct TEntry {
        std::string Key, ProductId, ProductName;
    };
    std::vector<TEntry> FEntries;
};

// The outcome of one notice, for the service's answer and its log line.
struct TOrderOutcome {
    enum class TKind {
        Stored,        // a new order: so many registrations and mails
        Duplicate,     // the order was stored before: nothing changed
        Revoked,       // a refund or chargeback: so many keys revoked
        UnknownOrder,  // a refund of an order this store never had: nothing changed
        Customer,      // a customer's details kept for a later order
        Ignored,
        NotYet         // the order cannot be fulfilled yet (its buyer's address is not known): retry later
    };
    TKind Kind = TKind::Ignored;
    int Count = 0;
    std::string Detail;
    std::vector<std::string> Keys;  // the keys revoked
};

// A paid order made ready to be stored, with nothing of the store needed: the processor's
// products mapped to the vendor's, a key drawn and a mail composed for each unit bought.
class TPurchase {
public:
    // The buyer as the notice names them, or as the processor named the customer before.
    // Raises EWebhookPayload when the order cannot be fulfilled as sent (a product that is
    // not mapped, an address too long).
    TPurchase(const TOrderNotice& notice, const TProductMap& products, const TOrderServices& services,
              const std::string& email, const std::string& firstName, const std::string& surname);
    // A buyer the notice names itself: the service needs no look-up in the store for them.
    static bool BuyerNamed(const TOrderNotice& notice) { return !notice.Email.empty(); }

private:
    friend class TOrderStore;
    // Draws the unit's key again and composes its mail with it.
    void Issue(size_t unit);
    // The parameters of the call that stores the order.
    std::vector<std::string> Parameters() const;

    const TOrderServices& FServices;
    std::string FProcessor, FOrderId, FPaymentId, FCustomerId, FOrderDate, FStatus, FQuantityLine, FNote;
    std::string FFirstName, FSurname, FEmail;
    std::vector<TRegistrationValues> FRegistrations;
    std::vector<std::string> FSubjects, FBodies, FTemplates;
};

// The order tables of one store, over a connection of their own.
class TOrderStore {
public:
    // Connects with a libpq connection string or URI. Raises EStoreError.
    explicit TOrderStore(const std::string& connectionString);
    ~TOrderStore();
    TOrderStore(const TOrderStore&) = delete;
    TOrderStore& operator=(const TOrderStore&) = delete;

    // Creates the order tables when they are missing (the registration table must exist).
    void Init();

    // Applies a notice in one transaction. Raises EStoreError when the store fails (then
    // nothing of the notice is kept and the processor should retry), or EWebhookPayload
    // when the order cannot be fulfilled as sent (a product that is not mapped).
    TOrderOutcome Apply(const TOrderNotice& notice, const TProductMap& products, const TOrderServices& services);
    // Stores a purchase in one call: Stored, or Duplicate for an order stored before. A key
    // that some registration holds already is drawn again. Raises EStoreError.
    TOrderOutcome Store(TPurchase& purchase);
    // Stores several purchases in one transaction, so that they share one commit; each one's
    // outcome, or what it raised, at its place. They are stored in the order of their
    // processor and order id, whatever their order here. When one of them fails, the
    // transaction is rolled back and each is stored on its own.
    struct TStored {
        TOrderOutcome Outcome;
        std::exception_ptr Error;
    };
    std::vector<TStored> StoreTogether(const std::vector<TPurchase*>& purchases);

    struct TOutboxEntry {
        int64_t Id = 0;
        int64_t RegistrationId = 0;
        std::string Recipient, Subject, Body;
        std::string ProductId, Template;  // for the send history
        int Attempts = 0;
        // The same for every try of the mail, so that a mail sent twice is known as one.
        std::string MessageId;
    };
    // Claims the oldest entry that is due for `leaseSeconds`; none when there is none.
    std::optional<TOutboxEntry> ClaimMail(const std::string& sender, int leaseSeconds);
    void MarkSent(int64_t id, const std::string& reply);
    // Gives back the claims of senders on `host` whose processes are gone (a service killed
    // and started again), so that their mails go now rather than when the claims run out.
    // `alive` tells whether a process of this host still runs.
    int ReleaseClaimsOfEndedSenders(const std::string& host, const std::function<bool(long pid)>& alive);
    // The send failed: the entry is due again after `retrySeconds`, with the reason kept.
    void MarkFailed(int64_t id, const std::string& reason, int retrySeconds);

    // Stores an order of no one and takes it back, in a transaction rolled back: the server
    // then has what this connection's orders need at hand (its plans, the tables' details),
    // so that the first orders do not wait for it. Raises EStoreError.
    void Warm();

    // For tests and the health endpoint: the store answers.
    bool Ping();

    // For tests: the session's search path, as the server shows it.
    std::string SearchPath();

private:
    struct Result;
    // Runs one statement; a failure raises EStoreError, unless it has the SQLSTATE
    // `allowedError`, which gives a result of no rows with the error's detail.
    Result Exec(const char* sql, const std::vector<std::string>& params, const char* allowedError = nullptr);
    void Begin();
    void Commit();
    void Rollback() noexcept;
    [[noreturn]] void Fail(const std::string& what);

    pg_conn* FConn = nullptr;
    bool FPinned = true;  // false after a reset, until the search path is pinned again
};
