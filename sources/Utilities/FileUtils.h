#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

namespace dovra {

// An input file stream on a UTF-8 path. Files on Linux are never locked against other readers or
// writers, so a log file that is still being written can be read meanwhile. A folder never opens:
// reading one would succeed at open and fail later in confusing ways.
class ifstream : public std::ifstream {
public:
    ifstream() = default;
    ifstream(const std::string& utf8Path, std::ios_base::openmode mode);

    void open(const std::string& utf8Path, std::ios_base::openmode mode);
};

} // namespace dovra

// An output file stream on a UTF-8 path, opened with the given mode (output is always added).
std::ofstream openOfstreamUtf8(const std::string& utf8Path, std::ios_base::openmode mode = std::ios_base::out);

struct FileTimes {
    int64_t creationTime = 0;     // seconds since 1970 UTC; 0 when the file system does not record it
    int64_t modificationTime = 0; // seconds since 1970 UTC
    int64_t size = -1;
    bool valid = false;
};

using FileWriteTime = std::filesystem::file_time_type;

// The one interface through which the programs touch files and folders. Paths are UTF-8; failures
// are reported through results (false, empty, -1), never by exceptions, except where an operation
// says it raises std::filesystem::filesystem_error. The order of the operations is part of the
// interface: keep new ones at the end.
class IFileUtils {
public:
    virtual ~IFileUtils() = default;

    virtual bool isReadable(const std::string& path) = 0;
    virtual bool exists(const std::u16string& path) = 0;
    virtual bool exists(const std::string& path) = 0;
    virtual bool removeFile(const std::string& path) = 0;
    virtual bool removeFile(const std::u16string& path) = 0;
    virtual bool createDirectories(const std::string& path) = 0;
    virtual bool isDirectory(const std::string& path) = 0;
    virtual bool createDirectory(const std::string& path) = 0;
    virtual bool ensureDirectory(const std::string& path) = 0;
    // Never replaces an existing target: the call fails instead.
    virtual bool rename(const std::string& from, const std::string& to) = 0;
    // Replaces an existing target file, as std::filesystem::rename does.
    virtual void rename(const std::string& from, const std::string& to, std::error_code& error) = 0;
    // As rename without replacing; on failure the text says what failed and the errno.
    virtual std::pair<bool, std::string> renameWithMessage(const std::string& from, const std::string& to) = 0;
    virtual bool removeDirectory(const std::string& path) = 0;
    virtual bool removeAll(const std::string& path, std::error_code& error) = 0;
    virtual bool notSupported() = 0;
    // The three listings below raise std::filesystem::filesystem_error for a folder that cannot be read.
    virtual std::vector<std::string> listDirectories(const std::string& folder) = 0;
    virtual std::vector<std::string> listDirectoriesRecursive(const std::string& folder) = 0;
    // Names only, not paths; a folder that cannot be read gives an empty list.
    virtual std::vector<std::string> listFiles(const std::string& folder) = 0;
    virtual std::vector<std::string> listFilesRecursive(const std::string& folder) = 0;
    virtual std::vector<std::pair<std::string, FileWriteTime>> listFilesWithWriteTime(const std::string& folder,
                                                                                       bool ascending) = 0;
    virtual std::u16string joinPath(const std::vector<std::u16string>& parts) = 0;
    virtual std::string joinPath(const std::vector<std::string>& parts) = 0;
    // Removes the plain files of the folder whose names end with the pattern.
    virtual void removeMatchingFiles(const std::string& folder, const std::string& nameSuffix) = 0;
    virtual std::string getPathSeparator() = 0;
    virtual std::string appendPathSeparator(const std::string& path) = 0;
    virtual std::string getDirectoryPart(const std::string& path) = 0;
    virtual std::string getFileNamePart(const std::string& path) = 0;
    virtual std::string getExtension(const std::string& path) = 0;
    virtual int64_t getFileSize(const std::string& path) = 0;
    virtual FileTimes getFileTimes(const std::string& path) = 0;
    // A path in the folder (which must end with the separator) that does not exist yet; empty when no
    // free name was found.
    virtual std::string makeUniqueFilePath(const std::string& folder, const std::string& fileName,
                                           const std::string& firstQualifier,
                                           const std::string& secondQualifier) = 0;
    virtual std::string makeUniqueFilePath(const std::string& folder, const std::string& fileName) = 0;
    virtual std::string formatByteSize(int64_t size) = 0;
    virtual std::string removeExtension(const std::string& path) = 0;
    virtual bool copyFile(const std::string& from, const std::string& to) = 0;
    virtual bool copyIfSizeDiffers(const std::string& from, const std::string& to) = 0;
    // Replaces `to` by a copy of the folder `from`: as replaceWithCopy, and the replaced folder is
    // removed once the copy is in place. A copy that fails leaves `to` untouched.
    virtual bool copyDirectory(const std::string& from, const std::string& to) = 0;
    virtual std::string readFirstLine(const std::string& path) = 0;
    virtual bool writeLine(const std::string& path, const std::string& text) = 0;
    virtual std::string readLineAt(const std::string& path, int lineCount) = 0;
    virtual std::string readLastLine(const std::string& path) = 0;
    virtual void readLines(const std::string& path, std::vector<std::string>& lines) = 0;
    virtual bool writeLines(const std::string& path, const std::vector<std::string>& lines) = 0;
    virtual std::vector<uint8_t> readAllBytes(const std::string& path) = 0;
    virtual bool isAbsolutePath(const std::string& path) = 0;
    // Sets the file's last write time to `unixTimeMs` (milliseconds since 1970 UTC).
    virtual bool setWriteTime(const std::string& path, int64_t unixTimeMs) = 0;
    // Puts a copy of the folder `from` at `to`, whole or not at all. The copy is made in a new
    // folder (0700) beside `to` and renamed into place only once it is complete; an existing `to`
    // is renamed aside first and stays there, under a free name beside it that `keptAside` answers
    // (empty when there was no `to`, or it was an empty folder, which is removed). On failure `to`
    // is as it was, nothing of the copy is left and `keptAside` is empty. When `from` is a link to a
    // folder, the folder it names is copied; symbolic links inside are copied as links. One copy
    // into `to` runs at a time (a lock on the folder that holds it; another copy meanwhile fails),
    // and it first removes what a copy into `to` cut short by a killed process left beside it (a
    // staging folder of this user, mode 0700; anything else of that name is left alone).
    virtual bool replaceWithCopy(const std::string& from, const std::string& to, std::string& keptAside) = 0;
};

// Keeps no state: instances are cheap and interchangeable, and every operation may run on any thread.
class FileUtils : public IFileUtils {
public:
    bool isReadable(const std::string& path) override;
    bool exists(const std::u16string& path) override;
    bool exists(const std::string& path) override;
    bool removeFile(const std::string& path) override;
    bool removeFile(const std::u16string& path) override;
    bool createDirectories(const std::string& path) override;
    bool isDirectory(const std::string& path) override;
    bool createDirectory(const std::string& path) override;
    bool ensureDirectory(const std::string& path) override;
    bool rename(const std::string& from, const std::string& to) override;
    void rename(const std::string& from, const std::string& to, std::error_code& error) override;
    std::pair<bool, std::string> renameWithMessage(const std::string& from, const std::string& to) override;
    bool removeDirectory(const std::string& path) override;
    bool removeAll(const std::string& path, std::error_code& error) override;
    bool notSupported() override;
    std::vector<std::string> listDirectories(const std::string& folder) override;
    std::vector<std::string> listDirectoriesRecursive(const std::string& folder) override;
    std::vector<std::string> listFiles(const std::string& folder) override;
    std::vector<std::string> listFilesRecursive(const std::string& folder) override;
    std::vector<std::pair<std::string, FileWriteTime>> listFilesWithWriteTime(const std::string& folder,
                                                                               bool ascending) override;
    std::u16string joinPath(const std::vector<std::u16string>& parts) override;
    std::string joinPath(const std::vector<std::string>& parts) override;
    void removeMatchingFiles(const std::string& folder, const std::string& nameSuffix) override;
    std::string getPathSeparator() override;
    std::string appendPathSeparator(const std::string& path) override;
    std::string getDirectoryPart(const std::string& path) override;
    std::string getFileNamePart(const std::string& path) override;
    std::string getExtension(const std::string& path) override;
    int64_t getFileSize(const std::string& path) override;
    FileTimes getFileTimes(const std::string& path) override;
    std::string makeUniqueFilePath(const std::string& folder, const std::string& fileName,
                                   const std::string& firstQualifier, const std::string& secondQualifier) override;
    std::string makeUniqueFilePath(const std::string& folder, const std::string& fileName) override;
    std::string formatByteSize(int64_t size) override;
    std::string removeExtension(const std::string& path) override;
    bool copyFile(const std::string& from, const std::string& to) override;
    bool copyIfSizeDiffers(const std::string& from, const std::string& to) override;
    bool copyDirectory(const std::string& from, const std::string& to) override;
    std::string readFirstLine(const std::string& path) override;
    bool writeLine(const std::string& path, const std::string& text) override;
    std::string readLineAt(const std::string& path, int lineCount) override;
    std::string readLastLine(const std::string& path) override;
    void readLines(const std::string& path, std::vector<std::string>& lines) override;
    bool writeLines(const std::string& path, const std::vector<std::string>& lines) override;
    std::vector<uint8_t> readAllBytes(const std::string& path) override;
    bool isAbsolutePath(const std::string& path) override;
    bool setWriteTime(const std::string& path, int64_t unixTimeMs) override;
    bool replaceWithCopy(const std::string& from, const std::string& to, std::string& keptAside) override;

private:
    std::string makeUniquePath(const std::string& folder, const std::string& base, const std::string& qualifiers,
                               const std::string& extension);
};
