#pragma once

#include "Utilities/RootLogger.h"

#include <cstdint>
#include <fstream>
#include <memory>
#include <string>
#include <utility>
#include <vector>

class IFileUtils;

namespace dovra {

// The file writer behind the root logger. Lines go to the current log file of the log folder; when
// a line would take it past the size limit it becomes the numbered file (current_log1.txt) and a
// new current file starts, so at most two files of a run exist. The first rotation of a run keeps
// the run's beginning in "current_log_header.txt". At start the previous run's files move to their
// "last_run_" names.
//
// No lock: after registration only the root logger's worker calls write; initLogFiles runs on the
// creating thread before registration, and nothing else may run at the same time as write.
class BaseFileLogger : public Logger {
public:
    using RenamePairs = std::vector<std::pair<std::string, std::string>>;

    // Bytes per size-limit unit; the programs use 40 units (20,000,000 bytes).
    static constexpr uint64_t kSizeLimitUnitBytes = 500000;
    // How much of the run's log the header file keeps.
    static constexpr size_t kHeaderLength = 80003;

    // An empty folder puts the files into the working folder.
    BaseFileLogger(const std::string& logFolder, uint32_t sizeLimitUnits, std::shared_ptr<IFileUtils> fileUtils);
    ~BaseFileLogger() override;

    // Moves the previous run's files aside when `keepLastRun` (and opens the current log truncated),
    // else keeps appending to the current log.
    void initLogFiles(bool keepLastRun);

    void write(const std::string& line, const LogRecord& record) override;
    // Removes every log file and starts an empty current log.
    void openLogFiles() override;
    void flushAndClose() override;
    void flush() override;
    // The current and the numbered file, separated by ";".
    void getLogFilePaths(std::string& paths) override;

    // For every pair in order: removes the target and renames the source to it (never replacing).
    virtual void renameLogFiles(const std::shared_ptr<IFileUtils>& fileUtils, const std::string& logFolder,
                                const RenamePairs& pairs);

protected:
    std::string pathOf(const std::string& name) const { return mLogFolder + name; }

private:
    void openCurrentLog(bool truncate);
    void rotate();
    void writeHeader();

    std::shared_ptr<IFileUtils> mFileUtils;
    std::ofstream mLogStream;
    bool mHeaderWritten = false;
    std::string mLogFolder; // with its trailing separator, or empty
    uint64_t mSizeLimit;
};

// The logger the programs register: the file writer plus, at start, a zip archive of the previous
// run's files ("logArchive_<local start time>.zip" in the log folder), of which the five newest are
// kept.
class FileLogger : public BaseFileLogger {
public:
    static constexpr size_t kKeptArchives = 5;

    // Makes the logger and prepares its files (initLogFiles).
    static std::shared_ptr<FileLogger> create(const std::string& logFolder, uint32_t sizeLimitUnits,
                                              std::shared_ptr<IFileUtils> fileUtils, bool keepLastRun);

    FileLogger(const std::string& logFolder, uint32_t sizeLimitUnits, std::shared_ptr<IFileUtils> fileUtils);
    ~FileLogger() override;

    void renameLogFiles(const std::shared_ptr<IFileUtils>& fileUtils, const std::string& logFolder,
                        const RenamePairs& pairs) override;

    // Zips the targets of `pairs` into a new archive and prunes the older archives. Never throws.
    static void archiveLogFiles(const std::shared_ptr<IFileUtils>& fileUtils, const std::string& logFolder,
                                const RenamePairs& pairs);
};

} // namespace dovra
