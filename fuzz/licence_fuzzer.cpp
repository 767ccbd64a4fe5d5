// The licence verifier's reader on any bytes: a licence or revocation list is read or refused
// without a fault, and a licence that is read prints in its canonical form, which reads back
// to the same fields and prints the same again.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "verify/quillmar_verify.h"

namespace {

// RFC 8032's first test key, whose secret is public: the seeds are signed with it, so that
// the checks past the signature are reached too.
const unsigned char kKey[QM_PUBLIC_KEY_BYTES] = {
    0xd7, 0x5a, 0x98, 0x01, 0x82, 0xb1, 0x0a, 0xb7, 0xd5, 0x4b, 0xfe, 0xd3, 0xc9, 0x64, 0x07, 0x3a,
    0x0e, 0xe1, 0x72, 0xf3, 0xda, 0xa6, 0x23, 0x25, 0xaf, 0x02, 0x1a, 0x68, 0xf7, 0x07, 0x51, 0x1a};

std::string Printed(const qm_licence* licence) {
    std::string text(qm_licence_print(licence, nullptr, 0), '\0');
    qm_licence_print(licence, text.data(), text.size() + 1);
    return text;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) { return qm_init(); }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const char* text = reinterpret_cast<const char*>(data);
    qm_licence* licence = nullptr;
    if (qm_licence_parse(text, size, &licence) == QM_OK) {
        const std::string printed = Printed(licence);
        qm_licence* again = nullptr;
        if (qm_licence_parse(printed.data(), printed.size(), &again) != QM_OK) std::abort();
        for (int field = 0; field < QM_FIELD_COUNT; ++field)
            if (std::string(qm_licence_field(licence, static_cast<qm_field>(field))) !=
                qm_licence_field(again, static_cast<qm_field>(field)))
                std::abort();
        if (Printed(again) != printed) std::abort();
        (void)qm_licence_check(licence, kKey, "P1", "2026-06-01", nullptr);
        (void)qm_licence_has_feature(licence, "pro");
        qm_licence_free(again);
    }
    qm_licence_free(licence);
    qm_revocations* list = nullptr;
    if (qm_revocations_parse(text, size, kKey, &list) == QM_OK)
        (void)qm_revocations_contains(list, qm_revocations_issued(list));
    qm_revocations_free(list);
    unsigned char key[QM_PUBLIC_KEY_BYTES];
    const std::string zeroTerminated(text, size);
    (void)qm_public_key_parse(zeroTerminated.c_str(), key);
    return 0;
}
