#include "platform/service_manager.h"

#include "platform/process_launcher.h"
#include "platform/thread_start.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <sys/stat.h>
#include <systemd/sd-daemon.h>
#include <thread>
#include <unistd.h>

namespace platform {

namespace {

constexpr const char* kSystemUnitFolder = "/etc/systemd/system";

// Unit names we write: letters, digits and ":-_." only, never a path.
bool isUsableName(const std::string& name)
{
    if (name.empty() || name.size() > 200 || name.front() == '.') {
        return false;
    }
    for (const char c : name) {
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                           c == ':' || c == '-' || c == '_' || c == '.';
        if (!plain) {
            return false;
        }
    }
    return true;
}

bool hasControlCharacter(const std::string& text)
{
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7f) {
            return true;
        }
    }
    return false;
}

std::string unitName(const std::string& name)
{
    return name + ".service";
}

std::string trimmed(std::string text)
{
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) {
        text.pop_back();
    }
    return text;
}

// Writes `text` as `target` in one step: a new file beside it, flushed, then renamed over it.
bool writeAtomically(const std::filesystem::path& target, const std::string& text)
{
    std::string pattern = (target.parent_path() / ("." + target.filename().string() + ".XXXXXX")).string();
    const int fd = mkostemp(pattern.data(), O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    bool written = fchmod(fd, 0644) == 0;
    size_t done = 0;
    while (written && done < text.size()) {
        const ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        written = n > 0;
        done += n > 0 ? static_cast<size_t>(n) : 0;
    }
    written = written && fsync(fd) == 0;
    written = close(fd) == 0 && written;
    if (!written || std::rename(pattern.c_str(), target.c_str()) != 0) {
        unlink(pattern.c_str());
        return false;
    }
    return true;
}

std::filesystem::path userUnitFolder()
{
    const char* config = std::getenv("XDG_CONFIG_HOME");
    if (config && config[0] == '/') {
        return std::filesystem::path(config) / "systemd" / "user";
    }
    const char* home = std::getenv("HOME");
    if (home && home[0] == '/') {
        return std::filesystem::path(home) / ".config" / "systemd" / "user";
    }
    return {};
}

} // namespace

SystemdServiceManager::SystemdServiceManager() : SystemdServiceManager(Options{}) {}

SystemdServiceManager::SystemdServiceManager(Options options) : mOptions(std::move(options))
{
    if (mOptions.unitFolder.empty()) {
        mOptions.unitFolder = mOptions.scope == Scope::System ? std::filesystem::path(kSystemUnitFolder) : userUnitFolder();
    }
    ProcessLauncher::Options launcherOptions;
    launcherOptions.systemFolders = mOptions.systemFolders;
    mLauncher = std::make_unique<ProcessLauncher>(ProcessLauncher::LogSink{}, launcherOptions);
}

SystemdServiceManager::~SystemdServiceManager() = default;

std::filesystem::path SystemdServiceManager::unitPath(const std::string& name) const
{
    return mOptions.unitFolder / unitName(name);
}

SystemdServiceManager::Answer SystemdServiceManager::systemctl(std::vector<std::string> arguments)
{
    std::vector<std::string> argv{"systemctl"};
    if (mOptions.scope == Scope::User) {
        argv.emplace_back("--user");
    }
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    const auto captured = mLauncher->runCaptured(argv);
    return {captured.status, captured.output};
}

std::string SystemdServiceManager::property(const std::string& name, const std::string& key)
{
    const auto answer = systemctl({"show", "--property=" + key, "--value", unitName(name)});
    return answer.status == 0 ? trimmed(answer.output) : std::string();
}

bool SystemdServiceManager::open()
{
    return !mLauncher->resolve("systemctl").empty();
}

bool SystemdServiceManager::isInstalled(const std::string& name)
{
    return isUsableName(name) && property(name, "LoadState") == "loaded";
}

std::string SystemdServiceManager::execStartWord(const std::string& path)
{
    // systemd refuses an executable name holding a quote or a backslash, however it is escaped.
    if (hasControlCharacter(path) || path.find_first_of("\"'\\") != std::string::npos) {
        return {};
    }
    std::string word = "\"";
    for (const char c : path) {
        word += c;
        // A specifier otherwise. '$' needs nothing: the executable name is not searched for variables.
        if (c == '%') {
            word += '%';
        }
    }
    word += '"';
    return word;
}

std::string SystemdServiceManager::unitText(const ServiceDefinition& definition, Scope scope)
{
    const std::string exec = execStartWord(definition.executablePath);
    if (exec.empty() || !isUsableName(definition.name) || definition.executablePath.front() != '/' ||
        hasControlCharacter(definition.displayName) || hasControlCharacter(definition.description)) {
        return {};
    }
    // The display name is what systemctl lists; the description goes beside it. '%' would be read
    // as a specifier in either.
    auto specifierSafe = [](const std::string& text) {
        std::string safe;
        for (const char c : text) {
            safe += c;
            if (c == '%') {
                safe += '%';
            }
        }
        return safe;
    };
    std::string text;
    text += "# " + definition.description + "\n";
    text += "[Unit]\n";
    text += "Description=" + specifierSafe(definition.displayName) + "\n";
    text += "\n[Service]\n";
    text += "Type=notify\n";
    text += "ExecStart=" + exec + "\n";
    text += "\n[Install]\n";
    text += std::string("WantedBy=") + (scope == Scope::System ? "multi-user.target" : "default.target") + "\n";
    return text;
}

bool SystemdServiceManager::create(const ServiceDefinition& definition)
{
    const std::string text = unitText(definition, mOptions.scope);
    if (text.empty() || mOptions.unitFolder.empty()) {
        return false;
    }
    std::error_code ignored;
    std::filesystem::create_directories(mOptions.unitFolder, ignored);
    const auto path = unitPath(definition.name);
    if (!writeAtomically(path, text)) {
        return false;
    }
    if (systemctl({"daemon-reload"}).status == 0 && systemctl({"enable", unitName(definition.name)}).status == 0) {
        return true;
    }
    std::filesystem::remove(path, ignored);
    systemctl({"daemon-reload"});
    return false;
}

int SystemdServiceManager::start(const std::string& name)
{
    if (!isUsableName(name)) {
        return EINVAL;
    }
    return systemctl({"start", "--no-block", unitName(name)}).status;
}

bool SystemdServiceManager::stop(const std::string& name, bool wait)
{
    const auto state = queryState(name);
    if (!state || *state == ServiceState::Stopped) {
        return false;
    }
    std::vector<std::string> arguments{"stop"};
    if (!wait) {
        arguments.emplace_back("--no-block");
    }
    arguments.push_back(unitName(name));
    return systemctl(arguments).status == 0;
}

std::optional<ServiceState> SystemdServiceManager::queryState(const std::string& name)
{
    if (!isUsableName(name)) {
        return std::nullopt;
    }
    const std::string state = property(name, "ActiveState");
    if (state == "active" || state == "reloading") {
        return ServiceState::Running;
    }
    if (state == "activating") {
        return ServiceState::StartPending;
    }
    if (state == "deactivating") {
        return ServiceState::StopPending;
    }
    if (state == "inactive" || state == "failed") {
        return ServiceState::Stopped;
    }
    return std::nullopt;
}

bool SystemdServiceManager::remove(const std::string& name)
{
    if (!isUsableName(name)) {
        return false;
    }
    const bool disabled = systemctl({"disable", unitName(name)}).status == 0;
    std::error_code error;
    std::filesystem::remove(unitPath(name), error);
    const bool reloaded = systemctl({"daemon-reload"}).status == 0;
    return disabled && !error && reloaded;
}

SystemdServiceHost::SystemdServiceHost() = default;

SystemdServiceHost::~SystemdServiceHost() = default;

void SystemdServiceHost::blockStopSignals()
{
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGINT);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
}

int SystemdServiceHost::runDispatcher(ServiceMain serviceMain)
{
    const char* invocation = std::getenv("INVOCATION_ID");
    if (!invocation || !*invocation) {
        return kErrorNotStartedAsService;
    }
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGINT);
    // Already blocked by the program's entry; repeated so the signal descriptor alone receives them.
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    const int signalFd = signalfd(-1, &signals, SFD_CLOEXEC);
    const int doneFd = eventfd(0, EFD_CLOEXEC);
    if (signalFd < 0 || doneFd < 0) {
        const int error = errno;
        if (signalFd >= 0) {
            close(signalFd);
        }
        if (doneFd >= 0) {
            close(doneFd);
        }
        return error;
    }

    std::thread service = startThread([&serviceMain, doneFd] {
        serviceMain();
        const uint64_t one = 1;
        while (write(doneFd, &one, sizeof(one)) < 0 && errno == EINTR) {
        }
    });
    pollfd watched[2] = {{signalFd, POLLIN, 0}, {doneFd, POLLIN, 0}};
    for (;;) {
        if (poll(watched, 2, -1) < 0) {
            if (errno == EINTR) {
                continue;
            }
            break;
        }
        if (watched[1].revents != 0) {
            break;
        }
        if (watched[0].revents != 0) {
            signalfd_siginfo info{};
            if (read(signalFd, &info, sizeof(info)) == static_cast<ssize_t>(sizeof(info))) {
                ControlHandler handler;
                {
                    std::lock_guard lock(mMutex);
                    handler = mHandler;
                }
                if (handler) {
                    handler(kServiceControlStop);
                }
            }
        }
    }
    // The service main has returned (or polling failed, and then it is waited for all the same):
    // nothing of the service runs once the dispatcher returns.
    service.join();
    close(signalFd);
    close(doneFd);
    return 0;
}

bool SystemdServiceHost::registerControlHandler(ControlHandler handler)
{
    std::lock_guard lock(mMutex);
    mHandler = std::move(handler);
    return true;
}

std::string SystemdServiceHost::notifyText(const ServiceStatus& status)
{
    switch (status.currentState) {
    case ServiceState::StartPending:
        return "STATUS=Starting";
    case ServiceState::Running:
        return "READY=1\nSTATUS=Running";
    case ServiceState::StopPending:
        return "STOPPING=1\nSTATUS=Stopping";
    case ServiceState::Stopped:
        if (status.win32ExitCode != 0) {
            return "STATUS=Stopped\nERRNO=" + std::to_string(status.win32ExitCode);
        }
        return "STATUS=Stopped";
    }
    return {};
}

bool SystemdServiceHost::reportStatus(const ServiceStatus& status)
{
    return sd_notify(0, notifyText(status).c_str()) > 0;
}

} // namespace platform
