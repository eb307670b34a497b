// The restricted-network supervisor: what it records and tells the core, by toggle value, notice
// and flag argument, against the fake core that records the codes.

#include "Services/Network/Quorel/RestrictedNetworkSupervisor.h"

#include "testing/FakeCoreFramework.h"
#include "testing/FakeFeatureSettingsManager.h"

#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

using network::RestrictedNetworkSupervisor;
using testing_support::FakeCoreFramework;
using testing_support::FakeFeatureSettingsManager;

// Runs the supervisor against a fake core and fake settings and checks two effects of a notice:
// the recorded restricted flag and the code sent to the core, 12 for detected and 13 for cleared.
// Both happen only when the toggle reads as on and the notice's argument is false; otherwise the
// flag and the code list stay as they were. The toggle counts at the moment of each notice, so
// tests change it between notices to set up a state and then probe it.
const char* const kToggle = "airline-network-detection";

struct SupervisorRig {
    // The supervisor member is built before this body attaches the settings, so it has to look
    // them up when a notice arrives, not when it is constructed.
    SupervisorRig() { core->setFeatureSettingsManager(settings); }

    void setToggle(const std::optional<std::string>& value)
    {
        // Clearing first makes nullopt truly unset, even when an earlier call stored a value.
        settings->clearToggles();
        if (value) {
            settings->set(kToggle, *value);
        }
    }

    std::shared_ptr<FakeCoreFramework> core = std::make_shared<FakeCoreFramework>();
    std::shared_ptr<FakeFeatureSettingsManager> settings = std::make_shared<FakeFeatureSettingsManager>();
    // Declared after core because its initialiser uses it; members are built in declaration order.
    RestrictedNetworkSupervisor supervisor{dovra::handle<ICoreFramework>(core)};
};

enum class Notice { Detected, Cleared };

// One row: toggle value, notice and argument, then the expected flag and only those codes the
// notice itself adds.
struct NoticeCase {
    std::optional<std::string> toggle; // nullopt: unset
    Notice notice;
    bool flagArgument;
    bool restrictedAfter;
    std::vector<uint8_t> codes;
};

// Names the failing row, for example: detected(false) with toggle "1".
std::string describe(const NoticeCase& row)
{
    return std::string(row.notice == Notice::Detected ? "detected" : "cleared") + "(" +
           (row.flagArgument ? "true" : "false") + ") with toggle " + (row.toggle ? "\"" + *row.toggle + "\"" : "unset");
}

// A cleared notice starts from a recorded restricted network (made with the toggle on), so a
// notice that does nothing shows as the flag staying set.
TEST(RestrictedNetworkSupervisor, RecordsAndNotifiesOnlyUnderTheToggleAndWithFlagFalse)
{
    const std::optional<std::string> unset;
    // Covers five toggle values with both notices and both arguments, 20 rows. "1" and "TRUE"
    // switch the supervisor on; unset, "0" and "false" leave it off. An argument of true
    // suppresses the notice even with the toggle on.
    const std::vector<NoticeCase> table{
        {unset, Notice::Detected, false, false, {}},
        {"0", Notice::Detected, false, false, {}},
        {"false", Notice::Detected, false, false, {}},
        {"1", Notice::Detected, false, true, {12}},
        {"TRUE", Notice::Detected, false, true, {12}},
        {unset, Notice::Detected, true, false, {}},
        {"0", Notice::Detected, true, false, {}},
        {"false", Notice::Detected, true, false, {}},
        {"1", Notice::Detected, true, false, {}},
        {"TRUE", Notice::Detected, true, false, {}},
        {unset, Notice::Cleared, false, true, {}},
        {"0", Notice::Cleared, false, true, {}},
        {"false", Notice::Cleared, false, true, {}},
        {"1", Notice::Cleared, false, false, {13}},
        {"TRUE", Notice::Cleared, false, false, {13}},
        {unset, Notice::Cleared, true, true, {}},
        {"0", Notice::Cleared, true, true, {}},
        {"false", Notice::Cleared, true, true, {}},
        {"1", Notice::Cleared, true, true, {}},
        {"TRUE", Notice::Cleared, true, true, {}},
    };
    for (const NoticeCase& row : table) {
        SupervisorRig rig;
        size_t before = 0;
        if (row.notice == Notice::Cleared) {
            rig.setToggle("1");
            rig.supervisor.onRestrictedNetworkDetected(false);
            ASSERT_TRUE(rig.supervisor.isRestrictedNetwork());
            // The setup notice has already sent its own code, so the count is kept to leave that
            // code out of the comparison.
            before = rig.core->coreEvents().size();
        }
        // Replaces the "1" used for the setup, so a cleared notice is judged under the row's own
        // toggle value.
        rig.setToggle(row.toggle);
        if (row.notice == Notice::Detected) {
            rig.supervisor.onRestrictedNetworkDetected(row.flagArgument);
        } else {
            rig.supervisor.onRestrictedNetworkCleared(row.flagArgument);
        }
        const auto codes = rig.core->coreEvents();
        EXPECT_EQ(rig.supervisor.isRestrictedNetwork(), row.restrictedAfter) << describe(row);
        // Compares only the codes after the setup; for a detected notice before is 0 and the whole
        // list counts.
        EXPECT_EQ(std::vector<uint8_t>(codes.begin() + static_cast<long>(before), codes.end()), row.codes)
            << describe(row);
    }
}

TEST(RestrictedNetworkSupervisor, RepeatedNoticeNotifiesTheCoreAgain)
{
    SupervisorRig rig;
    rig.setToggle("true");
    rig.supervisor.onRestrictedNetworkDetected(false);
    rig.supervisor.onRestrictedNetworkDetected(false);
    rig.supervisor.onRestrictedNetworkCleared(false);
    rig.supervisor.onRestrictedNetworkCleared(false);
    // Codes are sent per notice, not per change of state: the second detected and the second
    // cleared find the flag already in place and still notify.
    EXPECT_EQ(rig.core->coreEvents(), (std::vector<uint8_t>{12, 12, 13, 13}));
    EXPECT_FALSE(rig.supervisor.isRestrictedNetwork());
}

TEST(RestrictedNetworkSupervisor, TurningTheToggleOffKeepsTheRecordedState)
{
    SupervisorRig rig;
    rig.setToggle("1");
    rig.supervisor.onRestrictedNetworkDetected(false);
    rig.setToggle("0");
    rig.supervisor.onRestrictedNetworkCleared(false);
    // With the toggle at "0" the cleared notice is ignored, so the flag stays set and 13 is never
    // sent.
    EXPECT_TRUE(rig.supervisor.isRestrictedNetwork());
    EXPECT_EQ(rig.core->coreEvents(), (std::vector<uint8_t>{12}));
}

TEST(RestrictedNetworkSupervisor, GoneCoreDoesNothing)
{
    auto core = std::make_shared<FakeCoreFramework>();
    auto settings = std::make_shared<FakeFeatureSettingsManager>();
    settings->set(kToggle, "1");
    core->setFeatureSettingsManager(settings);
    RestrictedNetworkSupervisor supervisor{dovra::handle<ICoreFramework>(core)};
    // Shows that the supervisor's handle does not keep the core alive; without that check the
    // notice below could still be reaching a live core.
    const std::weak_ptr<FakeCoreFramework> watched = core;
    core.reset();
    ASSERT_TRUE(watched.expired());

    supervisor.onRestrictedNetworkDetected(false);
    EXPECT_FALSE(supervisor.isRestrictedNetwork());
    // The test keeps the settings object itself, so it can tell that the notice stopped before
    // reading the toggle.
    EXPECT_EQ(settings->settingReads(kToggle), 0);
}

// The flag is read from other threads while the notices arrive (race detector tree).
TEST(RestrictedNetworkSupervisor, FlagIsReadWhileNoticesArrive)
{
    SupervisorRig rig;
    rig.setToggle("1");
    std::atomic<bool> done{false};
    std::thread reader([&] {
        // The value read is of no interest, since either state is valid mid-run; the loop only
        // keeps reads overlapping with the writes.
        while (!done) {
            (void)rig.supervisor.isRestrictedNetwork();
        }
    });
    for (int round = 0; round < 200; ++round) {
        rig.supervisor.onRestrictedNetworkDetected(false);
        rig.supervisor.onRestrictedNetworkCleared(false);
    }
    done = true;
    // The reader uses the rig on this stack frame, so it must end before the rig goes.
    reader.join();
    EXPECT_FALSE(rig.supervisor.isRestrictedNetwork());
    // 200 rounds of one detected and one cleared notice give 400 codes, and the last notice leaves
    // the flag false.
    EXPECT_EQ(rig.core->coreEvents().size(), 400u);
}

} // namespace
