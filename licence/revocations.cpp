/*
 * Keeps revoked keys in a TAB-separated file beside the signing key and turns them into a signed
 * revocation list. All rereads the file on every call, and both IsRevoked and Revoke go through
 * it. Revoke rewrites the whole file with the new entry added at the end. The list is composed by
 * the verifier's qm_revocations_compose, signed, and composed again with the signature.
 */
#include "licence/revocations.h"

#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <sstream>

#include "base/files.h"
#include "base/textfiles.h"
#include "verify/quillmar_verify.h"

namespace {

std::string Beside(const std::string& signingKeyFile, const char* name) {
    // Only the key file's folder is used. A bare file name has an empty parent, so the result is
    // just `name`.
    return (std::filesystem::path(signingKeyFile).parent_path() / name).string();
}

std::string ListText(const std::vector<TRevokedKey>& revoked, const std::string& issued,
                     const unsigned char* signature) {
    std::vector<const char*> keys;
    keys.reserve(revoked.size());
    for (const TRevokedKey& entry : revoked) keys.push_back(entry.Key.c_str());
    // The first call sizes the text. Zero means the composer refused the keys or the date.
    const size_t length = qm_revocations_compose(issued.c_str(), keys.data(), keys.size(), signature, nullptr, 0);
    if (length == 0) throw Exception("A revocation list cannot be made of these keys");
    std::string text(length, '\0');
    qm_revocations_compose(issued.c_str(), keys.data(), keys.size(), signature, text.data(), length + 1);
    return text;
}

}  // namespace

std::string RevocationFileBeside(const std::string& signingKeyFile) { return Beside(signingKeyFile, "revocations"); }
std::string KeyPrefixFileBeside(const std::string& signingKeyFile) { return Beside(signingKeyFile, "key-prefixes"); }

std::vector<TRevokedKey> TRevocationFile::All() {
    struct stat st {};
    // Only a missing file means no revocations. Any other stat failure falls through to
    // ReadWholeFile.
    if (::stat(FFileName.c_str(), &st) != 0 && errno == ENOENT) return {};
    std::istringstream in(ReadWholeFile(FFileName));
    std::vector<TRevokedKey> revoked;
    std::string line;
    while (std::getline(in, line)) {
        const size_t tab = line.find('\t');
        // Lines without a TAB are skipped. Everything after the first TAB, including any further
        // TABs, becomes the date.
        if (line.empty() || tab == std::string::npos) continue;
        revoked.push_back({line.substr(0, tab), line.substr(tab + 1)});
    }
    return revoked;
}

bool TRevocationFile::IsRevoked(const std::string& key) {
    for (const TRevokedKey& entry : All())
        if (entry.Key == key) return true;
    return false;
}

bool TRevocationFile::Revoke(const std::string& key, const std::string& date) {
    // A TAB or a line break in a key would split or merge the lines that All parses back.
    if (key.empty() || key.find_first_of("\t\r\n") != std::string::npos)
        throw Exception("The key \"" + key + "\" cannot be revoked: it is empty or holds a line break or TAB");
    std::vector<TRevokedKey> revoked = All();
    std::string text;
    for (const TRevokedKey& entry : revoked) {
        if (entry.Key == key) return false;
        text += entry.Key + "\t" + entry.Date + "\n";
    }
    text += key + "\t" + date + "\n";
    const bool fresh = !std::filesystem::exists(FFileName);
    if (fresh) {
        std::error_code error;
        std::filesystem::create_directories(std::filesystem::path(FFileName).parent_path(), error);
        // A new file starts as the owner's alone; WriteFileAtomically keeps its mode afterwards.
        if (WriteNewFile(FFileName, text, 0600)) return true;
    }
    // This is also reached for a fresh file when WriteNewFile returned false, and the whole text
    // then replaces what is there.
    WriteFileAtomically(FFileName, text);
    return true;
}

std::string SignedRevocationList(const std::vector<TRevokedKey>& revoked, const TSigningKey& key,
                                 const std::string& issued) {
    const std::array<unsigned char, 64> signature = key.Sign(ListText(revoked, issued, nullptr));
    return ListText(revoked, issued, signature.data());
}
