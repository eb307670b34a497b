// The systemd service manager over a stub systemctl in a temporary system folder and a temporary
// unit folder: the argument vectors it runs, the unit it writes (whole or not at all), how it reads
// states; and the unit's ExecStart as systemd itself reads it. Where a user manager answers, a
// real user unit goes through its whole life.

#include "platform/service_manager.h"

#include "testing/Eventually.h"
#include "testing/ScopedEnvironment.h"
#include "testing/TempDataFolder.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <csignal>
#include <fstream>
#include <iterator>
#include <mutex>
#include <optional>
#include <spawn.h>
#include <sys/wait.h>

using platform::ServiceDefinition;
using platform::ServiceState;
using platform::SystemdServiceManager;
using testing_support::TempDataFolder;

extern char** environ;

namespace {

std::string readFile(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::vector<std::string> readLines(const std::filesystem::path& path)
{
    std::ifstream in(path);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

// Runs a program to its end with our environment; its exit code, its output in `output`.
int run(const std::vector<std::string>& argv, std::string* output = nullptr)
{
    int pipeFds[2];
    if (::pipe(pipeFds) != 0) {
        return -1;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDERR_FILENO);
    std::vector<char*> pointers;
    std::vector<std::string> copy = argv;
    for (auto& argument : copy) {
        pointers.push_back(argument.data());
    }
    pointers.push_back(nullptr);
    pid_t pid = 0;
    const int error = ::posix_spawn(&pid, pointers[0], &actions, nullptr, pointers.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipeFds[1]);
    std::string text;
    char buffer[4096];
    for (ssize_t n; (n = ::read(pipeFds[0], buffer, sizeof(buffer))) > 0;) {
        text.append(buffer, static_cast<size_t>(n));
    }
    ::close(pipeFds[0]);
    if (error != 0) {
        return -1;
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (output) {
        *output = text;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A systemctl that writes each call's arguments as one line ("|" after each) and answers
// `show --property=P --value` from the file P of its folder; a verb exits with the number in the
// file "exit-<verb>" when there is one.
class StubSystemctl {
public:
    explicit StubSystemctl(const TempDataFolder& folder) : mFolder(folder.path() / "stub")
    {
        const std::string script = "#!/bin/sh\n"
                                   "dir='" + mFolder.string() + "'\n"
                                   "for a in \"$@\"; do printf '%s|' \"$a\"; done >> \"$dir/calls\"\n"
                                   "echo >> \"$dir/calls\"\n"
                                   "verb=; property=\n"
                                   "for a in \"$@\"; do\n"
                                   "  case \"$a\" in\n"
                                   "    --property=*) property=\"${a#--property=}\" ;;\n"
                                   "    --*) ;;\n"
                                   "    *) [ -z \"$verb\" ] && verb=\"$a\" ;;\n"
                                   "  esac\n"
                                   "done\n"
                                   "[ -n \"$property\" ] && [ -f \"$dir/$property\" ] && cat \"$dir/$property\"\n"
                                   "[ -f \"$dir/exit-$verb\" ] && exit \"$(cat \"$dir/exit-$verb\")\"\n"
                                   "exit 0\n";
        const auto path = folder.writeFile("stub/systemctl", script);
        std::filesystem::permissions(path, std::filesystem::perms::owner_all);
    }

    void answer(const std::string& property, const std::string& value) const
    {
        std::ofstream(mFolder / property) << value << "\n";
    }
    void failVerb(const std::string& verb, int code) const { std::ofstream(mFolder / ("exit-" + verb)) << code; }
    std::vector<std::string> calls() const { return readLines(mFolder / "calls"); }
    void forgetCalls() const { std::filesystem::remove(mFolder / "calls"); }
    const std::filesystem::path& folder() const { return mFolder; }

private:
    std::filesystem::path mFolder;
};

class SystemdServiceManagerTest : public ::testing::Test {
protected:
    SystemdServiceManager manager(SystemdServiceManager::Scope scope = SystemdServiceManager::Scope::System)
    {
        SystemdServiceManager::Options options;
        options.scope = scope;
        options.unitFolder = units;
        options.systemFolders = {stub.folder()};
        return SystemdServiceManager(options);
    }

    ServiceDefinition definition(const std::string& program = "/opt/varen/VarenPerivoxService",
                                 std::vector<std::string> writable = {})
    {
        return {"VarenPerivoxService", "Varen Perivox Service",
                "Varen Accessory Service for security authentication.", program, std::move(writable)};
    }

    TempDataFolder folder{"systemd"};
    StubSystemctl stub{folder};
    std::filesystem::path units = folder / "units";
};

const std::string kUnit = "VarenPerivoxService.service";

TEST_F(SystemdServiceManagerTest, InstallsTheWholeUnitThenReloadsAndEnables)
{
    auto systemd = manager();
    ASSERT_TRUE(systemd.open());

    const auto data = folder / "var" / "Varen Perivox";
    const auto keys = folder / "keys 100%";
    ASSERT_TRUE(systemd.create(definition("/opt/varen/VarenPerivoxService", {data.string(), keys.string()})));

    EXPECT_EQ(stub.calls(), (std::vector<std::string>{"daemon-reload|", "enable|" + kUnit + "|"}));
    EXPECT_EQ(readFile(units / kUnit), "# Varen Accessory Service for security authentication.\n"
                                       "[Unit]\n"
                                       "Description=Varen Perivox Service\n"
                                       "\n"
                                       "[Service]\n"
                                       "Type=notify\n"
                                       "ExecStart=\"/opt/varen/VarenPerivoxService\"\n"
                                       "NoNewPrivileges=yes\n"
                                       "ProtectSystem=full\n"
                                       "ProtectHome=read-only\n"
                                       "PrivateTmp=yes\n"
                                       "ReadWritePaths=\"-" + data.string() + "\" \"-" + folder.str() + "/keys 100%%\"\n"
                                       "\n"
                                       "[Install]\n"
                                       "WantedBy=multi-user.target\n");
    // The folders it may write are made for it, open to its owner alone.
    for (const auto& made : {folder / "var", data, keys}) {
        EXPECT_EQ(std::filesystem::status(made).permissions(), std::filesystem::perms::owner_all) << made;
    }
    EXPECT_EQ(std::filesystem::status(units / kUnit).permissions(),
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write |
                  std::filesystem::perms::group_read | std::filesystem::perms::others_read);
    // Written beside and renamed over: no half-written file stays in the folder.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(units), std::filesystem::directory_iterator()), 1);
}

TEST_F(SystemdServiceManagerTest, ReplacesAnOldUnitWholeAndLeavesNothingWhenEnablingFails)
{
    auto systemd = manager();
    std::filesystem::create_directories(units);
    std::ofstream(units / kUnit) << "[Service]\nExecStart=/old\n";
    ASSERT_TRUE(systemd.create(definition()));
    EXPECT_NE(readFile(units / kUnit).find("ExecStart=\"/opt/varen/VarenPerivoxService\""), std::string::npos);

    stub.forgetCalls();
    stub.failVerb("enable", 1);
    EXPECT_FALSE(systemd.create(definition()));
    EXPECT_FALSE(std::filesystem::exists(units / kUnit));
    EXPECT_EQ(stub.calls(),
              (std::vector<std::string>{"daemon-reload|", "enable|" + kUnit + "|", "daemon-reload|"}));
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(units), std::filesystem::directory_iterator()), 0);
}

TEST_F(SystemdServiceManagerTest, RefusesWhatAUnitCannotHoldWithoutWritingOrCalling)
{
    auto systemd = manager();
    for (const std::string program : {"/opt/a\nExecStartPre=/bin/evil", "/opt/tab\there", "relative/program",
                                      "/opt/quote\"d", "/opt/it's", "/opt/back\\slash"}) {
        EXPECT_FALSE(systemd.create(definition(program))) << program;
    }
    for (const std::string writable : {"relative/data", "/var/lib/a\"b", "/var/lib/a\\b", "/var/lib/a\nb", ""}) {
        EXPECT_FALSE(systemd.create(definition("/opt/varen/VarenPerivoxService", {writable}))) << writable;
    }
    auto named = definition();
    named.name = "../escape";
    EXPECT_FALSE(systemd.create(named));
    EXPECT_FALSE(std::filesystem::exists(units) && !std::filesystem::is_empty(units));
    EXPECT_TRUE(stub.calls().empty());
}

TEST_F(SystemdServiceManagerTest, StartsWithoutBlockingAndAnswersSystemctlsError)
{
    auto systemd = manager();
    EXPECT_EQ(systemd.start("VarenPerivoxService"), 0);
    stub.failVerb("start", 5);
    EXPECT_EQ(systemd.start("VarenPerivoxService"), 5);
    EXPECT_EQ(stub.calls(), (std::vector<std::string>(2, "start|--no-block|" + kUnit + "|")));
}

TEST_F(SystemdServiceManagerTest, ReadsInstalledAndStateFromSystemd)
{
    auto systemd = manager();
    stub.answer("LoadState", "not-found");
    EXPECT_FALSE(systemd.isInstalled("VarenPerivoxService"));
    stub.answer("LoadState", "loaded");
    EXPECT_TRUE(systemd.isInstalled("VarenPerivoxService"));
    EXPECT_EQ(stub.calls(),
              (std::vector<std::string>(2, "show|--property=LoadState|--value|" + kUnit + "|")));

    const std::vector<std::pair<std::string, std::optional<ServiceState>>> states{
        {"active", ServiceState::Running},          {"reloading", ServiceState::Running},
        {"activating", ServiceState::StartPending}, {"deactivating", ServiceState::StopPending},
        {"inactive", ServiceState::Stopped},        {"failed", ServiceState::Stopped},
        {"", std::nullopt}};
    for (const auto& [text, state] : states) {
        stub.answer("ActiveState", text);
        EXPECT_EQ(systemd.queryState("VarenPerivoxService"), state) << text;
    }
    stub.failVerb("show", 1);
    stub.answer("LoadState", "loaded");
    EXPECT_FALSE(systemd.isInstalled("VarenPerivoxService"));
}

TEST_F(SystemdServiceManagerTest, StopsOnlyARunningServiceAndWaitsUnlessToldNot)
{
    auto systemd = manager();
    const std::string query = "show|--property=ActiveState|--value|" + kUnit + "|";
    stub.answer("ActiveState", "inactive");
    EXPECT_FALSE(systemd.stop("VarenPerivoxService", true));
    EXPECT_EQ(stub.calls(), std::vector<std::string>{query});

    stub.forgetCalls();
    stub.answer("ActiveState", "active");
    EXPECT_TRUE(systemd.stop("VarenPerivoxService", true));
    EXPECT_TRUE(systemd.stop("VarenPerivoxService", false));
    stub.failVerb("stop", 1);
    EXPECT_FALSE(systemd.stop("VarenPerivoxService", true));
    EXPECT_EQ(stub.calls(), (std::vector<std::string>{query, "stop|" + kUnit + "|", query,
                                                      "stop|--no-block|" + kUnit + "|", query,
                                                      "stop|" + kUnit + "|"}));
}

TEST_F(SystemdServiceManagerTest, RemovesByDisablingDeletingAndReloading)
{
    auto systemd = manager();
    ASSERT_TRUE(systemd.create(definition()));
    stub.forgetCalls();

    EXPECT_TRUE(systemd.remove("VarenPerivoxService"));
    EXPECT_FALSE(std::filesystem::exists(units / kUnit));
    EXPECT_EQ(stub.calls(), (std::vector<std::string>{"disable|" + kUnit + "|", "daemon-reload|"}));
}

TEST_F(SystemdServiceManagerTest, AUserScopeAddsUserAndIsWantedByTheDefaultTarget)
{
    auto systemd = manager(SystemdServiceManager::Scope::User);
    ASSERT_TRUE(systemd.create(definition("/opt/varen/VarenPerivoxService", {(folder / "data").string()})));
    EXPECT_EQ(stub.calls(), (std::vector<std::string>{"--user|daemon-reload|", "--user|enable|" + kUnit + "|"}));
    EXPECT_NE(readFile(units / kUnit).find("WantedBy=default.target\n"), std::string::npos);
    // The user's own service runs with the user's rights: nothing to confine.
    EXPECT_EQ(readFile(units / kUnit).find("Protect"), std::string::npos);

    // Its default folder is the user's own unit folder.
    testing_support::ScopedEnvironment environment;
    environment.set("XDG_CONFIG_HOME", (folder / "config").string());
    SystemdServiceManager::Options options;
    options.scope = SystemdServiceManager::Scope::User;
    EXPECT_EQ(SystemdServiceManager(options).unitPath("VarenPerivoxService"),
              folder / "config" / "systemd" / "user" / kUnit);
    EXPECT_EQ(SystemdServiceManager().unitPath("VarenPerivoxService"),
              std::filesystem::path("/etc/systemd/system") / kUnit);
}

TEST_F(SystemdServiceManagerTest, SystemctlComesFromTheSystemFoldersOnly)
{
    testing_support::ScopedEnvironment environment;
    environment.set("PATH", stub.folder().string());
    SystemdServiceManager::Options options;
    options.unitFolder = units;
    options.systemFolders = {folder / "empty"};
    SystemdServiceManager systemd(options);
    EXPECT_FALSE(systemd.open());
    EXPECT_FALSE(systemd.isInstalled("VarenPerivoxService"));
    EXPECT_TRUE(stub.calls().empty());
}

// systemd reads the unit's ExecStart as the very path of the program: a blank, '%' and '$' in it
// reach the program whole, with no specifier or variable expanded; the same goes for a writable
// folder (a lone '%' at its end would be a bad specifier, a blank would split it in two). (A quote or a backslash
// cannot: systemd refuses them in an executable name, which the test above shows we do too.)
TEST_F(SystemdServiceManagerTest, SystemdReadsTheProgramPathExactly)
{
    const std::filesystem::path analyze = "/usr/bin/systemd-analyze";
    if (!std::filesystem::exists(analyze)) {
        GTEST_SKIP() << "systemd-analyze is not installed, so systemd's own reading of the unit cannot be checked";
    }
    const auto programFolder = folder / "Varen Perivox %h %n $HOME ${USER} 100%";
    std::filesystem::create_directories(programFolder);
    const auto program = programFolder / "VarenPerivoxService";
    std::filesystem::copy_file("/bin/true", program);
    std::filesystem::permissions(program, std::filesystem::perms::owner_all);

    auto systemd = manager();
    ASSERT_TRUE(systemd.create(definition(program.string(), {(programFolder / "data 100%").string()})));
    std::string output;
    EXPECT_EQ(run({analyze.string(), "verify", (units / kUnit).string()}, &output), 0) << output;
    EXPECT_EQ(output, "");

    // The same check sees a wrong path: the program moved away, verify fails.
    std::filesystem::rename(program, programFolder / "elsewhere");
    EXPECT_NE(run({analyze.string(), "verify", (units / kUnit).string()}, &output), 0);
    EXPECT_NE(output.find("is not executable"), std::string::npos) << output;
}

// Only the process systemd started is served: it sets INVOCATION_ID and, for that process alone,
// SYSTEMD_EXEC_PID; the service's children inherit both, with their parent's process id.
TEST(SystemdServiceHost, ServesOnlyTheProcessSystemdStarted)
{
    const std::string self = std::to_string(::getpid());
    struct Case {
        std::optional<std::string> invocation;
        std::optional<std::string> execPid;
        bool served;
    };
    const std::vector<Case> cases{
        {"0123456789abcdef", self, true},
        {std::nullopt, self, false},
        {"", self, false},
        {"0123456789abcdef", std::nullopt, false},
        {"0123456789abcdef", "", false},
        {"0123456789abcdef", std::to_string(::getppid()), false},
        {"0123456789abcdef", self + "x", false},
        {"0123456789abcdef", "+" + self, false},
        {"0123456789abcdef", " " + self, false},
    };
    for (const auto& each : cases) {
        testing_support::ScopedEnvironment environment;
        for (const auto& [name, value] : {std::pair{"INVOCATION_ID", each.invocation},
                                          std::pair{"SYSTEMD_EXEC_PID", each.execPid}}) {
            if (value) {
                environment.set(name, *value);
            } else {
                environment.unset(name);
            }
        }
        EXPECT_EQ(platform::SystemdServiceHost::startedBySystemd(), each.served)
            << each.invocation.value_or("(unset)") << " " << each.execPid.value_or("(unset)");
    }
}

// Whether a signal is pending on one thread of this process, as the kernel lists it.
bool pendingOnThread(pid_t thread, int signal)
{
    const std::string status = readFile("/proc/self/task/" + std::to_string(thread) + "/status");
    const auto at = status.find("\nSigPnd:");
    if (at == std::string::npos) {
        return false;
    }
    const unsigned long long mask = std::stoull(status.substr(at + 8), nullptr, 16);
    return (mask & (1ULL << (signal - 1))) != 0;
}

// systemd sends its SIGTERM once. One that comes before the service takes a stop (before its
// handler is registered, or while it still reports that it starts) is held, and reaches the
// handler once the service has reported that it runs and has a handler; a later one goes straight
// through. Every stop reaches the handler on the dispatcher's thread.
TEST(SystemdServiceHost, AStopBeforeTheServiceRunsIsHeldUntilItDoes)
{
    enum Step { Stop, Register, Starting, Running };
    const std::vector<std::pair<std::string, std::vector<Step>>> orders{
        {"before the handler", {Stop, Register, Starting, Running}},
        {"while starting", {Register, Starting, Stop, Running}},
        {"running before the handler", {Stop, Running, Register}},
    };
    for (const auto& order : orders) {
        SCOPED_TRACE(order.first);
        const std::vector<Step>& steps = order.second;
        testing_support::ScopedEnvironment environment;
        environment.set("INVOCATION_ID", "0123456789abcdef");
        environment.set("SYSTEMD_EXEC_PID", std::to_string(::getpid()));
        environment.unset("NOTIFY_SOCKET");
        platform::SystemdServiceHost host;
        const pid_t dispatcher = ::gettid();
        std::mutex mutex;
        std::condition_variable changed;
        std::vector<pid_t> stops; // guarded by mutex: the thread of each stop the handler got
        auto stopsAtLeast = [&](size_t count) {
            std::unique_lock lock(mutex);
            return changed.wait_for(lock, std::chrono::seconds(60), [&] { return stops.size() >= count; });
        };
        // Sent to the dispatcher's thread alone; it is read once it is no longer pending there.
        auto sendStop = [&] {
            ASSERT_EQ(::tgkill(::getpid(), dispatcher, SIGTERM), 0);
            ASSERT_TRUE(testing_support::eventually([&] { return !pendingOnThread(dispatcher, SIGTERM); }));
        };
        auto report = [&](ServiceState state, uint32_t accepted) {
            platform::ServiceStatus status;
            status.currentState = state;
            status.controlsAccepted = accepted;
            host.reportStatus(status);
        };

        const int result = host.runDispatcher([&] {
            for (const Step step : steps) {
                {
                    std::lock_guard lock(mutex);
                    EXPECT_TRUE(stops.empty()) << "a stop went through before the service ran";
                }
                switch (step) {
                case Stop:
                    sendStop();
                    break;
                case Register:
                    host.registerControlHandler([&](uint32_t control) {
                        EXPECT_EQ(control, platform::kServiceControlStop);
                        std::lock_guard lock(mutex);
                        stops.push_back(::gettid());
                        changed.notify_all();
                    });
                    break;
                case Starting:
                    report(ServiceState::StartPending, 0);
                    break;
                case Running:
                    report(ServiceState::Running, platform::kServiceAcceptStop);
                    break;
                }
            }
            EXPECT_TRUE(stopsAtLeast(1));
            report(ServiceState::StopPending, 0);
            sendStop();
            EXPECT_TRUE(stopsAtLeast(2));
        });

        EXPECT_EQ(result, 0);
        EXPECT_EQ(stops, (std::vector<pid_t>{dispatcher, dispatcher}));
    }
}

// The whole life of a real unit under the user's own systemd, with systemctl show agreeing at
// each step. The unit runs /bin/sleep as a notify service that never notifies, so it stays
// "activating" until stopped: enough to see start, stop and removal as systemd does them.
TEST(SystemdUserManager, InstallsStartsStopsAndRemovesARealUserUnit)
{
    std::string output;
    if (run({"/usr/bin/systemctl", "--user", "show-environment"}, &output) != 0) {
        GTEST_SKIP() << "systemctl --user reaches no user manager here (" << output.substr(0, output.find('\n'))
                     << "); systemd is not running a session for this user";
    }
    testing_support::TempDataFolder folder{"systemd-user"};
    SystemdServiceManager::Options options;
    options.scope = SystemdServiceManager::Scope::User;
    SystemdServiceManager systemd(options);
    const std::string name = "VarenPerivoxServiceTest" + std::to_string(::getpid());
    ASSERT_TRUE(systemd.open());
    ASSERT_FALSE(systemd.isInstalled(name));
    const auto program = folder.writeFile("bin/service", "#!/bin/sh\nexec sleep 300\n");
    std::filesystem::permissions(program, std::filesystem::perms::owner_all);

    ASSERT_TRUE(systemd.create({name, "Perivox test service", "A test unit", program.string(), {}}));
    EXPECT_TRUE(systemd.isInstalled(name));
    run({"/usr/bin/systemctl", "--user", "show", "--property=UnitFileState", "--value", name + ".service"}, &output);
    EXPECT_EQ(output, "enabled\n");
    EXPECT_EQ(systemd.start(name), 0);
    const auto started = systemd.queryState(name);
    EXPECT_TRUE(started == ServiceState::StartPending || started == ServiceState::Running);
    EXPECT_TRUE(systemd.stop(name, true));
    EXPECT_EQ(systemd.queryState(name), ServiceState::Stopped);
    run({"/usr/bin/systemctl", "--user", "show", "--property=ActiveState", "--value", name + ".service"}, &output);
    EXPECT_EQ(output, "inactive\n");
    EXPECT_FALSE(systemd.stop(name, true));
    EXPECT_TRUE(systemd.remove(name));
    EXPECT_FALSE(systemd.isInstalled(name));
}

} // namespace
