// The family object's own worker and the tasks it hands out hold the object only weakly; the
// object may die inside one of them.

#include "device/plugin_threads.h"
#include "families/accessories/accessories_device.h"

#include "device/device.h"
#include "testing/Eventually.h"

#include <gtest/gtest.h>

#include <future>
#include <memory>

namespace {

using headset_plugin::accessories_device;

TEST(AccessoriesLifetime, ObjectReleasedInsideItsOwnWorkerTaskStopsTheWorkerFromElsewhere)
{
    auto family = std::make_shared<accessories_device>(std::weak_ptr<headset_plugin::device>());
    std::weak_ptr<accessories_device> watch = family;
    std::promise<void> running;
    std::promise<void> release;
    auto released = release.get_future().share();
    family->post_family_task("hold", [&running, released](accessories_device&) {
        running.set_value();
        released.wait();
    });
    running.get_future().wait();
    // The task's own reference is now the last: the object dies on its worker's thread, which
    // cannot join itself. (A join there throws and ends the process; freeing the worker under its
    // running thread is a use after free the sanitizers report.)
    family.reset();
    release.set_value();
    EXPECT_TRUE(testing_support::eventually([&] { return watch.expired(); }));
    // The thread that ends the worker is the plug-in's: its stop waits for it.
    headset_plugin::await_plugin_threads();
    EXPECT_EQ(headset_plugin::running_plugin_threads(), 0u);
    EXPECT_EQ(headset_plugin::let_go_plugin_threads(), 0u);
}

} // namespace
