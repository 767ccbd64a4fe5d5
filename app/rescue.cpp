/*
 * Chooses where a rescue file goes and writes it there. RescueFolder names the state folder from
 * XDG_STATE_HOME or the home folder, and RescuePlaces lists it before the data file's folder, the
 * home folder and the temporary folder. WriteRescueFile walks that list, making only the first
 * folder, and hands each place to WriteRescueFileIn, which reserves a fresh name and calls the
 * caller's writer. The failure at each place is gathered into one message, raised when no place
 * took the file.
 */
#include "app/rescue.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "base/files.h"
#include "base/sysutils.h"

namespace {

std::string HomeFolder() {
    // $HOME counts only when absolute; otherwise the password database's home, and an empty string
    // when neither is known, which RescuePlaces then leaves out.
    const char* home = std::getenv("HOME");
    if (home && *home == '/') return home;
    if (const passwd* user = ::getpwuid(::getuid()); user && user->pw_dir) return user->pw_dir;
    return {};
}

// Makes `folder` and the folders above it that are missing; false when it cannot.
bool MakeFolders(const std::string& folder) {
    struct stat st {};
    // An existing path sets errno to ENOTDIR, so a caller reporting errno after a false result
    // says why: it exists but is not a folder.
    if (::stat(folder.c_str(), &st) == 0) {
        errno = ENOTDIR;
        return S_ISDIR(st.st_mode);
    }
    // Any stat failure other than a missing path, such as no permission, gives up.
    if (errno != ENOENT) return false;
    const size_t slash = folder.find_last_of('/');
    // Parents are made first; slash > 0 stops at the root, so "/a" makes no call for "".
    if (slash != std::string::npos && slash > 0 && !MakeFolders(folder.substr(0, slash))) return false;
    // EEXIST passes because another process may make the folder between the stat and the mkdir.
    return ::mkdir(folder.c_str(), 0700) == 0 || errno == EEXIST;
}

}  // namespace

std::string RescueFolder() {
    const char* state = std::getenv("XDG_STATE_HOME");
    if (state && *state == '/') return std::string(state) + "/quillmar";
    return HomeFolder() + "/.local/state/quillmar";
}

std::string StateFile(const std::string& name) {
    const std::string folder = RescueFolder();
    if (!MakeFolders(folder)) return {};
    return folder + "/" + name;
}

std::vector<std::string> RescuePlaces(const std::string& dataFileName) {
    std::error_code error;
    // Made absolute and normalized, so a bare "x.DAT" still gives a real folder; if that fails,
    // the folder as given is used.
    const std::filesystem::path own = std::filesystem::absolute(FolderOf(dataFileName), error).lexically_normal();
    std::string ownFolder = error ? FolderOf(dataFileName) : own.string();
    // A trailing slash is dropped, except from "/" itself.
    if (ownFolder.size() > 1 && ownFolder.back() == '/') ownFolder.pop_back();
    std::vector<std::string> places = {RescueFolder(), ownFolder};
    if (const std::string home = HomeFolder(); !home.empty()) places.push_back(home);
    const char* temp = std::getenv("TMPDIR");
    places.push_back(temp && *temp == '/' ? temp : "/tmp");
    return places;
}

namespace {

// The rescue file in `folder`, as WriteRescueFile makes it; raises when it cannot.
std::string WriteRescueFileIn(const std::string& folder, const std::string& dataFileName, std::time_t now,
                              const std::function<void(const std::string& fileName)>& write) {
    // The data file's name without its folder, split before its extension.
    std::string base = dataFileName.substr(dataFileName.find_last_of('/') + 1);
    const size_t dot = base.find_last_of('.');
    // A leading dot is no extension: ".quillmar" stays whole, while "Quillmar.DAT" splits into
    // "Quillmar" and ".DAT".
    const std::string extension = dot == std::string::npos || dot == 0 ? "" : base.substr(dot);
    base.resize(base.size() - extension.size());
    std::tm local {};
    ::localtime_r(&now, &local);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y-%m-%d-%H%M%S", &local);
    // At most 999 names: the first has no number, the second ends "-2".
    for (int attempt = 1; attempt < 1000; ++attempt) {
        const std::string name = folder + "/" + base + "-" + stamp +
                                 (attempt == 1 ? "" : "-" + std::to_string(attempt)) + extension;
        // The empty file holds the name and the mode; the careful save keeps the mode.
        if (!WriteNewFile(name, "", 0600)) continue;
        try {
            // A write that raises removes the reserved file and passes the error on, so the caller
            // tries the next place.
            write(name);
        } catch (...) {
            ::unlink(name.c_str());
            throw;
        }
        return name;
    }
    throw EFCreateError(Format(Msg::FCreateError, {folder + "/" + base + "-" + stamp + extension}));
}

// Why a place did not take the rescue file, in words.
std::string CauseOf(const std::exception& error) {
    const auto* stream = dynamic_cast<const EStreamError*>(&error);
    return stream && !stream->Reason().empty() ? stream->Reason() : error.what();
}

}  // namespace

std::string WriteRescueFile(const std::string& dataFileName, std::time_t now,
                            const std::function<void(const std::string& fileName)>& write) {
    const std::vector<std::string> places = RescuePlaces(dataFileName);
    std::string causes;
    for (size_t i = 0; i < places.size(); ++i) {
        const std::string& folder = places[i];
        try {
            // Only the rescue folder is ours to make; the others are there or not.
            if (i == 0 && !MakeFolders(folder))
                throw EFCreateError(Format(Msg::FCreateError, {folder}),
                                    "The folder cannot be made: " + std::string(std::strerror(errno)) + ".");
            return WriteRescueFileIn(folder, dataFileName, now, write);
        } catch (const std::exception& error) {
            // Builds "folder: cause; folder: cause" for the final error's reason.
            causes += (causes.empty() ? "" : "; ") + folder + ": " + CauseOf(error);
        }
    }
    throw EFCreateError(Format(Msg::FCreateError, {places.front()}), "Nothing could be kept in " + causes + ".");
}
