#pragma once

// What the system tests share: a shipped program started on temporary folders with the simulated
// HID bus preloaded, and what they read back from outside it (its log file).

#include "testing/ChildProcess.h"
#include "testing/NotifySocket.h"
#include "testing/ProgramRun.h"
#include "testing/Sanitizers.h"
#include "testing/TempDataFolder.h"
#include "testing/TestPaths.h"
#include "testing/canary/EngineDeleteGate.h"
#include "testing/hid/SimHidControlClient.h"
#include "testing/system/SystemEventually.h"
#include "sources/Utilities/LogText.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace system_tests {

// Calls visit with each line of a log's text (without its end), until it answers true. A line is
// handed over as the program logged it: its escaped line breaks, control characters and backslashes
// read as the characters they stand for (Utilities/LogText.h).
template <typename Visit>
void forEachLine(std::string_view text, Visit visit)
{
    std::string unescaped;
    while (!text.empty()) {
        const auto end = text.find('\n');
        std::string_view line = text.substr(0, end);
        if (line.find('\\') != std::string_view::npos) {
            unescaped = dovra::unescapeLogText(line);
            line = unescaped;
        }
        if (visit(line)) {
            return;
        }
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    }
}

// A log as this process has read it so far. The tests look at a program's log many times a second
// while the program appends to it, and a log grows to megabytes: read whole at every look, it cost
// the test more CPU than anything else it did (a fresh buffer of the log's size each time, zeroed
// and filled). Each look now reads only what was written since the last one. A log that another
// file replaced, that was cut short, or whose last bytes read no longer match is read from its start.
class LogFollower {
public:
    // Calls visit with the log's whole text as it is now (empty when there is no log).
    template <typename Visit>
    static auto withText(const std::filesystem::path& log, Visit visit)
    {
        Followed& all = followed();
        std::lock_guard lock(all.mutex);
        LogFollower& follower = all.logs[log.string()];
        follower.catchUp(log);
        return visit(std::string_view(follower.mText));
    }

    // How many bytes of the last look are compared with the file before reading on.
    static constexpr size_t kCheckedTail = 64;

private:
    // Every log this process follows, one entry per path, whoever looks at it.
    struct Followed {
        std::mutex mutex;
        std::map<std::string, LogFollower> logs; // guarded by mutex
    };
    static Followed& followed()
    {
        static Followed all;
        return all;
    }

    void catchUp(const std::filesystem::path& log)
    {
        const int fd = ::open(log.c_str(), O_RDONLY | O_CLOEXEC);
        struct stat info {};
        if (fd < 0 || ::fstat(fd, &info) != 0) {
            if (fd >= 0) {
                ::close(fd);
            }
            mText.clear();
            return;
        }
        if (info.st_dev != mDevice || info.st_ino != mInode || static_cast<size_t>(info.st_size) < mText.size() ||
            !tailStillReads(fd)) {
            mText.clear();
            mDevice = info.st_dev;
            mInode = info.st_ino;
        }
        char chunk[65536];
        for (;;) {
            const ssize_t count = ::pread(fd, chunk, sizeof chunk, static_cast<off_t>(mText.size()));
            if (count <= 0) {
                break;
            }
            mText.append(chunk, static_cast<size_t>(count));
        }
        ::close(fd);
    }

    bool tailStillReads(int fd) const
    {
        const size_t length = std::min(kCheckedTail, mText.size());
        std::string tail(length, '\0');
        const auto from = static_cast<off_t>(mText.size() - length);
        return ::pread(fd, tail.data(), length, from) == static_cast<ssize_t>(length) &&
               tail == std::string_view(mText).substr(mText.size() - length);
    }

    dev_t mDevice = 0;
    ino_t mInode = 0;
    std::string mText;
};

// The line of text that holds every one of parts, or nothing.
inline std::string lineIn(std::string_view text, std::initializer_list<std::string> parts)
{
    std::string found;
    forEachLine(text, [&](std::string_view line) {
        for (const auto& part : parts) {
            if (line.find(part) == std::string_view::npos) {
                return false;
            }
        }
        found = line;
        return true;
    });
    return found;
}

// The line of the log that holds every one of parts, or nothing.
inline std::string lineWith(const std::filesystem::path& log, std::initializer_list<std::string> parts)
{
    return LogFollower::withText(log, [&](std::string_view text) { return lineIn(text, parts); });
}

// How many lines of text hold part.
inline size_t countLines(std::string_view text, const std::string& part)
{
    size_t count = 0;
    forEachLine(text, [&](std::string_view line) {
        count += line.find(part) != std::string_view::npos ? 1 : 0;
        return false;
    });
    return count;
}

// How many lines of the log hold part.
inline size_t linesWith(const std::filesystem::path& log, const std::string& part)
{
    return LogFollower::withText(log, [&](std::string_view text) { return countLines(text, part); });
}

// Waits until the program has logged a line with every one of parts (the log is written by the
// program's logging thread); the limit only guards a hang.
inline bool waitForLine(const std::filesystem::path& log, std::initializer_list<std::string> parts,
                        std::chrono::milliseconds limit = std::chrono::seconds(120))
{
    return system_tests::eventually([&] { return !lineWith(log, parts).empty(); }, limit);
}

// The sanitizer settings this test runs under, handed on to the program it starts (the race
// detector's suppressions among them).
inline std::vector<std::string> sanitizerSettings()
{
    std::vector<std::string> settings;
    for (const char* name : {"TSAN_OPTIONS", "UBSAN_OPTIONS"}) {
        if (const char* value = std::getenv(name)) {
            settings.push_back(std::string(name) + "=" + value);
        }
    }
    return settings;
}

// The simulated bus preloaded into program, its control socket in folder (a private one). A
// library the environment already preloads is loaded after the bus.
inline std::vector<std::string> withSimulatedBus(std::vector<std::string> environment, const std::string& program,
                                                 const std::filesystem::path& socket)
{
    const std::string preload = "LD_PRELOAD=";
    std::string alsoPreloaded;
    std::erase_if(environment, [&](const std::string& entry) {
        if (entry.rfind(preload, 0) != 0) {
            return false;
        }
        alsoPreloaded += " " + entry.substr(preload.size());
        return true;
    });
    for (auto& entry : testing_support::simHidPreloadEnvironment(program, testing_support::testPath("SIM_HID_PRELOAD"), socket)) {
        if (entry.rfind(preload, 0) == 0) {
            entry += alsoPreloaded;
        }
        environment.push_back(std::move(entry));
    }
    for (auto& entry : sanitizerSettings()) {
        environment.push_back(std::move(entry));
    }
    return environment;
}

// The environment of the desktop program for a system test: programEnvironmentIn(folder) with
// the simulated bus preloaded (its socket "hid.sock" in folder) and the leak check at its quit on
// or off; entries of `replacing` take the place of the defaults of the same names.
inline std::vector<std::string> appEnvironmentIn(const testing_support::TempDataFolder& folder, bool checkLeaks,
                                                 const std::vector<std::string>& replacing = {})
{
    auto environment = testing_support::programEnvironmentIn(folder);
    std::vector<std::string> wanted;
    // Full stacks: the suppressions name Qt's frames beneath its own leaks, which Qt's code
    // (without frame pointers) hides from the fast unwinder.
    wanted.push_back(std::string("ASAN_OPTIONS=detect_leaks=") + (checkLeaks ? "1" : "0") + ":fast_unwind_on_malloc=0");
    // SIGTERM takes the program through its normal quit, so its leak check runs; Qt Quick's own
    // leftovers are suppressed as in the window tests.
    wanted.push_back(std::string("LSAN_OPTIONS=suppressions=") + testing_support::testPath("LSAN_QUICK_SUPPRESSIONS") +
                     ":report_objects=1");
#ifdef PERIVOX_ADDRESS_SANITIZER
    // The leak gate runs the check at exit: it lets pass Qt's lost accessibility record of a
    // checkable control, which a suppression cannot (testing/canary/LeakGate.h), and stops the
    // program on every other leak.
    if (checkLeaks) {
        wanted.push_back("ASAN_OPTIONS=detect_leaks=1:fast_unwind_on_malloc=0:leak_check_at_exit=0");
        wanted.push_back(std::string("LD_PRELOAD=") + testing_support::testPath("LEAK_GATE_PRELOAD"));
    }
#endif
    // Under the race detector, its options and suppressions as this test has them.
    if (const char* race = std::getenv("TSAN_OPTIONS")) {
        wanted.push_back(std::string("TSAN_OPTIONS=") + race);
    }
    wanted.insert(wanted.end(), replacing.begin(), replacing.end());
    const std::string preload = "LD_PRELOAD=";
    for (const auto& entry : wanted) {
        const std::string name = entry.substr(0, entry.find('=') + 1);
        if (name == preload) {
            // Libraries to preload add up: the desktop's and a test's own are both loaded.
            environment.push_back(entry);
            continue;
        }
        std::erase_if(environment, [&](const std::string& old) { return old.rfind(name, 0) == 0; });
        environment.push_back(entry);
    }
    return withSimulatedBus(std::move(environment), testing_support::testPath("TESSARY_APP_PATH"), folder / "hid.sock");
}

// The service program's environment as systemd gives it (its own invocation id, a notification
// socket "notify" in folder that the test holds, no HOME) with a temporary data folder and the
// simulated bus preloaded (its socket "hid.sock" in folder); `adding` is appended, e.g. the entries
// of the unit that point the program at a cloud.
inline std::vector<std::string> serviceEnvironmentIn(const testing_support::TempDataFolder& folder,
                                                     const std::vector<std::string>& adding = {})
{
    std::vector<std::string> environment{
        "VAREN_PERIVOX_DATA_DIR=" + (folder / "data").string(),
        // Without a home, the service keeps its data-protection key in the user's configuration
        // folder from the user database (root's, when the tests run as root): the test's own here.
        "XDG_CONFIG_HOME=" + (folder / "config").string(),
        "NOTIFY_SOCKET=" + (folder / "notify").string(),
        "INVOCATION_ID=0123456789abcdef0123456789abcdef",
        "TMPDIR=" + folder.str(),
        // SIGTERM is the stop control: the program ends normally and its leak check runs.
        "ASAN_OPTIONS=detect_leaks=1",
    };
    environment.insert(environment.end(), adding.begin(), adding.end());
    return withSimulatedBus(std::move(environment), testing_support::testPath("SERVICE_PROGRAM_PATH"),
                            folder / "hid.sock");
}

// The service's own log file in a folder of serviceEnvironmentIn.
inline std::filesystem::path serviceLogIn(const testing_support::TempDataFolder& folder)
{
    return folder / "data" / "service" / "current_log.txt";
}

// A headset of the maker's newer line, a product the plug-in knows.
inline testing_support::SimHidControl::Device headset(const std::string& serial)
{
    testing_support::SimHidControl::Device device;
    device.productId = 64;
    device.serial = serial;
    device.product = "Varen 461";
    return device;
}

// A firmware image as the accessories family reads it: the version it carries from byte 4 (up to
// 15 characters, zero-terminated), the image itself after it.
inline std::string firmwareImageOf(const std::string& version)
{
    std::string image("VRFW", 4);
    image += version;
    image.resize(20, '\0');
    for (int i = 0; i < 1500; ++i) {
        image.push_back(static_cast<char>(i * 7 + 3));
    }
    return image;
}

// Output reports among writes that carry image data (6/1) or apply an image (6/5).
inline size_t imageTransferReports(const std::vector<std::vector<uint8_t>>& writes)
{
    return static_cast<size_t>(std::count_if(writes.begin(), writes.end(), [](const auto& report) {
        return report.size() >= 2 && report[0] == 0x06 && (report[1] == 0x01 || report[1] == 0x05);
    }));
}

// Waits until the program's accessories manager has logged the plug-in's report of the accessory
// as connected, and recorded it.
inline bool reportedConnected(const std::filesystem::path& log, const std::string& serial)
{
    return waitForLine(log, {"payload: {\"cmd\":\"reportInventory\"", "\"connectionStatus\":\"connected\"",
                             "\"serial\":\"" + serial + "\""}) &&
           waitForLine(log, {"New inventory for device: " + serial + ", connection: Wired"});
}

inline bool wroteReportStartingWith(const std::vector<std::vector<uint8_t>>& reports, const std::vector<uint8_t>& prefix)
{
    return std::any_of(reports.begin(), reports.end(), [&](const auto& report) {
        return report.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), report.begin());
    });
}

// A sanitizer's report in a program's output: a leak, a race, an overflow, undefined behaviour.
inline bool hasSanitizerReport(const std::string& output)
{
    // The browser engine's own mismatched delete, let pass by the gate the window program runs
    // with where it loads the engine (testing/canary/EngineDeleteGate.h), is no report of ours.
    const auto ours = testing_support::withoutReportsLetPass(output);
    return ours.find("Sanitizer") != std::string::npos || ours.find("runtime error:") != std::string::npos;
}

// The service program started as systemd starts it (serviceEnvironmentIn) on a folder of its own,
// up to its word that it runs, and the simulated bus it opened.
class ServiceRun {
public:
    // Answers the unit's further lines for the run's folder, e.g. pointedAt a cloud.
    using Adding = std::function<std::vector<std::string>(const testing_support::TempDataFolder& folder)>;
    explicit ServiceRun(const std::string& name, const Adding& adding = {})
        : mFolder(name), mNotify(mFolder / "notify")
    {
        if (!mNotify.bound()) {
            mFailure = "the notification socket could not be bound";
            return;
        }
        mProgram = std::make_unique<testing_support::ChildProcess>(
            testing_support::testPath("SERVICE_PROGRAM_PATH"),
            serviceEnvironmentIn(mFolder, adding ? adding(mFolder) : std::vector<std::string>{}), std::vector<std::string>{},
            std::string(), testing_support::systemdStart());
        if (!mProgram->started()) {
            mFailure = "the program did not start";
            return;
        }
        const std::string starting = mNotify.next();
        const std::string running = mNotify.next();
        if (starting != "STATUS=Starting" || running != "READY=1\nSTATUS=Running") {
            mFailure = "the program said \"" + starting + "\", then \"" + running + "\"";
            return;
        }
        // The channel opens when the plug-in looks for the HID layer; its monitor then hears arrivals.
        mBus = std::make_unique<testing_support::SimHidControl>(mFolder / "hid.sock");
        if (!mBus->connected() || !mBus->waitForMonitor()) {
            mFailure = "the preloaded bus never opened its control socket or its monitor";
        }
    }
    ~ServiceRun()
    {
        if (mProgram && mProgram->started() && !mStopped) {
            stop();
        }
    }
    ServiceRun(const ServiceRun&) = delete;
    ServiceRun& operator=(const ServiceRun&) = delete;

    // Empty when the program runs and its bus is open; otherwise what did not happen.
    const std::string& failure() const { return mFailure; }

    const testing_support::TempDataFolder& folder() const { return mFolder; }
    testing_support::SimHidControl& bus() { return *mBus; }
    std::filesystem::path log() const { return serviceLogIn(mFolder); }

    struct Stop {
        std::string stopping; // the program's notices after SIGTERM, in order
        std::string stopped;
        int status = -1;
        std::string output;

        // Ended as the stop control asks: both notices, exit status 0, no sanitizer report.
        bool clean() const
        {
            return stopping == "STOPPING=1\nSTATUS=Stopping" && stopped == "STATUS=Stopped" && status == 0 &&
                   !hasSanitizerReport(output);
        }
        std::string describe() const
        {
            return "said \"" + stopping + "\", then \"" + stopped + "\", status " + std::to_string(status) + ":\n" + output;
        }
    };
    // SIGTERM, the service's stop control: what it said, its exit status and its output, read
    // while it ends (a sanitizer's report can fill the pipe before the program has ended).
    Stop stop()
    {
        mStopped = true;
        Stop stop;
        mProgram->signal(SIGTERM);
        stop.stopping = mNotify.next();
        stop.stopped = mNotify.next();
        stop.output = mProgram->readRest();
        stop.status = mProgram->wait();
        return stop;
    }

private:
    testing_support::TempDataFolder mFolder;
    testing_support::NotifySocket mNotify;
    std::unique_ptr<testing_support::ChildProcess> mProgram;
    std::unique_ptr<testing_support::SimHidControl> mBus;
    std::string mFailure;
    bool mStopped = false;
};

} // namespace system_tests
