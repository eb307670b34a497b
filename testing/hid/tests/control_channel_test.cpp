// The preload library's control socket, loaded here as a program loads it and opened as the
// plug-in opens it (by asking for the host's HID environment): it answers its own user only, is
// 0600, opens only in a folder no other user may enter, and goes when the process ends.

#include "platform/host_hid_environment.h"
#include "testing/ChildProcess.h"
#include "testing/TempDataFolder.h"
#include "testing/TestPaths.h"
#include "testing/hid/SimHidControlClient.h"
#include "testing/hid/SimHidControlProtocol.h"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

namespace {

// Loads a copy of the preload library kept in folder and asks it for the environment, which
// opens its channel at the path PERIVOX_SIM_HID_SOCKET names; false when the library cannot be
// loaded. The channel opens once per loaded library, so each test loads a copy of its own (a copy
// is a file of its own, which the loader does not take for the library loaded before). Copies stay
// loaded: their channels close when the process ends.
bool loadPreloadAndAskForTheEnvironment(const testing_support::TempDataFolder& folder)
{
    const auto copy = folder / "preload.so";
    std::error_code error;
    std::filesystem::copy_file(testing_support::testPath("SIM_HID_PRELOAD"), copy, error);
    void* library = error ? nullptr : dlopen(copy.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
        return false;
    }
    auto environment = reinterpret_cast<platform::HostHidEnvironmentFn>(dlsym(library, platform::kHostHidEnvironmentSymbol));
    if (environment == nullptr) {
        return false;
    }
    platform::HostHidEnvironment offered;
    environment(&offered);
    return offered.backend != nullptr;
}

// Connects and sends one request as the user uid; the answer line, empty when none came.
std::string askAs(const std::filesystem::path& socket, uid_t uid)
{
    std::string answer;
    const int code = testing_support::runInForkedChild([&] {
        if (::setresuid(uid, uid, uid) != 0) {
            return 2;
        }
        testing_support::SimHidControl control(socket, std::chrono::seconds(5));
        if (!control.connected()) {
            return 3;
        }
        const std::string line = control.request("monitors");
        return line.rfind("ok ", 0) == 0 ? 0 : 1;
    });
    return code == 0 ? "answered" : code == 1 ? "refused" : "child failed " + std::to_string(code);
}

TEST(SimHidControlChannel, OpensOnlyInAPrivateFolderAnswersOnlyItsOwnUserAndIsPrivate)
{
    // In a folder others may enter the channel stays shut.
    testing_support::TempDataFolder open{"control-open"};
    ::chmod(open.path().c_str(), 0755);
    ::setenv(sim_hid_control::kSocketVariable, (open / "hid.sock").c_str(), 1);
    ASSERT_TRUE(loadPreloadAndAskForTheEnvironment(open)) << dlerror();
    EXPECT_FALSE(std::filesystem::exists(open / "hid.sock"));

    // Made where another user can pass, so that only the folder's own mode keeps that user out.
    const auto reachable = testing_support::baseReachableByOtherUsers();
    testing_support::TempDataFolder folder{reachable.empty() ? std::filesystem::temp_directory_path() : reachable,
                                           "control-private"};
    const auto socket = folder / "hid.sock";
    ::setenv(sim_hid_control::kSocketVariable, socket.c_str(), 1);
    ASSERT_TRUE(loadPreloadAndAskForTheEnvironment(folder)) << dlerror();
    ::unsetenv(sim_hid_control::kSocketVariable);

    struct stat made {};
    ASSERT_EQ(::stat(socket.c_str(), &made), 0);
    EXPECT_TRUE(S_ISSOCK(made.st_mode));
    EXPECT_EQ(made.st_mode & 0777, 0600u);
    EXPECT_EQ(askAs(socket, ::geteuid()), "answered");
    if (::geteuid() != 0) {
        GTEST_SKIP() << "needs root to connect as another user";
    }
    if (reachable.empty()) {
        GTEST_SKIP() << "no temporary folder here lets another user pass (TMPDIR, /tmp, /var/tmp)";
    }
    // Another user who reached the socket (its folder opened up) is hung up on unanswered.
    ::chmod(folder.path().c_str(), 0755);
    ::chmod(socket.c_str(), 0666);
    EXPECT_EQ(askAs(socket, 65534), "refused");
    // The channel still serves its own user after a refused peer.
    EXPECT_EQ(askAs(socket, ::geteuid()), "answered");
}

} // namespace
