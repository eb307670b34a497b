#pragma once

// A desktop of a test's own for a shipped window: a virtual X server on a free display, a private
// session bus and the accessibility bus beside it. Each daemon runs in a process group of its own,
// and the test process adopts what they leave behind (it is made a child subreaper), so that the
// end of the desktop stops and reaps every process it started, the accessibility bus's own
// children among them.

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

namespace system_tests {

class VirtualDesktop {
public:
    // The X server's one screen.
    static constexpr int kScreenWidth = 1280;
    static constexpr int kScreenHeight = 1024;

    // Starts the three in folder (a private one of the test's); the limit only guards a hang.
    explicit VirtualDesktop(const std::filesystem::path& folder,
                            std::chrono::milliseconds limit = std::chrono::seconds(120));
    ~VirtualDesktop();
    VirtualDesktop(const VirtualDesktop&) = delete;
    VirtualDesktop& operator=(const VirtualDesktop&) = delete;

    // True when the X server and both buses run; otherwise `failure` says what did not start.
    bool started() const { return mFailure.empty(); }
    const std::string& failure() const { return mFailure; }

    const std::string& display() const { return mDisplay; }                  // ":N"
    const std::string& sessionBusAddress() const { return mSessionBusAddress; }

    // The environment entries that put a program on this desktop with its accessibility on.
    std::vector<std::string> environment() const;

private:
    struct Daemon {
        pid_t pid = -1;
    };

    // Starts argv in a process group of its own, its output in the log file; what it writes to
    // descriptor 3 (its display number or address) is read until a line ends, within the limit.
    pid_t startDaemon(const std::vector<std::string>& argv, const std::vector<std::string>& environment,
                      const std::filesystem::path& log, std::string* firstLine, std::chrono::milliseconds limit);
    void stopAll();

    std::filesystem::path mFolder;
    std::vector<pid_t> mGroups; // in start order; stopped in reverse
    std::string mDisplay;
    std::string mSessionBusAddress;
    std::string mFailure;
};

} // namespace system_tests
