/*
 * Adds the licence commands to the command table and runs them. Each Run function checks its
 * arguments and opens the registrations through TLicenceTable when it needs them. It works on the
 * signing key file DefaultSigningKeyFile names and the revocation file beside it. A usage mistake
 * writes a line on standard error and returns ExitUsage; other failures leave as exceptions. Only
 * issue changes the store. The options are file-level constants so that WithLicenceCommands can
 * point each command at the ones it accepts.
 */
#include "app/licencecommands.h"

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QFile>
#include <QStringList>

#include <cerrno>
#include <cstdio>
#include <iostream>
#include <iterator>
#include <sys/stat.h>

#include "app/storecommand.h"
#include "base/textfiles.h"
#include "exchange/export.h"
#include "exchange/registrations.h"
#include "licence/keys.h"
#include "licence/passphrase.h"
#include "store/datafilestore.h"
#include "verify/quillmar_verify.h"

namespace {

// Writes the bytes as they are, with no line end added, so every message carries its own "\n".
void Say(std::FILE* stream, const std::string& text) { std::fwrite(text.data(), 1, text.size(), stream); }

const QCommandLineOption kNoPassphraseOption("no-passphrase",
                                             "Keep the key unsealed (still readable by its owner alone).");
const QCommandLineOption kProductOption("product", "The product's identifier.", "ID");
const QCommandLineOption kProductNameOption("product-name", "The product's name.", "NAME");
const QCommandLineOption kFirstOption("first", "The customer's first name.", "NAME");
const QCommandLineOption kSurnameOption("surname", "The customer's surname.", "NAME");
const QCommandLineOption kEmailOption("email", "The customer's e-mail address.", "ADDRESS");
const QCommandLineOption kExpiresOption("expires", "The licence's last day, YYYY-MM-DD.", "DATE");
const QCommandLineOption kFeaturesOption("features", "The features the licence opens, separated by commas.",
                                         "NAMES");
const QCommandLineOption kPublicKeyOption("public-key",
                                          "The vendor's public key (default: that of the signing key).", "KEY");
const QCommandLineOption kRevocationsOption("revocations",
                                            "A signed revocation list to check against (default: the keys revoked "
                                            "here).",
                                            "FILE");
// Shares the name "product" with kProductOption but belongs to verify alone, where it narrows the
// check to one product instead of naming a new one.
const QCommandLineOption kVerifyProductOption("product", "The product the licence must be for (default: any).",
                                              "ID");

// The one positional argument after the command's name, or none.
std::optional<std::string> Argument(const TCommandContext& context, const char* command, const char* what) {
    const QStringList positional = context.Parser.positionalArguments();
    // Exactly one positional argument is accepted. With none the message says "needs", with two or
    // more "takes one".
    if (positional.size() == 1) return positional.first().toStdString();
    Say(stderr, std::string("Quillmar: ") + command + (positional.empty() ? " needs " : " takes one ") + what +
                    "; see Quillmar " + command + " --help\n");
    return std::nullopt;
}

// A value typed on the command line, as the table holds it.
AnsiString TableText(const QString& text, const char* what, int field) {
    const AnsiString value = text.toStdString();
    // Bytes below 0x20 and DEL are refused. Bytes of 0x80 and above pass, so UTF-8 letters reach
    // the table unchanged.
    for (const unsigned char c : value)
        if (c < 0x20 || c == 0x7F)
            throw Exception(std::string("The ") + what + " holds a control character, which no field can hold");
    // The limit counts UTF-8 characters, not bytes. "Straße" is 6 characters in 7 bytes and passes
    // a field size of 6.
    if (Utf8Length(value) > static_cast<size_t>(kRegistrationFieldSizes[field]))
        throw Exception(std::string("The ") + what + " is longer than " +
                        std::to_string(kRegistrationFieldSizes[field]) + " characters");
    return value;
}

// The registrations of the chosen store, read for the command. Keep() makes a change last
// (the data file written, under its lock); a command that changes nothing writes nothing.
class TLicenceTable {
public:
    // A shared store named in the context is connected as it is. Otherwise the data file is opened
    // with notices: the first records a read-only reason in FReadOnly, and the other two print on
    // standard error, converted from Windows-1252.
    explicit TLicenceTable(const TCommandContext& context) {
        if (context.Store) {
            FStore = ConnectStore(*context.Store);
        } else {
            FStore = std::make_unique<TDataFileStore>(context.DataFile);
            const auto say = [](const AnsiString& text) { Say(stderr, Cp1252ToUtf8(text) + "\n"); };
            FStore->SetNotices({[this](const AnsiString& reason) { FReadOnly = reason; }, say, say});
        }
        struct stat st {};
        // Tested before Open, with errno read at once, so only a file that does not exist excuses
        // a failed open. Any other open failure is rethrown.
        const bool missingFile = !context.Store && ::stat(context.DataFile.c_str(), &st) != 0 && errno == ENOENT;
        try {
            FStore->Open(*FTable.Table);
        } catch (const EFOpenError&) {
            // A missing data file holds no registrations yet; Keep makes it.
            if (!missingFile) throw;
        }
        // A reason recorded while opening stops the command with ExitDataFileBusy before anything
        // is read or changed.
        if (!FReadOnly.empty()) throw ECommandFailure(ExitDataFileBusy, Cp1252ToUtf8(FReadOnly));
    }
    TdxMemData& Table() { return *FTable.Table; }
    // Goes to the registration whose key is `key`; false when none has it.
    bool Locate(const AnsiString& key) {
        // A linear scan from the first row that leaves the cursor on the match. RunLicence reads
        // the current row right after a hit. On a miss the cursor stands at Eof.
        for (Table().First(); !Table().Eof(); Table().Next())
            if (CurrentValues(Table())[rfRegKey] == key) return true;
        return false;
    }
    // Only RunIssue calls it. The other commands let the table go without writing.
    void Keep() { FStore->Close(*FTable.Table); }

private:
    TRegistrationTable FTable;
    std::unique_ptr<TRegistrationStore> FStore;
    AnsiString FReadOnly;
};

std::unique_ptr<TSigningKey> OpenSigningKey(const std::string& file) {
    // The passphrase is asked through a callback, so the prompt comes from inside the key reader
    // and not before it.
    return ReadSigningKeyFile(file, [&] { return PassphraseToOpen(file); });
}

// A new passphrase: from the environment, else typed twice on the terminal.
std::string NewPassphrase() {
    // The environment is tried first so that a script never meets a prompt. The terminal is used
    // only when there is one.
    if (std::optional<std::string> passphrase = PassphraseFromEnvironment()) return *passphrase;
    if (!TerminalAvailable())
        throw ESigningKeyError(
            "There is no terminal to ask a passphrase on: give it through QUILLMAR_SIGNING_PASSPHRASE or "
            "QUILLMAR_SIGNING_PASSPHRASE_FILE, or make an unsealed key with --no-passphrase");
    const std::string first = AskPassphraseOnTerminal("Passphrase for the new signing key: ");
    if (first.empty()) throw ESigningKeyError("No passphrase was typed; for an unsealed key give --no-passphrase");
    // Both entries must match exactly. A mismatch throws before any key is generated or written.
    if (AskPassphraseOnTerminal("The same passphrase again: ") != first)
        throw ESigningKeyError("The two passphrases differ; nothing was made");
    return first;
}

int RunKeys(TCommandContext& context) {
    const std::optional<std::string> what = Argument(context, "keys", "init or public");
    if (!what) return ExitUsage;
    const std::string file = DefaultSigningKeyFile();
    // public reads the file's info only and never opens the key, so no passphrase is asked.
    if (*what == "public") {
        Say(stdout, ReadSigningKeyFileInfo(file).PublicKeyText + "\n");
        return ExitOk;
    }
    if (*what != "init") {
        Say(stderr, "Quillmar: keys takes init or public\n");
        return ExitUsage;
    }
    // An existing key file stops init before a passphrase is asked, so init never replaces a key.
    if (SigningKeyFileExists(file)) throw ESigningKeyError("There is a signing key in " + file + " already");
    std::optional<std::string> passphrase;
    // With --no-passphrase the optional stays empty, and WriteSigningKeyFile and the message both
    // read that as not sealed.
    if (!context.Parser.isSet(kNoPassphraseOption)) passphrase = NewPassphrase();
    const std::unique_ptr<TSigningKey> key = TSigningKey::Generate();
    WriteSigningKeyFile(file, *key, passphrase);
    Say(stdout, "Made the signing key " + file + (passphrase ? " (sealed with the passphrase)" : " (not sealed)") +
                    "\nIts public key, for the product's verifier:\n" + key->PublicKeyText() + "\n");
    return ExitOk;
}

int RunIssue(TCommandContext& context) {
    const QCommandLineParser& parser = context.Parser;
    // The registration is built from options alone, so any positional argument is a usage mistake.
    if (!parser.positionalArguments().isEmpty() || !parser.isSet(kProductOption)) {
        Say(stderr, "Quillmar: issue needs --product ID (and takes --first, --surname, --email, --product-name)\n");
        return ExitUsage;
    }
    TRegistrationValues values;
    values[rfProductID] = TableText(parser.value(kProductOption), "product", rfProductID);
    values[rfProductName] = TableText(parser.value(kProductNameOption), "product name", rfProductName);
    values[rfFirstName] = TableText(parser.value(kFirstOption), "first name", rfFirstName);
    values[rfSurname] = TableText(parser.value(kSurnameOption), "surname", rfSurname);
    values[rfEmailAddress] = TableText(parser.value(kEmailOption), "e-mail address", rfEmailAddress);
    // Checked after TableText so that a --product given but blank is caught. The other fields may
    // stay empty.
    if (values[rfProductID].empty()) throw Exception("The product is empty");
    // The prefix is read from the key-prefixes file beside the signing key before the store is
    // opened.
    const std::string prefix =
        KeyPrefixFor(KeyPrefixFileBeside(DefaultSigningKeyFile()), values[rfProductID]);
    TLicenceTable table(context);
    // The callback lets the key generator test each candidate against the store's rows, so the new
    // key is unique in this store.
    values[rfRegKey] = NewUniqueRegistrationKey(prefix, [&](const std::string& key) { return table.Locate(key); });
    // Append, set, Post, then Keep: the row lives only in the in-memory table until Keep writes
    // the store.
    table.Table().Append();
    SetCurrentValues(table.Table(), values);
    table.Table().Post();
    table.Keep();
    // Prints the registration as CSV, its new key among the fields.
    Say(stdout, RegistrationsAsDelimitedText({values}, ','));
    return ExitOk;
}

int RunLicence(TCommandContext& context) {
    const std::optional<std::string> key = Argument(context, "licence", "KEY");
    if (!key) return ExitUsage;
    const std::string file = DefaultSigningKeyFile();
    ReadSigningKeyFileInfo(file);  // no key: said before the store is opened
    TRegistrationValues registration;
    {
        TLicenceTable table(context);
        // An empty key is refused before the scan, since a registration with a blank key would
        // otherwise match it.
        if (key->empty() || !table.Locate(*key)) throw Exception("No registration has the key " + *key);
        registration = CurrentValues(table.Table());
    }
    // A revoked key gets no licence, though its registration stays in the store.
    if (RevocationsFor(file)->IsRevoked(registration[rfRegKey]))
        throw Exception("The key " + *key + " is revoked: it gets no licence");
    const std::unique_ptr<TSigningKey> signingKey = OpenSigningKey(file);
    const TLicenceTerms terms{context.Parser.value(kExpiresOption).toStdString(),
                              context.Parser.value(kFeaturesOption).toStdString()};
    Say(stdout, LicenceText(LicenseeOf(registration), *signingKey, TodayUtc(), terms));
    return ExitOk;
}

int RunVerify(TCommandContext& context) {
    const std::optional<std::string> name = Argument(context, "verify", "FILE (- for standard input)");
    if (!name) return ExitUsage;
    std::string text;
    // "-" reads standard input to its end. Any other name goes through QFile::encodeName to the
    // local file-name encoding.
    if (*name == "-") text.assign(std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>());
    else text = ReadWholeFile(QFile::encodeName(QString::fromStdString(*name)).toStdString());
    const std::string file = DefaultSigningKeyFile();
    // --public-key lets a licence be checked without the signing key file. Otherwise the public
    // key stored with the signing key is used.
    const std::string publicKey = context.Parser.isSet(kPublicKeyOption)
                                      ? context.Parser.value(kPublicKeyOption).toStdString()
                                      : ReadSigningKeyFileInfo(file).PublicKeyText;
    quillmar::Verifier verifier(publicKey);
    if (context.Parser.isSet(kRevocationsOption)) {
        const qm_status status = verifier.LoadRevocations(
            ReadWholeFile(QFile::encodeName(context.Parser.value(kRevocationsOption)).toStdString()));
        if (status != QM_OK)
            throw Exception("The revocation list cannot be used: " + quillmar::Verifier::Message(status));
    }
    quillmar::Licence licence;
    qm_status status = verifier.Check(text, context.Parser.value(kVerifyProductOption).toStdString(), licence);
    // Without a list of its own, the keys revoked here count.
    if (status == QM_OK && !context.Parser.isSet(kRevocationsOption) && !context.Parser.isSet(kPublicKeyOption) &&
        RevocationsFor(file)->IsRevoked(licence.Field(QM_FIELD_KEY)))
        status = QM_REVOKED;
    // Fields are printed even when the check failed, so the reason on standard error comes with
    // what the licence holds. Empty fields are skipped.
    if (!licence.Empty()) {
        // One label per qm_field, in that enum's order.
        static const char* const labels[QM_FIELD_COUNT] = {"Product", "First-Name", "Surname",  "Email",
                                                          "Key",     "Issued",     "Expires", "Features"};
        for (int field = 0; field < QM_FIELD_COUNT; ++field)
            if (!licence.Field(static_cast<qm_field>(field)).empty())
                Say(stdout, std::string(labels[field]) + ": " + licence.Field(static_cast<qm_field>(field)) + "\n");
    }
    // Any status but QM_OK, including a revocation found only locally, ends with ExitFailed.
    if (status != QM_OK) {
        Say(stderr, "Quillmar: " + quillmar::Verifier::Message(status) + "\n");
        return ExitFailed;
    }
    Say(stdout, "The licence is valid.\n");
    return ExitOk;
}

int RunRevoke(TCommandContext& context) {
    const std::optional<std::string> key = Argument(context, "revoke", "KEY");
    if (!key) return ExitUsage;
    {
        // Only a key that a registration here holds can be revoked. The table is closed before the
        // revocation file is touched.
        TLicenceTable table(context);
        if (key->empty() || !table.Locate(*key)) throw Exception("No registration has the key " + *key);
    }
    const std::unique_ptr<TRevocations> revocations = RevocationsFor(DefaultSigningKeyFile());
    // Revoke returns false for a key already listed. That still counts as success, with exit
    // status 0.
    if (!revocations->Revoke(*key, TodayUtc())) {
        Say(stdout, "The key " + *key + " was revoked already\n");
        return ExitOk;
    }
    Say(stdout, "Revoked the key " + *key + "; Quillmar revocations writes the list for the product\n");
    return ExitOk;
}

int RunRevocations(TCommandContext& context) {
    if (!context.Parser.positionalArguments().isEmpty()) {
        Say(stderr, "Quillmar: revocations takes no arguments\n");
        return ExitUsage;
    }
    const std::string file = DefaultSigningKeyFile();
    // Every revoked key goes into a list signed as of today, so this command opens the signing key
    // and may ask its passphrase, unlike revoke.
    const std::vector<TRevokedKey> revoked = RevocationsFor(file)->All();
    const std::unique_ptr<TSigningKey> key = OpenSigningKey(file);
    Say(stdout, SignedRevocationList(revoked, *key, TodayUtc()));
    return ExitOk;
}

}  // namespace

std::vector<TCommand> WithLicenceCommands(std::vector<TCommand> commands) {
    // Each entry gives the name, synopsis, help, accepted options and handler. The options are
    // pointers to the file-level constants above.
    std::vector<TCommand> licence = {
        {"keys", "init [--no-passphrase] | public",
         "init makes the vendor's signing key in $XDG_CONFIG_HOME/quillmar/signing-key (or $QUILLMAR_SIGNING_KEY), "
         "open to its owner alone and sealed with a passphrase asked on the terminal or given by "
         "QUILLMAR_SIGNING_PASSPHRASE or QUILLMAR_SIGNING_PASSPHRASE_FILE; public prints its public key for the "
         "product's verifier.",
         {&kNoPassphraseOption}, RunKeys},
        {"issue", "--product ID [--product-name NAME] [--first NAME] [--surname NAME] [--email ADDRESS]",
         "Adds a registration with a new key (unique in the store, with the product's prefix from key-prefixes "
         "beside the signing key) and writes it as CSV.",
         {&kProductOption, &kProductNameOption, &kFirstOption, &kSurnameOption, &kEmailOption}, RunIssue},
        {"licence", "KEY [--expires DATE] [--features NAMES]",
         "Writes the signed licence of the registration with the key KEY.", {&kExpiresOption, &kFeaturesOption},
         RunLicence},
        {"verify", "FILE [--product ID] [--public-key KEY] [--revocations FILE]",
         "Checks the licence in FILE (- for standard input) as the product's verifier does, and writes its fields; "
         "exit status 8 and the reason when it does not hold.",
         {&kVerifyProductOption, &kPublicKeyOption, &kRevocationsOption}, RunVerify},
        {"revoke", "KEY", "Revokes the key of a registration.", {}, RunRevoke},
        {"revocations", "", "Writes the signed list of the revoked keys, for the product's verifier.", {},
         RunRevocations},
    };
    // Appended after the given commands, so the licence commands come last in the table.
    for (TCommand& command : licence) commands.push_back(std::move(command));
    return commands;
}

// Product ID, names, e-mail and key go into the licensee; the product name does not.
TLicensee LicenseeOf(const TRegistrationValues& registration) {
    return {registration[rfProductID], registration[rfFirstName], registration[rfSurname],
            registration[rfEmailAddress], registration[rfRegKey]};
}

std::string LicenceTextFor(const TRegistrationValues& registration, const TSigningKey& key) {
    return LicenceTextFor(LicenseeOf(registration), key);
}

// A new object at each call, on the file beside the signing key, so revocations never live in a
// store.
std::unique_ptr<TRevocations> RevocationsFor(const std::string& signingKeyFile) {
    return std::make_unique<TRevocationFile>(RevocationFileBeside(signingKeyFile));
}
