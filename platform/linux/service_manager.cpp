#include "platform/service_manager.h"

#include "platform/process_launcher.h"
#include "platform/thread_start.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <set>
#include <climits>
#include <deque>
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

// `folder` as a word of ReadWritePaths=: written as ExecStart's program is (quoted, '%' doubled,
// no quote, backslash or control character), and prefixed with "-" so that a folder removed later
// does not keep the service from starting. Empty when systemd could not take it.
std::string writablePathWord(const std::string& folder)
{
    if (folder.empty() || folder.front() != '/') {
        return {};
    }
    const std::string word = SystemdServiceManager::execStartWord(folder);
    return word.empty() ? word : "\"-" + word.substr(1);
}

// Makes `folder` with its missing parents, each new one 0700.
bool ensurePrivateFolder(const std::filesystem::path& folder)
{
    std::filesystem::path current;
    for (const auto& part : folder) {
        current /= part;
        if (::mkdir(current.c_str(), 0700) != 0 && errno != EEXIST) {
            return false;
        }
    }
    struct stat st {};
    return ::stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// What is wrong with one entry on the way to a program, empty when nothing.
std::string untrustedEntry(const std::string& path, const struct stat& st, const std::vector<uint32_t>& trusted)
{
    if (std::find(trusted.begin(), trusted.end(), static_cast<uint32_t>(st.st_uid)) == trusted.end()) {
        return "'" + path + "' belongs to uid " + std::to_string(st.st_uid);
    }
    if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        return "'" + path + "' can be written by group or others";
    }
    return {};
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

namespace {

// How many symbolic links one walk follows before it gives up, as the kernel does.
constexpr int kMaxLinks = 40;

// Walks `path` the way the kernel resolves it, one entry at a time: the root, every folder entered
// and every entry passed must be trusted (untrustedEntry). A symbolic link is followed by its own
// text from the folder that holds it (from "/" when the text is absolute), so each link on the way
// is checked where it lies, also one reached through another link: whoever may write a folder
// holding a link on the way can repoint it. A link's own mode means nothing; its owner is checked.
// Answers the first problem, or empty with `resolved` set to where the path leads.
std::string walkTrusted(const std::filesystem::path& path, const std::vector<uint32_t>& trusted,
                        std::set<std::string>& checked, std::filesystem::path& resolved)
{
    const auto trustedAt = [&](const std::filesystem::path& entry, const struct stat& st) -> std::string {
        if (!checked.insert(entry.string()).second) {
            return {};
        }
        return untrustedEntry(entry.string(), st, trusted);
    };
    std::deque<std::string> remaining;
    for (const auto& part : path.relative_path()) {
        remaining.push_back(part.string());
    }
    std::filesystem::path current = "/";
    struct stat st {};
    if (::lstat("/", &st) != 0) {
        return std::string("'/' cannot be read: ") + std::strerror(errno);
    }
    if (std::string problem = trustedAt(current, st); !problem.empty()) {
        return problem;
    }
    int links = 0;
    while (!remaining.empty()) {
        const std::string part = std::move(remaining.front());
        remaining.pop_front();
        if (part.empty() || part == ".") {
            continue;
        }
        if (part == "..") {
            // Back into a folder this walk already entered and checked.
            current = current.parent_path();
            continue;
        }
        const std::filesystem::path next = current / part;
        if (::lstat(next.c_str(), &st) != 0) {
            return "'" + next.string() + "' cannot be resolved: " + std::strerror(errno);
        }
        if (!S_ISLNK(st.st_mode)) {
            if (!remaining.empty() && !S_ISDIR(st.st_mode)) {
                return "'" + next.string() + "' cannot be resolved: " + std::strerror(ENOTDIR);
            }
            if (std::string problem = trustedAt(next, st); !problem.empty()) {
                return problem;
            }
            current = next;
            continue;
        }
        if (++links > kMaxLinks) {
            return "'" + path.string() + "' cannot be resolved: " + std::strerror(ELOOP);
        }
        if (std::find(trusted.begin(), trusted.end(), static_cast<uint32_t>(st.st_uid)) == trusted.end()) {
            return "'" + next.string() + "' belongs to uid " + std::to_string(st.st_uid);
        }
        std::string text(static_cast<size_t>(st.st_size > 0 ? st.st_size : PATH_MAX), '\0');
        const ssize_t length = ::readlink(next.c_str(), text.data(), text.size());
        if (length < 0 || static_cast<size_t>(length) > text.size()) {
            return "'" + next.string() + "' cannot be read: " + std::strerror(errno);
        }
        text.resize(static_cast<size_t>(length));
        const std::filesystem::path target(text);
        if (target.is_absolute()) {
            current = "/";
        }
        std::vector<std::string> parts;
        for (const auto& piece : target.relative_path()) {
            parts.push_back(piece.string());
        }
        remaining.insert(remaining.begin(), parts.begin(), parts.end());
    }
    resolved = current;
    return {};
}

} // namespace

std::string unsafeToRunAs(const std::string& path, const std::vector<uint32_t>& trusted)
{
    const std::filesystem::path given(path);
    if (!given.is_absolute()) {
        return "'" + path + "' is not an absolute path";
    }
    std::set<std::string> checked;
    std::filesystem::path resolved;
    if (std::string problem = walkTrusted(given, trusted, checked, resolved); !problem.empty()) {
        return problem;
    }
    struct stat st {};
    if (::stat(resolved.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
        return "'" + path + "' is not a regular file";
    }
    // The loader looks for libraries beside the program and the plug-in first (RUNPATH $ORIGIN):
    // everything in the folder the file lies in is checked as the file is.
    const std::filesystem::path folder = resolved.parent_path();
    std::vector<std::string> entries;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
        entries.push_back(entry.path().filename().string());
    }
    if (error) {
        return "'" + folder.string() + "' cannot be read: " + error.message();
    }
    std::sort(entries.begin(), entries.end());
    for (const auto& name : entries) {
        std::filesystem::path ignored;
        if (std::string problem = walkTrusted(folder / name, trusted, checked, ignored); !problem.empty()) {
            return problem;
        }
    }
    return {};
}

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
    std::string writable;
    for (const auto& folder : definition.writableFolders) {
        const std::string word = writablePathWord(folder);
        if (word.empty()) {
            return {};
        }
        writable += " " + word;
    }
    std::string text;
    text += "# " + definition.description + "\n";
    text += "[Unit]\n";
    text += "Description=" + specifierSafe(definition.displayName) + "\n";
    text += "\n[Service]\n";
    text += "Type=notify\n";
    text += "ExecStart=" + exec + "\n";
    if (scope == Scope::System) {
        // Root, confined to what the service does: it reads the system, writes its own folders and
        // opens the accessories' device nodes, which none of these settings takes away.
        text += "NoNewPrivileges=yes\n";
        text += "ProtectSystem=full\n";
        text += "ProtectHome=read-only\n";
        text += "PrivateTmp=yes\n";
        if (!writable.empty()) {
            text += "ReadWritePaths=" + writable.substr(1) + "\n";
        }
    }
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
    // A folder named writable must be there when the service starts: one missing under a read-only
    // home could not be made by the service.
    for (const auto& folder : definition.writableFolders) {
        if (!ensurePrivateFolder(folder)) {
            return false;
        }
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

std::string SystemdServiceManager::unsafeToRun(const std::string& path)
{
    std::vector<uint32_t> trusted{0};
    if (mOptions.scope == Scope::User) {
        trusted.push_back(static_cast<uint32_t>(::geteuid()));
    }
    return unsafeToRunAs(path, trusted);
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

bool SystemdServiceHost::startedBySystemd()
{
    // INVOCATION_ID alone is inherited by everything the service starts; SYSTEMD_EXEC_PID names
    // the one process systemd itself started.
    const char* invocation = std::getenv("INVOCATION_ID");
    const char* execPid = std::getenv("SYSTEMD_EXEC_PID");
    if (!invocation || !*invocation || !execPid || !*execPid) {
        return false;
    }
    char* end = nullptr;
    errno = 0;
    const long pid = std::strtol(execPid, &end, 10);
    return errno == 0 && *end == '\0' && execPid[0] >= '0' && execPid[0] <= '9' && pid == ::getpid();
}

int SystemdServiceHost::runDispatcher(ServiceMain serviceMain)
{
    if (!startedBySystemd()) {
        return kErrorNotStartedAsService;
    }
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGINT);
    // Already blocked by the program's entry; repeated so the signal descriptor alone receives them.
    // A stop signal that came before is still pending and is read below like any other.
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    const int signalFd = signalfd(-1, &signals, SFD_CLOEXEC);
    const int doneFd = eventfd(0, EFD_CLOEXEC);
    const int wakeFd = eventfd(0, EFD_CLOEXEC);
    if (signalFd < 0 || doneFd < 0 || wakeFd < 0) {
        const int error = errno;
        for (const int fd : {signalFd, doneFd, wakeFd}) {
            if (fd >= 0) {
                close(fd);
            }
        }
        return error;
    }
    {
        std::lock_guard lock(mMutex);
        mWakeFd = wakeFd;
        mAcceptsStop = false;
        mStopHeld = false;
    }

    std::thread service = startThread([&serviceMain, doneFd] {
        serviceMain();
        const uint64_t one = 1;
        while (write(doneFd, &one, sizeof(one)) < 0 && errno == EINTR) {
        }
    });
    // A stop goes to the handler once the service has said it takes one; a stop before that (the
    // handler not registered yet, or the service still starting) is held until then, as systemd
    // sends its SIGTERM once and does not repeat it.
    auto deliver = [this](bool stopArrived) {
        ControlHandler handler;
        {
            std::lock_guard lock(mMutex);
            if (stopArrived) {
                mStopHeld = true;
            }
            if (!mStopHeld || !mAcceptsStop || !mHandler) {
                return;
            }
            mStopHeld = false;
            handler = mHandler;
        }
        handler(kServiceControlStop);
    };
    pollfd watched[3] = {{signalFd, POLLIN, 0}, {doneFd, POLLIN, 0}, {wakeFd, POLLIN, 0}};
    for (;;) {
        if (poll(watched, 3, -1) < 0) {
            if (errno == EINTR) {
                continue;
            }
            break;
        }
        if (watched[1].revents != 0) {
            break;
        }
        if (watched[2].revents != 0) {
            uint64_t count = 0;
            while (read(wakeFd, &count, sizeof(count)) < 0 && errno == EINTR) {
            }
            deliver(false);
        }
        if (watched[0].revents != 0) {
            signalfd_siginfo info{};
            if (read(signalFd, &info, sizeof(info)) == static_cast<ssize_t>(sizeof(info))) {
                deliver(true);
            }
        }
    }
    // The service main has returned (or polling failed, and then it is waited for all the same):
    // nothing of the service runs once the dispatcher returns.
    service.join();
    {
        std::lock_guard lock(mMutex);
        mWakeFd = -1;
    }
    close(signalFd);
    close(doneFd);
    close(wakeFd);
    return 0;
}

bool SystemdServiceHost::registerControlHandler(ControlHandler handler)
{
    std::lock_guard lock(mMutex);
    mHandler = std::move(handler);
    wakeForHeldStopLocked();
    return true;
}

void SystemdServiceHost::wakeForHeldStopLocked()
{
    if (mStopHeld && mAcceptsStop && mHandler && mWakeFd >= 0) {
        const uint64_t one = 1;
        while (write(mWakeFd, &one, sizeof(one)) < 0 && errno == EINTR) {
        }
    }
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
    const bool sent = sd_notify(0, notifyText(status).c_str()) > 0;
    // Whether systemd heard it or not, the service now takes a stop: one held for it is handed
    // over on the dispatcher's thread, where every control arrives.
    std::lock_guard lock(mMutex);
    if ((status.controlsAccepted & kServiceAcceptStop) != 0 && !mAcceptsStop) {
        mAcceptsStop = true;
        wakeForHeldStopLocked();
    }
    return sent;
}

} // namespace platform
