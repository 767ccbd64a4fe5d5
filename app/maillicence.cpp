/*
 * Builds the function that fills a mail's licence text from a registration, or an empty function
 * when the default signing key file is missing. The returned function opens the key on its first
 * call and keeps it for later calls, handing ReadSigningKeyFile a callback that takes the
 * passphrase from the environment.
 */
#include "app/maillicence.h"

#include <memory>
#include <mutex>

#include "base/ansistring.h"
#include "licence/licence.h"
#include "licence/passphrase.h"
#include "licence/signingkey.h"

TLicenceTextFunction MailLicenceText() {
    const std::string keyFile = DefaultSigningKeyFile();
    if (!SigningKeyFileExists(keyFile)) return {};
    return [keyFile](const TMailRecord& record) {
        // The key is opened once per program (a sealed one costs a passphrase hash) and kept in
        // the locked memory of TSigningKey.
        static std::mutex mutex;
        static std::shared_ptr<const TSigningKey> key;
        static std::string openedFrom;
        std::lock_guard lock(mutex);
        // The cached key is shared by every function this returns, so a function made for another
        // key file reopens it and replaces the cache.
        if (!key || openedFrom != keyFile) {
            key = ReadSigningKeyFile(keyFile, [] {
                const std::optional<std::string> passphrase = PassphraseFromEnvironment();
                if (!passphrase)
                    throw EMailError(
                        "The signing key is sealed: give its passphrase in QUILLMAR_SIGNING_PASSPHRASE or the file "
                        "QUILLMAR_SIGNING_PASSPHRASE_FILE names to put licences in mails.");
                return *passphrase;
            });
            openedFrom = keyFile;
        }
        return LicenceTextFor(TLicensee{record.ProductID, record.FirstName, record.Surname, record.EmailAddress,
                                        record.RegKey},
                              *key);
    };
}
