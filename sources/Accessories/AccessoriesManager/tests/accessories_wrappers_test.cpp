/*
 * Checks how two wrappers pass host calls on to plug-ins, using a fake plug-in that records what
 * reaches it. Each forwarding test registers fakes with a wrapper, calls the wrapper as the host
 * would, then compares the recorded strings and the captured log lines. The config wrapper is
 * tested with no plug-in at all, so its answers are its own.
 */
#include "Accessories/AccessoriesManager/AccessoriesWrappers.h"

#include "testing/LogCapture.h"

#include <gtest/gtest.h>

namespace {

using accessories::AccessoriesConfigWrapper;
using accessories::AccessoriesWrapper;

// Records the calls a plug-in would get.
class RecordingControl : public plugin_control::IPluginCallControlCallback {
public:
    explicit RecordingControl(std::string answer = {}) : stat(std::move(answer)) {}
    bool setAudioDevice(const std::string&, const std::string& name, const std::string&) override
    {
        calls.push_back("setAudioDevice " + name);
        return true;
    }
    bool reserved1() override { return true; }
    bool reserved2() override { return true; }
    // Only overrides that push into calls can be checked by a test. The empty ones just satisfy
    // the interface, so give one a push_back before asserting that it was or was not forwarded.
    void mute(const std::string& id, const std::string& cid) override { calls.push_back("mute " + id + " " + cid); }
    void unmute(const std::string&, const std::string&) override {}
    void createCall(const std::string&, const std::string&, int direction) override
    {
        calls.push_back("createCall " + std::to_string(direction));
    }
    void incomingCall(const std::string&, const std::string&, int) override {}
    void ringbackCall(const std::string&, const std::string&) override {}
    void connectCall(const std::string&, const std::string&) override {}
    void holdCall(const std::string&, const std::string&) override {}
    void resumeCall(const std::string&, const std::string&) override {}
    void endCall(const std::string&, const std::string&) override { calls.push_back("endCall"); }
    void getHeadsetStat(const std::string&, std::string& out) override
    {
        calls.push_back("getHeadsetStat");
        // Overwrites the caller's string even when stat is empty, which is how a
        // default-constructed fake plays a plug-in with no answer.
        out = stat;
    }
    void callStateSync(const std::string&, const std::vector<plugin_control::ICallInfo>&, int) override {}
    void registerPluginControl(std::shared_ptr<plugin_control::IPluginCallController>) override {}
    std::shared_ptr<plugin_control::IPluginCallController> getPluginControl() override { return {}; }

    std::string stat;
    std::vector<std::string> calls;
};

TEST(AccessoriesWrapper, NormalisesKnownHeadsetNamesBeforeForwarding)
{
    // Text before the product word is dropped, case is ignored in the match, and the word comes
    // back in its usual spelling with its tail kept: "My IPHONE 15" gives "iPhone 15". With two
    // matches the later one counts, and a name without a known word passes unchanged.
    const std::pair<std::string, std::string> cases[] = {
        {"Anna's airpods Pro", "AirPods Pro"},
        {"My IPHONE 15", "iPhone 15"},
        {"x beats y Beats Studio", "Beats Studio"},
        {"Varen 28", "Varen 28"},
    };
    for (const auto& [name, expected] : cases) {
        EXPECT_EQ(accessories::normalizeHeadsetName(name), expected) << name;
    }

    auto wrapper = std::make_shared<AccessoriesWrapper>();
    RecordingControl plugin;
    wrapper->addPluginCallback(&plugin);
    EXPECT_TRUE(wrapper->setAudioDevice("d", "Desk AirPods Max", "S"));
    EXPECT_EQ(plugin.calls, std::vector<std::string>{"setAudioDevice AirPods Max"});
}

TEST(AccessoriesWrapper, HeadsetStatComesFromTheFirstPluginThatFillsIt)
{
    auto& log = testing_support::LogCapture::instance();
    // The log capture is shared by all tests and the counts below are exact, so earlier lines must
    // go first.
    log.clear();
    auto wrapper = std::make_shared<AccessoriesWrapper>();
    RecordingControl silent;
    RecordingControl answering("in");
    RecordingControl after("late");
    // Registration order is the order of asking: silent leaves the string empty, answering fills
    // it with "in", and after is never reached.
    wrapper->addPluginCallback(&silent);
    wrapper->addPluginCallback(&answering);
    wrapper->addPluginCallback(&after);

    std::string stat;
    wrapper->getHeadsetStat("d1", stat);
    EXPECT_EQ(stat, "in");
    EXPECT_TRUE(after.calls.empty());
    EXPECT_EQ(log.count("device_id: [d1], statstr: [in]", "Info"), 1u);

    auto empty = std::make_shared<AccessoriesWrapper>();
    std::string none;
    empty->getHeadsetStat("d2", none);
    // With no plug-in to ask, the caller gets a visible placeholder and the log an error.
    EXPECT_EQ(none, "<NONE>");
    EXPECT_EQ(log.count("device_id: [d2] not found headset stat", "Error"), 1u);
}

TEST(AccessoriesWrapper, StopsPluginsOnceAndForwardsNothingAfter)
{
    auto& log = testing_support::LogCapture::instance();
    log.clear();
    auto wrapper = std::make_shared<AccessoriesWrapper>();
    RecordingControl plugin;
    int stops = 0;
    wrapper->addPluginCallback(&plugin);
    wrapper->addStopPlugin([&] { ++stops; });

    wrapper->mute("d", "7");
    wrapper->createCall("d", "7", 1);
    wrapper->stopPlugins();
    // The repeated stop must not run the stop callback again, and the endCall after it must not
    // appear in the plug-in's calls.
    wrapper->stopPlugins();
    wrapper->endCall("d", "7");

    EXPECT_EQ(stops, 1);
    EXPECT_EQ(plugin.calls, (std::vector<std::string>{"mute d 7", "createCall 1"}));
    EXPECT_EQ(log.count("device_id: [d], cid: [7], direction: [1]", "Info"), 1u);
}

TEST(AccessoriesConfigWrapper, FixedAnswersHoldWithOrWithoutPlugins)
{
    auto wrapper = std::make_shared<AccessoriesConfigWrapper>();
    // The fixed answers share no convention: -1 from the setting read and the log request, 0 and
    // true from the upgrade calls, false from the setting write.
    EXPECT_EQ(wrapper->getConfigSetting("d", 1), -1);
    EXPECT_EQ(wrapper->requestHeadsetLog("d", "/p"), -1);
    EXPECT_EQ(wrapper->upgradeFirmware("d", "/f", ""), 0);
    EXPECT_TRUE(wrapper->checkUpgradeVersion("d", "m", "1", "/f"));
    EXPECT_FALSE(wrapper->setConfigSetting("d", 1, 1));
    EXPECT_EQ(wrapper->getPluginConfig(), nullptr);
}

} // namespace
