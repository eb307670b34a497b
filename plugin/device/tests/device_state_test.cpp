/*
 * Checks when an accessory's life cycle leads to inventory and analytics posts, and what the
 * management manager and the UI bridge hear about it. The accessory helper builds a device with
 * its key facts and attaches an ob family; run then plays named steps against that pair, and the
 * fakes record what comes out. Posts need registration, connection and readiness together, and a
 * mode other than 0. A second fixture covers a disconnect shortly after an upgrade has started,
 * which has to be reported as a failed upgrade.
 */
#include "family_test_support.h"

namespace {

using namespace family_tests;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// The default adapter type 3 is what product 26 reports; the OTP product 65 needs 0.
Post analytics(int state, const std::string& serial, int adapter = 3)
{
    return {"analytics", state, adapter, serial};
}

class DeviceState : public FamilyFixture {
protected:
    void TearDown() override
    {
        // Reset before the base class cleans up, so that the flag does not outlast a test that set
        // it.
        mgmt->shutting_down = false;
        FamilyFixture::TearDown();
    }

    // An accessory with its key facts (serial, version, model) and an ob family.
    std::shared_ptr<ObFamily> accessory(const std::string& serial, int product = 26, bool withVersion = true)
    {
        // Kept in the member because run acts on it. A second call replaces it, so run must be
        // given the family that was made last.
        target = makeDevice(product, "USB-" + serial);
        target->set_headset_serial(serial);
        target->set_headset_model("Varen 470");
        if (withVersion) {
            target->set_headset_version("1-0-0-10");
        }
        return attach<ObFamily>(target);
    }

    // Runs the named steps: connected, ready, register, unregister, refresh (the device's own
    // refresh slot), disconnect, stop (the device stops its I/O).
    void run(headset_plugin::base_device& family, const std::vector<std::string>& steps)
    {
        // Some steps go to the family and others to the device behind it, which only makes sense
        // when the two belong together.
        for (const auto& step : steps) {
            if (step == "connected") {
                family.connected();
            } else if (step == "ready") {
                family.on_device_ready();
            } else if (step == "register") {
                target->set_register(true);
            } else if (step == "unregister") {
                target->set_register(false);
            } else if (step == "refresh") {
                target->tick_fired(target->get_refresh_slot(), headset_plugin::kRefreshSlotCount);
            } else if (step == "disconnect") {
                family.disconnected();
            } else if (step == "stop") {
                target->stop_device_thread();
            } else {
                // A misspelled step would otherwise be skipped and could let a row that expects no
                // posts pass.
                ADD_FAILURE() << "unknown step " << step;
            }
        }
    }

    std::shared_ptr<headset_plugin::device> target;
};

struct Transition {
    const char* name;
    // Passed to start_device_mgr before the row runs: 1 lets posts through, 0 blocks them.
    int mode;
    std::vector<std::string> steps;
    std::vector<const char*> posts; // "inventory 1", "analytics 0", ...
};

// Leaves out serial and adapter type, which the table test checks separately for each post.
std::vector<std::string> described(const std::vector<Post>& posts)
{
    std::vector<std::string> texts;
    for (const auto& post : posts) {
        texts.push_back(post.kind + " " + std::to_string(post.state));
    }
    return texts;
}

TEST_F(DeviceState, EventsModeAndRegistrationDecideThePosts)
{
    // The first ready posts inventory 1 and analytics 0, and a repeated ready adds only analytics
    // 0. A refresh posts inventory 1 again with analytics 2, so two refreshes make six posts in
    // total. A disconnect ends with inventory 2 and analytics 1, but only if the accessory had
    // become ready before.
    const std::vector<Transition> table = {
        {"ready before registration waits for it", 1, {"connected", "ready"}, {}},
        {"registration completes readiness and posts once", 1,
         {"connected", "ready", "register", "register"}, {"inventory 1", "analytics 0"}},
        {"registered, connected, ready", 1, {"register", "connected", "ready"}, {"inventory 1", "analytics 0"}},
        {"ready again does not post connected again", 1, {"register", "connected", "ready", "ready"},
         {"inventory 1", "analytics 0", "analytics 0"}},
        {"refresh slot re-posts connected and refreshes usage", 1,
         {"register", "connected", "ready", "refresh", "refresh"},
         {"inventory 1", "analytics 0", "inventory 1", "analytics 2", "inventory 1", "analytics 2"}},
        {"disconnect posts disconnected and inactive once", 1,
         {"register", "connected", "ready", "disconnect", "disconnect"},
         {"inventory 1", "analytics 0", "inventory 2", "analytics 1"}},
        {"stopping the device disconnects it", 1, {"register", "connected", "ready", "stop"},
         {"inventory 1", "analytics 0", "inventory 2", "analytics 1"}},
        {"disconnect before readiness posts nothing", 1, {"register", "connected", "disconnect"}, {}},
        {"refresh before readiness posts nothing", 1, {"register", "connected", "refresh"}, {}},
        {"unregistering stops further readiness posts", 1,
         {"register", "connected", "ready", "unregister", "ready", "refresh"}, {"inventory 1", "analytics 0"}},
        {"mode 0 never posts", 0, {"register", "connected", "ready", "refresh", "disconnect"}, {}},
    };
    int index = 0;
    for (const auto& row : table) {
        SCOPED_TRACE(row.name);
        ::start_device_mgr(row.mode);
        // Cleared after the restart, so that nothing from the previous row or from the mode change
        // is counted for this one.
        mgmt->manager->clear();
        const std::string serial = "HS-" + std::to_string(index++);
        auto family = accessory(serial);
        run(*family, row.steps);
        EXPECT_EQ(described(mgmt->manager->posts()), std::vector<std::string>(row.posts.begin(), row.posts.end()));
        for (const auto& post : mgmt->manager->posts()) {
            EXPECT_EQ(post.serial, serial);
            EXPECT_EQ(post.adapterType, 3) << "product 26";
        }
    }
    ::start_device_mgr(1);
}

TEST_F(DeviceState, ModeZeroSaysWhyNothingIsPosted)
{
    ::start_device_mgr(0);
    auto family = accessory("HS-M0");
    run(*family, {"register", "connected", "ready"});
    EXPECT_GE(logCount("post_inventory: mgmt is not ready, no post"), 1u);
    EXPECT_GE(logCount("post_analytics: mgmt is not ready, no post"), 1u);
    EXPECT_FALSE(family->is_mgmt_ready());
    // Readiness of the accessory does not depend on the mode; only the management side stays
    // unready.
    EXPECT_TRUE(family->is_ready());
    ::start_device_mgr(1);
}

// After unregistering, the second register is enough to make the accessory ready again without
// another ready step. The four entries therefore belong to ready, unregister, register and
// disconnect.
TEST_F(DeviceState, ManagementManagerHearsReadinessAndItsLoss)
{
    auto family = accessory("HS-R");
    run(*family, {"register", "connected", "ready", "unregister", "register", "disconnect"});
    EXPECT_THAT(mgmt->manager->readiness(), ElementsAre(true, false, true, false));
    EXPECT_FALSE(family->is_ready());
    EXPECT_EQ(family->get_connection_status(), 2);
    EXPECT_EQ(family->get_inv_post_state(), 4);
    EXPECT_EQ(family->get_usage_state(), 4);
}

TEST_F(DeviceState, UiBridgeHearsWhetherTheAccessoryIsConnectedOrReady)
{
    auto family = accessory("HS-U");
    // Drops what building the accessory recorded, so that only the four steps are seen.
    calls->clear();
    run(*family, {"connected", "register", "ready", "disconnect"});
    std::vector<std::string> ui;
    for (const auto& entry : calls->entries()) {
        if (entry.rfind("ui.", 0) == 0) {
            ui.push_back(entry);
        }
    }
    // One entry for each step. Registering before readiness still reports 1, because the accessory
    // is already connected.
    EXPECT_THAT(ui, ElementsAre("ui.connection 1", "ui.connection 1", "ui.connection 1", "ui.connection 0"));
}

TEST_F(DeviceState, AccessoryWithoutItsKeyFactsOrInOtpModePostsNoInventory)
{
    // A missing version stops only the inventory post. The analytics post is still made, as it is
    // for the OTP accessory below, which has all its key facts.
    auto noVersion = accessory("HS-NV", 26, false);
    run(*noVersion, {"register", "connected", "ready"});
    EXPECT_THAT(mgmt->manager->posts(), ElementsAre(analytics(0, "HS-NV")));
    EXPECT_GE(logCount("event[5] key info missing, reject request"), 1u);

    mgmt->manager->clear();
    auto otp = accessory("HS-OTP", 65);
    run(*otp, {"register", "connected", "ready"});
    EXPECT_THAT(mgmt->manager->posts(), ElementsAre(analytics(0, "HS-OTP", 0)));
    EXPECT_EQ(logCount("headset is in otp, don't post inventory"), 1u);
}

TEST_F(DeviceState, NothingIsPostedWhileTheManagementManagerShutsDown)
{
    // The steps are those that lead to posts in the table above, so the empty list is due to this
    // flag.
    mgmt->shutting_down = true;
    auto family = accessory("HS-SD");
    run(*family, {"register", "connected", "ready", "refresh", "disconnect"});
    EXPECT_THAT(mgmt->manager->posts(), IsEmpty());
    EXPECT_GE(logCount("mgmt shuting down, no post"), 1u);
}

TEST_F(DeviceState, ConnectedPostBringsTheMeetingButtonInLine)
{
    ::set_halvo_meeting_state(2, true);
    auto family = accessory("HS-MB");
    // An assertion, because the rest of the test means nothing if the accessory does not accept
    // this report. The temporary bytes live until the call returns.
    ASSERT_TRUE(family->handle_common_hid_response(Bytes{0x21, 0x03, 0x04, 0x01, 0x00, 0x01, 0x04}.data(), 7));
    family->clearWritten();
    family->set_halvo_meeting_state(0); // the button shows no meeting again; the host still has one
    ASSERT_EQ(family->get_cached_meeting_state(), 0);
    // Setting the state may itself write to the accessory, so the list is emptied again and holds
    // only what the connected post causes.
    family->clearWritten();
    run(*family, {"register", "connected", "ready"});
    const auto written = family->written();
    ASSERT_EQ(written.size(), 1u);
    // The last of the three bytes is 2, the host's meeting state set at the start, and not the 0
    // that the button had cached.
    EXPECT_EQ(Bytes(written[0].begin(), written[0].begin() + 3), (Bytes{0x23, 0x01, 0x02}));
}

// ---------------------------------------------------------------------------------------------
// Disconnect right after a Bluetooth HID upgrade started
// ---------------------------------------------------------------------------------------------

class UnexpectedReboot : public DeviceState {
protected:
    // Builds an accessory that has announced Bluetooth upgrade through the report below. Without
    // that report the disconnect check does not apply, as the test with product 74 shows.
    std::shared_ptr<ObFamily> upgrading(const std::string& serial, int startSlot, int product = 73)
    {
        auto family = accessory(serial, product);
        family->handle_common_hid_response(Bytes{0x21, 0x03, 0x04, 0x01, 0x00, 0x01, 0x05}.data(), 7);
        family->set_upg_start_slot(startSlot);
        return family;
    }

    void atSlot(int slot)
    {
        // A failed assertion returns only from this helper, and the calling test goes on.
        ASSERT_NE(fakes.timer(), nullptr);
        fakes.timer()->fire(slot);
    }

    std::vector<std::string> upgradeResults() const
    {
        std::vector<std::string> results;
        for (const auto& entry : calls->entries()) {
            if (entry.rfind("ui.upgrade_result", 0) == 0) {
                results.push_back(entry);
            }
        }
        return results;
    }
};

TEST_F(UnexpectedReboot, DisconnectInTheStartSlotOrTheNextOneFailsTheUpgradeOnce)
{
    struct Row {
        int start;
        int current;
        bool reported;
    };
    // Only the start slot and the one after it count, and the slots wrap from 1439 to 0. So 1439
    // -> 0 is the next slot and is reported, while 1438 -> 0 is two slots later and is not. An
    // earlier slot, 5 -> 4, is not reported either.
    const std::vector<Row> table = {
        {5, 5, true}, {5, 6, true}, {5, 7, false}, {5, 4, false},
        {1439, 0, true}, {1438, 1439, true}, {1439, 1, false}, {1438, 0, false},
    };
    int index = 0;
    for (const auto& row : table) {
        SCOPED_TRACE(std::to_string(row.start) + " -> " + std::to_string(row.current));
        calls->clear();
        auto family = upgrading("HS-UR" + std::to_string(index++), row.start);
        // The current slot must be set before the disconnect, which compares it with the start
        // slot.
        atSlot(row.current);
        family->disconnected();
        EXPECT_EQ(upgradeResults().size(), row.reported ? 1u : 0u);
        if (row.reported) {
            EXPECT_EQ(family->get_upg_start_slot(), -1) << "the upgrade is over: no start slot";
            family->disconnected();
            EXPECT_EQ(upgradeResults().size(), 1u) << "reported once";
        }
    }
}

TEST_F(UnexpectedReboot, OnlyAnAccessoryThatAnnouncedBluetoothUpgradeIsChecked)
{
    // Made with accessory and not with upgrading, so the announcement is missing. Start and
    // current slot are both 3, which would otherwise be reported.
    auto family = accessory("HS-NB", 74);
    family->set_upg_start_slot(3);
    atSlot(3);
    family->disconnected();
    EXPECT_TRUE(upgradeResults().empty());
    EXPECT_EQ(logCount("bthid false, start slot 3, current_slot 3"), 1u);
}

TEST_F(UnexpectedReboot, FailureIsReportedUnderTheHeadsetSerial)
{
    plugin_control::multiple_upgrade_enabled = true;
    auto family = upgrading("HS-MU", 10);
    atSlot(10);
    family->disconnected();
    // Restored before the checks, since the flag is global and would reach later tests.
    plugin_control::multiple_upgrade_enabled = false;
    const auto journal = fakes.journal->entries();
    // The serial is HS-MU, the headset's own, and not USB-HS-MU, with which the helper created the
    // device.
    EXPECT_NE(std::find(journal.begin(), journal.end(), "setting.reportUpgradeResult HS-MU -1"), journal.end());
}

} // namespace
