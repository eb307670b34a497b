#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace platform {

class ProcessLauncher;

// The states a service reports and a query answers, with the original platform's numbers.
enum class ServiceState : uint32_t {
    Stopped = 1,
    StartPending = 2,
    StopPending = 3,
    Running = 4,
};

// The one control a service accepts.
constexpr uint32_t kServiceControlStop = 1;
constexpr uint32_t kServiceAcceptStop = 1;
constexpr uint32_t kServiceOwnProcess = 0x10;
// The error a dispatcher answers for a process the service manager did not start.
constexpr int kErrorNotStartedAsService = 1063;

// The status record a service reports, field for field as the original platform has it.
struct ServiceStatus {
    uint32_t serviceType = kServiceOwnProcess;
    ServiceState currentState = ServiceState::Stopped;
    uint32_t controlsAccepted = 0;
    uint32_t win32ExitCode = 0;
    uint32_t serviceSpecificExitCode = 0;
    uint32_t checkPoint = 0;
    uint32_t waitHint = 0;
};

// What a service is registered as.
struct ServiceDefinition {
    std::string name;
    std::string displayName;
    std::string description;
    std::string executablePath;
    // Absolute folders the service writes; everything else of the system it may only read.
    std::vector<std::string> writableFolders;
};

// The system's service manager as the command words see it. Every call stands alone: nothing is
// held open between calls.
class ServiceManager {
public:
    virtual ~ServiceManager() = default;

    // The manager can be reached.
    virtual bool open() = 0;
    // A service of this name is registered.
    virtual bool isInstalled(const std::string& name) = 0;
    // Registers the service to start with the system. False when it could not be registered (then
    // nothing of it is left behind).
    virtual bool create(const ServiceDefinition& definition) = 0;
    // Asks for a start without waiting for it; 0 when the manager accepted it, else its error.
    virtual int start(const std::string& name) = 0;
    // Sends the stop control; with `wait`, returns once the service has left its stopping state or
    // the manager gave up on it. False when the service is not running (refused) or the request failed.
    virtual bool stop(const std::string& name, bool wait) = 0;
    virtual std::optional<ServiceState> queryState(const std::string& name) = 0;
    // Unregisters the service; it is not waited for.
    virtual bool remove(const std::string& name) = 0;
    // Why the service may not run the file at `path` (its program, or a library it loads): a text
    // naming the file or folder at fault and what is wrong with it. Empty when only the account
    // the service runs as can change the file or any folder on the way to it.
    virtual std::string unsafeToRun(const std::string& path) = 0;
};

// Why the file at `path` could be changed by someone other than the owners `trusted`: empty when
// `path` is absolute, leads to a regular file, and that file and every folder met on the way to
// it belong to one of `trusted` and can be written by neither group nor others. The path is
// walked link by link as the kernel resolves it, so every symbolic link on the way (one reached
// through another too) is checked in the folder that holds it, and its owner with it. Every entry
// of the folder the file ends in, where the loader looks for libraries first, is checked the same
// way. Otherwise the text names the first entry at fault, e.g. "'/opt/x' belongs to uid 1000".
std::string unsafeToRunAs(const std::string& path, const std::vector<uint32_t>& trusted);

// systemd. A service is the unit "<name>.service", written whole (or not at all) into the unit
// folder and enabled; the folders it writes are made first (0700) when missing; every other word is a `systemctl` call with a fixed argument vector, systemctl
// itself taken from the system folders only. Type=notify: the service says when it runs and stops
// through sd_notify (SystemdServiceHost). systemd ends a stop that hangs after its stop timeout.
class SystemdServiceManager : public ServiceManager {
public:
    enum class Scope { System, User };
    struct Options {
        Scope scope = Scope::System;
        // Where the unit goes; empty: /etc/systemd/system, or $XDG_CONFIG_HOME/systemd/user for a user.
        std::filesystem::path unitFolder;
        // Where systemctl is looked for.
        std::vector<std::filesystem::path> systemFolders{"/usr/local/sbin", "/usr/local/bin", "/usr/sbin",
                                                         "/usr/bin", "/sbin", "/bin"};
    };

    SystemdServiceManager();
    explicit SystemdServiceManager(Options options);
    ~SystemdServiceManager() override;

    bool open() override;
    bool isInstalled(const std::string& name) override;
    bool create(const ServiceDefinition& definition) override;
    int start(const std::string& name) override;
    bool stop(const std::string& name, bool wait) override;
    std::optional<ServiceState> queryState(const std::string& name) override;
    bool remove(const std::string& name) override;
    // A system service runs as root: root alone may own what it runs. A user's runs as the user.
    std::string unsafeToRun(const std::string& path) override;

    std::filesystem::path unitPath(const std::string& name) const;

    // The unit's text; empty when the definition cannot be written into one (a control character,
    // a relative program path or writable folder, an unusable name). A system unit is confined: no
    // new privileges, /usr, /boot and /etc read-only, home folders read-only, a private /tmp, and
    // only its writable folders open for writing; devices stay reachable (hidraw, video).
    static std::string unitText(const ServiceDefinition& definition, Scope scope);
    // `path` as the executable word of ExecStart: double-quoted (blanks stay inside the word), '%'
    // doubled so that it is no specifier; '$' stays, as systemd expands no variable in the
    // executable name. Empty when systemd could not run it from there: a control character, a
    // quote or a backslash (systemd refuses these in an executable name in any spelling).
    static std::string execStartWord(const std::string& path);

private:
    struct Answer {
        int status = -1;
        std::string output;
    };
    Answer systemctl(std::vector<std::string> arguments);
    std::string property(const std::string& name, const std::string& key);

    Options mOptions;
    std::unique_ptr<ProcessLauncher> mLauncher;
};

// The service side: the dispatcher that runs the service main, its control handler and its status
// reports.
class ServiceHost {
public:
    using ServiceMain = std::function<void()>;
    using ControlHandler = std::function<void(uint32_t control)>;

    virtual ~ServiceHost() = default;

    // Runs `serviceMain` on a thread of its own and delivers controls to the registered handler on
    // the calling thread until `serviceMain` has returned. 0 then, else the error that kept the
    // service from running (kErrorNotStartedAsService).
    virtual int runDispatcher(ServiceMain serviceMain) = 0;
    virtual bool registerControlHandler(ControlHandler handler) = 0;
    virtual bool reportStatus(const ServiceStatus& status) = 0;
};

// Under systemd: only the process systemd itself started (INVOCATION_ID set, and SYSTEMD_EXEC_PID
// its own process id) is served. SIGTERM and SIGINT become the stop control; blockStopSignals must
// have run before the process started any thread, so that no other thread takes them. A stop that
// comes before the service first reports that it takes one is held and delivered then. Reports go
// out through sd_notify: RUNNING as READY=1, STOP_PENDING as STOPPING=1, each with a STATUS= text.
class SystemdServiceHost : public ServiceHost {
public:
    SystemdServiceHost();
    ~SystemdServiceHost() override;

    // Blocks SIGTERM and SIGINT in the calling thread, and so in every thread it starts later.
    static void blockStopSignals();
    // This process is the one systemd started as a service (not a child that inherited its
    // environment, nor a program started by hand).
    static bool startedBySystemd();

    int runDispatcher(ServiceMain serviceMain) override;
    bool registerControlHandler(ControlHandler handler) override;
    bool reportStatus(const ServiceStatus& status) override;

    // The datagram sd_notify sends for `status`.
    static std::string notifyText(const ServiceStatus& status);

private:
    // Wakes the dispatcher to hand over a held stop once it can go. Call with mMutex held.
    void wakeForHeldStopLocked();

    std::mutex mMutex;
    ControlHandler mHandler;   // guarded by mMutex
    bool mAcceptsStop = false; // guarded by mMutex: a report has accepted the stop control
    bool mStopHeld = false;    // guarded by mMutex: a stop came before that
    int mWakeFd = -1;          // guarded by mMutex: wakes the dispatcher for a held stop
};

} // namespace platform
