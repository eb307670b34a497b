#include "Utilities/RootLogger.h"

#include "Utilities/IAsyncQueue.h"
#include "Utilities/LogText.h"
#include "Utilities/Time.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <exception>
#include <utility>

namespace dovra {
namespace {

constexpr std::string_view kMask = "********";

std::string baseName(std::string_view path)
{
    const std::size_t slash = path.find_last_of("/\\");
    return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

// The kernel thread id, which is what debuggers, `top -H` and crash reports show.
const std::string& currentThreadIdText()
{
    thread_local const std::string text = [] {
        char buffer[11] = {};
        std::snprintf(buffer, sizeof buffer, "0x%x", static_cast<unsigned>(::gettid()));
        return std::string(buffer);
    }();
    return text;
}

// Masks are never searched again: a shorter entry cannot re-mask (and inflate) the mask of a
// longer one, and an entry made of asterisks cannot find itself in its own mask and loop for
// ever. Only entries containing '*' can tell the difference from plain repeated replacement.
void maskInPlace(std::string& text, const std::vector<std::string>& blockList)
{
    const auto first = std::find_if(blockList.begin(), blockList.end(), [&](const std::string& secret) {
        return text.find(secret) != std::string::npos;
    });
    if (first == blockList.end()) {
        return;
    }
    struct Segment {
        std::string text;
        bool masked = false;
    };
    std::vector<Segment> segments{{std::move(text), false}};
    for (auto secret = first; secret != blockList.end(); ++secret) {
        std::vector<Segment> next;
        for (Segment& segment : segments) {
            if (segment.masked) {
                next.push_back(std::move(segment));
                continue;
            }
            std::size_t start = 0;
            for (std::size_t found = segment.text.find(*secret); found != std::string::npos;
                 found = segment.text.find(*secret, start)) {
                if (found > start) {
                    next.push_back({segment.text.substr(start, found - start), false});
                }
                next.push_back({std::string(kMask), true});
                start = found + secret->size();
            }
            if (start < segment.text.size()) {
                next.push_back({segment.text.substr(start), false});
            }
        }
        segments = std::move(next);
    }
    text.clear();
    for (const Segment& segment : segments) {
        text += segment.text;
    }
}

// How often a caller waiting for the worker looks whether the queue still runs. Only a task that
// a queue accepted just as its worker ended is ever waited for this long; every other outcome
// wakes the caller at once.
constexpr auto kStoppedQueueCheck = std::chrono::milliseconds(50);

// A caller waiting for one task on the worker. The task holds the only reference to a Release,
// so the caller is woken when the task is destroyed: after it ran, or when the queue refused or
// dropped it. A queue that no longer runs therefore cannot keep the caller waiting.
class WorkerTicket {
public:
    struct Release {
        explicit Release(std::shared_ptr<WorkerTicket> owner) : ticket(std::move(owner)) {}
        ~Release() { ticket->release(); }
        Release(const Release&) = delete;
        Release& operator=(const Release&) = delete;
        const std::shared_ptr<WorkerTicket> ticket;
    };

    // Called by the task on the worker before it ends.
    void markServed() { mServed = true; }

    // True when the task ran. False when it was dropped, or when the queue was found stopped
    // with the task still in it; either way it can no longer run, so the caller may do its part.
    bool wait(const IAsyncQueue& queue)
    {
        std::unique_lock lock(mMutex);
        while (!mReleased.wait_for(lock, kStoppedQueueCheck, [this] { return mDone; })) {
            if (queue.isStopped()) {
                return false;
            }
        }
        return mServed;
    }

    std::string text; // the caller's until the task is posted, then the task's until it is released

private:
    void release()
    {
        std::lock_guard lock(mMutex);
        mDone = true;
        mReleased.notify_all();
    }

    std::mutex mMutex;
    std::condition_variable mReleased;
    bool mDone = false;   // guarded by mMutex
    bool mServed = false; // written by the task before release, read after it
};

void defaultLogHook(const std::string& message, RootLoggerLevel::Level level, int32_t line,
                    std::string_view file, std::string_view function)
{
    RootLogger::instance().log(message, level, line, file, function);
}

} // namespace

constinit overrideable<LogHookSignature> logHook(&defaultLogHook);

const char* RootLoggerLevel::toString(Level level)
{
    switch (level) {
    case Trace:
        return "Trace";
    case Debug:
        return "Debug";
    case Info:
        return "Info";
    case Warn:
        return "Warn";
    case Error:
        return "Error";
    case Private:
        return "Private";
    case Test:
        return "Test";
    }
    return "Unknown";
}

RootLogger& RootLogger::instance(std::shared_ptr<IAsyncQueue> queue)
{
    // Never destroyed: threads may log until the very end of the process.
    static RootLogger* const root = new RootLogger(std::move(queue));
    return *root;
}

bool RootLogger::isLogLevelEnabled(Level level)
{
    return instance().isEnabled(level);
}

void RootLogger::logMessage(std::string message, Level level, int32_t line, std::string_view file,
                            std::string_view function)
{
    instance().log(std::move(message), level, line, file, function);
}

void RootLogger::blockListString(const std::string& text)
{
    instance().addBlockListedString(text);
}

RootLogger::RootLogger(std::shared_ptr<IAsyncQueue> queue)
    : mQueue(queue ? std::move(queue) : makeDefaultQueue())
{
}

RootLogger::~RootLogger()
{
    // Queued tasks refer to this object: let them finish before the members go.
    mQueue->stop();
}

void RootLogger::init(std::shared_ptr<Logger> logger, std::string logFolder)
{
    registerLogger(std::move(logger));
    std::lock_guard lock(mFolderMutex);
    mLogFolder = std::move(logFolder);
}

void RootLogger::registerLogger(std::shared_ptr<Logger> logger)
{
    if (!logger) {
        return;
    }
    mActive = true;
    mQueue->enqueue(
        "registerLogger",
        [this, logger = std::move(logger)] {
            mActive = true;
            const bool known = std::find(mLoggers.begin(), mLoggers.end(), logger) != mLoggers.end();
            if (!known) {
                mLoggers.push_back(logger);
            }
        },
        TASK_URGENCY_NORMAL, TASK_TYPE_NONE);
}

void RootLogger::setLogLevel(Level level)
{
    if (level == 0) {
        return;
    }
    if (isEnabled(RootLoggerLevel::Info)) {
        log(std::string("Setting Log level to ") + RootLoggerLevel::toString(level), RootLoggerLevel::Info,
            __LINE__, __FILE__, __func__);
    }
    mThreshold = level;
}

RootLogger::Level RootLogger::getLogLevel() const
{
    return static_cast<Level>(mThreshold.load());
}

std::string RootLogger::getLogFolder() const
{
    std::lock_guard lock(mFolderMutex);
    return mLogFolder;
}

bool RootLogger::isEnabled(Level level) const
{
    if (level == RootLoggerLevel::Trace) {
        return mTraceEnabled;
    }
    if (level == RootLoggerLevel::Private && !mPrivateEnabled) {
        return false;
    }
    if (level >= mThreshold.load()) {
        return true;
    }
    return mTraceEnabled;
}

void RootLogger::log(const std::string& message, Level level, int32_t line, std::string_view file,
                     std::string_view function)
{
    if (!isEnabled(level) || !mActive) {
        return;
    }
    doLog(std::string(message), level, line, file, function);
}

void RootLogger::log(std::string&& message, Level level, int32_t line, std::string_view file,
                     std::string_view function)
{
    doLog(std::move(message), level, line, file, function);
}

void RootLogger::doLog(std::string&& message, Level level, int32_t line, std::string_view file,
                       std::string_view function)
{
    if (!isEnabled(level) || !mActive) {
        return;
    }
    LogRecord record{
        time::nowUtcTimestamp(),
        RootLoggerLevel::toString(level),
        currentThreadIdText(),
        baseName(file),
        std::string(function),
        std::move(message),
        line,
    };
    mQueue->enqueue(
        "doLog", [this, record = std::move(record)]() mutable { writeRecord(record); }, TASK_URGENCY_NORMAL,
        TASK_TYPE_NONE);
}

void RootLogger::writeRecord(LogRecord& record)
{
    maskWithBlockList(record.message);
    std::string line;
    line.reserve(record.timestamp.size() + record.level.size() + record.threadId.size() + record.file.size() +
                 record.function.size() + record.message.size() + 24);
    line += record.timestamp;
    line += " <";
    line += record.level;
    line += "> [";
    line += record.threadId;
    line += "] ";
    // The texts a log site hands in are written escaped, so one record stays one line.
    appendLogEscaped(line, record.file);
    line += ':';
    line += std::to_string(record.line);
    line += ' ';
    appendLogEscaped(line, record.function);
    line += ':';
    appendLogEscaped(line, record.message);
    for (const std::shared_ptr<Logger>& logger : mLoggers) {
        // A failing logger must not keep the line from the others. Its failure is not logged
        // through this logger: the report would fail the same way and feed itself for ever.
        try {
            logger->write(line, record);
        } catch (const std::exception& e) {
            std::fprintf(stderr, "RootLogger: a logger failed to write a line: %s\n", escapeLogText(e.what()).c_str());
        } catch (...) {
            std::fprintf(stderr, "RootLogger: a logger failed to write a line\n");
        }
    }
}

void RootLogger::addBlockListedString(const std::string& text)
{
    const std::string length = std::to_string(text.size());
    if (text.size() >= 2) {
        log("Adding blocklisted string of length: " + length, RootLoggerLevel::Debug, __LINE__, __FILE__, "");
    } else {
        log("Adding short blocklisted string of length: " + length, RootLoggerLevel::Debug, __LINE__, __FILE__,
            "");
    }
    mQueue->enqueue(
        "blockListString",
        [this, text] {
            std::lock_guard lock(mBlockListMutex);
            if (text.empty() || std::find(mBlockList.begin(), mBlockList.end(), text) != mBlockList.end()) {
                return;
            }
            mBlockList.push_back(text);
            std::stable_sort(mBlockList.begin(), mBlockList.end(),
                             [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
        },
        TASK_URGENCY_HIGH, TASK_TYPE_NONE);
}

std::string RootLogger::filterStrings(const std::string& text)
{
    if (mQueue->isOnQueueThread() || mQueue->isStopped()) {
        std::string copy = text;
        maskWithBlockList(copy);
        return copy;
    }
    auto ticket = std::make_shared<WorkerTicket>();
    ticket->text = text;
    mQueue->enqueue(
        "filterStrings",
        [this, release = std::make_shared<WorkerTicket::Release>(ticket)] {
            maskWithBlockList(release->ticket->text);
            release->ticket->markServed();
        },
        TASK_URGENCY_NORMAL, TASK_TYPE_NONE);
    if (!ticket->wait(*mQueue)) {
        // Still masked when the worker is gone: the text is usually bound for a log or a report.
        maskWithBlockList(ticket->text);
    }
    return std::move(ticket->text);
}

void RootLogger::drain()
{
    if (mQueue->isOnQueueThread() || mQueue->isStopped()) {
        return;
    }
    auto ticket = std::make_shared<WorkerTicket>();
    mQueue->enqueue(
        "drain", [release = std::make_shared<WorkerTicket::Release>(ticket)] { release->ticket->markServed(); },
        TASK_URGENCY_NORMAL, TASK_TYPE_NONE);
    ticket->wait(*mQueue);
}

void RootLogger::maskWithBlockList(std::string& text) const
{
    std::lock_guard lock(mBlockListMutex);
    maskInPlace(text, mBlockList);
}

} // namespace dovra
