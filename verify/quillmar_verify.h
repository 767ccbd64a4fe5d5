/* The licence verifier for a vendor's own product: reads a licence text that Quillmar
 * issued, checks its Ed25519 signature against the vendor's public key, and gives its fields
 * or a precise reason why it does not hold (bad signature, another product, expired,
 * revoked, malformed). It depends on libsodium alone. The format is described in
 * docs/licence-format.md; a C++ wrapper follows at the end of this header.
 *
 *   unsigned char key[QM_PUBLIC_KEY_BYTES];
 *   qm_licence* licence = NULL;
 *   if (qm_init() != 0 || qm_public_key_parse(VENDOR_PUBLIC_KEY, key) != QM_OK) abort();
 *   qm_status status = qm_licence_parse(text, length, &licence);
 *   if (status == QM_OK) status = qm_licence_check(licence, key, "P1", NULL, NULL);
 *   if (status != QM_OK) fprintf(stderr, "%s\n", qm_status_message(status));
 *   qm_licence_free(licence);
 *
 * Every text is UTF-8. Every function is safe on any input: a text that is not a licence
 * gives QM_MALFORMED, never a crash. */
#ifndef QUILLMAR_VERIFY_H
#define QUILLMAR_VERIFY_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

#define QM_PUBLIC_KEY_BYTES 32
#define QM_SIGNATURE_BYTES 64

typedef enum qm_status {
    QM_OK = 0,
    QM_MALFORMED = 1,     /* not a licence (or revocation list) of a format this verifier reads */
    QM_BAD_SIGNATURE = 2, /* the signature is not the vendor's over these fields */
    QM_WRONG_PRODUCT = 3, /* a sound licence, for another product */
    QM_EXPIRED = 4,       /* a sound licence whose last day has passed */
    QM_REVOKED = 5,       /* a sound licence whose key the vendor revoked */
    QM_BAD_PUBLIC_KEY = 6,/* the public key text is not 32 bytes in Base64 */
    QM_NO_MEMORY = 7,
    QM_BAD_ARGUMENT = 8   /* a null pointer, or a date that is not YYYY-MM-DD */
} qm_status;

/* The fields of a licence, in the order the licence lists them. */
typedef enum qm_field {
    QM_FIELD_PRODUCT = 0,
    QM_FIELD_FIRST_NAME,
    QM_FIELD_SURNAME,
    QM_FIELD_EMAIL,
    QM_FIELD_KEY,
    QM_FIELD_ISSUED,   /* YYYY-MM-DD */
    QM_FIELD_EXPIRES,  /* YYYY-MM-DD, the last day the licence holds; "" for none */
    QM_FIELD_FEATURES, /* names separated by commas; "" for none */
    QM_FIELD_COUNT
} qm_field;

typedef struct qm_licence qm_licence;
typedef struct qm_revocations qm_revocations;

/* Prepares libsodium; 0 on success. Call once before anything else (more calls are harmless). */
int qm_init(void);

/* The text of a status, in English ("bad signature", ...). */
const char* qm_status_message(qm_status status);

/* Reads the vendor's public key as `Quillmar keys public` prints it (Base64, spaces and line
 * ends around it ignored) into key. */
qm_status qm_public_key_parse(const char* text, unsigned char key[QM_PUBLIC_KEY_BYTES]);

/* Reads the licence block of `text` (length bytes; text around the block, such as the rest
 * of a mail, is ignored). On QM_OK *licence is a new licence to be freed with
 * qm_licence_free; it is not yet checked: see qm_licence_check. */
qm_status qm_licence_parse(const char* text, size_t length, qm_licence** licence);
void qm_licence_free(qm_licence* licence);

/* A field's value; "" for an absent optional field. Valid until the licence is freed. */
const char* qm_licence_field(const qm_licence* licence, qm_field field);

/* 1 when the licence's features name `feature`, else 0. */
int qm_licence_has_feature(const qm_licence* licence, const char* feature);

/* Checks the licence in this order: the signature against key (QM_BAD_SIGNATURE), the product
 * (QM_WRONG_PRODUCT, unless product is NULL), the revocation list (QM_REVOKED, unless
 * revocations is NULL), the expiry against today, "YYYY-MM-DD", or the current UTC date when
 * today is NULL (QM_EXPIRED). */
qm_status qm_licence_check(const qm_licence* licence, const unsigned char key[QM_PUBLIC_KEY_BYTES],
                           const char* product, const char* today, const qm_revocations* revocations);

/* Writes the licence in its canonical form, NUL-terminated, into out (size bytes) and returns
 * its length without the NUL, as snprintf does (a result >= size means out was too small). */
size_t qm_licence_print(const qm_licence* licence, char* out, size_t size);

/* The issuer's side: the licence of the given field values (NULL or "" for an absent
 * optional field) in its canonical form, with the signature line when signature is not NULL,
 * else only the part the signature covers. Returns as qm_licence_print does, or 0 when a
 * value is not allowed (see the format). */
size_t qm_licence_compose(const char* const values[QM_FIELD_COUNT], const unsigned char* signature, char* out,
                          size_t size);

/* Reads a signed revocation list and checks its signature against key; on QM_OK
 * *revocations is a new list to be freed with qm_revocations_free. */
qm_status qm_revocations_parse(const char* text, size_t length, const unsigned char key[QM_PUBLIC_KEY_BYTES],
                               qm_revocations** revocations);
void qm_revocations_free(qm_revocations* revocations);
/* 1 when the list revokes `key` (a licence's Key field), else 0. */
int qm_revocations_contains(const qm_revocations* revocations, const char* key);
/* The list's issue date, YYYY-MM-DD. */
const char* qm_revocations_issued(const qm_revocations* revocations);

/* The issuer's side: the revocation list of the keys, with the signature line when signature
 * is not NULL. Returns as qm_licence_compose does. */
size_t qm_revocations_compose(const char* issued, const char* const* keys, size_t count,
                              const unsigned char* signature, char* out, size_t size);

/* The Ed25519 check that the verifier uses: 1 when signature is the key's over the message. */
int qm_signature_valid(const unsigned char signature[QM_SIGNATURE_BYTES], const unsigned char* message,
                       size_t length, const unsigned char key[QM_PUBLIC_KEY_BYTES]);

#ifdef __cplusplus
} /* extern "C" */

#include <memory>
#include <string>
#include <string_view>

/* The C++ wrapper: the same checks with owned objects.
 *
 *   quillmar::Verifier verifier(VENDOR_PUBLIC_KEY);       // throws on a malformed key
 *   quillmar::Licence licence;
 *   qm_status status = verifier.Check(text, "P1", licence);
 *   if (status == QM_OK) greet(licence.Field(QM_FIELD_FIRST_NAME));
 */
namespace quillmar {

class Revocations {
public:
    Revocations() = default;
    const qm_revocations* Get() const { return FList.get(); }
    bool Contains(const std::string& key) const { return FList && qm_revocations_contains(FList.get(), key.c_str()); }
    void Reset(qm_revocations* list) { FList.reset(list); }

private:
    struct Free {
        void operator()(qm_revocations* list) const { qm_revocations_free(list); }
    };
    std::unique_ptr<qm_revocations, Free> FList;
};

class Licence {
public:
    Licence() = default;
    bool Empty() const { return !FLicence; }
    std::string Field(qm_field field) const { return FLicence ? qm_licence_field(FLicence.get(), field) : ""; }
    bool HasFeature(const std::string& feature) const {
        return FLicence && qm_licence_has_feature(FLicence.get(), feature.c_str());
    }
    std::string Text() const {
        if (!FLicence) return {};
        std::string text(qm_licence_print(FLicence.get(), nullptr, 0), '\0');
        qm_licence_print(FLicence.get(), text.data(), text.size() + 1);
        return text;
    }
    const qm_licence* Get() const { return FLicence.get(); }
    void Reset(qm_licence* licence) { FLicence.reset(licence); }

private:
    struct Free {
        void operator()(qm_licence* licence) const { qm_licence_free(licence); }
    };
    std::unique_ptr<qm_licence, Free> FLicence;
};

class Verifier {
public:
    // The vendor's public key as `Quillmar keys public` prints it; throws std::invalid_argument
    // when it is not one (or libsodium cannot start).
    explicit Verifier(const std::string& publicKey);
    // Reads a signed revocation list; its status (QM_BAD_SIGNATURE when not the vendor's).
    qm_status LoadRevocations(std::string_view text) {
        qm_revocations* list = nullptr;
        const qm_status status = qm_revocations_parse(text.data(), text.size(), FKey, &list);
        if (status == QM_OK) FRevocations.Reset(list);
        return status;
    }
    // Reads and checks a licence for `product` (empty: any) as of `today` (empty: the current
    // UTC date); `licence` holds its fields once it could be read, even when it fails a check.
    qm_status Check(std::string_view text, const std::string& product, Licence& licence,
                    const std::string& today = {}) const {
        qm_licence* parsed = nullptr;
        const qm_status status = qm_licence_parse(text.data(), text.size(), &parsed);
        licence.Reset(parsed);
        if (status != QM_OK) return status;
        return qm_licence_check(parsed, FKey, product.empty() ? nullptr : product.c_str(),
                                today.empty() ? nullptr : today.c_str(), FRevocations.Get());
    }
    static std::string Message(qm_status status) { return qm_status_message(status); }

private:
    unsigned char FKey[QM_PUBLIC_KEY_BYTES] = {};
    Revocations FRevocations;
};

}  // namespace quillmar

#include <stdexcept>

inline quillmar::Verifier::Verifier(const std::string& publicKey) {
    if (qm_init() != 0) throw std::invalid_argument("libsodium cannot start");
    if (qm_public_key_parse(publicKey.c_str(), FKey) != QM_OK)
        throw std::invalid_argument(qm_status_message(QM_BAD_PUBLIC_KEY));
}

#endif /* __cplusplus */

#endif /* QUILLMAR_VERIFY_H */
