#include "app/servecommand.h"

#include <QFile>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <memory>
#include <mutex>

#include "app/commandline.h"
#include "app/serve.h"
#include "base/secretfile.h"
#include "base/textfiles.h"
#include "licence/keys.h"
#include "licence/licence.h"
#include "licence/passphrase.h"
#include "licence/signingkey.h"
#include "app/mailsettings.h"
#include "app/mailstore.h"
#include "licence/revocations.h"
#include "mail/message.h"
#include "mail/smtp.h"
#include "mail/template.h"
#include "store/pgconnection.h"

namespace {

const QCommandLineOption kSecretsOption(
    "secrets",
    "The processors' shared secrets: a file of lines processor=secret (paddle, fastspring, stripe, lemonsqueezy), "
    "readable by its owner alone (chmod 600).",
    "FILE");
const QCommandLineOption kListenOption("listen", "Where to listen (default 127.0.0.1:8080, loopback only).",
                                       "HOST:PORT", "127.0.0.1:8080");
const QCommandLineOption kProductsOption(
    "products", "How processors' products become the registration's: lines processor:product=ProductID,Product Name.",
    "FILE");
const QCommandLineOption kWorkersOption("workers",
                                        "Connections to the store answering notifications at once (default 8).", "N",
                                        "8");

std::string LocalPath(const QString& text) { return QFile::encodeName(text).toStdString(); }

void PrintError(const std::string& text) {
    const std::string line = "Quillmar: " + text + "\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
}

}  // namespace

const char* const ServeSyntax = "--secrets FILE [--listen HOST:PORT] [--products FILE] [--workers N]";
const char* const ServeDescription =
    "Runs the order service on the shared store that --store names: takes payment processors' order "
    "notifications at /hooks/paddle, /hooks/fastspring, /hooks/stripe and /hooks/lemonsqueezy, checks their "
    "signatures, stores one registration with a new key per unit bought, mails each its key and licence, and "
    "revokes the keys of refunded orders. GET /health answers while the store does.";

const std::vector<const QCommandLineOption*>& ServeOptions() {
    static const std::vector<const QCommandLineOption*> options = {&kSecretsOption, &kListenOption, &kProductsOption,
                                                                   &kWorkersOption};
    return options;
}

namespace {

// The team's templates as the service last read them. Every order's mail takes one, and a
// read from the store for each mail would have the orders wait in turn on the one connection
// the templates come through; they are read again once they are a second old, so that a
// template the team changes reaches the orders from a second later on. While one request
// reads them again, the others take the last reading rather than wait for it.
class TTemplatesAsRead {
public:
    // The templates, read from `store` (under `storeLock`, which every use of its connection
    // takes) when the last reading is a second old.
    std::shared_ptr<const TTemplateStore> Current(const TTemplateStore& store, std::mutex& storeLock) {
        std::unique_lock lock(FMutex);
        if (FRead && (FReading || std::chrono::steady_clock::now() - FReadAt < std::chrono::seconds(1))) return FRead;
        FReading = true;
        lock.unlock();
        std::shared_ptr<const TReading> read;
        try {
            std::lock_guard reading(storeLock);
            read = std::make_shared<const TReading>(store.All());
        } catch (...) {
            lock.lock();
            FReading = false;
            throw;
        }
        lock.lock();
        FRead = std::move(read);
        FReadAt = std::chrono::steady_clock::now();
        FReading = false;
        return FRead;
    }

private:
    class TReading : public TTemplateStore {
    public:
        explicit TReading(std::vector<TMailTemplate> all) : FAll(std::move(all)) {}

    protected:
        std::vector<TMailTemplate> Stored() const override { return FAll; }
        void Put(const TMailTemplate&) const override { throw EMailError("The service does not change templates"); }
        void Delete(const std::string&) const override { throw EMailError("The service does not change templates"); }

    private:
        std::vector<TMailTemplate> FAll;
    };
    std::mutex FMutex;
    std::shared_ptr<const TTemplateStore> FRead;
    std::chrono::steady_clock::time_point FReadAt;
    bool FReading = false;  // a request reads them again
};

}  // namespace

std::string InitStoreOrders(const std::string& store) {
    TOrderStore(store).Init();
    return "The order service's tables are ready.";
}

int RunServeCommand(const QCommandLineParser& parser, const std::optional<std::string>& store) {
    if (!store) {
        PrintError("serve works on a shared store: Quillmar --store URI serve --secrets FILE");
        return ExitUsage;
    }
    if (!parser.isSet(kSecretsOption)) {
        PrintError("serve needs --secrets FILE, the processors' shared secrets");
        return ExitUsage;
    }
    TServeSettings settings;
    settings.Store = *store;
    settings.Listen = parser.value(kListenOption).toStdString();
    bool number = false;
    settings.Workers = parser.value(kWorkersOption).toInt(&number);
    if (!number || settings.Workers < 1 || settings.Workers > 256) {
        PrintError("--workers takes a number from 1 to 256");
        return ExitUsage;
    }
    try {
        settings.Secrets = ParseSecrets(ReadSecretFile(LocalPath(parser.value(kSecretsOption))));
        if (settings.Secrets.empty()) throw EConvertError("The secrets file names no processor.");
        if (parser.isSet(kProductsOption))
            settings.Products = TProductMap::FromText(ReadWholeFile(LocalPath(parser.value(kProductsOption))));
    } catch (const Exception& error) {
        PrintError(error.Message());
        return ExitCannotRead;
    }

    // The keys, with the products' prefixes as the desk issues them.
    const std::string keyFile = DefaultSigningKeyFile();
    const std::string prefixes = KeyPrefixFileBeside(keyFile);
    settings.Services.IssueKey = [prefixes](const std::string& product) {
        return NewRegistrationKey(KeyPrefixFor(prefixes, product));
    };

    // The licence each mail carries when the vendor has a signing key; a sealed one is opened
    // once, with the passphrase from the environment (a service has no terminal).
    std::shared_ptr<const TSigningKey> signingKey;
    try {
        if (SigningKeyFileExists(keyFile))
            signingKey = ReadSigningKeyFile(keyFile, [] {
                const std::optional<std::string> passphrase = PassphraseFromEnvironment();
                if (!passphrase)
                    throw ESigningKeyError("The signing key is sealed; give the service its passphrase through "
                                           "QUILLMAR_SIGNING_PASSPHRASE_FILE.");
                return *passphrase;
            });
    } catch (const Exception& error) {
        PrintError(error.Message());
        return ExitFailed;
    }
    // The team's templates and send history, in the shared store. The registrations must be
    // in this program's layout: one of an older program lacks the order's fields the service
    // writes, and is named with the init that brings it up to date.
    std::shared_ptr<TMailPlace> place;
    try {
        TPgConnection(*store).CheckSchema();
        place = std::make_shared<TMailPlace>(OpenMailPlace(store, ""));
    } catch (const Exception& error) {
        PrintError(error.Message());
        return ExitStoreFailed;
    }
    auto placeMutex = std::make_shared<std::mutex>();
    auto templates = std::make_shared<TTemplatesAsRead>();
    settings.Services.ComposeMail = [signingKey, place, placeMutex, templates](const TRegistrationValues& values,
                                                                               std::string& subject, std::string& body,
                                                                               std::string& templateName) {
        const TMailRecord record{values[rfProductID], values[rfProductName], values[rfFirstName],
                                 values[rfSurname],   values[rfEmailAddress], values[rfRegKey]};
        std::string licence;
        if (signingKey) {
            try {
                licence = LicenceTextFor(TLicensee{record.ProductID, record.FirstName, record.Surname,
                                                   record.EmailAddress, record.RegKey},
                                         *signingKey);
            } catch (const ELicenceError& error) {
                ServeLog("licence: registration key " + record.RegKey + " gets no licence (" + error.Message() +
                         "); its mail goes without one");
            }
        }
        const std::shared_ptr<const TTemplateStore> read = templates->Current(*place->Templates, *placeMutex);
        const TMailTemplate chosen = read->For(record);
        const bool placed = chosen.Body.find(std::string("{") + kLicencePlaceholder + "}") != std::string::npos;
        TLicenceTextFunction licenceText;
        if (!licence.empty()) licenceText = [licence](const TMailRecord&) { return licence; };
        templateName = chosen.Name;
        const TRenderedMail mail = RenderTemplate(chosen, record, licenceText);
        subject = mail.Subject;
        body = mail.Body;
        // As the desk's send does: the licence after the message's lines, unless the template
        // places it itself.
        if (!placed && !licence.empty()) body += "\n\n" + licence;
    };

    // The first orders find the templates read.
    try {
        templates->Current(*place->Templates, *placeMutex);
    } catch (const Exception& error) {
        PrintError(error.Message());
    }

    // A refund's keys join the vendor's revocations, as `Quillmar revoke` adds them; the file's
    // lock keeps two services on this computer from writing it at once.
    const std::string revocations = RevocationFileBeside(keyFile);
    settings.Services.RevokeKeys = [revocations](const std::vector<std::string>& keys) {
        static std::mutex within;
        std::lock_guard lock(within);
        // The configuration folder, made as `keys init` makes it, open to its owner alone.
        std::error_code ignored;
        const std::filesystem::path folder = std::filesystem::path(revocations).parent_path();
        if (std::filesystem::create_directories(folder, ignored)) ::chmod(folder.c_str(), 0700);
        const int between = ::open((revocations + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (between < 0 || ::flock(between, LOCK_EX) != 0) {
            if (between >= 0) ::close(between);
            throw Exception("The revocations of " + revocations + " cannot be locked.");
        }
        struct Unlock {
            int Fd;
            ~Unlock() { ::close(Fd); }
        } unlock{between};
        TRevocationFile file(revocations);
        for (const std::string& key : keys) file.Revoke(key, TodayUtc());
    };

    // The mail server, as `send` takes it: the settings file, with the environment over it.
    try {
        const TMailSettings mail = CurrentMailSettings(/*withPassword=*/true);
        auto session = std::make_shared<TSmtpSession>(mail.Smtp);
        auto sending = std::make_shared<std::mutex>();
        settings.SendMail = [session, sending, place, placeMutex](const TOrderStore::TOutboxEntry& entry) {
            const TComposedMail composed = ComposeMail(session->From(), ParseMailbox(entry.Recipient), entry.Subject,
                                                       entry.Body, std::time(nullptr), entry.MessageId);
            TSmtpResult result;
            {
                std::lock_guard lock(*sending);
                result = session->Send(composed);
            }
            // The team sees the service's sends beside its own, for the registration.
            TSendRecord record{std::time(nullptr), entry.Template, entry.ProductId, entry.Recipient,
                               result.Sent(),      result.Reply,   composed.MessageId};
            try {
                std::lock_guard lock(*placeMutex);
                place->History->Append(record);
            } catch (const Exception& error) {
                ServeLog("history: " + error.Message());
            }
            if (!result.Sent()) throw Exception(result.Reply);
            return result.Reply;
        };
    } catch (const EMailError& error) {
        PrintError("no mail is sent: " + error.Message());
    }
    return RunServe(std::move(settings));
}
