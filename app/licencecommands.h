// The licence keys on the command line and in the program: the commands `keys init`,
// `keys public`, `issue`, `licence`, `verify`, `revoke` and `revocations`, and the licence of
// a registration as the window and the mails give it. The signing key, its revoked keys and
// the products' key prefixes live in the user's configuration folder (licence/), never in a
// store, so the commands work alike on the data file and on a shared store.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "app/commandline.h"
#include "licence/licence.h"
#include "licence/revocations.h"
#include "store/registration.h"

// The program's commands with the licence commands after them.
std::vector<TCommand> WithLicenceCommands(std::vector<TCommand> commands);

// The licensee of a registration's values.
TLicensee LicenseeOf(const TRegistrationValues& registration);

// The signed licence of a registration as of today, without expiry or features (UTF-8, LF
// line ends). Raises ELicenceError when the registration has no product or key.
std::string LicenceTextFor(const TRegistrationValues& registration, const TSigningKey& key);

// The revoked keys of the signing key `signingKeyFile`: the file beside it.
std::unique_ptr<TRevocations> RevocationsFor(const std::string& signingKeyFile);
