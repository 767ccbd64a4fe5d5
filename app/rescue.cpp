#include "app/rescue.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "base/files.h"
#include "base/sysutils.h"

namespace {

std::string HomeFolder() {
    const char* home = std::getenv("HOME");
    if (home && *home == '/') return home;
    if (const passwd* user = ::getpwuid(::getuid()); user && user->pw_dir) return user->pw_dir;
    return {};
}

// Makes `folder` and the folders above it that are missing; false when it cannot.
bool MakeFolders(const std::string& folder) {
    struct stat st {};
    if (::stat(folder.c_str(), &st) == 0) {
        errno = ENOTDIR;
        return S_ISDIR(st.st_mode);
    }
    if (errno != ENOENT) return false;
    const size_t slash = folder.find_last_of('/');
    if (slash != std::string::npos && slash > 0 && !MakeFolders(folder.substr(0, slash))) return false;
    return ::mkdir(folder.c_str(), 0700) == 0 || errno == EEXIST;
}

}  // namespace

std::string RescueFolder() {
    const char* state = std::getenv("XDG_STATE_HOME");
    if (state && *state == '/') return std::string(state) + "/quillmar";
    return HomeFolder() + "/.local/state/quillmar";
}

std::string WriteRescueFile(const std::string& dataFileName, std::time_t now,
                            const std::function<void(const std::string& fileName)>& write) {
    const std::string folder = RescueFolder();
    if (!MakeFolders(folder))
        throw EFCreateError(Format(Msg::FCreateError, {folder}),
                            "The folder " + folder + " cannot be made: " + std::strerror(errno) + ".");
    // The data file's name without its folder, split before its extension.
    std::string base = dataFileName.substr(dataFileName.find_last_of('/') + 1);
    const size_t dot = base.find_last_of('.');
    const std::string extension = dot == std::string::npos || dot == 0 ? "" : base.substr(dot);
    base.resize(base.size() - extension.size());
    std::tm local {};
    ::localtime_r(&now, &local);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y-%m-%d-%H%M%S", &local);
    for (int attempt = 1; attempt < 1000; ++attempt) {
        const std::string name = folder + "/" + base + "-" + stamp +
                                 (attempt == 1 ? "" : "-" + std::to_string(attempt)) + extension;
        // The empty file holds the name and the mode; the careful save keeps the mode.
        if (!WriteNewFile(name, "", 0600)) continue;
        try {
            write(name);
        } catch (...) {
            ::unlink(name.c_str());
            throw;
        }
        return name;
    }
    throw EFCreateError(Format(Msg::FCreateError, {folder + "/" + base + "-" + stamp + extension}));
}
