/* The licence verifier: the licence and revocation list formats of docs/licence-format.md,
 * read strictly, and their Ed25519 signatures checked with libsodium. Written in C so that a
 * vendor's product in any language that calls C can link it with libsodium alone. */
#define _POSIX_C_SOURCE 200809L

#include "verify/quillmar_verify.h"

#include <sodium.h>

#include <stdlib.h>
#include <string.h>
#include <time.h>

/* Each marker and the format line must equal a whole line once its trailing spaces, tabs and CR
   are trimmed; lines before the begin marker are skipped and nothing after the end marker is read. */
static const char kLicenceBegin[] = "-----BEGIN QUILLMAR LICENCE-----";
static const char kLicenceEnd[] = "-----END QUILLMAR LICENCE-----";
static const char kRevocationsBegin[] = "-----BEGIN QUILLMAR REVOCATIONS-----";
static const char kRevocationsEnd[] = "-----END QUILLMAR REVOCATIONS-----";
static const char kFormatLine[] = "Format: 1";

/* The field names as the licence spells them, in qm_field order. */
static const char* const kFieldNames[QM_FIELD_COUNT] = {"Product", "First-Name", "Surname", "Email",
                                                        "Key",     "Issued",     "Expires", "Features"};

/* The Base64 form of a signature: 64 bytes in 88 characters with padding. */
#define SIGNATURE_TEXT_LENGTH 88

/* A parsed licence owns all its memory: after a successful parse every entry of values is a heap
   copy, and an absent optional field holds an empty string, never NULL. */
struct qm_licence {
    char* values[QM_FIELD_COUNT];
    unsigned char signature[QM_SIGNATURE_BYTES];
    char* signed_part; /* the bytes the signature covers */
    /* signed_part is rebuilt from values by qm_licence_compose and NUL-terminated; signed_length
       does not count that NUL. */
    size_t signed_length;
};

/* keys holds count owned strings in the order the list gave them, duplicates kept; issued is the
   list's YYYY-MM-DD date. */
struct qm_revocations {
    char* issued;
    char** keys;
    size_t count;
};

/* ---- small helpers ---- */

static int is_digit(char c) { return c >= '0' && c <= '9'; }

/* A YYYY-MM-DD date of the proleptic Gregorian calendar. */
static int valid_date(const char* text, size_t length) {
    static const int days[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    int year, month, day, last;
    size_t i;
    /* Only the exact ten-character shape passes, so 2024-2-9 fails on its length before any digit
       is read. */
    if (length != 10 || text[4] != '-' || text[7] != '-') return 0;
    for (i = 0; i < 10; ++i)
        if (i != 4 && i != 7 && !is_digit(text[i])) return 0;
    year = (text[0] - '0') * 1000 + (text[1] - '0') * 100 + (text[2] - '0') * 10 + (text[3] - '0');
    month = (text[5] - '0') * 10 + (text[6] - '0');
    day = (text[8] - '0') * 10 + (text[9] - '0');
    /* Day 00 and month 00 or 13 fail here; the day's upper bound is checked against the month's
       last day below. */
    if (month < 1 || month > 12 || day < 1) return 0;
    last = days[month - 1];
    /* Gregorian leap rule: 2000 and 2024 allow 29 February, while 1900 and 2023 stop at 28. */
    if (month == 2 && (year % 4 == 0 && (year % 100 != 0 || year % 400 == 0))) last = 29;
    return day <= last;
}

/* Well-formed UTF-8 (no overlong forms, no surrogates, nothing past U+10FFFF) without control
 * characters, and neither starting nor ending with a space. */
static int valid_value(const char* text, size_t length) {
    size_t i = 0;
    /* An empty value passes here, and callers decide whether empty is allowed; a value of one
       space fails. */
    if (length > 0 && (text[0] == ' ' || text[length - 1] == ' ')) return 0;
    while (i < length) {
        const unsigned char c = (unsigned char)text[i];
        size_t need, k;
        unsigned long code;
        /* Tests the raw byte, so it catches ASCII controls and DEL; lead bytes of multi-byte forms
           are all 0x80 or above. */
        if (c < 0x20 || c == 0x7F) return 0;
        if (c < 0x80) {
            ++i;
            continue;
        }
        /* Lead bytes C0 and C1 could only start overlong two-byte forms, and F5 and above would
           pass U+10FFFF. Bare continuation bytes also fall to the final else. */
        if (c >= 0xC2 && c <= 0xDF) need = 1, code = c & 0x1F;
        else if (c >= 0xE0 && c <= 0xEF) need = 2, code = c & 0x0F;
        else if (c >= 0xF0 && c <= 0xF4) need = 3, code = c & 0x07;
        else return 0;
        /* The sequence needs need+1 bytes from i. A three-byte lead (need 2) at i=3 of a 5-byte
           text leaves 5-3=2 bytes, which is not more than 2, so it fails. */
        if (length - i <= need) return 0;
        for (k = 1; k <= need; ++k) {
            const unsigned char next = (unsigned char)text[i + k];
            if ((next & 0xC0) != 0x80) return 0;
            code = (code << 6) | (next & 0x3F);
        }
        /* Overlong three- and four-byte forms are caught by value; E0 80 80 decodes to 0, which is
           below 0x800. Two-byte overlongs were already excluded by the lead byte. */
        if ((need == 2 && code < 0x800) || (need == 3 && code < 0x10000) || code > 0x10FFFF ||
            (code >= 0xD800 && code <= 0xDFFF))
            return 0;
        /* The C1 control characters. */
        if (code >= 0x80 && code <= 0x9F) return 0;
        i += need + 1;
    }
    return 1;
}

static int feature_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || is_digit(c) || c == '.' || c == '_' || c == '-';
}

/* One or more names of letters, digits, '.', '_' and '-', separated by single commas. */
static int valid_features(const char* text, size_t length) {
    /* run counts the characters of the current name, so a comma seen at run 0 is a leading or
       doubled comma. */
    size_t i, run = 0;
    if (length == 0) return 0;
    for (i = 0; i < length; ++i) {
        if (text[i] == ',') {
            if (run == 0) return 0;
            run = 0;
        } else if (feature_char(text[i])) {
            ++run;
        } else {
            return 0;
        }
    }
    /* A trailing comma leaves run at 0: "pro,export" passes, and "pro," and ",pro" fail. */
    return run > 0;
}

/* Whether `value` may stand in `field`; NULL stands for an empty value. */
static int valid_field(qm_field field, const char* value, size_t length) {
    /* NULL is treated as empty whatever length was passed. */
    if (!value) length = 0;
    switch (field) {
    /* Product and Key are required and may not be empty. */
    case QM_FIELD_PRODUCT:
    case QM_FIELD_KEY:
        return length > 0 && valid_value(value, length);
    case QM_FIELD_ISSUED:
        /* Issued is required; "" keeps valid_date from reading NULL, and length 0 always fails. */
        return valid_date(value ? value : "", length);
    case QM_FIELD_EXPIRES:
        return length == 0 || valid_date(value, length);
    case QM_FIELD_FEATURES:
        return length == 0 || valid_features(value, length);
    /* Every other field may be empty or any text valid_value accepts. */
    default:
        return length == 0 || valid_value(value, length);
    }
}

/* Returns a NUL-terminated heap copy the caller frees, or NULL when malloc fails; with length 0,
   text is never read. */
static char* copy_text(const char* text, size_t length) {
    char* copy = malloc(length + 1);
    if (!copy) return NULL;
    if (length) memcpy(copy, text, length);
    copy[length] = '\0';
    return copy;
}

/* A bounded writer, as snprintf counts: `length` grows past `size` when out is too small. */
struct writer {
    char* out;
    size_t size;
    size_t length;
};

/* Copies only what fits but always counts the whole text. With size 5 and length 3, putting 4
   bytes copies 2 and leaves length at 7. */
static void put(struct writer* w, const char* text, size_t length) {
    if (w->out && w->length < w->size) {
        const size_t room = w->size - w->length;
        memcpy(w->out + w->length, text, length < room ? length : room);
    }
    w->length += length;
}

static void put_text(struct writer* w, const char* text) { put(w, text, strlen(text)); }

/* "Name: value\n", or "Name:\n" for an empty value. */
static void put_field(struct writer* w, const char* name, const char* value) {
    put_text(w, name);
    put(w, ":", 1);
    if (value && *value) {
        put(w, " ", 1);
        put_text(w, value);
    }
    put(w, "\n", 1);
}

/* text holds the 88-character Base64 signature plus its NUL; writes the Signature line, then the
   end marker and its newline. */
static void put_signature(struct writer* w, const unsigned char* signature, const char* end) {
    char text[SIGNATURE_TEXT_LENGTH + 1];
    sodium_bin2base64(text, sizeof text, signature, QM_SIGNATURE_BYTES, sodium_base64_VARIANT_ORIGINAL);
    put_field(w, "Signature", text);
    put_text(w, end);
    put(w, "\n", 1);
}

/* Puts the NUL after the text when it fits, else over the buffer's last byte. A 100-byte text in
   size 50 leaves 49 characters and returns 100, so callers can allocate length+1 and write again. */
static size_t finish(struct writer* w) {
    if (w->out && w->size > 0) w->out[w->length < w->size ? w->length : w->size - 1] = '\0';
    return w->length;
}

/* Base64 (the original alphabet, with padding) of exactly `bytes` bytes, in its one canonical
 * spelling, so that a printed licence gives back the text it was read from. */
static int decode_base64(const char* text, size_t length, unsigned char* out, size_t bytes) {
    size_t decoded = 0;
    const char* end = NULL;
    char again[128];
    /* ENCODED_LEN counts the NUL: 64 bytes give 89, so only 88 characters pass, and a 32-byte key
       needs 44. The bound keeps the re-encoding within again. */
    if (sodium_base64_ENCODED_LEN(bytes, sodium_base64_VARIANT_ORIGINAL) != length + 1 || length >= sizeof again)
        return 0;
    /* No characters are ignored, the decoding must end at the text's end, and it must yield
       exactly `bytes` bytes. */
    if (sodium_base642bin(out, bytes, text, length, NULL, &decoded, &end, sodium_base64_VARIANT_ORIGINAL) != 0 ||
        decoded != bytes || end != text + length)
        return 0;
    /* Re-encoding and comparing rejects spellings whose unused low bits in the last character are
       not zero, which decode to the same bytes. */
    sodium_bin2base64(again, sizeof again, out, bytes, sodium_base64_VARIANT_ORIGINAL);
    return memcmp(again, text, length) == 0;
}

/* ---- reading a block line by line ---- */

struct lines {
    const char* at;
    const char* end;
};

/* The next line without its line end and without spaces, tabs and CR at its end; 0 at the
 * end of the text. */
static int next_line(struct lines* l, const char** line, size_t* length) {
    /* Returns 0 only at the end; a final line without '\n' is still returned. */
    const char* start = l->at;
    const char* stop;
    if (l->at >= l->end) return 0;
    stop = memchr(start, '\n', (size_t)(l->end - start));
    /* Moves past the newline before trimming, so trimming never changes where the next line
       starts. */
    l->at = stop ? stop + 1 : l->end;
    if (!stop) stop = l->end;
    while (stop > start && (stop[-1] == '\r' || stop[-1] == ' ' || stop[-1] == '\t')) --stop;
    *line = start;
    *length = (size_t)(stop - start);
    return 1;
}

static int line_is(const char* line, size_t length, const char* text) {
    return length == strlen(text) && memcmp(line, text, length) == 0;
}

/* Moves past the line that is `begin`; 0 when there is none. */
static int find_begin(struct lines* l, const char* begin) {
    const char* line;
    size_t length;
    /* Lines before the begin marker are skipped whatever they hold. */
    while (next_line(l, &line, &length))
        if (line_is(line, length, begin)) return 1;
    return 0;
}

/* When the line is "name:" or "name: value", the value and its length. */
static int field_line(const char* line, size_t length, const char* name, const char** value, size_t* value_length) {
    const size_t n = strlen(name);
    /* The colon must follow the name directly: "Key:" matches Key, but "Keys:" and "Key :" do not. */
    if (length < n + 1 || memcmp(line, name, n) != 0 || line[n] != ':') return 0;
    if (length == n + 1) {
        *value = line + n + 1;
        *value_length = 0;
        return 1;
    }
    /* "name: " is no value: the writer never leaves a space at a line's end. */
    if (line[n + 1] != ' ' || length == n + 2) return 0;
    *value = line + n + 2;
    *value_length = length - n - 2;
    return 1;
}

/* ---- the public functions ---- */

int qm_init(void) { return sodium_init() < 0 ? -1 : 0; }

/* The returned strings are static and must not be freed. */
const char* qm_status_message(qm_status status) {
    switch (status) {
    case QM_OK: return "the licence is valid";
    case QM_MALFORMED: return "malformed licence";
    case QM_BAD_SIGNATURE: return "bad signature: the licence was not issued by this vendor or was changed";
    case QM_WRONG_PRODUCT: return "the licence is for another product";
    case QM_EXPIRED: return "the licence has expired";
    case QM_REVOKED: return "the licence's key has been revoked";
    case QM_BAD_PUBLIC_KEY: return "malformed public key";
    case QM_NO_MEMORY: return "out of memory";
    case QM_BAD_ARGUMENT: return "bad argument";
    }
    return "unknown status";
}

qm_status qm_public_key_parse(const char* text, unsigned char key[QM_PUBLIC_KEY_BYTES]) {
    size_t length;
    if (!text || !key) return QM_BAD_ARGUMENT;
    while (*text == ' ' || *text == '\t' || *text == '\r' || *text == '\n') ++text;
    length = strlen(text);
    while (length > 0 && (text[length - 1] == ' ' || text[length - 1] == '\t' || text[length - 1] == '\r' ||
                          text[length - 1] == '\n'))
        --length;
    return decode_base64(text, length, key, QM_PUBLIC_KEY_BYTES) ? QM_OK : QM_BAD_PUBLIC_KEY;
}

int qm_signature_valid(const unsigned char signature[QM_SIGNATURE_BYTES], const unsigned char* message,
                       size_t length, const unsigned char key[QM_PUBLIC_KEY_BYTES]) {
    /* A NULL message is accepted only with length 0; crypto_sign_verify_detached returns 0 for a
       valid signature. */
    if (!signature || !key || (!message && length)) return 0;
    return crypto_sign_verify_detached(signature, message, length, key) == 0;
}

size_t qm_licence_compose(const char* const values[QM_FIELD_COUNT], const unsigned char* signature, char* out,
                          size_t size) {
    /* With out NULL or size 0, nothing is written and only the length is counted. */
    struct writer w = {out, size, 0};
    int field;
    if (!values) return 0;
    /* Every field is checked before anything is written. Since a composed licence is never empty,
       a return of 0 means a rejected field. */
    for (field = 0; field < QM_FIELD_COUNT; ++field) {
        const char* value = values[field];
        if (!valid_field((qm_field)field, value, value ? strlen(value) : 0)) return 0;
    }
    put_text(&w, kLicenceBegin);
    put(&w, "\n", 1);
    put_text(&w, kFormatLine);
    put(&w, "\n", 1);
    /* Fields are always written in kFieldNames order, and Product, Key and Issued are always
       present. */
    for (field = 0; field < QM_FIELD_COUNT; ++field) {
        const char* value = values[field];
        /* The optional fields are left out when empty. */
        if ((field == QM_FIELD_EXPIRES || field == QM_FIELD_FEATURES) && (!value || !*value)) continue;
        put_field(&w, kFieldNames[field], value);
    }
    /* Without a signature the text ends after the last field line: exactly the signed bytes that
       qm_licence_parse rebuilds. */
    if (signature) put_signature(&w, signature, kLicenceEnd);
    return finish(&w);
}

void qm_licence_free(qm_licence* licence) {
    int field;
    /* Also frees partly filled licences from qm_licence_parse, whose unset entries are NULL. */
    if (!licence) return;
    for (field = 0; field < QM_FIELD_COUNT; ++field) free(licence->values[field]);
    free(licence->signed_part);
    free(licence);
}

qm_status qm_licence_parse(const char* text, size_t length, qm_licence** result) {
    struct lines l;
    const char* line;
    size_t line_length;
    qm_licence* licence;
    int field;
    size_t signed_length;
    if (!result) return QM_BAD_ARGUMENT;
    *result = NULL;
    if (!text && length) return QM_BAD_ARGUMENT;
    l.at = text;
    l.end = text + length;
    if (!find_begin(&l, kLicenceBegin)) return QM_MALFORMED;
    /* The format line must come directly after the begin marker. */
    if (!next_line(&l, &line, &line_length) || !line_is(line, line_length, kFormatLine)) return QM_MALFORMED;

    licence = calloc(1, sizeof *licence);
    if (!licence) return QM_NO_MEMORY;
    /* The first field line is read before the loop; each field that is present reads the following
       line at its end. */
    if (!next_line(&l, &line, &line_length)) goto malformed;
    for (field = 0; field < QM_FIELD_COUNT; ++field) {
        const char* value;
        size_t value_length;
        const int optional = field == QM_FIELD_EXPIRES || field == QM_FIELD_FEATURES;
        /* An absent optional field does not use up the line, so the same line is tried for the
           next field. After Issued, "Features: pro" fails as Expires, which becomes "", and then
           matches Features. */
        if (!field_line(line, line_length, kFieldNames[field], &value, &value_length)) {
            if (optional) {
                licence->values[field] = copy_text("", 0);
                if (!licence->values[field]) goto no_memory;
                continue;
            }
            goto malformed;
        }
        /* An optional field, when present, has a value. */
        if ((optional && value_length == 0) || !valid_field((qm_field)field, value, value_length)) goto malformed;
        licence->values[field] = copy_text(value, value_length);
        if (!licence->values[field]) goto no_memory;
        if (!next_line(&l, &line, &line_length)) goto malformed;
    }
    {
        const char* value;
        size_t value_length;
        /* The Signature line must follow the last field directly. */
        if (!field_line(line, line_length, "Signature", &value, &value_length) ||
            !decode_base64(value, value_length, licence->signature, QM_SIGNATURE_BYTES))
            goto malformed;
    }
    if (!next_line(&l, &line, &line_length) || !line_is(line, line_length, kLicenceEnd)) goto malformed;

    /* The signed bytes are the canonical form of the fields read: the parse above admits no
     * other spelling of them (only line ends and spaces at the ends of lines may differ). */
    signed_length = qm_licence_compose((const char* const*)licence->values, NULL, NULL, 0);
    licence->signed_part = malloc(signed_length + 1);
    if (!licence->signed_part) goto no_memory;
    licence->signed_length = qm_licence_compose((const char* const*)licence->values, NULL, licence->signed_part,
                                                signed_length + 1);
    *result = licence;
    return QM_OK;

malformed:
    qm_licence_free(licence);
    return QM_MALFORMED;
no_memory:
    qm_licence_free(licence);
    return QM_NO_MEMORY;
}

const char* qm_licence_field(const qm_licence* licence, qm_field field) {
    /* A NULL licence or an out-of-range field gives "" rather than NULL. */
    if (!licence || (int)field < 0 || field >= QM_FIELD_COUNT) return "";
    return licence->values[field];
}

int qm_licence_has_feature(const qm_licence* licence, const char* feature) {
    const char* at;
    size_t n;
    if (!licence || !feature || !*feature) return 0;
    n = strlen(feature);
    at = licence->values[QM_FIELD_FEATURES];
    /* An absent Features field is stored as "", so the loop is skipped. With "pro,export",
       "export" matches the second name, but "pro-x" and "PRO" match nothing. */
    while (*at) {
        const char* comma = strchr(at, ',');
        const size_t length = comma ? (size_t)(comma - at) : strlen(at);
        if (length == n && memcmp(at, feature, n) == 0) return 1;
        if (!comma) break;
        at = comma + 1;
    }
    return 0;
}

qm_status qm_licence_check(const qm_licence* licence, const unsigned char key[QM_PUBLIC_KEY_BYTES],
                           const char* product, const char* today, const qm_revocations* revocations) {
    char now[11];
    const char* expires;
    if (!licence || !key) return QM_BAD_ARGUMENT;
    /* The signature is checked first, so the product, revocation and expiry results are given only
       for a signed licence; a revoked licence that has also expired reports revoked. */
    if (!qm_signature_valid(licence->signature, (const unsigned char*)licence->signed_part,
                            licence->signed_length, key))
        return QM_BAD_SIGNATURE;
    /* A NULL product skips this check; the comparison is exact and case-sensitive. */
    if (product && strcmp(product, licence->values[QM_FIELD_PRODUCT]) != 0) return QM_WRONG_PRODUCT;
    if (revocations && qm_revocations_contains(revocations, licence->values[QM_FIELD_KEY])) return QM_REVOKED;
    if (today) {
        /* A date given by the caller must be a valid YYYY-MM-DD date, else QM_BAD_ARGUMENT. */
        if (!valid_date(today, strlen(today))) return QM_BAD_ARGUMENT;
    } else {
        /* Without a date from the caller, today's UTC date is used; any result other than 10
           characters counts as failure. */
        const time_t seconds = time(NULL);
        struct tm utc;
        if (!gmtime_r(&seconds, &utc) || strftime(now, sizeof now, "%Y-%m-%d", &utc) != 10) return QM_BAD_ARGUMENT;
        today = now;
    }
    /* An empty Expires never expires. With Expires 2025-06-30 the licence holds on 2025-06-30 and
       has expired on 2025-07-01. */
    expires = licence->values[QM_FIELD_EXPIRES];
    /* The expiry day is the last day the licence holds; dates compare as texts. */
    if (*expires && strcmp(today, expires) > 0) return QM_EXPIRED;
    return QM_OK;
}

size_t qm_licence_print(const qm_licence* licence, char* out, size_t size) {
    struct writer w = {out, size, 0};
    /* Prints the canonical text from signed_part, so the output has LF line ends and no trailing
       spaces whatever the input had; a NULL licence gives "". */
    if (!licence) return finish(&w);
    put(&w, licence->signed_part, licence->signed_length);
    put_signature(&w, licence->signature, kLicenceEnd);
    return finish(&w);
}

/* ---- revocation lists ---- */

size_t qm_revocations_compose(const char* issued, const char* const* keys, size_t count,
                              const unsigned char* signature, char* out, size_t size) {
    struct writer w = {out, size, 0};
    size_t i;
    /* Issued is required, and a list of zero keys is allowed; each key must be a non-empty
       valid_value text. */
    if (!issued || !valid_date(issued, strlen(issued)) || (count && !keys)) return 0;
    for (i = 0; i < count; ++i)
        if (!valid_field(QM_FIELD_KEY, keys[i], keys[i] ? strlen(keys[i]) : 0)) return 0;
    put_text(&w, kRevocationsBegin);
    put(&w, "\n", 1);
    put_text(&w, kFormatLine);
    put(&w, "\n", 1);
    put_field(&w, "Issued", issued);
    /* Keys are written in the order given, so the signature also covers their order. */
    for (i = 0; i < count; ++i) put_field(&w, "Key", keys[i]);
    if (signature) put_signature(&w, signature, kRevocationsEnd);
    return finish(&w);
}

void qm_revocations_free(qm_revocations* revocations) {
    size_t i;
    if (!revocations) return;
    for (i = 0; i < revocations->count; ++i) free(revocations->keys[i]);
    free(revocations->keys);
    free(revocations->issued);
    free(revocations);
}

qm_status qm_revocations_parse(const char* text, size_t length, const unsigned char key[QM_PUBLIC_KEY_BYTES],
                               qm_revocations** result) {
    struct lines l;
    const char* line;
    size_t line_length;
    const char* value;
    size_t value_length;
    qm_revocations* list;
    unsigned char signature[QM_SIGNATURE_BYTES];
    char* signed_part = NULL;
    size_t signed_length, capacity = 0;
    qm_status status = QM_MALFORMED;
    /* The key is required here because a list's signature is checked as it is parsed, unlike a
       licence's. */
    if (!result || !key) return QM_BAD_ARGUMENT;
    *result = NULL;
    if (!text && length) return QM_BAD_ARGUMENT;
    l.at = text;
    l.end = text + length;
    if (!find_begin(&l, kRevocationsBegin)) return QM_MALFORMED;
    if (!next_line(&l, &line, &line_length) || !line_is(line, line_length, kFormatLine)) return QM_MALFORMED;
    /* Issued must be the line right after the format line. */
    if (!next_line(&l, &line, &line_length) || !field_line(line, line_length, "Issued", &value, &value_length) ||
        !valid_date(value, value_length))
        return QM_MALFORMED;
    list = calloc(1, sizeof *list);
    /* When calloc fails, list is NULL and qm_revocations_free does nothing with it. */
    if (!list || !(list->issued = copy_text(value, value_length))) goto no_memory;
    for (;;) {
        /* Running out of lines before a Signature line is malformed. */
        if (!next_line(&l, &line, &line_length)) goto fail;
        /* The first line that is not a Key line ends the keys and must be the Signature line. */
        if (!field_line(line, line_length, "Key", &value, &value_length)) break;
        if (!valid_field(QM_FIELD_KEY, value, value_length)) goto fail;
        if (list->count == capacity) {
            /* Capacity starts at 16 and doubles: 16, 32, 64 and so on. */
            const size_t more = capacity ? capacity * 2 : 16;
            char** keys = realloc(list->keys, more * sizeof *keys);
            if (!keys) goto no_memory;
            list->keys = keys;
            capacity = more;
        }
        /* count grows only after the copy succeeds, so qm_revocations_free frees only entries that
           were set. */
        if (!(list->keys[list->count] = copy_text(value, value_length))) goto no_memory;
        ++list->count;
    }
    if (!field_line(line, line_length, "Signature", &value, &value_length) ||
        !decode_base64(value, value_length, signature, QM_SIGNATURE_BYTES))
        goto fail;
    if (!next_line(&l, &line, &line_length) || !line_is(line, line_length, kRevocationsEnd)) goto fail;

    signed_length = qm_revocations_compose(list->issued, (const char* const*)list->keys, list->count, NULL, NULL, 0);
    if (!(signed_part = malloc(signed_length + 1))) goto no_memory;
    qm_revocations_compose(list->issued, (const char* const*)list->keys, list->count, NULL, signed_part,
                           signed_length + 1);
    /* On a bad signature the list is freed and result stays NULL. */
    if (!qm_signature_valid(signature, (const unsigned char*)signed_part, signed_length, key)) {
        status = QM_BAD_SIGNATURE;
        goto fail;
    }
    free(signed_part);
    *result = list;
    return QM_OK;

no_memory:
    status = QM_NO_MEMORY;
/* no_memory falls through after setting its status, so both paths share one cleanup. */
fail:
    free(signed_part);
    qm_revocations_free(list);
    return status;
}

int qm_revocations_contains(const qm_revocations* revocations, const char* key) {
    size_t i;
    if (!revocations || !key) return 0;
    /* A linear scan with an exact byte comparison. */
    for (i = 0; i < revocations->count; ++i)
        if (strcmp(revocations->keys[i], key) == 0) return 1;
    return 0;
}

const char* qm_revocations_issued(const qm_revocations* revocations) {
    /* Gives "" rather than NULL for a NULL list. */
    return revocations ? revocations->issued : "";
}
