/*
 * Starts programs with posix_spawn, either handing back an owned child or running it to its end
 * and collecting its output. Both ways resolve the program without a PATH search and build a
 * null-terminated argument array. A child handed back is collected by a wait, by its owner's
 * destructor if it has already ended, or else by a background reaper. The reaper's thread shares a
 * locked list with the threads that add children and is woken through an eventfd.
 */
#include "platform/process_launcher.h"
#include "platform/thread_start.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <mutex>
#include <poll.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace platform {

std::string_view processKindName(ProcessKind kind)
{
    switch (kind) {
    case ProcessKind::Quorel:
        return "quorel";
    case ProcessKind::SystemAll:
        return "system_all";
    }
    return "unknown";
}

namespace {

// Reaps the children whose LaunchedProcess went while they still ran. One thread for the process,
// made on first use and never stopped (it holds no object of anyone's): it sleeps in poll on the
// children's pidfds and a wake-up eventfd. Where pidfds are missing, a blocked waitpid thread per
// child does the same job.
class ChildReaper {
public:
    static ChildReaper& instance()
    {
        static ChildReaper* const reaper = new ChildReaper; // never destroyed: its thread may outlive main
        return *reaper;
    }

    void reapWhenEnded(pid_t pid)
    {
        // The pid is still an uncollected child, so its number cannot have been reused. If the
        // child has already ended it stays a zombie and its pidfd polls ready at once, so the
        // ending is not missed.
        const int pidfd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
        if (pidfd < 0) {
            startThread([pid] {
                while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
                }
            }).detach();
            return;
        }
        {
            std::lock_guard lock(mMutex);
            mChildren.push_back({pid, pidfd});
            if (!mThreadStarted) {
                mThreadStarted = true;
                startThread([this] { run(); }).detach();
            }
        }
        // The thread may be asleep on a list without the new child and must wake to rebuild it.
        // The eventfd keeps its count, so a write made before poll begins still wakes it.
        const uint64_t one = 1;
        [[maybe_unused]] const ssize_t written = write(mWake, &one, sizeof(one));
    }

private:
    struct Child {
        pid_t pid;
        int pidfd;
    };

    ChildReaper() : mWake(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

    void run()
    {
        for (;;) {
            // Slot 0 is the wake-up descriptor and the children follow. The list is copied under
            // the lock but polled without it, so adding a child need not wait for poll to return.
            std::vector<pollfd> watched{{mWake, POLLIN, 0}};
            {
                std::lock_guard lock(mMutex);
                for (const Child& child : mChildren) {
                    watched.push_back({child.pidfd, POLLIN, 0});
                }
            }
            if (poll(watched.data(), watched.size(), -1) < 0) {
                continue;
            }
            if (watched[0].revents != 0) {
                // Reading resets the count to zero; left unread, it would make later polls return
                // at once.
                uint64_t count = 0;
                [[maybe_unused]] const ssize_t taken = read(mWake, &count, sizeof(count));
            }
            std::lock_guard lock(mMutex);
            for (auto child = mChildren.begin(); child != mChildren.end();) {
                // A child added since the copy was made has no entry in watched, so it stays
                // listed for the next pass.
                const bool ended = std::any_of(watched.begin() + 1, watched.end(), [&](const pollfd& entry) {
                    return entry.fd == child->pidfd && entry.revents != 0;
                });
                if (!ended) {
                    ++child;
                    continue;
                }
                // A ready pidfd means the child has ended, so this collects it without blocking.
                // An entry left in the list would be reported ready again on the next poll.
                waitpid(child->pid, nullptr, WNOHANG);
                close(child->pidfd);
                child = mChildren.erase(child);
            }
        }
    }

    const int mWake;
    std::mutex mMutex;
    std::vector<Child> mChildren; // guarded by mMutex
    bool mThreadStarted = false;  // guarded by mMutex
};

} // namespace

LaunchedProcess::~LaunchedProcess()
{
    if (mCollected) {
        return;
    }
    // Never blocks: a child still running is reaped by the reaper once it ends.
    if (waitpid(mPid, nullptr, WNOHANG) == 0) {
        ChildReaper::instance().reapWhenEnded(mPid);
    }
}

int LaunchedProcess::wait()
{
    if (mCollected) {
        return -1;
    }
    int status = 0;
    pid_t result = 0;
    do {
        result = waitpid(mPid, &status, 0);
    } while (result < 0 && errno == EINTR);
    // Set even if waitpid failed, so that neither a second wait nor the destructor touches a pid
    // number that may no longer be ours.
    mCollected = true;
    return result == mPid ? status : -1;
}

ProcessLauncher::ProcessLauncher(LogSink log) : ProcessLauncher(std::move(log), Options{}) {}

ProcessLauncher::ProcessLauncher(LogSink log, Options options) : mLog(std::move(log)), mOptions(std::move(options)) {}

ProcessLauncher::~ProcessLauncher() = default;

std::string ProcessLauncher::resolve(const std::string& program) const
{
    if (program.empty()) {
        return {};
    }
    // A name with a slash is taken as given, without a check here. A bare name is looked up in
    // systemFolders in order, and the first executable regular file wins.
    if (program.find('/') != std::string::npos) {
        return program;
    }
    for (const auto& folder : mOptions.systemFolders) {
        const std::filesystem::path candidate = folder / program;
        std::error_code error;
        if (std::filesystem::is_regular_file(candidate, error) && access(candidate.c_str(), X_OK) == 0) {
            return candidate.string();
        }
    }
    return {};
}

std::string ProcessLauncher::commandLineText(const std::vector<std::string>& argv)
{
    std::string text;
    for (const auto& argument : argv) {
        if (!text.empty()) {
            text += ' ';
        }
        // An argument with a space, tab or quote, or an empty one, is quoted; a backslash alone
        // does not cause it. The two arguments a b and c"d become "a b" "c\"d".
        if (argument.find_first_of(" \t\"") == std::string::npos && !argument.empty()) {
            text += argument;
            continue;
        }
        text += '"';
        for (const char c : argument) {
            if (c == '"' || c == '\\') {
                text += '\\';
            }
            text += c;
        }
        text += '"';
    }
    return text;
}

std::unique_ptr<LaunchedProcess> ProcessLauncher::launch(const std::vector<std::string>& argv, ProcessKind kind,
                                                         bool elevated)
{
    const std::string kindName(processKindName(kind));
    if (mLog) {
        mLog(Level::Info, "Attempting to launch " + kindName + " process. CommandLine: " + commandLineText(argv));
    }
    auto fail = [&](int error) -> std::unique_ptr<LaunchedProcess> {
        if (mLog) {
            mLog(Level::Error, "Failed to launch " + kindName + " process. Error code = " + std::to_string(error));
        }
        return nullptr;
    };
    if (argv.empty()) {
        return fail(EINVAL);
    }

    std::vector<std::string> arguments;
    if (elevated) {
        const std::string helper = resolve(mOptions.elevationHelper);
        if (helper.empty()) {
            return fail(ENOENT);
        }
        arguments.push_back(helper);
    }
    const std::string program = resolve(argv.front());
    if (program.empty()) {
        return fail(ENOENT);
    }
    // The helper runs the program by the path we resolved, so it never searches a PATH either.
    arguments.push_back(program);
    // With elevated set, argv {"tool", "-v"} becomes the helper's path, the path found for tool,
    // then "-v", and the helper is what gets spawned.
    arguments.insert(arguments.end(), argv.begin() + 1, argv.end());

    std::vector<char*> pointers;
    // The pointers refer into the strings of arguments, which must stay unchanged until
    // posix_spawn returns.
    pointers.reserve(arguments.size() + 1);
    for (auto& argument : arguments) {
        pointers.push_back(argument.data());
    }
    pointers.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attributes);
    // The child keeps descriptors 0 to 2 and loses the rest; setsid gives it a session of its own,
    // apart from the caller's controlling terminal.
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
    pid_t pid = 0;
    // posix_spawn, not posix_spawnp: the path is already resolved.
    const int error = posix_spawn(&pid, pointers.front(), &actions, &attributes, pointers.data(), environ);
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    if (error != 0) {
        return fail(error);
    }
    if (mLog) {
        mLog(Level::Info, "Successfully launched " + kindName + " process. PID = " + std::to_string(pid));
    }
    return std::make_unique<LaunchedProcess>(pid);
}

ProcessLauncher::Captured ProcessLauncher::runCaptured(const std::vector<std::string>& argv) const
{
    Captured captured;
    if (argv.empty()) {
        return captured;
    }
    std::vector<std::string> arguments = argv;
    arguments.front() = resolve(argv.front());
    if (arguments.front().empty()) {
        return captured;
    }
    std::vector<char*> pointers;
    pointers.reserve(arguments.size() + 1);
    for (auto& argument : arguments) {
        pointers.push_back(argument.data());
    }
    pointers.push_back(nullptr);

    int output[2];
    // Close-on-exec keeps a child started by another thread from holding the write end and
    // delaying end of file. The dup2 copy on the child's stdout does not carry the flag.
    if (pipe2(output, O_CLOEXEC) != 0) {
        return captured;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, output[1], STDOUT_FILENO);
    // Must follow the dup2, which still needs output[1].
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    pid_t pid = 0;
    const int error = posix_spawn(&pid, pointers.front(), &actions, nullptr, pointers.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // While our own write end is open, read cannot report end of file, and the loop below would
    // hang.
    close(output[1]);
    if (error != 0) {
        close(output[0]);
        return captured;
    }
    char buffer[4096];
    // Output is drained before waitpid: a child that writes more than the pipe holds would block,
    // and waiting first would then deadlock.
    for (;;) {
        const ssize_t n = read(output[0], buffer, sizeof(buffer));
        if (n > 0) {
            captured.output.append(buffer, static_cast<size_t>(n));
        } else if (n == 0 || errno != EINTR) {
            break;
        }
    }
    close(output[0]);
    int status = 0;
    pid_t result = 0;
    do {
        result = waitpid(pid, &status, 0);
    } while (result < 0 && errno == EINTR);
    if (result == pid) {
        // Exit code 3 gives 3; death by SIGKILL, signal 9, gives 137, the way shells report it.
        captured.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    return captured;
}

} // namespace platform
