// Loads the built plug-in the way the host does (dlopen, then the three C entry points by name)
// and drives it with a fake host logger and configuration sink.

#include "plugin_control/plugin_exports.h"
#include "testing/plugin/fake_plugin_host.h"
#include "testing/plugin/fake_plugin_logger.h"
#include "testing/TestPaths.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <dlfcn.h>

#include <algorithm>
#include <chrono>
#include <memory>

namespace {

using plugin_control::IPluginLogger;
using plugin_fakes::FakePluginLogger;

const char* const kPrefix = "ZadudadOzezor: ";

// Linux lists one directory entry per thread of the process under /proc/self/task; the entries .
// and .. are skipped. Returns 0 when the directory cannot be opened.
int threadCount()
{
    int count = 0;
    if (DIR* tasks = opendir("/proc/self/task")) {
        while (dirent* entry = readdir(tasks)) {
            if (entry->d_name[0] != '.') {
                ++count;
            }
        }
        closedir(tasks);
    }
    return count;
}

class PluginLibrary {
public:
    PluginLibrary()
    {
        // RTLD_NOW resolves all undefined symbols at load time, so a missing one fails here rather
        // than in the middle of a test; RTLD_LOCAL keeps the library's symbols out of lookups by
        // libraries loaded later.
        handle_ = dlopen(testing_support::testPath("PLUGIN_LIBRARY_PATH"), RTLD_NOW | RTLD_LOCAL);
        if (handle_ == nullptr) {
            return;
        }
        createControl = reinterpret_cast<plugin_control::CreatePluginControlFacadeFn>(
            dlsym(handle_, plugin_control::kCreatePluginControlFacadeName));
        createConfig = reinterpret_cast<plugin_control::CreatePluginConfigFacadeFn>(
            dlsym(handle_, plugin_control::kCreatePluginConfigFacadeName));
        stop = reinterpret_cast<plugin_control::StopPluginControlFacadeFn>(
            dlsym(handle_, plugin_control::kStopPluginControlFacadeName));
    }

    // Like the host, never unloads: plug-in threads may still be winding down in the library.
    ~PluginLibrary() = default;

    void* handle() const { return handle_; }
    bool bound() const { return handle_ != nullptr && createControl && createConfig && stop; }

    plugin_control::CreatePluginControlFacadeFn createControl = nullptr;
    plugin_control::CreatePluginConfigFacadeFn createConfig = nullptr;
    plugin_control::StopPluginControlFacadeFn stop = nullptr;

private:
    void* handle_ = nullptr;
};

PluginLibrary& library()
{
    // Loaded at the first call and shared by every test in the process, so plug-in state would
    // carry over between tests if TearDown did not stop it.
    static PluginLibrary loaded;
    return loaded;
}

class PluginEntryTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(library().bound()) << dlerror(); }
    // Also runs after tests that stopped the plug-in themselves, so stop has to accept a call with
    // no manager running.
    void TearDown() override { library().stop(); }

    // The entry points take a pointer to a weak_ptr of the interface type, so the converted value
    // needs a named object. It owns nothing: the test's shared_ptr must stay alive for lines to
    // reach the logger.
    std::weak_ptr<IPluginLogger> weakOf(const std::shared_ptr<FakePluginLogger>& logger) { return logger; }

    PluginLibrary& lib = library();
};

TEST_F(PluginEntryTest, TwoCreatesGiveOneObjectAndTheFirstLoggerWins)
{
    auto first = std::make_shared<FakePluginLogger>();
    auto second = std::make_shared<FakePluginLogger>();
    auto firstWeak = weakOf(first);
    auto secondWeak = weakOf(second);

    auto* control = lib.createControl(&firstWeak);
    auto* config = lib.createConfig(&secondWeak);

    ASSERT_NE(control, nullptr);
    ASSERT_NE(config, nullptr);
    // dynamic_cast to void* yields the address of the complete object, so two interface pointers
    // compare equal when they belong to one object even if their base parts lie at different
    // addresses.
    EXPECT_EQ(dynamic_cast<void*>(control), dynamic_cast<void*>(config));
    EXPECT_TRUE(first->contains("ZadudadOzezor: plugin_control::createPluginConfig:\n"));
    EXPECT_EQ(second->count(), 0u);
    EXPECT_EQ(lib.createControl(&secondWeak), control);
}

TEST_F(PluginEntryTest, ConfigCreatedFirstHandsOutTheSameObjectToControl)
{
    auto logger = std::make_shared<FakePluginLogger>();
    auto weak = weakOf(logger);

    auto* config = lib.createConfig(&weak);
    auto* control = lib.createControl(&weak);

    ASSERT_NE(config, nullptr);
    EXPECT_EQ(dynamic_cast<void*>(control), dynamic_cast<void*>(config));
}

TEST_F(PluginEntryTest, EmptyOrExpiredLoggerGivesNullAndStartsNothing)
{
    std::weak_ptr<IPluginLogger> empty;
    // The temporary shared_ptr dies at the end of this statement, so this weak_ptr once had an
    // object and has lost it, while empty never had one.
    std::weak_ptr<IPluginLogger> expired = std::make_shared<FakePluginLogger>();
    // The baseline is taken while no manager runs, so a thread left running by one of the refused
    // creates would show as a higher count below.
    const int threadsBefore = threadCount();

    EXPECT_EQ(lib.createControl(&empty), nullptr);
    EXPECT_EQ(lib.createConfig(&empty), nullptr);
    EXPECT_EQ(lib.createControl(&expired), nullptr);
    EXPECT_EQ(lib.createConfig(&expired), nullptr);
    EXPECT_EQ(lib.createControl(nullptr), nullptr);

    EXPECT_EQ(threadCount(), threadsBefore);
}

TEST_F(PluginEntryTest, CreateStopCreateMakesAFreshManagerWithTheNewLogger)
{
    auto first = std::make_shared<FakePluginLogger>();
    auto second = std::make_shared<FakePluginLogger>();
    auto firstWeak = weakOf(first);
    auto secondWeak = weakOf(second);

    ASSERT_NE(lib.createControl(&firstWeak), nullptr);
    lib.stop();
    // Counted after the stop, because stopping itself still logs; any later growth would mean the
    // second manager used the first logger.
    const std::size_t firstAfterStop = first->count();

    auto* control = lib.createControl(&secondWeak);
    auto* config = lib.createConfig(&secondWeak);

    ASSERT_NE(control, nullptr);
    EXPECT_EQ(dynamic_cast<void*>(control), dynamic_cast<void*>(config));
    EXPECT_TRUE(second->contains("plugin_control::createPluginConfig"));
    EXPECT_EQ(first->count(), firstAfterStop);
}

TEST_F(PluginEntryTest, StopDeliversItsFirstLineAndNothingAfter)
{
    auto logger = std::make_shared<FakePluginLogger>();
    auto weak = weakOf(logger);
    ASSERT_NE(lib.createControl(&weak), nullptr);

    lib.stop();
    // Snapshot of the log right after the stop; the count at the end of the test must equal its
    // size.
    const auto lines = logger->lines();

    // A line the hot-plug thread had under way when the stop began may still land; the stop's
    // own steps come after the switch and say nothing.
    EXPECT_TRUE(logger->contains("ZadudadOzezor: plugin_control::PluginManager::stopPluginManager:\n"));
    for (const char* silenced : {"Message Thread is closed", "try to end message thread", "stop_device_mgr",
                                 "device_mgr_stop"}) {
        EXPECT_FALSE(logger->contains(silenced)) << silenced;
    }
    // The stop has joined every thread of the plug-in: a whole next generation, started and
    // stopped, adds nothing to the first logger.
    auto next_logger = std::make_shared<FakePluginLogger>();
    auto next_weak = weakOf(next_logger);
    ASSERT_NE(lib.createControl(&next_weak), nullptr);
    lib.stop();
    EXPECT_EQ(logger->count(), lines.size());
}

TEST_F(PluginEntryTest, EveryLineCarriesThePrefixAndIsLoggedAsDebug)
{
    auto logger = std::make_shared<FakePluginLogger>();
    auto weak = weakOf(logger);
    auto* control = lib.createControl(&weak);
    ASSERT_NE(control, nullptr);
    // Config creation and registration log lines of their own, which widens what the checks below
    // cover.
    lib.createConfig(&weak);
    control->registerPluginControl(std::make_shared<plugin_fakes::FakeCallController>());

    const auto lines = logger->lines();
    // Without this, an empty log would pass both the loop and all_of, which is true for an empty
    // range.
    ASSERT_FALSE(lines.empty());
    for (const auto& line : lines) {
        // rfind with start position 0 can match only at the beginning, so 0 means the line starts
        // with the prefix and npos that it does not.
        EXPECT_EQ(line.rfind(kPrefix, 0), 0u) << line;
    }
    const auto types = logger->types();
    EXPECT_TRUE(std::all_of(types.begin(), types.end(), [](int type) { return type == 2; }));
}

TEST_F(PluginEntryTest, VersionLineReachesTheHostOnlyFromRegistration)
{
    auto logger = std::make_shared<FakePluginLogger>();
    auto weak = weakOf(logger);
    auto controller = std::make_shared<plugin_fakes::FakeCallController>();
    auto* control = lib.createControl(&weak);
    ASSERT_NE(control, nullptr);
    // The negative check must come before the registration, otherwise it could not tell which call
    // logged the version.
    EXPECT_FALSE(logger->contains("Plugin control version"));

    control->registerPluginControl(controller);

    EXPECT_TRUE(logger->contains("ZadudadOzezor: plugin_control::PluginManager::registerPluginControl: "
                                 "Plugin control version ******10.0.0.32******\n"));
    EXPECT_EQ(controller->registrations(), std::vector<std::string>{""});
    EXPECT_EQ(control->getPluginControl(), controller);
}

TEST_F(PluginEntryTest, HostConfigurationSinkIsHeldWeakly)
{
    auto logger = std::make_shared<FakePluginLogger>();
    auto weak = weakOf(logger);
    auto* config = lib.createConfig(&weak);
    ASSERT_NE(config, nullptr);
    EXPECT_EQ(config->getPluginConfig(), nullptr);

    auto sink = std::make_shared<plugin_fakes::FakePluginConfig>();
    config->setPluginConfig(sink);
    EXPECT_EQ(config->getPluginConfig(), sink);

    // Drops the last share held by the test; the null result below shows that the plug-in kept
    // none.
    sink.reset();
    EXPECT_EQ(config->getPluginConfig(), nullptr);
}

} // namespace
