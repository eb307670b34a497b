// The host stops the plug-in while a family's own thread holds the last reference of the family:
// the family then ends on that thread, which cannot join itself and is let go. The stop returns
// only once that thread has ended and been joined, so that the host may unload the library.

#include "device/device.h"
#include "device/device_pause.h"
#include "families/accessories/accessories_device.h"
#include "families/generic/generic_device.h"
#include "families/ob/ob_device.h"
#include "families/px/px_device.h"
#include "families/qaro/qaro_device.h"
#include "families/zib/zib_device.h"
#include "control/plugin_manager.h"
#include "testing/Gate.h"
#include "testing/plugin/plugin_threads_probe.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <string>

namespace {

using headset_plugin::accessories_device;
using plugin_fakes::expectStopOutlastsTheHeldThread;
using testing_support::Gate;

void stopPlugin()
{
    plugin_control::stopPluginControl();
}

class StopWithLastReference : public ::testing::Test {
protected:
    void SetUp() override { headset_plugin::set_pause_function([](std::chrono::milliseconds) {}); }
    void TearDown() override { headset_plugin::set_pause_function({}); }

    const int threadsBefore = plugin_fakes::threadsBeforePlugin();
    Gate gate;
    std::atomic<bool> ended{false};
};

struct Family {
    std::string name;
    std::function<std::shared_ptr<headset_plugin::base_device>()> make;
};

template <typename Device>
Family family(std::string name)
{
    return {std::move(name), [] { return std::make_shared<Device>(std::weak_ptr<headset_plugin::device>()); }};
}

class StopWithLastReferenceOfEachFamily : public StopWithLastReference,
                                           public ::testing::WithParamInterface<Family> {};

// A thread the family started (an upgrade watcher, a delayed report) holds the family.
TEST_P(StopWithLastReferenceOfEachFamily, AFamilyThreadHoldingItsFamily)
{
    auto family = GetParam().make();
    std::weak_ptr<headset_plugin::base_device> watch = family;
    ASSERT_TRUE(family->start_family_thread([this, held = family]() mutable {
        gate.wait();
        held.reset(); // the family ends here, on its own thread
        ended = true;
    }));
    family.reset();
    expectStopOutlastsTheHeldThread(stopPlugin, gate, ended, threadsBefore);
    EXPECT_TRUE(watch.expired());
}

INSTANTIATE_TEST_SUITE_P(Families, StopWithLastReferenceOfEachFamily,
                         ::testing::Values(family<accessories_device>("accessories"),
                                           family<headset_plugin::generic_device>("generic"),
                                           family<headset_plugin::ob_device>("ob"),
                                           family<headset_plugin::px_device>("px"),
                                           family<headset_plugin::qaro_device>("qaro"),
                                           family<headset_plugin::zib_device>("zib")),
                         [](const ::testing::TestParamInfo<Family>& info) { return info.param.name; });

// A task of the family's own worker holds the family: the worker is ended from another thread.
TEST_F(StopWithLastReference, ATaskOfTheFamilysWorker)
{
    auto family = std::make_shared<accessories_device>(std::weak_ptr<headset_plugin::device>());
    std::weak_ptr<accessories_device> watch = family;
    std::atomic<bool> running{false};
    family->post_family_task("hold", [this, &running](accessories_device&) {
        running = true;
        gate.wait();
        ended = true;
    });
    ASSERT_TRUE(testing_support::eventually([&] { return running.load(); }));
    family.reset();
    expectStopOutlastsTheHeldThread(stopPlugin, gate, ended, threadsBefore);
    EXPECT_TRUE(watch.expired());
}

// A family that polls its headset: a pass of its status thread holds the family.
template <typename Family>
class HeldPass : public Family {
public:
    HeldPass(Gate& gate, std::atomic<bool>& passing)
        : Family(std::weak_ptr<headset_plugin::device>()), gate_(gate), passing_(passing)
    {
    }
    void query_headset() override
    {
        passing_ = true;
        gate_.wait();
    }

private:
    Gate& gate_;
    std::atomic<bool>& passing_;
};

template <typename Family>
class StopWithLastReferenceOfAPollingFamily : public StopWithLastReference {};

using PollingFamilies = ::testing::Types<headset_plugin::px_device, headset_plugin::qaro_device>;
TYPED_TEST_SUITE(StopWithLastReferenceOfAPollingFamily, PollingFamilies);

TYPED_TEST(StopWithLastReferenceOfAPollingFamily, APassOfTheStatusThread)
{
    std::atomic<bool> passing{false};
    auto family = std::make_shared<HeldPass<TypeParam>>(this->gate, passing);
    std::weak_ptr<HeldPass<TypeParam>> watch = family;
    family->request_headset_status();
    ASSERT_TRUE(testing_support::eventually([&] { return passing.load(); }));
    family.reset();
    // The pass ends with the family; the thread is done once it is let go.
    expectStopOutlastsTheHeldThread(
        [&] {
            stopPlugin();
            this->ended = watch.expired();
        },
        this->gate, this->ended, this->threadsBefore);
    EXPECT_TRUE(watch.expired());
}

} // namespace
