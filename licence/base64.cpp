/*
 * Turns bytes into padded Base64 text and back with libsodium's original variant. Decoding accepts
 * only text that gives exactly the requested number of bytes.
 */
#include "licence/base64.h"

#include <sodium.h>

std::string ToBase64(const unsigned char* bytes, size_t length) {
    std::string text(sodium_base64_ENCODED_LEN(length, sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(text.data(), text.size(), bytes, length, sodium_base64_VARIANT_ORIGINAL);
    text.pop_back();  // the terminating NUL
    return text;
}

bool FromBase64(const std::string& text, unsigned char* bytes, size_t length) {
    size_t decoded = 0;
    const char* end = nullptr;
    // This succeeds only when libsodium consumed all of the text and it gave exactly `length`
    // bytes. For example, a 32-byte key decodes only from its 44 symbols.
    return sodium_base642bin(bytes, length, text.data(), text.size(), nullptr, &decoded, &end,
                             sodium_base64_VARIANT_ORIGINAL) == 0 &&
           decoded == length && end == text.data() + text.size();
}
