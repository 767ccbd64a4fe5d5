/*
 * Finds the signing key's passphrase in a fixed order. First comes the environment variable, then
 * the first line of the file named by a second variable, then a prompt on /dev/tty with echo
 * turned off. TerminalAvailable only probes the device and closes it again; the prompt opens it
 * anew.
 */
#include "licence/passphrase.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "base/secretfile.h"
#include "licence/signingkey.h"

namespace {

// The first line of the passphrase file, which must be its owner's alone.
std::string PassphraseFromFile(const std::string& fileName) {
    std::string text;
    try {
        text = ReadSecretFile(fileName, 4096);
    } catch (const ESecretFileError& error) {
        throw ESigningKeyError("The passphrase file " + error.Message());
    }
    // Only the first line counts, whether it ends in LF or CR LF, so a final newline in the file
    // is not part of the passphrase.
    const size_t end = text.find_first_of("\r\n");
    if (end != std::string::npos) text.resize(end);
    return text;
}

}  // namespace

std::optional<std::string> PassphraseFromEnvironment() {
    // An empty variable counts as unset, so the file variable is tried next.
    if (const char* text = std::getenv("QUILLMAR_SIGNING_PASSPHRASE"); text && *text) return std::string(text);
    if (const char* file = std::getenv("QUILLMAR_SIGNING_PASSPHRASE_FILE"); file && *file)
        return PassphraseFromFile(file);
    return std::nullopt;
}

bool TerminalAvailable() {
    const int fd = ::open("/dev/tty", O_RDWR | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return false;
    ::close(fd);
    return true;
}

std::string AskPassphraseOnTerminal(const std::string& prompt) {
    const int fd = ::open("/dev/tty", O_RDWR | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) throw ESigningKeyError("There is no terminal to ask the passphrase on");
    termios saved {};
    const bool echoOff = ::tcgetattr(fd, &saved) == 0;
    if (echoOff) {
        termios quiet = saved;
        // With ECHO cleared but ECHONL set, the typed characters stay hidden while the closing
        // newline is still shown.
        quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        quiet.c_lflag |= ECHONL;
        ::tcsetattr(fd, TCSAFLUSH, &quiet);
    }
    [[maybe_unused]] ssize_t ignored = ::write(fd, prompt.data(), prompt.size());
    std::string line;
    char c = 0;
    for (;;) {
        const ssize_t n = ::read(fd, &c, 1);
        // Reading one byte at a time consumes nothing past the newline. EINTR retries, while end
        // of input or an error ends the line with what was read so far.
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0 || c == '\n') break;
        line += c;
    }
    // The saved settings are restored whether or not any input arrived.
    if (echoOff) ::tcsetattr(fd, TCSAFLUSH, &saved);
    ::close(fd);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return line;
}

std::string PassphraseToOpen(const std::string& keyFile) {
    if (std::optional<std::string> passphrase = PassphraseFromEnvironment()) return *passphrase;
    if (TerminalAvailable()) return AskPassphraseOnTerminal("Passphrase of the signing key " + keyFile + ": ");
    throw ESigningKeyError("The signing key " + keyFile +
                           " is sealed with a passphrase: give it through QUILLMAR_SIGNING_PASSPHRASE or "
                           "QUILLMAR_SIGNING_PASSPHRASE_FILE, or run the command on a terminal");
}
