// Where a signing key's passphrase comes from, never the command line (where every user of the
// computer sees it): the QUILLMAR_SIGNING_PASSPHRASE environment variable, the first line
// of the file that QUILLMAR_SIGNING_PASSPHRASE_FILE names (open to its owner alone), or the
// terminal, asked without echo.
#pragma once

#include <optional>
#include <string>

// The passphrase from the environment or its file, when one of them is set; raises
// ESigningKeyError when the file cannot be read or others may read it.
std::optional<std::string> PassphraseFromEnvironment();

// The program has a terminal to ask on.
bool TerminalAvailable();

// Asks `prompt` on the terminal (/dev/tty) without echo and returns the line typed; raises
// ESigningKeyError when there is no terminal.
std::string AskPassphraseOnTerminal(const std::string& prompt);

// The passphrase to open a sealed key with: from the environment, else asked on the
// terminal; raises ESigningKeyError naming the ways when neither is there.
std::string PassphraseToOpen(const std::string& keyFile);
