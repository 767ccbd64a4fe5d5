// Secrets (signing keys, passwords, shared webhook secrets) kept in a file of their own: the
// file must be a regular file of the user who runs the program, readable and writable by
// that user alone (mode 0600 or stricter), and not a symbolic link, so that no other user of
// the machine can have read or planted it.
#pragma once

#include <string>

#include "base/sysutils.h"

// A secrets file that may not be used; the message names the file and what is wrong with it,
// never its contents.
class ESecretFileError : public Exception {
public:
    using Exception::Exception;
};

// The whole contents of the secrets file `fileName`, at most `maxBytes` long. Raises
// ESecretFileError when the file is missing, is a link, belongs to another user, may be read
// or written by others, or is longer.
std::string ReadSecretFile(const std::string& fileName, size_t maxBytes = 64 * 1024);
