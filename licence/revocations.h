// Revoked keys, and the signed revocation list that the vendor's product checks licences
// against (docs/licence-format.md). Where the revoked keys are kept is behind
// TRevocations, so that a store that keeps a status of its own with each registration can
// take the place of the file.
#pragma once

#include <string>
#include <vector>

#include "licence/signingkey.h"

// A revoked key (as the licence spells it, UTF-8) and the day it was revoked.
struct TRevokedKey {
    std::string Key;
    std::string Date;  // YYYY-MM-DD, UTC
};

class TRevocations {
public:
    virtual ~TRevocations() = default;
    virtual bool IsRevoked(const std::string& key) = 0;
    // Revokes `key` on `date`; false when it was revoked already (and is left as it was).
    virtual bool Revoke(const std::string& key, const std::string& date) = 0;
    // Every revoked key, in the order revoked.
    virtual std::vector<TRevokedKey> All() = 0;
};

// The revoked keys in a text file, one "KEY<TAB>DATE" line each, written whole with
// WriteFileAtomically. The file is the vendor's (mode 0600), beside the signing key: the
// list it gives is signed with that key.
class TRevocationFile : public TRevocations {
public:
    explicit TRevocationFile(std::string fileName) : FFileName(std::move(fileName)) {}
    bool IsRevoked(const std::string& key) override;
    bool Revoke(const std::string& key, const std::string& date) override;
    std::vector<TRevokedKey> All() override;

private:
    std::string FFileName;
};

// The revocation file beside a signing key file, and the key prefixes' file.
std::string RevocationFileBeside(const std::string& signingKeyFile);
std::string KeyPrefixFileBeside(const std::string& signingKeyFile);

// The signed revocation list of `revoked`, issued on `issued` (UTF-8, LF line ends).
std::string SignedRevocationList(const std::vector<TRevokedKey>& revoked, const TSigningKey& key,
                                 const std::string& issued);
