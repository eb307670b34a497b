/*
 * Resolves per-user and system folders from environment variables, the passwd database,
 * user-dirs.dirs and fixed fallbacks. An empty string means "not found", and the helpers test for
 * it before they try the next source. path() only computes a location, while ensure() and
 * dataFolder() also create it. The paths of the running program and its modules come from
 * /proc/self/exe and dladdr instead.
 */
#include "platform/known_folders.h"

#include <cerrno>
#include <cstdlib>
#include <dlfcn.h>
#include <fstream>
#include <pwd.h>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace platform {
namespace {

constexpr mode_t kPrivateFolderMode = 0700;

bool isAbsolute(std::string_view path)
{
    return !path.empty() && path.front() == '/';
}

// "/a/b/" → "/a/b"; "/" stays.
std::string withoutTrailingSeparators(std::string path)
{
    while (path.size() > 1 && path.back() == '/') {
        path.pop_back();
    }
    return path;
}

// An absolute path from the environment, or empty: relative values are ignored, as the XDG rules say.
std::string absoluteFromEnvironment(const char* name)
{
    const char* value = std::getenv(name);
    if (value == nullptr || !isAbsolute(value)) {
        return std::string();
    }
    return withoutTrailingSeparators(value);
}

std::string homeFolder()
{
    std::string home = absoluteFromEnvironment("HOME");
    if (!home.empty()) {
        return home;
    }
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    // sysconf returns -1 when it has no limit to report, and 16384 bytes are used then. The buffer
    // holds the strings that entry points into, so it must live until pw_dir has been copied.
    std::vector<char> buffer(size > 0 ? static_cast<size_t>(size) : 16384);
    struct passwd entry {};
    struct passwd* found = nullptr;
    // getpwuid_r returns 0 with a null result when the user simply has no entry, so both have to
    // be tested.
    if (::getpwuid_r(::geteuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr ||
        found->pw_dir == nullptr || !isAbsolute(found->pw_dir)) {
        return std::string();
    }
    return withoutTrailingSeparators(found->pw_dir);
}

// The argument must begin with a slash, because it is appended as it is. An unknown home gives an
// empty string, not a folder directly under the root.
std::string underHome(const char* relative)
{
    const std::string home = homeFolder();
    return home.empty() ? std::string() : home + relative;
}

std::string dataHome()
{
    const std::string fromEnvironment = absoluteFromEnvironment("XDG_DATA_HOME");
    return fromEnvironment.empty() ? underHome("/.local/share") : fromEnvironment;
}

std::string configHome()
{
    const std::string fromEnvironment = absoluteFromEnvironment("XDG_CONFIG_HOME");
    return fromEnvironment.empty() ? underHome("/.config") : fromEnvironment;
}

// The value of one entry of user-dirs.dirs, which xdg-user-dirs writes as
//   XDG_DOCUMENTS_DIR="$HOME/Documents"
// Only "$HOME/..." and absolute paths are valid there; anything else is ignored.
std::string userDirectory(const std::string& key)
{
    const std::string config = configHome();
    if (config.empty()) {
        return std::string();
    }
    std::ifstream file(config + "/user-dirs.dirs");
    std::string line;
    std::string result;
    while (std::getline(file, line)) {
        const auto start = line.find_first_not_of(" \t");
        if (start == std::string::npos || line[start] == '#') {
            continue;
        }
        // The opening quote belongs to the prefix, so an unquoted value or one with spaces around
        // the equals sign does not match.
        const std::string prefix = key + "=\"";
        if (line.compare(start, prefix.size(), prefix) != 0) {
            continue;
        }
        std::string value;
        bool closed = false;
        for (size_t i = start + prefix.size(); i < line.size(); ++i) {
            // A backslash takes the next character literally, so an escaped quote does not end the
            // value.
            if (line[i] == '\\' && i + 1 < line.size()) {
                value += line[++i];
            } else if (line[i] == '"') {
                closed = true;
                break;
            } else {
                value += line[i];
            }
        }
        // A line without its closing quote is skipped and leaves an earlier result in place.
        if (!closed) {
            continue;
        }
        // The last valid entry wins, as in the shell that the file is written for.
        if (value == "$HOME" || value.rfind("$HOME/", 0) == 0) {
            const std::string home = homeFolder();
            if (!home.empty()) {
                // "$HOME" is five characters long: with the home "/home/u", "$HOME/Music" leaves
                // "/Music" and gives "/home/u/Music". A bare "$HOME" leaves an empty rest and
                // gives the home itself.
                result = withoutTrailingSeparators(home + value.substr(5));
            }
        } else if (isAbsolute(value)) {
            result = withoutTrailingSeparators(value);
        }
    }
    return result;
}

std::string userDirectoryOr(const std::string& key, const char* fallbackUnderHome)
{
    const std::string configured = userDirectory(key);
    return configured.empty() ? underHome(fallbackUnderHome) : configured;
}

bool isDirectory(const std::string& path)
{
    struct stat status {};
    return ::stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

// Creates every missing folder of an absolute path with mode 0700; folders that exist stay as they are.
bool createPrivateDirectories(const std::string& path)
{
    if (!isAbsolute(path)) {
        return false;
    }
    // The search starts after the root slash. For "/a/b/c" the loop makes "/a", then "/a/b", and
    // the last round, with no slash left, makes the whole path.
    for (size_t next = path.find('/', 1);; next = path.find('/', next + 1)) {
        const std::string prefix = next == std::string::npos ? path : path.substr(0, next);
        if (!prefix.empty() && ::mkdir(prefix.c_str(), kPrivateFolderMode) != 0 && errno != EEXIST) {
            return false;
        }
        if (next == std::string::npos) {
            break;
        }
    }
    // mkdir also sets EEXIST when a plain file has the name, so only this check tells whether the
    // path ended up as a folder. stat follows links, so a link to a folder counts.
    return isDirectory(path);
}

// The data folder holds the stores, keys and logs of the user: nobody else may look into it.
void closeToOthers(const std::string& path)
{
    struct stat status {};
    // Folders of another owner are left alone, even when the process would have the right to
    // change them.
    if (::stat(path.c_str(), &status) != 0 || !S_ISDIR(status.st_mode) || status.st_uid != ::geteuid()) {
        return;
    }
    // The mask can only take rights away: 0755 becomes 0700, and 0550 becomes 0500.
    if ((status.st_mode & 0077) != 0) {
        ::chmod(path.c_str(), status.st_mode & 0700);
    }
}

std::string readLink(const char* link)
{
    // Grows the buffer while the target fills it, since readlink does not say how long it is.
    for (size_t size = 260;; size += 260) {
        std::vector<char> buffer(size);
        const ssize_t length = ::readlink(link, buffer.data(), buffer.size());
        if (length < 0) {
            return std::string();
        }
        // A completely filled buffer may hold a cut-off target, so only a shorter result is
        // accepted. A target of exactly 260 bytes is read again with 520.
        if (static_cast<size_t>(length) < buffer.size()) {
            return std::string(buffer.data(), static_cast<size_t>(length));
        }
    }
}

} // namespace

std::string KnownFolders::path(KnownFolder folder)
{
    return path(folder, ::geteuid() == 0);
}

// The superuser flag matters for ProgramData only; the other folders follow the environment and
// home of the user even for root.
std::string KnownFolders::path(KnownFolder folder, bool superuser)
{
    switch (folder) {
    case KnownFolder::ProgramData:
        return superuser ? std::string("/var/lib") : dataHome();
    case KnownFolder::LocalAppData:
        return dataHome();
    case KnownFolder::RoamingAppData:
        return configHome();
    case KnownFolder::Documents:
        return userDirectoryOr("XDG_DOCUMENTS_DIR", "/Documents");
    case KnownFolder::Downloads:
        return userDirectoryOr("XDG_DOWNLOAD_DIR", "/Downloads");
    case KnownFolder::Pictures:
        return userDirectoryOr("XDG_PICTURES_DIR", "/Pictures");
    case KnownFolder::Videos:
        return userDirectoryOr("XDG_VIDEOS_DIR", "/Videos");
    case KnownFolder::Temp: {
        const std::string temp = absoluteFromEnvironment("TMPDIR");
        return temp.empty() ? std::string("/tmp") : temp;
    }
    }
    return std::string();
}

// Gives an empty string both when the folder is unknown and when it cannot be created.
std::string KnownFolders::ensure(KnownFolder folder)
{
    const std::string folderPath = path(folder);
    if (folderPath.empty() || !createPrivateDirectories(folderPath)) {
        return std::string();
    }
    return folderPath;
}

std::string KnownFolders::dataFolder(const std::string& relative)
{
    return dataFolder(relative, ::geteuid() == 0);
}

std::string KnownFolders::dataFolder(const std::string& relative, bool superuser)
{
    // A folder set through the variable is used as it stands, without appending the relative part.
    std::string folder = absoluteFromEnvironment(kDataFolderVariable);
    if (folder.empty()) {
        const std::string base = path(KnownFolder::ProgramData, superuser);
        if (base.empty()) {
            return std::string();
        }
        folder = relative.empty() ? base : base + "/" + relative;
    }
    if (createPrivateDirectories(folder)) {
        closeToOthers(folder);
    }
    // The path is returned even if the folder could not be created, unlike in ensure(), so a
    // caller cannot take a non-empty result as proof that it exists.
    return folder;
}

std::string KnownFolders::executablePath()
{
    return readLink("/proc/self/exe");
}

// The address selects the library or program that maps it; null asks for the main program.
std::string KnownFolders::modulePath(const void* address)
{
    if (address == nullptr) {
        return executablePath();
    }
    Dl_info info {};
    if (::dladdr(address, &info) == 0 || info.dli_fname == nullptr) {
        return std::string();
    }
    // The main program is reported under the name it was started with, which need not be a path.
    if (!isAbsolute(info.dli_fname)) {
        return executablePath();
    }
    return info.dli_fname;
}

} // namespace platform
