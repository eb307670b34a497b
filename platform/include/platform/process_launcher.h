#pragma once

#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// What a started process is for; the name appears in the launcher's log lines.
enum class ProcessKind : int {
    Quorel = 2,     // "quorel": the event-channel child
    SystemAll = 14, // "system_all": a program started with the user's own rights, outside our control
};

std::string_view processKindName(ProcessKind kind);

// A started child. Dropping it does not stop the child: one that has already ended is reaped
// then, one still running is reaped by a process-wide reaper thread when it ends, so no zombie is
// left behind and its pid is never handed out again while anything here still names it.
class LaunchedProcess {
public:
    explicit LaunchedProcess(pid_t pid) : mPid(pid) {}
    ~LaunchedProcess();
    LaunchedProcess(const LaunchedProcess&) = delete;
    LaunchedProcess& operator=(const LaunchedProcess&) = delete;

    pid_t pid() const { return mPid; }
    // Blocks until the child ends; its exit status (waitpid's status word), or -1 when it was
    // already collected.
    int wait();

private:
    pid_t mPid;
    bool mCollected = false;
};

// Starts programs with an argument vector, never through a shell. A program named without a "/"
// is looked up only in the system folders, never in the user's PATH. An elevated start runs the
// system's elevation helper (pkexec) with the resolved program and its arguments. The child gets
// our environment, no open descriptors but 0-2, and a session of its own so it outlives us.
class ProcessLauncher {
public:
    enum class Level { Info, Error };
    using LogSink = std::function<void(Level, const std::string&)>;

    struct Options {
        // Where a bare program name is looked for, in order.
        std::vector<std::filesystem::path> systemFolders{"/usr/local/sbin", "/usr/local/bin", "/usr/sbin",
                                                         "/usr/bin", "/sbin", "/bin"};
        // The elevation helper, itself looked up in systemFolders when it has no "/".
        std::string elevationHelper = "pkexec";
    };

    explicit ProcessLauncher(LogSink log = {});
    ProcessLauncher(LogSink log, Options options);
    virtual ~ProcessLauncher();

    // `argv[0]` is the program. Logs "Attempting to launch <kind> process. CommandLine: ..." and
    // then "Successfully launched <kind> process. PID = <pid>" (Info) or "Failed to launch <kind>
    // process. Error code = <errno>" (Error). Null when the process could not be started.
    virtual std::unique_ptr<LaunchedProcess> launch(const std::vector<std::string>& argv, ProcessKind kind,
                                                    bool elevated = false);

    // What a program run to its end printed and how it ended.
    struct Captured {
        // The exit code, 128 + the signal that ended it, or -1 when it could not be started.
        int status = -1;
        std::string output; // its standard output
    };
    // Runs the program (looked up as launch looks it up) in our own session, with standard input
    // from /dev/null and our standard error, reads its standard output to the end and waits for
    // it. Logs nothing.
    Captured runCaptured(const std::vector<std::string>& argv) const;

    // The program's path as launch would run it: unchanged when it holds a "/", else the first
    // executable of that name in the system folders; empty when there is none.
    std::string resolve(const std::string& program) const;

    // The argument vector as one line for the log: arguments joined by spaces, each one holding a
    // space or a quote put in double quotes (inner quotes and backslashes escaped).
    static std::string commandLineText(const std::vector<std::string>& argv);

private:
    LogSink mLog;
    Options mOptions;
};

// Tells once that a process has ended. Watching holds a pidfd of the process, so a pid that ends
// and is handed out again is never mistaken for it; the monitor never reaps (LaunchedProcess
// does). `onExit` runs on the monitor's own thread "pid-monitor".
class IProcessMonitor {
public:
    virtual ~IProcessMonitor() = default;
    // Logs "OpenProcess failed" (Debug) and answers false when the process cannot be opened (gone,
    // or not ours to watch); otherwise logs "Start to monitor pid=<pid>" and watches.
    virtual bool startMonitoring(pid_t pid) = 0;
    // Logs "Stop to monitor pid=<pid> hWait=<n>" and stops watching. When it returns, the watching
    // thread has ended and `onExit` is not running, unless it is called from `onExit` itself.
    virtual void stopMonitoring() = 0;
};

// A monitor already watching `pid`, or null when watching cannot be set up. `debugLog` gets the
// monitor's Debug lines.
std::shared_ptr<IProcessMonitor> createProcessMonitor(pid_t pid, std::function<void()> onExit,
                                                      std::function<void(const std::string&)> debugLog = {});

} // namespace platform
