// The vendor's Ed25519 signing key (libsodium) and the file that keeps it: in the user's
// configuration folder, open to its owner alone (mode 0600), and sealed with a passphrase
// when one is given (Argon2id from crypto_pwhash, then XSalsa20-Poly1305 from
// crypto_secretbox). The secret half lives in locked memory that is wiped when freed; it is
// never written anywhere but that file.
#pragma once

#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/sysutils.h"

// The signing key cannot be made, read, unsealed or used; the message tells why.
class ESigningKeyError : public Exception {
public:
    using Exception::Exception;
};

class TSigningKey {
public:
    // A new key from libsodium's random generator.
    static std::unique_ptr<TSigningKey> Generate();
    // The key of a 32-byte seed (RFC 8032's secret key).
    static std::unique_ptr<TSigningKey> FromSeed(const unsigned char* seed);
    ~TSigningKey();
    TSigningKey(const TSigningKey&) = delete;
    TSigningKey& operator=(const TSigningKey&) = delete;

    const std::array<unsigned char, 32>& PublicKey() const { return FPublic; }
    // The public key in Base64, as `keys public` prints it and the verifier reads it.
    std::string PublicKeyText() const;
    // The detached Ed25519 signature (64 bytes) of `message`.
    std::array<unsigned char, 64> Sign(std::string_view message) const;

private:
    TSigningKey();
    friend std::string SigningKeyFileText(const TSigningKey&, const std::optional<std::string>&);
    unsigned char* FSecret = nullptr;  // libsodium's 64-byte secret key: the seed, then the public key
    std::array<unsigned char, 32> FPublic{};
};

// Where the signing key is kept: $QUILLMAR_SIGNING_KEY when set, else signing-key in
// $XDG_CONFIG_HOME/quillmar (by default ~/.config/quillmar).
std::string DefaultSigningKeyFile();

// Writes `key` into a new file `fileName` of mode 0600 (its folder made, mode 0700, when
// missing), sealed with `passphrase` when there is one (an empty one is refused). An existing
// file is never overwritten: a lost signing key cannot be made again.
void WriteSigningKeyFile(const std::string& fileName, const TSigningKey& key,
                         const std::optional<std::string>& passphrase);

// The file's text (for WriteSigningKeyFile and its tests).
std::string SigningKeyFileText(const TSigningKey& key, const std::optional<std::string>& passphrase);

// What a signing key file tells without its passphrase.
struct TSigningKeyFileInfo {
    std::string PublicKeyText;
    bool Sealed = false;
};
// Reads the file; raises ESigningKeyError when it is missing ("no signing key ... run
// Quillmar keys init"), open to other users, or not a signing key file.
TSigningKeyFileInfo ReadSigningKeyFileInfo(const std::string& fileName);
// Whether the file is there at all.
bool SigningKeyFileExists(const std::string& fileName);

// The key of the file; `passphrase` is asked only when the file is sealed, and a wrong one
// raises ESigningKeyError "The passphrase does not open the signing key ...".
std::unique_ptr<TSigningKey> ReadSigningKeyFile(const std::string& fileName,
                                                const std::function<std::string()>& passphrase);
