#include "Utilities/FileUtils.h"

#include "Utilities/StringUtils.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <fnmatch.h>
#include <iomanip>
#include <regex>
#include <sstream>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// The name a staging folder of `target` starts with; mkdtemp adds six characters.
std::string stagingPrefix(const std::string& target)
{
    return "." + target + ".copy-";
}

// An exclusive lock on the folder that holds the target (a lock on the folder itself leaves no
// file behind), taken without waiting.
class StagingLock {
public:
    explicit StagingLock(const fs::path& parent)
    {
        const std::string path = parent.empty() ? std::string(".") : parent.string();
        mFd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (mFd >= 0 && ::flock(mFd, LOCK_EX | LOCK_NB) != 0) {
            ::close(mFd);
            mFd = -1;
        }
    }
    ~StagingLock()
    {
        if (mFd >= 0) {
            ::close(mFd);
        }
    }
    StagingLock(const StagingLock&) = delete;
    StagingLock& operator=(const StagingLock&) = delete;

    bool held() const { return mFd >= 0; }

private:
    int mFd = -1;
};

// Staging folders of `target` left by a copy that never ended; only with the staging lock held. A
// folder is taken for one only when it is what mkdtemp makes: a folder (not a link) of this user,
// mode 0700. A name alone proves nothing: in a shared folder anyone may have made it.
void removeStaleStagingFolders(const fs::path& parent, const std::string& target)
{
    const std::string prefix = stagingPrefix(target);
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(parent.empty() ? fs::path(".") : parent, error)) {
        const std::string name = entry.path().filename().string();
        if (name.size() != prefix.size() + 6 || name.compare(0, prefix.size(), prefix) != 0) {
            continue;
        }
        struct stat info {};
        if (::lstat(entry.path().c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != ::geteuid() ||
            (info.st_mode & 07777) != 0700) {
            continue;
        }
        std::error_code ignored;
        fs::remove_all(entry.path(), ignored);
    }
}

const char kSeparator[] = "/";

// Beyond this many numbered candidates a folder is taken as not offering a free name.
constexpr int kMaxUniqueCandidates = 10000;

// Renames without ever replacing an existing entry at the target.
int renameNoReplace(const std::string& from, const std::string& to)
{
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) {
        return 0;
    }
    if (errno != EINVAL && errno != ENOSYS) {
        return -1;
    }
    // Some file systems do not know RENAME_NOREPLACE. A hard link fails on an existing target, so for
    // plain files it keeps the guarantee; for anything else test first and accept the small race.
    struct stat source {};
    if (::lstat(from.c_str(), &source) != 0) {
        return -1;
    }
    if (S_ISREG(source.st_mode)) {
        if (::link(from.c_str(), to.c_str()) != 0) {
            return -1;
        }
        return ::unlink(from.c_str());
    }
    struct stat target {};
    if (::lstat(to.c_str(), &target) == 0) {
        errno = EEXIST;
        return -1;
    }
    return ::rename(from.c_str(), to.c_str());
}

bool entryExists(const std::string& path)
{
    std::error_code error;
    return fs::exists(fs::symlink_status(path, error));
}

// `path` with its name followed by `suffix`, numbered when taken: "<path><suffix>(1)", ...; empty
// when no free name was found.
std::string freeNameBeside(const std::string& path, const std::string& suffix)
{
    for (int n = 0; n < kMaxUniqueCandidates; ++n) {
        std::string candidate = path + suffix;
        if (n > 0) {
            candidate.append("(").append(std::to_string(n)).append(")");
        }
        if (!entryExists(candidate)) {
            return candidate;
        }
    }
    return {};
}

// Writes out everything of the file system that holds `folder`, and then the folder's own entries,
// so that a rename that follows never publishes files whose content is still only in memory.
void flushFileSystemOf(const std::string& folder)
{
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        return;
    }
    ::syncfs(fd);
    ::close(fd);
}

void flushFolderEntries(const fs::path& folder)
{
    const int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        return;
    }
    ::fsync(fd);
    ::close(fd);
}

std::string cleanFileName(std::string name)
{
    for (char& c : name) {
        if (std::string_view("\\/:*?\"<>|").find(c) != std::string_view::npos) {
            c = '_';
        }
    }
    return name;
}

// "name.txt" → ("name", ".txt"); a leading dot does not split, a trailing one gives the extension ".".
std::pair<std::string, std::string> splitExtension(const std::string& name)
{
    const auto dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0) {
        return {name, std::string()};
    }
    return {name.substr(0, dot), name.substr(dot)};
}

// Turns a name suffix into a glob that, like a wildcard search for "*" + suffix, knows only * and ?.
std::string suffixGlob(const std::string& suffix)
{
    std::string glob = "*";
    for (char c : suffix) {
        if (c == '[' || c == ']' || c == '\\') {
            glob += '\\';
        }
        glob += c;
    }
    return glob;
}

} // namespace

namespace dovra {

ifstream::ifstream(const std::string& utf8Path, std::ios_base::openmode mode)
{
    open(utf8Path, mode);
}

void ifstream::open(const std::string& utf8Path, std::ios_base::openmode mode)
{
    std::error_code error;
    if (fs::is_directory(utf8Path, error)) {
        setstate(std::ios_base::failbit);
        return;
    }
    std::ifstream::open(utf8Path, mode | std::ios_base::in);
}

} // namespace dovra

std::ofstream openOfstreamUtf8(const std::string& utf8Path, std::ios_base::openmode mode)
{
    return std::ofstream(utf8Path, mode | std::ios_base::out);
}

bool FileUtils::isReadable(const std::string& path)
{
    dovra::ifstream stream(path, std::ios_base::binary | std::ios_base::ate);
    return stream.good();
}

bool FileUtils::exists(const std::u16string& path)
{
    return exists(StringUtils::wideToUtf8(path));
}

bool FileUtils::exists(const std::string& path)
{
    struct stat status {};
    return ::stat(path.c_str(), &status) == 0;
}

bool FileUtils::removeFile(const std::string& path)
{
    return ::unlink(path.c_str()) == 0;
}

bool FileUtils::removeFile(const std::u16string& path)
{
    return removeFile(StringUtils::wideToUtf8(path));
}

bool FileUtils::createDirectories(const std::string& path)
{
    if (isDirectory(path)) {
        return true;
    }
    fs::path target(path);
    if (!target.empty() && !target.has_filename()) {
        target = target.parent_path();
    }
    std::error_code error;
    const bool created = fs::create_directories(target, error);
    return created && !error;
}

bool FileUtils::isDirectory(const std::string& path)
{
    struct stat status {};
    return ::stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

bool FileUtils::createDirectory(const std::string& path)
{
    return ::mkdir(path.c_str(), 0777) == 0;
}

bool FileUtils::ensureDirectory(const std::string& path)
{
    return isDirectory(path) || createDirectory(path);
}

bool FileUtils::rename(const std::string& from, const std::string& to)
{
    return renameNoReplace(from, to) == 0;
}

void FileUtils::rename(const std::string& from, const std::string& to, std::error_code& error)
{
    fs::rename(from, to, error);
}

std::pair<bool, std::string> FileUtils::renameWithMessage(const std::string& from, const std::string& to)
{
    if (renameNoReplace(from, to) == 0) {
        return {true, std::string()};
    }
    const int errorNumber = errno;
    return {false, "Could not rename '" + from + "' to '" + to + "'.  errno was " + std::to_string(errorNumber) + "\n"};
}

bool FileUtils::removeDirectory(const std::string& path)
{
    return ::rmdir(path.c_str()) == 0;
}

bool FileUtils::removeAll(const std::string& path, std::error_code& error)
{
    const auto count = fs::remove_all(path, error);
    return !error && count != 0 && count != static_cast<std::uintmax_t>(-1);
}

bool FileUtils::notSupported()
{
    return false;
}

std::vector<std::string> FileUtils::listDirectories(const std::string& folder)
{
    std::vector<std::string> result;
    for (const auto& entry : fs::directory_iterator(folder)) {
        if (entry.is_directory()) {
            result.push_back(fs::absolute(entry.path()).string());
        }
    }
    return result;
}

std::vector<std::string> FileUtils::listDirectoriesRecursive(const std::string& folder)
{
    std::vector<std::string> result;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        if (entry.is_directory()) {
            result.push_back(fs::absolute(entry.path()).string());
        }
    }
    return result;
}

std::vector<std::string> FileUtils::listFiles(const std::string& folder)
{
    std::vector<std::string> result;
    std::error_code error;
    fs::directory_iterator it(folder, error);
    for (; !error && it != fs::directory_iterator(); it.increment(error)) {
        std::error_code statusError;
        if (!it->is_directory(statusError)) {
            result.push_back(it->path().filename().string());
        }
    }
    return result;
}

std::vector<std::string> FileUtils::listFilesRecursive(const std::string& folder)
{
    std::vector<std::string> result;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        if (!entry.is_directory()) {
            result.push_back(fs::absolute(entry.path()).string());
        }
    }
    return result;
}

std::vector<std::pair<std::string, FileWriteTime>> FileUtils::listFilesWithWriteTime(const std::string& folder,
                                                                                      bool ascending)
{
    std::vector<std::pair<std::string, FileWriteTime>> result;
    std::error_code error;
    fs::directory_iterator it(folder, error);
    for (; !error && it != fs::directory_iterator(); it.increment(error)) {
        std::error_code statusError;
        if (it->is_directory(statusError)) {
            continue;
        }
        const auto writeTime = it->last_write_time(statusError);
        result.emplace_back(it->path().filename().string(), statusError ? FileWriteTime() : writeTime);
    }
    std::sort(result.begin(), result.end(), [ascending](const auto& a, const auto& b) {
        return ascending ? a.second < b.second : b.second < a.second;
    });
    return result;
}

std::u16string FileUtils::joinPath(const std::vector<std::u16string>& parts)
{
    return StringUtils::join(parts, StringUtils::utf8ToWide(getPathSeparator()));
}

std::string FileUtils::joinPath(const std::vector<std::string>& parts)
{
    return StringUtils::join(parts, getPathSeparator());
}

void FileUtils::removeMatchingFiles(const std::string& folder, const std::string& nameSuffix)
{
    const std::string glob = suffixGlob(nameSuffix);
    for (const auto& name : listFiles(folder)) {
        if (::fnmatch(glob.c_str(), name.c_str(), 0) == 0) {
            removeFile(folder + kSeparator + name);
        }
    }
}

std::string FileUtils::getPathSeparator()
{
    return kSeparator;
}

std::string FileUtils::appendPathSeparator(const std::string& path)
{
    const std::string separator = getPathSeparator();
    if (path.size() >= separator.size() && path.compare(path.size() - separator.size(), separator.size(), separator) == 0) {
        return path;
    }
    return path + separator;
}

std::string FileUtils::getDirectoryPart(const std::string& path)
{
    const auto last = path.find_last_of("\\/");
    return last == std::string::npos ? std::string() : path.substr(0, last + 1);
}

std::string FileUtils::getFileNamePart(const std::string& path)
{
    const auto last = path.find_last_of("\\/");
    return last == std::string::npos ? path : path.substr(last + 1);
}

std::string FileUtils::getExtension(const std::string& path)
{
    const auto dot = path.rfind('.');
    if (dot == std::string::npos || dot + 1 == path.size()) {
        return std::string();
    }
    return path.substr(dot);
}

int64_t FileUtils::getFileSize(const std::string& path)
{
    dovra::ifstream stream(path, std::ios_base::binary | std::ios_base::ate);
    if (!stream.good()) {
        return -1;
    }
    return static_cast<int64_t>(stream.tellg());
}

FileTimes FileUtils::getFileTimes(const std::string& path)
{
    struct statx status {};
    if (::statx(AT_FDCWD, path.c_str(), 0, STATX_BTIME | STATX_MTIME | STATX_SIZE, &status) != 0) {
        return FileTimes{};
    }
    FileTimes times;
    times.creationTime = (status.stx_mask & STATX_BTIME) ? static_cast<int64_t>(status.stx_btime.tv_sec) : 0;
    times.modificationTime = static_cast<int64_t>(status.stx_mtime.tv_sec);
    times.size = static_cast<int64_t>(status.stx_size);
    times.valid = true;
    return times;
}

std::string FileUtils::makeUniqueFilePath(const std::string& folder, const std::string& fileName,
                                          const std::string& firstQualifier, const std::string& secondQualifier)
{
    // An earlier qualified name may have been passed back in; its GUID qualifier and counter go.
    static const std::regex kGuidQualifier(
        "_(\\{){0,1}[0-9a-fA-F]{8}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{12}[0-9]{0,2}"
        "(\\(([0-9)]){0,2}\\))?(\\}){0,1}",
        std::regex::ECMAScript);
    auto [base, extension] = splitExtension(cleanFileName(fileName));
    base = std::regex_replace(base, kGuidQualifier, "");
    return makeUniquePath(folder, base, "_" + firstQualifier + secondQualifier, extension);
}

std::string FileUtils::makeUniqueFilePath(const std::string& folder, const std::string& fileName)
{
    const auto [base, extension] = splitExtension(cleanFileName(fileName));
    return makeUniquePath(folder, base, std::string(), extension);
}

std::string FileUtils::makeUniquePath(const std::string& folder, const std::string& base,
                                      const std::string& qualifiers, const std::string& extension)
{
    // Counting goes on past any number of taken names; handing out a taken one would overwrite it.
    for (int n = 0; n < kMaxUniqueCandidates; ++n) {
        std::string candidate = folder;
        candidate.append(base).append(qualifiers);
        if (n > 0) {
            candidate.append("(").append(std::to_string(n)).append(")");
        }
        candidate.append(extension);
        if (!entryExists(candidate)) {
            return candidate;
        }
    }
    return std::string();
}

std::string FileUtils::formatByteSize(int64_t size)
{
    if (size <= 0) {
        return std::string();
    }
    static const char* const kUnits[] = {"bytes", "KB", "MB", "GB"};
    constexpr size_t kUnitCount = sizeof(kUnits) / sizeof(kUnits[0]);
    double value = static_cast<double>(size);
    size_t unit = 0;
    while (value > 1024.0 && unit + 1 < kUnitCount) {
        value /= 1024.0;
        ++unit;
    }
    std::ostringstream text;
    if (unit < 2) {
        text << std::llround(value);
    } else {
        text << std::fixed << std::setprecision(1) << std::round(value * 10.0) / 10.0;
    }
    text << ' ' << kUnits[unit];
    return text.str();
}

std::string FileUtils::removeExtension(const std::string& path)
{
    const auto dot = path.rfind('.');
    if (dot == std::string::npos || dot + 1 == path.size()) {
        return path;
    }
    return path.substr(0, dot);
}

bool FileUtils::copyFile(const std::string& from, const std::string& to)
{
    std::error_code error;
    const bool copied = fs::copy_file(from, to, fs::copy_options::overwrite_existing, error);
    return copied && !error;
}

bool FileUtils::copyIfSizeDiffers(const std::string& from, const std::string& to)
{
    if (getFileSize(from) == getFileSize(to)) {
        return false;
    }
    removeFile(to);
    return copyFile(from, to);
}

bool FileUtils::copyDirectory(const std::string& from, const std::string& to)
{
    std::string keptAside;
    if (!replaceWithCopy(from, to, keptAside)) {
        return false;
    }
    if (!keptAside.empty()) {
        // The copy is in place; a replaced folder that will not go is only left over.
        std::error_code ignored;
        fs::remove_all(keptAside, ignored);
    }
    return true;
}

std::string FileUtils::readFirstLine(const std::string& path)
{
    std::string line;
    if (!exists(path)) {
        return line;
    }
    dovra::ifstream stream(path, std::ios_base::in);
    std::getline(stream, line);
    return line;
}

bool FileUtils::writeLine(const std::string& path, const std::string& text)
{
    auto stream = openOfstreamUtf8(path, std::ios_base::out);
    if (!stream.is_open()) {
        return false;
    }
    stream << text << '\n';
    return true;
}

std::string FileUtils::readLineAt(const std::string& path, int lineCount)
{
    std::string line;
    if (lineCount <= 0 || !exists(path)) {
        return line;
    }
    dovra::ifstream stream(path, std::ios_base::in);
    for (int i = 0; i < lineCount; ++i) {
        std::getline(stream, line);
    }
    return line;
}

std::string FileUtils::readLastLine(const std::string& path)
{
    std::string line;
    if (!exists(path)) {
        return line;
    }
    dovra::ifstream stream(path, std::ios_base::in);
    // Starting three characters before the end steps over the line end of the last line.
    stream.seekg(-3, std::ios_base::end);
    const std::streamoff start = stream.tellg();
    if (!stream || start < 1) {
        return line;
    }
    for (std::streamoff position = start; position >= 1; --position) {
        stream.seekg(position);
        if (stream.peek() == '\n') {
            stream.seekg(position + 1);
            std::getline(stream, line);
            return line;
        }
    }
    return line;
}

void FileUtils::readLines(const std::string& path, std::vector<std::string>& lines)
{
    if (!exists(path)) {
        return;
    }
    dovra::ifstream stream(path, std::ios_base::in);
    std::string line;
    while (std::getline(stream, line)) {
        lines.push_back(line);
    }
}

bool FileUtils::writeLines(const std::string& path, const std::vector<std::string>& lines)
{
    auto stream = openOfstreamUtf8(path, std::ios_base::out);
    if (!stream.is_open()) {
        return false;
    }
    for (const auto& line : lines) {
        stream << line << '\n';
    }
    return true;
}

std::vector<uint8_t> FileUtils::readAllBytes(const std::string& path)
{
    std::vector<uint8_t> bytes;
    if (!exists(path)) {
        return bytes;
    }
    dovra::ifstream stream(path, std::ios_base::binary | std::ios_base::ate);
    if (!stream.good()) {
        return bytes;
    }
    const std::streamoff end = stream.tellg();
    stream.seekg(0, std::ios_base::beg);
    if (end <= 0) {
        return bytes;
    }
    bytes.resize(static_cast<size_t>(end));
    stream.read(reinterpret_cast<char*>(bytes.data()), end);
    bytes.resize(static_cast<size_t>(stream.gcount()));
    return bytes;
}

bool FileUtils::isAbsolutePath(const std::string& path)
{
    return fs::path(path).is_absolute();
}

bool FileUtils::replaceWithCopy(const std::string& from, const std::string& to, std::string& keptAside)
{
    keptAside.clear();
    std::string staging;
    std::error_code ignored;
    try {
        if (to.empty() || !isDirectory(from)) {
            return false;
        }
        fs::path target = fs::path(to).lexically_normal();
        if (!target.has_filename()) {
            target = target.parent_path();
        }
        const bool replacing = entryExists(target.string());
        if (replacing && !isDirectory(target.string())) {
            return false;
        }
        const fs::path parent = target.parent_path();
        if (!parent.empty()) {
            fs::create_directories(parent);
        }
        // One copy into a target at a time; the lock goes with the process, also one that was killed.
        const StagingLock lock(parent);
        if (!lock.held()) {
            return false;
        }
        // A copy cut short by a killed process is never taken up again: its folder goes.
        removeStaleStagingFolders(parent, target.filename().string());
        // Beside the target, so that the finished copy moves into place by a rename on the same file
        // system; hidden, so that a copy cut short (the machine went down) is not taken for data.
        staging = (parent / stagingPrefix(target.filename().string())).string() + "XXXXXX";
        if (::mkdtemp(staging.data()) == nullptr) {
            staging.clear();
            return false;
        }
        // `from` itself may be a link to the folder (a versioned install, a dotfile manager): what is
        // copied is the folder it names. A link inside it is copied as the link it is: one whose
        // target is gone would otherwise fail the copy at every start, and one that points elsewhere
        // would copy what is not the folder's.
        const fs::path source = fs::is_symlink(fs::symlink_status(from)) ? fs::canonical(from) : fs::path(from);
        fs::copy(source, staging, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
        flushFileSystemOf(staging);

        std::string aside;
        if (replacing) {
            aside = freeNameBeside(target.string(), ".replaced");
            if (aside.empty() || renameNoReplace(target.string(), aside) != 0) {
                fs::remove_all(staging, ignored);
                return false;
            }
        }
        if (renameNoReplace(staging, target.string()) != 0) {
            if (!aside.empty()) {
                renameNoReplace(aside, target.string());
            }
            fs::remove_all(staging, ignored);
            return false;
        }
        flushFolderEntries(parent);
        // An empty folder holds nothing to keep.
        if (!aside.empty() && ::rmdir(aside.c_str()) != 0) {
            keptAside = aside;
        }
        return true;
    } catch (const std::exception&) {
        if (!staging.empty()) {
            fs::remove_all(staging, ignored);
        }
        return false;
    }
}

bool FileUtils::setWriteTime(const std::string& path, int64_t unixTimeMs)
{
    const std::chrono::sys_time<std::chrono::milliseconds> time{std::chrono::milliseconds(unixTimeMs)};
    std::error_code error;
    fs::last_write_time(path, std::chrono::file_clock::from_sys(time), error);
    return !error;
}
