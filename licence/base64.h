// Base64 with the original alphabet and padding (RFC 4648, section 4), through libsodium.
#pragma once

#include <cstddef>
#include <string>

std::string ToBase64(const unsigned char* bytes, size_t length);
// Decodes exactly `length` bytes; false when `text` is anything else.
bool FromBase64(const std::string& text, unsigned char* bytes, size_t length);
