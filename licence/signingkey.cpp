/*
 * Creates, stores, reads and uses the vendor's Ed25519 signing key. TSigningKey keeps libsodium's
 * 64-byte secret in sodium_malloc memory and its public key in an array, and Generate and FromSeed
 * are the only ways to build one. A key file is a fixed first line followed by "Name: value"
 * lines. These hold the format, the public key and the 32-byte seed, either plain in Base64 or
 * sealed in a secret box whose key Argon2id derives from a passphrase. Reading parses the fields,
 * recovers the seed, rebuilds the key from it and checks the result against the stored public key.
 */
#include "licence/signingkey.h"

#include <sodium.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <sstream>

#include "base/files.h"
#include "base/secretfile.h"
#include "licence/base64.h"

namespace {

// Reading matches both strings exactly, so changing either makes existing key files unreadable.
const char kFirstLine[] = "Quillmar signing key";
const char kSealing[] = "argon2id13 xsalsa20poly1305";

void StartSodium() {
    if (sodium_init() < 0) throw ESigningKeyError("libsodium cannot start");
}

// The name: value lines of a signing key file after its first line.
std::map<std::string, std::string> Fields(const std::string& text, const std::string& fileName) {
    std::istringstream in(text);
    std::string line;
    std::map<std::string, std::string> fields;
    const std::string notAKey = "The file " + fileName + " is not a Quillmar signing key";
    // The first line must match exactly. A file with CR LF line ends fails here, since getline
    // leaves the CR.
    if (!std::getline(in, line) || line != kFirstLine) throw ESigningKeyError(notAKey);
    while (std::getline(in, line)) {
        // Only the first ": " splits a line, so values may hold more colons, and a repeated name
        // keeps its last value. Any line without ": ", an empty one included, rejects the file.
        const size_t colon = line.find(": ");
        if (colon == std::string::npos) throw ESigningKeyError(notAKey);
        fields[line.substr(0, colon)] = line.substr(colon + 2);
    }
    // operator[] inserts missing names as empty strings, and the later lookups rely on that too.
    if (fields["Format"] != "1" || fields["Public-Key"].empty() || fields["Secret"].empty())
        throw ESigningKeyError(notAKey);
    return fields;
}

// The key that a passphrase and salt give for the secret box.
void DeriveKey(unsigned char* key, const std::string& passphrase, const unsigned char* salt,
               unsigned long long opsLimit, size_t memLimit) {
    if (crypto_pwhash(key, crypto_secretbox_KEYBYTES, passphrase.data(), passphrase.size(), salt, opsLimit,
                      memLimit, crypto_pwhash_ALG_ARGON2ID13) != 0)
        throw ESigningKeyError("There is not enough memory to open the signing key's passphrase");
}

std::string ReadKeyFile(const std::string& fileName) {
    struct stat st {};
    // stat runs first only to tell a missing file, with a hint on how to create one, apart from an
    // unreadable one.
    if (::stat(fileName.c_str(), &st) != 0) {
        if (errno == ENOENT)
            throw ESigningKeyError("There is no signing key in " + fileName + "; make one with: Quillmar keys init");
        throw ESigningKeyError("The signing key " + fileName + " cannot be read");
    }
    // As ssh does for its keys: a key that others could have read or planted is not used.
    try {
        return ReadSecretFile(fileName);
    } catch (const ESecretFileError& error) {
        throw ESigningKeyError("The signing key " + error.Message());
    }
}

}  // namespace

TSigningKey::TSigningKey() {
    StartSodium();
    // The secret lives in sodium_malloc memory that the destructor returns with sodium_free.
    // Copying is deleted so it is freed exactly once.
    FSecret = static_cast<unsigned char*>(sodium_malloc(crypto_sign_SECRETKEYBYTES));
    if (!FSecret) throw ESigningKeyError("There is no locked memory for the signing key");
}

TSigningKey::~TSigningKey() { sodium_free(FSecret); }

std::unique_ptr<TSigningKey> TSigningKey::Generate() {
    std::unique_ptr<TSigningKey> key(new TSigningKey);
    crypto_sign_keypair(key->FPublic.data(), key->FSecret);
    return key;
}

std::unique_ptr<TSigningKey> TSigningKey::FromSeed(const unsigned char* seed) {
    std::unique_ptr<TSigningKey> key(new TSigningKey);
    crypto_sign_seed_keypair(key->FPublic.data(), key->FSecret, seed);
    return key;
}

std::string TSigningKey::PublicKeyText() const { return ToBase64(FPublic.data(), FPublic.size()); }

std::array<unsigned char, 64> TSigningKey::Sign(std::string_view message) const {
    std::array<unsigned char, 64> signature{};
    crypto_sign_detached(signature.data(), nullptr, reinterpret_cast<const unsigned char*>(message.data()),
                         message.size(), FSecret);
    return signature;
}

std::string DefaultSigningKeyFile() {
    const char* named = std::getenv("QUILLMAR_SIGNING_KEY");
    // A non-empty QUILLMAR_SIGNING_KEY is returned as given, even when it is relative.
    if (named && *named) return named;
    std::filesystem::path folder;
    const char* configHome = std::getenv("XDG_CONFIG_HOME");
    // A relative XDG_CONFIG_HOME is not valid and is ignored, as the base directory rules ask.
    if (configHome && *configHome == '/') {
        folder = configHome;
    } else {
        const char* home = std::getenv("HOME");
        if (!home || !*home) throw ESigningKeyError("There is no home folder for the signing key");
        folder = std::filesystem::path(home) / ".config";
    }
    // For example, HOME=/home/u with no absolute XDG_CONFIG_HOME gives
    // /home/u/.config/quillmar/signing-key.
    return (folder / "quillmar" / "signing-key").string();
}

std::string SigningKeyFileText(const TSigningKey& key, const std::optional<std::string>& passphrase) {
    // Only the 32-byte seed is stored. The full secret and the public key are rebuilt from it when
    // the file is read.
    const unsigned char* seed = key.FSecret;  // the first 32 bytes of libsodium's secret key
    std::string text = std::string(kFirstLine) + "\nFormat: 1\nPublic-Key: " + key.PublicKeyText() + "\n";
    // Without a passphrase the seed is written in plain Base64, and the file has no Ops-Limit,
    // Mem-Limit, Salt or Nonce lines.
    if (!passphrase) return text + "Sealed: no\nSecret: " + ToBase64(seed, crypto_sign_SEEDBYTES) + "\n";
    if (passphrase->empty()) throw ESigningKeyError("An empty passphrase seals nothing; give one, or none at all");
    // The limits are written into the file, so reading derives the box key with the same
    // parameters the seed was sealed with.
    const unsigned long long opsLimit = crypto_pwhash_OPSLIMIT_INTERACTIVE;
    const size_t memLimit = crypto_pwhash_MEMLIMIT_INTERACTIVE;
    unsigned char salt[crypto_pwhash_SALTBYTES];
    unsigned char nonce[crypto_secretbox_NONCEBYTES];
    // A fresh random salt and nonce on every call make two files of the same key and passphrase
    // differ.
    randombytes_buf(salt, sizeof salt);
    randombytes_buf(nonce, sizeof nonce);
    auto* boxKey = static_cast<unsigned char*>(sodium_malloc(crypto_secretbox_KEYBYTES));
    if (!boxKey) throw ESigningKeyError("There is no locked memory for the signing key");
    // The box is the 16-byte MAC followed by the 32 encrypted seed bytes, 48 bytes in all, so
    // Secret holds 64 Base64 symbols.
    unsigned char sealed[crypto_secretbox_MACBYTES + crypto_sign_SEEDBYTES];
    try {
        DeriveKey(boxKey, *passphrase, salt, opsLimit, memLimit);
    } catch (...) {
        // boxKey has no holder here, so it is freed by hand on both the failure and the success
        // path.
        sodium_free(boxKey);
        throw;
    }
    crypto_secretbox_easy(sealed, seed, crypto_sign_SEEDBYTES, nonce, boxKey);
    sodium_free(boxKey);
    return text + "Sealed: " + kSealing + "\nOps-Limit: " + std::to_string(opsLimit) +
           "\nMem-Limit: " + std::to_string(memLimit) + "\nSalt: " + ToBase64(salt, sizeof salt) +
           "\nNonce: " + ToBase64(nonce, sizeof nonce) + "\nSecret: " + ToBase64(sealed, sizeof sealed) + "\n";
}

void WriteSigningKeyFile(const std::string& fileName, const TSigningKey& key,
                         const std::optional<std::string>& passphrase) {
    const std::string text = SigningKeyFileText(key, passphrase);
    const std::filesystem::path folder = std::filesystem::path(fileName).parent_path();
    std::error_code error;
    // Only when this call creates folders is the innermost one set to 0700. An existing folder
    // keeps its mode, and errors from create_directories are not raised here.
    if (!folder.empty() && std::filesystem::create_directories(folder, error)) ::chmod(folder.c_str(), 0700);
    bool written = false;
    try {
        written = WriteNewFile(fileName, text, 0600);
    } catch (const std::exception& failure) {
        throw ESigningKeyError("The signing key cannot be written to " + fileName + ": " + failure.what());
    }
    // As the message says, a false result means a file is already there, and it is left untouched.
    if (!written)
        throw ESigningKeyError("There is a signing key in " + fileName +
                               " already; it is left as it is (a licence it signed would no longer verify without it)");
}

bool SigningKeyFileExists(const std::string& fileName) {
    struct stat st {};
    // lstat counts a symbolic link itself as present, even a dangling one.
    return ::lstat(fileName.c_str(), &st) == 0;
}

TSigningKeyFileInfo ReadSigningKeyFileInfo(const std::string& fileName) {
    std::map<std::string, std::string> fields = Fields(ReadKeyFile(fileName), fileName);
    // Any Sealed value other than "no", a missing one included, is reported as sealed.
    return {fields["Public-Key"], fields["Sealed"] != "no"};
}

std::unique_ptr<TSigningKey> ReadSigningKeyFile(const std::string& fileName,
                                                const std::function<std::string()>& passphrase) {
    StartSodium();
    std::map<std::string, std::string> fields = Fields(ReadKeyFile(fileName), fileName);
    const std::string damaged = "The signing key " + fileName + " is damaged";
    // seedHolder frees the seed's guarded memory on every exit, exceptions included.
    auto* seed = static_cast<unsigned char*>(sodium_malloc(crypto_sign_SEEDBYTES));
    if (!seed) throw ESigningKeyError("There is no locked memory for the signing key");
    std::unique_ptr<unsigned char, void (*)(void*)> seedHolder(seed, sodium_free);
    if (fields["Sealed"] == "no") {
        if (!FromBase64(fields["Secret"], seed, crypto_sign_SEEDBYTES)) throw ESigningKeyError(damaged);
    } else {
        if (fields["Sealed"] != kSealing) throw ESigningKeyError(damaged);
        unsigned char salt[crypto_pwhash_SALTBYTES];
        unsigned char nonce[crypto_secretbox_NONCEBYTES];
        unsigned char sealed[crypto_secretbox_MACBYTES + crypto_sign_SEEDBYTES];
        char* end = nullptr;
        // strtoull gives 0 for a missing or non-numeric value, and the range check below then
        // refuses it.
        const unsigned long long opsLimit = std::strtoull(fields["Ops-Limit"].c_str(), &end, 10);
        const unsigned long long memLimit = std::strtoull(fields["Mem-Limit"].c_str(), &end, 10);
        // Each Base64 field must decode to exactly its array's size. Limits outside libsodium's
        // range, or a Mem-Limit above 2^32 bytes, mark the file as damaged.
        if (!FromBase64(fields["Salt"], salt, sizeof salt) || !FromBase64(fields["Nonce"], nonce, sizeof nonce) ||
            !FromBase64(fields["Secret"], sealed, sizeof sealed) || opsLimit < crypto_pwhash_OPSLIMIT_MIN ||
            opsLimit > crypto_pwhash_OPSLIMIT_MAX || memLimit < crypto_pwhash_MEMLIMIT_MIN ||
            memLimit > (1ULL << 32))
            throw ESigningKeyError(damaged);
        auto* boxKey = static_cast<unsigned char*>(sodium_malloc(crypto_secretbox_KEYBYTES));
        if (!boxKey) throw ESigningKeyError("There is no locked memory for the signing key");
        std::unique_ptr<unsigned char, void (*)(void*)> boxKeyHolder(boxKey, sodium_free);
        // The passphrase callback is called only here, after the fields have been checked, so an
        // unsealed or damaged file never prompts.
        std::string typed = passphrase();
        try {
            DeriveKey(boxKey, typed, salt, opsLimit, static_cast<size_t>(memLimit));
        } catch (...) {
            // The typed copy is zeroed before it is released, on the failure path and on the
            // success path alike.
            sodium_memzero(typed.data(), typed.size());
            throw;
        }
        sodium_memzero(typed.data(), typed.size());
        // A wrong passphrase derives a different box key, so the MAC check fails and the seed is
        // never used.
        if (crypto_secretbox_open_easy(seed, sealed, sizeof sealed, nonce, boxKey) != 0)
            throw ESigningKeyError("The passphrase does not open the signing key " + fileName);
    }
    std::unique_ptr<TSigningKey> key = TSigningKey::FromSeed(seed);
    // Rebuilding the key from the seed and comparing it with Public-Key catches a seed that
    // decodes but belongs to another key.
    if (key->PublicKeyText() != fields["Public-Key"]) throw ESigningKeyError(damaged);
    return key;
}
