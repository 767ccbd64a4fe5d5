/*
 * Validates key prefixes and draws new registration keys. A prefix is taken from the caller or
 * looked up in a PRODUCT=PREFIX file, then checked and raised to capitals. A key is that prefix
 * followed by random alphabet symbols, split into groups by dashes. The uniqueness wrapper draws
 * again until the caller's test reports the key free.
 */
#include "licence/keys.h"

#include <sodium.h>

#include <cstring>
#include <fstream>

#include "base/sysutils.h"

std::string CheckedKeyPrefix(const std::string& prefix) {
    std::string checked;
    for (char c : prefix) {
        // Only ASCII lowercase letters are raised. The NUL test is needed because strchr finds the
        // alphabet's own terminator and would accept it.
        const char upper = c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
        if (upper == '\0' || !std::strchr(kKeyAlphabet, upper))
            throw EConvertError("The key prefix " + prefix + " holds " + std::string(1, c) +
                                ", which is not one of the key's symbols (" + kKeyAlphabet + ")");
        checked += upper;
    }
    if (checked.size() > static_cast<size_t>(kKeyPrefixLimit))
        throw EConvertError("The key prefix " + prefix + " is longer than four symbols");
    return checked;
}

std::string NewRegistrationKey(const std::string& prefix) {
    const std::string start = CheckedKeyPrefix(prefix);
    if (sodium_init() < 0) throw Exception("libsodium cannot start");
    unsigned char random[16];
    randombytes_buf(random, sizeof random);
    std::string key;
    for (size_t i = 0; i < 16; ++i) {
        // A dash goes before symbols 4, 8 and 12, giving 16 symbols and 3 dashes, which is
        // kKeyLength's 19 characters. Prefix symbols fill the first slots: prefix "AB" gives "AB"
        // plus 14 random symbols.
        if (i > 0 && i % 4 == 0) key += '-';
        // 32 divides 256: each symbol is equally likely.
        key += i < start.size() ? start[i] : kKeyAlphabet[random[i] & 31];
    }
    sodium_memzero(random, sizeof random);
    return key;
}

std::string NewUniqueRegistrationKey(const std::string& prefix, const std::function<bool(const std::string&)>& taken) {
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string key = NewRegistrationKey(prefix);
        if (!taken(key)) return key;
    }
    throw Exception("No free registration key was found with the prefix " + prefix);
}

std::string KeyPrefixFor(const std::string& fileName, const std::string& product) {
    std::ifstream in(fileName);
    std::string line;
    while (std::getline(in, line)) {
        // Dropping a trailing CR lets a file with CR LF line ends match too.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty() || line[0] == '#') continue;
        const size_t equals = line.find('=');
        if (equals != std::string::npos && line.substr(0, equals) == product)
            return CheckedKeyPrefix(line.substr(equals + 1));
    }
    return {};
}
