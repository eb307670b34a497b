/*
 * Writes log lines to a current file of limited size and looks after the files of the previous
 * run. At start the old files are renamed, and in the derived logger also zipped, before the
 * current log is opened. From then on each write compares the stream position with the limit and,
 * when the line does not fit, rotates first: the current file takes the numbered name and an empty
 * one replaces it. Failures to open or rename a log go to std::cerr, and logging carries on.
 */
#include "Utilities/FileLogger.h"

#include "Utilities/CommandLineOptions.h"
#include "Utilities/FileUtils.h"
#include "Utilities/LogArchive.h"
#include "Utilities/LogText.h"
#include "Utilities/StringUtils.h"
#include "Utilities/Time.h"

#include <algorithm>
#include <cstdio>
#include <iostream>

namespace dovra {
namespace {

const char kHeaderBanner[] = "... Halvo session info header ...";
const char kCoutCurrentLog[] = "cout_current_log.txt";
const char kCoutPrevLog[] = "cout_prev_log.txt";
const char kCoutLastRunCurrentLog[] = "cout_last_run_current_log.txt";
const char kCoutLastRunPrevLog[] = "cout_last_run_prev_log.txt";
const char kPrevLog[] = "prev_log.txt";
const char kLastRunPrevLog[] = "last_run_prev_log.txt";

const char kArchivePrefix[] = "logArchive";
const char kArchiveTimeFormat[] = "%Y-%m-%d_%H-%M-%S";
// Starts within one second share a time stamp; they get a counter, at most this many.
constexpr int kMaxArchivesPerSecond = 999;

// The first free archive name for this start: "logArchive_<time>.zip", then "logArchive_<time>_001.zip"
// and so on. The counter has a fixed width so that, within one time stamp, byte order is the
// order of the starts. Empty when every name is taken.
std::string freeArchivePath(IFileUtils& files, const std::string& folder, const std::string& stamp)
{
    const std::string base = files.joinPath(std::vector<std::string>{folder, std::string(kArchivePrefix) + "_" + stamp});
    if (!files.exists(base + ".zip")) {
        return base + ".zip";
    }
    for (int n = 1; n <= kMaxArchivesPerSecond; ++n) {
        char counter[8];
        std::snprintf(counter, sizeof(counter), "_%03d", n);
        const std::string candidate = base + counter + ".zip";
        if (!files.exists(candidate)) {
            return candidate;
        }
    }
    return std::string();
}

// Oldest first by the time each archive was written. The names carry local time, which runs
// backwards at a daylight-saving fall-back or a change of time zone, so their order is not the
// order of the starts; the name only breaks ties (a counter suffix sorts after its plain name).
void pruneArchives(IFileUtils& files, const std::string& folder)
{
    std::vector<std::pair<std::string, FileWriteTime>> archives;
    // The listing leaves out folders, so the staging folder, whose name also starts with the
    // prefix, is not counted or removed here.
    for (auto& file : files.listFilesWithWriteTime(folder, true)) {
        if (StringUtils::startsWith(file.first, kArchivePrefix)) {
            archives.push_back(std::move(file));
        }
    }
    if (archives.size() <= FileLogger::kKeptArchives) {
        return;
    }
    // The listing is ordered by time alone, so equal times need this second sort. On a tie
    // "logArchive_X.zip" comes before "logArchive_X_001.zip", because '.' sorts before '_'.
    std::sort(archives.begin(), archives.end(), [](const auto& a, const auto& b) {
        return a.second != b.second ? a.second < b.second : a.first < b.first;
    });
    // Cannot wrap below zero after the return above. With seven archives the surplus is 2, and
    // entries 0 and 1, the oldest, go.
    const size_t surplus = archives.size() - FileLogger::kKeptArchives;
    for (size_t i = 0; i < surplus; ++i) {
        files.removeFile(files.joinPath(std::vector<std::string>{folder, archives[i].first}));
    }
}

} // namespace

BaseFileLogger::BaseFileLogger(const std::string& logFolder, uint32_t sizeLimitUnits,
                               std::shared_ptr<IFileUtils> fileUtils)
    : mFileUtils(std::move(fileUtils))
    , mSizeLimit(static_cast<uint64_t>(sizeLimitUnits) * kSizeLimitUnitBytes)
{
    if (!logFolder.empty()) {
        // The result is ignored, as creation also reports failure when the folder already exists.
        mFileUtils->createDirectory(logFolder);
        mLogFolder = mFileUtils->appendPathSeparator(logFolder);
    }
}

BaseFileLogger::~BaseFileLogger() = default;

void BaseFileLogger::initLogFiles(bool keepLastRun)
{
    if (keepLastRun) {
        const auto current = LogFileNames::currentLogs();
        const auto lastRun = LogFileNames::lastRunLogs();
        const RenamePairs pairs = {
            {pathOf(current[0]), pathOf(lastRun[0])},
            {pathOf(current[1]), pathOf(lastRun[1])},
            {pathOf(LogFileNames::header()), pathOf(LogFileNames::lastRunHeader())},
            {pathOf(kCoutCurrentLog), pathOf(kCoutLastRunCurrentLog)},
            {pathOf(kCoutPrevLog), pathOf(kCoutLastRunPrevLog)},
        };
        // A virtual call: in a FileLogger it also archives the renamed files. It has to come
        // before the open below, which truncates the current log and would wipe the previous run's
        // lines.
        renameLogFiles(mFileUtils, mLogFolder, pairs);
    }
    openCurrentLog(keepLastRun);
}

void BaseFileLogger::renameLogFiles(const std::shared_ptr<IFileUtils>& fileUtils, const std::string& /*logFolder*/,
                                    const RenamePairs& pairs)
{
    for (const auto& [from, to] : pairs) {
        // The rename does not replace an existing target, so the target goes first. It goes even
        // when the source is missing, which keeps a file from an older run from passing as the
        // last run's.
        fileUtils->removeFile(to);
        fileUtils->rename(from, to);
    }
}

void BaseFileLogger::openCurrentLog(bool truncate)
{
    const std::string path = pathOf(LogFileNames::currentLog());
    // Appending starts at the end, so the size test sees what the file already holds.
    const auto mode = truncate ? std::ios_base::out | std::ios_base::trunc
                               : std::ios_base::out | std::ios_base::app | std::ios_base::ate;
    // Closing a stream that is not open, as on the first call, sets its fail bit; clear() drops
    // that and any error left by earlier writes.
    mLogStream.close();
    mLogStream.clear();
    mLogStream.open(path, mode);
    if (!mLogStream.good()) {
        std::cerr << "Failed to open log file at :" << escapeLogText(path) << "\n";
    }
}

void BaseFileLogger::write(const std::string& line, const LogRecord& /*record*/)
{
    const auto position = static_cast<int64_t>(mLogStream.tellp());
    // Signed arithmetic on purpose: for a line longer than the limit the right side turns negative
    // instead of wrapping to a huge value, and the file rotates. With a limit of 20,000,000 and a
    // line of 100 bytes, rotation starts once the position is above 19,999,900.
    if (position > static_cast<int64_t>(mSizeLimit) - static_cast<int64_t>(line.size())) {
        rotate();
    }
    mLogStream << line << '\n';
    // Hands each line to the system at once, so a crash of the program does not take lines still
    // in the stream's buffer with it.
    mLogStream.flush();
}

void BaseFileLogger::rotate()
{
    mLogStream.close();
    // Only at the first rotation does the current file still hold the beginning of the run, and
    // only until the rename below. The stream is closed before this so that the header is read
    // from complete contents.
    if (!mHeaderWritten) {
        mHeaderWritten = true;
        writeHeader();
    }
    const auto current = LogFileNames::currentLogs();
    const std::string currentPath = pathOf(current[0]);
    const std::string numberedPath = pathOf(current[1]);
    if (mFileUtils->exists(numberedPath)) {
        mFileUtils->removeFile(numberedPath);
    }
    const auto [renamed, message] = mFileUtils->renameWithMessage(currentPath, numberedPath);
    if (!renamed) {
        std::cerr << "Failed to rename log file. " << escapeLogText(message) << "\n";
    }
    openCurrentLog(true);
}

void BaseFileLogger::writeHeader()
{
    dovra::ifstream current(pathOf(LogFileNames::currentLog()), std::ios_base::in);
    auto header = openOfstreamUtf8(pathOf(LogFileNames::header()), std::ios_base::out | std::ios_base::trunc);
    header << kHeaderBanner << "\n\n";
    std::string beginning(kHeaderLength, '\0');
    current.read(beginning.data(), static_cast<std::streamsize>(beginning.size()));
    // Writes just the bytes that were read; a log shorter than the header length would otherwise
    // be padded with the zeros that fill the buffer.
    header.write(beginning.data(), current.gcount());
}

void BaseFileLogger::openLogFiles()
{
    mLogStream.close();
    const auto current = LogFileNames::currentLogs();
    const auto lastRun = LogFileNames::lastRunLogs();
    // The current log is not in this list, since reopening it truncated below empties it.
    const std::string names[] = {
        lastRun[0],
        lastRun[1],
        current[1],
        LogFileNames::lastRunHeader(),
        LogFileNames::header(),
        kLastRunPrevLog,
        kPrevLog,
        kCoutLastRunCurrentLog,
        kCoutLastRunPrevLog,
        kCoutCurrentLog,
        kCoutPrevLog,
    };
    for (const auto& name : names) {
        mFileUtils->removeFile(pathOf(name));
    }
    openCurrentLog(true);
}

void BaseFileLogger::flushAndClose()
{
    mLogStream.flush();
    mLogStream.close();
}

void BaseFileLogger::flush()
{
    mLogStream.flush();
}

void BaseFileLogger::getLogFilePaths(std::string& paths)
{
    const auto current = LogFileNames::currentLogs();
    // Replaces what `paths` held and does not test for existence: before the first rotation there
    // may be no numbered file.
    paths = pathOf(current[0]) + ";" + pathOf(current[1]);
}

std::shared_ptr<FileLogger> FileLogger::create(const std::string& logFolder, uint32_t sizeLimitUnits,
                                               std::shared_ptr<IFileUtils> fileUtils, bool keepLastRun)
{
    auto logger = std::make_shared<FileLogger>(logFolder, sizeLimitUnits, std::move(fileUtils));
    // Must follow construction: called from the base constructor, the virtual rename step would
    // not reach FileLogger's version, and nothing would be archived.
    logger->initLogFiles(keepLastRun);
    return logger;
}

FileLogger::FileLogger(const std::string& logFolder, uint32_t sizeLimitUnits, std::shared_ptr<IFileUtils> fileUtils)
    : BaseFileLogger(logFolder, sizeLimitUnits, std::move(fileUtils))
{
}

FileLogger::~FileLogger()
{
    flushAndClose();
}

void FileLogger::renameLogFiles(const std::shared_ptr<IFileUtils>& fileUtils, const std::string& logFolder,
                                const RenamePairs& pairs)
{
    // Renaming comes first because the archive is filled from the targets of the pairs.
    BaseFileLogger::renameLogFiles(fileUtils, logFolder, pairs);
    archiveLogFiles(fileUtils, logFolder, pairs);
}

void FileLogger::archiveLogFiles(const std::shared_ptr<IFileUtils>& fileUtils, const std::string& logFolder,
                                 const RenamePairs& pairs)
{
    DOVRA_LOG_DEBUG("Starting log archiving.");
    try {
        IFileUtils& files = *fileUtils;
        std::string folder = logFolder;
        const std::string separator = files.getPathSeparator();
        // "logs/" becomes "logs", so that joining does not double the separator. The size test
        // leaves a bare "/" as it is.
        if (StringUtils::endsWith(folder, separator) && folder.size() > separator.size()) {
            folder.erase(folder.size() - separator.size());
        }
        // Logs in the working folder: the archives go there too, not to the root.
        if (folder.empty()) {
            folder = ".";
        }

        const std::string staging = files.joinPath(std::vector<std::string>{folder, kArchivePrefix});
        const int64_t startedMs = dovra::time::getSystemTimeMs();
        const std::string stamp = dovra::time::formatLocalTime(kArchiveTimeFormat, startedMs);
        const std::string archivePath = freeArchivePath(files, folder, stamp);
        if (archivePath.empty()) {
            DOVRA_LOG_ERROR("Log archive failed, with exception: no free archive name for " + stamp);
            return;
        }

        std::error_code ignored;
        // An interrupted archiving may have left its staging folder behind; its files would
        // otherwise end up in this archive.
        files.removeAll(staging, ignored);
        files.ensureDirectory(staging);
        for (const auto& pair : pairs) {
            // Copies, so the "last_run_" files stay in place beside the archive. The result is not
            // checked: a run without a rotation, for instance, has no numbered file to copy.
            files.copyFile(pair.second, files.joinPath(std::vector<std::string>{staging, files.getFileNamePart(pair.second)}));
        }
        ZipUtils::zipFolder(staging, archivePath, true);
        // Pruning goes by this time; it is the clock the name was made from, at full precision.
        files.setWriteTime(archivePath, startedMs);
        files.removeAll(staging, ignored);

        // Runs after the new archive has its write time, so that it is counted and ranked among
        // those kept.
        pruneArchives(files, folder);
        DOVRA_LOG_DEBUG("Log archiving finished.");
    } catch (const std::exception& e) {
        // Swallowed after logging, so a failed archive does not keep the logger from starting. A
        // staging folder left here is cleared by the next archiving.
        DOVRA_LOG_ERROR(std::string("Log archive failed, with exception: ") + e.what());
    }
}

} // namespace dovra
