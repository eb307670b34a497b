#pragma once

#include "Utilities/Overrideable.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

class IAsyncQueue;

namespace dovra {

namespace RootLoggerLevel {

enum Level : int32_t {
    Trace = 1,
    Debug = 2,
    Info = 3,
    Warn = 4,
    Error = 5,
    Private = 6,
    Test = 7,
};

// "Trace" … "Test"; "Unknown" for any other value.
const char* toString(Level level);

} // namespace RootLoggerLevel

// One log call, captured on the logging thread. Its texts are kept as the log site gave them; the
// formatted line beside it carries them escaped (Utilities/LogText.h).
struct LogRecord {
    std::string timestamp; // UTC, "2024-05-06T07:08:09.010Z"
    std::string level;     // the level's text
    std::string threadId;  // "0x" + the kernel thread id in lower-case hex
    std::string file;      // base name of the source file
    std::string function;
    std::string message;   // masked before any logger sees it
    int32_t line = 0;
};

// A sink of formatted log lines. The root logger calls it only on its own worker thread.
class Logger {
public:
    // Appends one line; `line` has no line end, and no line break or other control character: the
    // file, function and message in it are escaped (Utilities/LogText.h). A sink that writes texts
    // of `record` itself writes them escaped as well.
    virtual void write(const std::string& line, const LogRecord& record) = 0;
    virtual void openLogFiles() = 0;
    virtual void flushAndClose() = 0;
    virtual void flush() = 0;
    virtual void getLogFilePaths(std::string& paths) {}
    virtual ~Logger() = default;
};

// The one process-wide logger. Log sites only capture the time, their thread and the texts; the
// "RootLogger" queue's worker masks block-listed strings, formats the line and hands it to every
// registered Logger, in the order the lines were posted. Lines logged before the first logger is
// registered are dropped.
class RootLogger {
public:
    using Level = RootLoggerLevel::Level;

    // The process-wide logger, made on first use and never destroyed. `queue` is used only by
    // the call that makes it; without one the logger makes its own running "RootLogger" queue.
    static RootLogger& instance(std::shared_ptr<IAsyncQueue> queue = nullptr);

    // Entry points of every log site. Test the level first and build the text only when enabled
    // (the DOVRA_LOG macros do both).
    static bool isLogLevelEnabled(Level level);
    static void logMessage(std::string message, Level level, int32_t line, std::string_view file,
                           std::string_view function);
    // Masks `text` as "********" in every line written from now on, and in lines still queued.
    static void blockListString(const std::string& text);

    // The program uses instance(); separate loggers exist for tests. Destroying one stops its
    // queue after the lines already posted are written.
    explicit RootLogger(std::shared_ptr<IAsyncQueue> queue = nullptr);
    ~RootLogger();
    RootLogger(const RootLogger&) = delete;
    RootLogger& operator=(const RootLogger&) = delete;

    // registerLogger(logger), and remembers the folder the logs go to.
    void init(std::shared_ptr<Logger> logger, std::string logFolder);
    // Lines posted after this returns reach `logger`; registering the same object twice has no
    // further effect.
    void registerLogger(std::shared_ptr<Logger> logger);
    // 0 is ignored.
    void setLogLevel(Level level);
    Level getLogLevel() const;
    std::string getLogFolder() const;
    bool isEnabled(Level level) const;

    void log(const std::string& message, Level level, int32_t line, std::string_view file,
             std::string_view function);
    void log(std::string&& message, Level level, int32_t line, std::string_view file,
             std::string_view function);

    // The member form of blockListString().
    void addBlockListedString(const std::string& text);

    // `text` with every block-listed string masked. Off the worker it waits until the lines
    // posted before it were written; it must not be called from a Logger. When the queue no
    // longer runs (stopped, or refusing work) it masks on the calling thread and returns at once.
    std::string filterStrings(const std::string& text);

    // Returns once every line posted before the call has been handed to the loggers. For tests
    // and for orderly shut-down; a no-op on the worker itself, and at once when the queue no
    // longer runs.
    void drain();

private:
    // The logger's own queue when none is given. It lives in a file of its own: the queue logs
    // through the logger, and the logger knows queues only by their interface.
    static std::shared_ptr<IAsyncQueue> makeDefaultQueue();

    void doLog(std::string&& message, Level level, int32_t line, std::string_view file,
               std::string_view function);
    void writeRecord(LogRecord& record);

    std::vector<std::shared_ptr<Logger>> mLoggers; // worker only
    void maskWithBlockList(std::string& text) const;

    // Changed only on the worker. Read there for every line, and by a caller of filterStrings
    // when the worker no longer runs.
    mutable std::mutex mBlockListMutex;
    std::vector<std::string> mBlockList; // guarded by mBlockListMutex; longest first
    mutable std::mutex mFolderMutex;
    std::string mLogFolder; // guarded by mFolderMutex
    std::shared_ptr<IAsyncQueue> mQueue;
    std::atomic<bool> mActive{false};
    std::atomic<bool> mPrivateEnabled{false};
    std::atomic<bool> mTraceEnabled{false};
    std::atomic<int32_t> mThreshold{RootLoggerLevel::Trace};
};

// The replaceable log function behind the SQLite callbacks; by default RootLogger::instance().log.
using LogHookSignature = void(const std::string& message, RootLoggerLevel::Level level, int32_t line,
                              std::string_view file, std::string_view function);
extern overrideable<LogHookSignature> logHook;

} // namespace dovra

// Builds `message` only when `level` is enabled.
#define DOVRA_LOG(level, message)                                                                     \
    do {                                                                                              \
        if (::dovra::RootLogger::isLogLevelEnabled(level)) {                                          \
            ::dovra::RootLogger::logMessage((message), (level), __LINE__, __FILE__, __func__);        \
        }                                                                                             \
    } while (0)

#define DOVRA_LOG_TRACE(message) DOVRA_LOG(::dovra::RootLoggerLevel::Trace, message)
#define DOVRA_LOG_DEBUG(message) DOVRA_LOG(::dovra::RootLoggerLevel::Debug, message)
#define DOVRA_LOG_INFO(message) DOVRA_LOG(::dovra::RootLoggerLevel::Info, message)
#define DOVRA_LOG_WARN(message) DOVRA_LOG(::dovra::RootLoggerLevel::Warn, message)
#define DOVRA_LOG_ERROR(message) DOVRA_LOG(::dovra::RootLoggerLevel::Error, message)
