// A host that loads the plug-in, uses it and unloads it again, many times over. Whatever the
// plug-in or a library it brought along still holds when it is unloaded is lost for good, and
// LeakSanitizer finds it. This executable links no HID library of its own, so the one the plug-in
// pulls in goes away with it: process-wide state that library keeps (its last error text, set by
// every enumeration) must have been freed by the plug-in's stop.

#include "plugin_control/plugin_exports.h"
#include "testing/Eventually.h"
#include "testing/Sanitizers.h"
#include "testing/TestPaths.h"
#include "testing/plugin/fake_plugin_logger.h"

#include <gtest/gtest.h>

#include <dlfcn.h>

#if defined(PERIVOX_ADDRESS_SANITIZER)
#include <sanitizer/lsan_interface.h>
#endif

#include <chrono>
#include <memory>

namespace {

using namespace std::chrono_literals;

constexpr int kRounds = 8;

// The first enumeration runs on the hot-plug thread while the plug-in starts; these lines follow
// it. They reach the logger only when the plug-in was published first, so not every round sees
// them.
bool enumerated(const plugin_fakes::FakePluginLogger& logger)
{
    return logger.contains("Message Thread is running") || logger.contains("hot-plug is off");
}

TEST(PluginUnload, LoadStartStopUnloadRoundsLeaveNothingBehind)
{
#if !defined(PERIVOX_ADDRESS_SANITIZER)
    GTEST_SKIP() << "LeakSanitizer comes with the AddressSanitizer build";
#else
    int roundsSeenEnumerating = 0;
    for (int round = 0; round < kRounds; ++round) {
        void* handle = dlopen(testing_support::testPath("PLUGIN_LIBRARY_PATH"), RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(handle, nullptr) << dlerror();
        auto create = reinterpret_cast<plugin_control::CreatePluginControlFacadeFn>(
            dlsym(handle, plugin_control::kCreatePluginControlFacadeName));
        auto stop = reinterpret_cast<plugin_control::StopPluginControlFacadeFn>(
            dlsym(handle, plugin_control::kStopPluginControlFacadeName));
        ASSERT_TRUE(create && stop);

        auto logger = std::make_shared<plugin_fakes::FakePluginLogger>();
        std::weak_ptr<plugin_control::IPluginLogger> weak = logger;
        ASSERT_NE(create(&weak), nullptr);
        // Until one round has been seen enumerating, a round waits for it as long as a loaded
        // machine may take; the rounds after give it a second, so that some stop earlier.
        const auto wait = roundsSeenEnumerating == 0 ? 30s : 1s;
        roundsSeenEnumerating += testing_support::eventually([&] { return enumerated(*logger); }, wait) ? 1 : 0;
        stop();

        ASSERT_EQ(dlclose(handle), 0) << dlerror();
        ASSERT_EQ(dlopen(testing_support::testPath("PLUGIN_LIBRARY_PATH"), RTLD_NOW | RTLD_NOLOAD), nullptr)
            << "the plug-in stayed loaded, so nothing it held could be lost";
    }
    EXPECT_EQ(dlopen("libhidapi-hidraw.so.0", RTLD_NOW | RTLD_NOLOAD), nullptr)
        << "the HID library stayed loaded, so its state could not be lost";
    EXPECT_GT(roundsSeenEnumerating, 0) << "no round was seen enumerating before its stop";
    EXPECT_EQ(__lsan_do_recoverable_leak_check(), 0) << "see the leak report above";
#endif
}

} // namespace
