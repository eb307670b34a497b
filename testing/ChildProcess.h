#pragma once

// A program started with an argument vector and an environment of the caller's choosing (never a
// shell), its standard output and error read through one pipe. Used where the built programs
// themselves are started: their tests and the start-up benchmark.

#include <cerrno>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <string>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace testing_support {

class ChildProcess {
public:
    // `environment` replaces the caller's, except for PATH and LD_LIBRARY_PATH, which are kept.
    // `arguments` follow the program's path in its argument vector. A `workingDirectory` is the
    // child's current directory (a relative `program` is found from there).
    ChildProcess(const std::string& program, std::vector<std::string> environment,
                 std::vector<std::string> arguments = {}, const std::string& workingDirectory = {})
    {
        for (char** entry = environ; *entry; ++entry) {
            const std::string text = *entry;
            if (text.rfind("PATH=", 0) == 0 || text.rfind("LD_LIBRARY_PATH=", 0) == 0) {
                environment.push_back(text);
            }
        }
        std::vector<char*> envp;
        for (auto& text : environment) {
            envp.push_back(text.data());
        }
        envp.push_back(nullptr);

        int pipeFds[2];
        if (::pipe2(pipeFds, O_CLOEXEC) != 0) {
            return;
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDERR_FILENO);
        posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
        if (!workingDirectory.empty()) {
            posix_spawn_file_actions_addchdir_np(&actions, workingDirectory.c_str());
        }
        std::string path = program;
        std::vector<char*> argv{path.data()};
        for (auto& argument : arguments) {
            argv.push_back(argument.data());
        }
        argv.push_back(nullptr);
        if (::posix_spawn(&mPid, path.c_str(), &actions, nullptr, argv.data(), envp.data()) != 0) {
            mPid = -1;
        }
        posix_spawn_file_actions_destroy(&actions);
        ::close(pipeFds[1]);
        mOutput = pipeFds[0];
    }
    ~ChildProcess()
    {
        if (mPid > 0) {
            ::kill(mPid, SIGKILL);
            ::waitpid(mPid, nullptr, 0);
        }
        if (mOutput >= 0) {
            ::close(mOutput);
        }
    }
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // Reads the output until `text` shows up or the output ends; the limit only guards a hang.
    bool waitForOutput(const std::string& text, std::chrono::seconds limit = std::chrono::seconds(120))
    {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (mText.find(text) == std::string::npos) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now())
                    .count();
            pollfd wait{mOutput, POLLIN, 0};
            if (left <= 0 || ::poll(&wait, 1, static_cast<int>(left)) <= 0 || !readSome()) {
                return false;
            }
        }
        return true;
    }

    // The exit code, or 128 + the signal that ended it. The output is read while the program
    // ends: one that writes more than the pipe holds on its way out (a sanitizer's report) would
    // otherwise block on the full pipe and never end.
    int wait()
    {
        const int exited = static_cast<int>(::syscall(SYS_pidfd_open, mPid, 0));
        bool outputOpen = mOutput >= 0;
        while (exited >= 0) {
            pollfd waits[2] = {{exited, POLLIN, 0}, {outputOpen ? mOutput : -1, POLLIN, 0}};
            if (::poll(waits, 2, -1) < 0) {
                if (errno == EINTR) {
                    continue;
                }
                break;
            }
            if (waits[1].revents != 0) {
                outputOpen = readSome();
            }
            if ((waits[0].revents & POLLIN) != 0) {
                break;
            }
        }
        if (exited >= 0) {
            ::close(exited);
        }
        int status = 0;
        ::waitpid(mPid, &status, 0);
        mPid = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }

    // Everything written until the output closed.
    const std::string& readRest()
    {
        while (readSome()) {
        }
        return mText;
    }

    void signal(int number) { ::kill(mPid, number); }
    bool started() const { return mPid > 0; }
    pid_t pid() const { return mPid; }
    const std::string& output() const { return mText; }

private:
    bool readSome()
    {
        char buffer[4096];
        const ssize_t n = ::read(mOutput, buffer, sizeof(buffer));
        if (n <= 0) {
            return false;
        }
        mText.append(buffer, static_cast<size_t>(n));
        return true;
    }

    pid_t mPid = -1;
    int mOutput = -1;
    std::string mText;
};

// The shared libraries a program names as NEEDED, as readelf lists them; empty when it cannot tell.
inline std::vector<std::string> neededLibraries(const std::string& program)
{
    ChildProcess readelf("/usr/bin/readelf", {}, {"-d", "-W", program});
    const std::string text = readelf.readRest();
    readelf.wait();
    std::vector<std::string> names;
    const std::string mark = "Shared library: [";
    for (size_t at = text.find(mark); at != std::string::npos; at = text.find(mark, at + 1)) {
        const size_t start = at + mark.size();
        names.push_back(text.substr(start, text.find(']', start) - start));
    }
    return names;
}

// Runs `body` in a forked copy of the calling process and answers how it ended: its exit code (the
// value `body` returns), or 128 + the signal that ended it. For code that changes the whole
// process for good: signal handlers, user ids.
template <typename Body>
int runInForkedChild(Body body)
{
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::_exit(body());
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

} // namespace testing_support
