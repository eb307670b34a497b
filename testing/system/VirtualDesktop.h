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

struct DesktopArea {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
};

// What a virtual desktop shows: the X screen and the monitors it is split into (RandR monitors,
// which a program sees as its screens; none leaves the screen whole). The default is one
// 1280 x 1024 screen.
struct DesktopLayout {
    int width = 1280;
    int height = 1024;
    std::vector<DesktopArea> monitors;
};

class VirtualDesktop {
public:
    // The X server's one screen when a test asks for no layout.
    static constexpr int kScreenWidth = 1280;
    static constexpr int kScreenHeight = 1024;

    using Area = DesktopArea;
    using Layout = DesktopLayout;

    // Starts the three in folder (a private one of the test's); the limit only guards a hang.
    explicit VirtualDesktop(const std::filesystem::path& folder,
                            std::chrono::milliseconds limit = std::chrono::seconds(120), Layout layout = {});
    ~VirtualDesktop();
    VirtualDesktop(const VirtualDesktop&) = delete;
    VirtualDesktop& operator=(const VirtualDesktop&) = delete;

    // True when the X server and both buses run; otherwise `failure` says what did not start.
    bool started() const { return mFailure.empty(); }
    const std::string& failure() const { return mFailure; }

    const std::string& display() const { return mDisplay; }                  // ":N"
    const Layout& layout() const { return mLayout; }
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
    // Splits the running X server's screen into the layout's monitors; what failed, or nothing.
    std::string arrange() const;

    std::filesystem::path mFolder;
    Layout mLayout;
    std::vector<pid_t> mGroups; // in start order; stopped in reverse
    std::string mDisplay;
    std::string mSessionBusAddress;
    std::string mFailure;
};

} // namespace system_tests
