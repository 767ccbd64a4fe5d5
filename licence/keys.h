// Registration keys: 16 symbols of an alphabet without look-alikes (Crockford's Base32: the
// digits and the capital letters but I, L, O and U) in four groups of four, 19 characters,
// drawn from libsodium's random generator. A product may have a prefix of up to four
// symbols that takes the place of the first random ones.
#pragma once

#include <functional>
#include <string>

inline constexpr const char* kKeyAlphabet = "0123456789ABCDEFGHJKMNPQRSTVWXYZ";
inline constexpr int kKeyLength = 19;
inline constexpr int kKeyPrefixLimit = 4;

// The prefix in capitals when it is one (empty or up to four symbols of the alphabet, in
// either case); raises EConvertError otherwise.
std::string CheckedKeyPrefix(const std::string& prefix);

// A new key beginning with `prefix`, checked already.
std::string NewRegistrationKey(const std::string& prefix = {});

// A new key that `taken` does not know; raises Exception when a hundred draws in a row were
// taken (the prefix leaves too few random symbols for the keys stored).
std::string NewUniqueRegistrationKey(const std::string& prefix, const std::function<bool(const std::string&)>& taken);

// The prefixes of the products, from the file `fileName`: lines "PRODUCT=PREFIX", '#' starts
// a comment line. The prefix of `product`, or empty when the file names none (or is missing).
std::string KeyPrefixFor(const std::string& fileName, const std::string& product);
