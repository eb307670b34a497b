/*
 * Drives AccessoriesCacheManager through its upgrade calls and checks both what it stores and what
 * it reports back. Offers usually enter through offer(), events move the reason that keeps an
 * offer from starting, and reasonOf() reads that reason back. Statuses and Notices record what the
 * two kinds of callback receive, so a check covers the stored entry as well as the outgoing
 * message. Order matters: the reason is worked out when an offer is added, so the run flag, the
 * device list or a local package has to be in place before the step that depends on it. The caches
 * are local to their tests, while the log capture is shared and has to be cleared before it is
 * searched.
 */
#include "Accessories/AccessoriesManager/AccessoriesCacheManager.h"

#include "CacheTestSupport.h"
#include "testing/LogCapture.h"

#include <gtest/gtest.h>

namespace {

using cache_test_support::kAdapterType;
using cache_test_support::kSchema;
using cache_test_support::report;
using testing_support::LogCapture;
using Event = events::AccessoriesMultiUpdateEvent;

// These three are defined by the cache manager rather than by the event enum, yet they go wherever
// an Event is expected. The event table below labels them 12, 13 and 14.
constexpr auto kEnded = AccessoriesCacheManager::kAllUpgradesEnded;
constexpr auto kStarted = AccessoriesCacheManager::kUpgradeRunStarted;
constexpr auto kRefresh = AccessoriesCacheManager::kUpgradeStateRefresh;

struct Statuses {
    std::vector<accessory_upg_status> seen;
    // The returned lambda keeps a pointer to this object, so the collector has to stay alive and
    // in place for as long as the cache may call it.
    AccessoriesCacheManager::StatusCallback callback()
    {
        return [this](const accessory_upg_status& status) { seen.push_back(status); };
    }
};

struct Notice {
    Event event;
    std::string version;
    std::string serial;
    bool wired;
    int32_t productCode;
};

struct Notices {
    std::vector<Notice> seen;
    AccessoriesCacheManager::UpgradeNotification callback()
    {
        // Only the arguments the checks need are kept. As with Statuses, the lambda points back at
        // this object.
        return [this](Event event, const std::string&, const std::string&, const std::string& version,
                      const std::string& serial, const std::string&, bool wired, bool, int32_t zero,
                      int32_t productCode) {
            // Checked on every notice that passes through here, so a value shifted into the ninth
            // argument shows up in whichever test is running.
            EXPECT_EQ(zero, 0);
            seen.push_back(Notice{event, version, serial, wired, productCode});
        };
    }
};

// The defaults describe an offer that can start: wired, available, 1.0 to 2.0, with the Bluetooth
// HID flag fixed to false. Outside a run such an offer gets reason 0. A test that needs the HID
// flag or another current version has to call addUpgradeEntry itself.
void offer(AccessoriesCacheManager& cache, const std::string& serial, const std::string& model = "Varen 470",
           const std::string& connection = "Wired", bool available = true, const std::string& target = "2.0",
           const std::string& headsetSerial = "")
{
    cache.addUpgradeEntry(serial, model, model + " product", connection, "1.0", target, available, false, "", "black",
                          "Stable", headsetSerial);
}

int32_t reasonOf(AccessoriesCacheManager& cache, const std::string& serial)
{
    // Starts at a value outside the 0 to 5 used here, so a lookup that leaves it untouched cannot
    // pass for reason 0.
    int32_t reason = -1;
    cache.getUpgradeDisableReason(serial, reason);
    return reason;
}

// An available offer for "S" whose reason is `reason`.
void offerWithReason(AccessoriesCacheManager& cache, int32_t reason)
{
    // Reasons 1 and 2 follow from the connection given with the offer, and 4 from a run already
    // being under way. Reasons 3 and 5 are reached only by sending an event to an offer that
    // exists, so there the offer comes first.
    switch (reason) {
    case 1:
        offer(cache, "S", "Varen 470", "Bluetooth");
        break;
    case 2:
        offer(cache, "S", "Varen 610", kAdapterType);
        break;
    case 4:
        // Has to precede the offer, because setting the flag later does not change a stored
        // reason. The flag stays on afterwards, so the caller must set the run state it wants.
        cache.setUpgradeInProgress(true);
        offer(cache, "S");
        break;
    default:
        offer(cache, "S");
        if (reason == 3) {
            cache.updateUpgradeCache(Event::UpgradeAvailableOtherLocale, "S", "", {});
        } else if (reason == 5) {
            cache.updateUpgradeCache(kStarted, "S", "", {});
        }
    }
}

TEST(AccessoriesCacheUpgrades, RunEventsMoveReasonsAndOneAndTwoStay)
{
    struct EventCase {
        const char* what;
        Event event;
        // An empty serial addresses the event to no single device.
        const char* serial;
        bool runBefore;
        // The reason expected afterwards, unless the offer began with 1 or 2.
        int32_t target;
        bool runAfter;
        // Whether the offer is gone afterwards, whatever its reason was.
        bool erases;
    };
    const EventCase events[] = {
        {"locale differs (11)", Event::UpgradeAvailableOtherLocale, "S", false, 3, false, false},
        {"all ended (12)", kEnded, "", true, 0, false, false},
        {"run started (13)", kStarted, "", false, 4, true, false},
        {"this device started (13)", kStarted, "S", true, 5, true, false},
        {"refresh, no run (14)", kRefresh, "S", false, 0, false, false},
        {"refresh during a run (14)", kRefresh, "S", true, 4, true, false},
        {"success (5)", Event::UpgradeSuccess, "S", true, 0, true, true},
        {"error (6)", Event::UpgradeError, "S", false, 0, false, true},
    };
    for (const auto& e : events) {
        // Eight events times six starting reasons gives 48 combinations, each on a new cache so
        // that no reason or run flag carries over.
        for (int32_t reason = 0; reason <= 5; ++reason) {
            const std::string what = std::string(e.what) + " from " + std::to_string(reason);
            AccessoriesCacheManager cache;
            offerWithReason(cache, reason);
            // Proves the starting state was really reached; otherwise a wrong setup could look
            // like a correct transition.
            ASSERT_EQ(reasonOf(cache, "S"), reason) << what;
            // Overrides the flag that the setup for reasons 4 and 5 may have left on. The stored
            // reason must survive this call: a refresh without a run still has to find 4 and
            // report the move to 0.
            cache.setUpgradeInProgress(e.runBefore);
            Statuses statuses;
            cache.updateUpgradeCache(e.event, e.serial, "", statuses.callback());

            // Reasons 1 and 2 come from the connection, which no run event can change. A locale
            // event takes 0 to 3 with one status, but leaves 1 at 1 with none.
            const bool sticky = reason == 1 || reason == 2;
            const int32_t expected = sticky ? reason : e.target;
            // A status goes out only when the reason changes. Success from 4 reports 0, while
            // success from 0 erases the offer without any status.
            const bool reported = expected != reason;
            ASSERT_EQ(statuses.seen.size(), reported ? 1u : 0u) << what;
            if (reported) {
                EXPECT_EQ(statuses.seen[0].serial, "S") << what;
                EXPECT_EQ(statuses.seen[0].block_code, expected) << what;
                // The status for an ending upgrade must already say that nothing is available,
                // although it still names the device.
                EXPECT_EQ(statuses.seen[0].upgrade_available, !e.erases) << what;
            }
            std::string model, channel, current, target;
            // Erasing does not depend on the reason: an offer stuck at 1 disappears on success or
            // error too.
            EXPECT_EQ(cache.getUpgradeInfo("S", model, channel, current, target), !e.erases) << what;
            if (!e.erases) {
                EXPECT_EQ(reasonOf(cache, "S"), expected) << what;
            }
            // Success for one device leaves the run flag on, since other devices may still be
            // waiting; in this table only the all-ended event turns it off.
            EXPECT_EQ(cache.isUpgradeInProgress(), e.runAfter) << what;
        }
    }
}

// A connection reason takes precedence over waiting. During the run the wired and DECT offers get
// 4, while plain Bluetooth gets 1 and the adapter type gets 2.
TEST(AccessoriesCacheUpgrades, NewOffersDuringARunWaitUnlessTheyCannotStartAnyway)
{
    AccessoriesCacheManager cache;
    cache.setUpgradeInProgress(true);
    offer(cache, "W");
    offer(cache, "B", "Varen 470", "Bluetooth");
    offer(cache, "E", "Varen 610", kAdapterType);
    offer(cache, "D", "Varen 470", "DECT Wireless");
    EXPECT_EQ(reasonOf(cache, "W"), 4);
    EXPECT_EQ(reasonOf(cache, "B"), 1);
    EXPECT_EQ(reasonOf(cache, "E"), 2);
    EXPECT_EQ(reasonOf(cache, "D"), 4);
    // Added directly because offer() fixes the second flag to false. With it set, Bluetooth no
    // longer yields 1, and what remains is the wait for the run.
    cache.addUpgradeEntry("H", "Varen 470", "p", "Bluetooth", "1.0", "2.0", true, true, "", "", "Stable", "");
    EXPECT_EQ(reasonOf(cache, "H"), 4) << "Bluetooth HID makes the offer startable";
    cache.setUpgradeInProgress(false);
    offer(cache, "W2");
    EXPECT_EQ(reasonOf(cache, "W2"), 0);
    EXPECT_FALSE(cache.isUpgradingThisDevice("W2"));
    // The first start names no device and moves W2 from 0 to 4; the second names it and moves it
    // on to 5, which is what marks it as the device being upgraded.
    cache.updateUpgradeCache(kStarted, "", "", {});
    cache.updateUpgradeCache(kStarted, "W2", "", {});
    EXPECT_TRUE(cache.isUpgradingThisDevice("W2"));
}

TEST(AccessoriesCacheUpgrades, ASecondOfferKeepsTheFirstTargetAndAvailability)
{
    AccessoriesCacheManager cache;
    offer(cache, "S", "Varen 470", "Wired", true, "2.0");
    // Placed between the two offers to show that merging the second one does not drop the chosen
    // file.
    cache.setLocalPackage("S", "1.9", "/tmp/pkg.bin", 1);
    // Differs from the first offer in nearly every field. The current version 1.5 and the channel
    // Beta are taken over, while the target stays 2.0 and 3.0 is ignored.
    cache.addUpgradeEntry("S", "Varen 470", "p", "Bluetooth", "1.5", "3.0", false, false, "", "", "Beta", "");
    std::string model, channel, current, target;
    EXPECT_TRUE(cache.getUpgradeInfo("S", model, channel, current, target));
    // The tie lists current, target, channel, which is not the order of the out-parameters above.
    EXPECT_EQ(std::tie(current, target, channel), std::make_tuple(std::string("1.5"), std::string("2.0"),
                                                                  std::string("Beta")));
    EXPECT_TRUE(cache.isLocalPackageSelected("S"));
    EXPECT_EQ(reasonOf(cache, "S"), 1) << "the reason is computed for the new connection";
}

TEST(AccessoriesCacheUpgrades, HeadsetSerialsKeyOrFindTheOffer)
{
    AccessoriesCacheManager cache;
    // With a base in between, the headset serial HS1 becomes the key, and BASE1 no longer finds
    // the offer by itself.
    offer(cache, "BASE1", "Varen 280", "DECT Wireless", true, "2.0", "HS1");
    // Here the device's own serial stays the key although a headset serial is given.
    offer(cache, "DEV2", "Varen 470", "Wired", true, "3.0", "HS2");
    std::string model, channel, current, target;
    EXPECT_TRUE(cache.getUpgradeInfo("HS1", model, channel, current, target)) << "the line with a base keys by headset";
    EXPECT_FALSE(cache.getUpgradeInfo("BASE1", model, channel, current, target));
    EXPECT_TRUE(cache.getUpgradeInfo("DEV2", model, channel, current, target));

    accessory_upg_status status;
    ASSERT_TRUE(cache.getUpgradeStatus("HS2", status));
    // The status carries the serial that was asked for, not the key DEV2 under which the offer is
    // stored.
    EXPECT_EQ(status.serial, "HS2");
    EXPECT_EQ(status.version, "3.0");
    EXPECT_TRUE(status.upgrade_available);

    Statuses statuses;
    cache.updateUpgradeCache(Event::UpgradeAvailable, "HS1", "", statuses.callback());
    ASSERT_EQ(statuses.seen.size(), 1u);
    EXPECT_EQ(statuses.seen[0].serial, "HS1");
    // "ASE" occurs only in BASE1, so the search also looks at the stored device serial, but it
    // answers with the key that the other calls accept.
    EXPECT_EQ(cache.findUpgradeKeyBySerialPart("ASE"), "HS1");
    EXPECT_EQ(cache.findUpgradeKeyBySerialPart("zzz"), "");
}

TEST(AccessoriesCacheUpgrades, StatusComesFromTheOfferTheSettingsOrNothing)
{
    AccessoriesCacheManager cache;
    accessory_upg_status status;
    EXPECT_FALSE(cache.getMultiUpgradeInfo("S1", status));
    EXPECT_FALSE(cache.getMultiUpgradeInfo("", status));

    // The device has to be listed as well as have settings: the version and the connection reason
    // below both come from the listing.
    report("S1").over("Bluetooth").into(cache);
    cache.addSettingCache("S1", "", "Varen 470", "t", "1.0", kSchema);
    ASSERT_TRUE(cache.getMultiUpgradeInfo("S1", status));
    EXPECT_EQ(status.version, "1.0.0") << "the listed device's version";
    EXPECT_FALSE(status.upgrade_available);
    EXPECT_EQ(status.block_code, 1) << "from the device list: no wired, DECT or Bluetooth HID path";

    // An offer that is not available adds its local package to the status but must not put its
    // target 2.0 forward as the version.
    offer(cache, "S1", "Varen 470", "Wired", false, "2.0");
    cache.setLocalPackage("S1", "1.9", "/p", 1);
    ASSERT_TRUE(cache.getUpgradeStatus("S1", status));
    EXPECT_EQ(status.version, "1.0.0") << "not available: the settings' version";
    EXPECT_EQ(status.local_file_version, "1.9");
    EXPECT_EQ(status.validation_result, VersionValidationResult::Valid);
}

// Two fallbacks are covered: a cache without any offer, and a cache with offers but none for this
// serial. A listener gets one status either way, so it is not left waiting.
TEST(AccessoriesCacheUpgrades, EventsOnAnEmptyCacheOrUnknownSerialStillAnswer)
{
    AccessoriesCacheManager cache;
    report("S1").into(cache);
    cache.addSettingCache("S1", "", "Varen 470", "t", "1.0", kSchema);
    // Set on purpose so the next event can show that it is cleared when there is no offer left to
    // run.
    cache.setUpgradeInProgress(true);
    Statuses statuses;
    cache.updateUpgradeCache(Event::UpgradeAvailable, "S1", "", statuses.callback());
    EXPECT_FALSE(cache.isUpgradeInProgress());
    ASSERT_EQ(statuses.seen.size(), 1u);
    EXPECT_EQ(statuses.seen[0].serial, "S1");
    EXPECT_EQ(statuses.seen[0].version, "1.0.0");

    // One unrelated offer is enough to leave the empty-cache path. From here S1 is merely unknown,
    // and its status holds the serial but no version.
    offer(cache, "OTHER");
    statuses.seen.clear();
    cache.updateUpgradeCache(Event::UpgradeAvailable, "S1", "", statuses.callback());
    ASSERT_EQ(statuses.seen.size(), 1u);
    EXPECT_EQ(statuses.seen[0].serial, "S1");
    EXPECT_FALSE(statuses.seen[0].upgrade_available);
    EXPECT_EQ(statuses.seen[0].version, "");
    cache.updateUpgradeCache(Event::UpgradeAvailable, "", "", statuses.callback());
    EXPECT_EQ(statuses.seen.size(), 1u) << "an empty serial is dropped";
    // An empty callback must be accepted even when the offer exists.
    cache.updateUpgradeCache(Event::UpgradeAvailable, "OTHER", "", {});
}

// A and C can start, B cannot because plain Bluetooth gives it reason 1. Delaying B and C leaves A
// as the only one due at once.
TEST(AccessoriesCacheUpgrades, AvailabilityIsSentForStartableOffersAndDelaysAreHonoured)
{
    AccessoriesCacheManager cache;
    offer(cache, "A");
    offer(cache, "B", "Varen 470", "Bluetooth");
    offer(cache, "C", "Varen 470", "DECT Wireless");
    cache.setUpgradeDelay("C", true);
    cache.setUpgradeDelay("B", true);
    EXPECT_TRUE(cache.getUpgradeDelay("C"));

    Notices notices;
    cache.sendUpgradeAvailable(notices.callback(), true);
    ASSERT_EQ(notices.seen.size(), 1u);
    EXPECT_EQ(notices.seen[0].serial, "A");
    EXPECT_EQ(notices.seen[0].event, Event::UpgradeAvailable);
    EXPECT_EQ(notices.seen[0].version, "2.0");
    EXPECT_TRUE(notices.seen[0].wired);
    EXPECT_EQ(notices.seen[0].productCode, 15);

    notices.seen.clear();
    // With false the delayed offers have their turn: C is sent, and A, already announced, is not
    // repeated.
    cache.sendUpgradeAvailable(notices.callback(), false);
    ASSERT_EQ(notices.seen.size(), 1u);
    EXPECT_EQ(notices.seen[0].serial, "C");
    // Sending uses up the delay.
    EXPECT_FALSE(cache.getUpgradeDelay("C"));
    EXPECT_TRUE(cache.getUpgradeDelay("B")) << "a held-back offer keeps its delay";
    EXPECT_FALSE(cache.getUpgradeDelay("nope"));
}

TEST(AccessoriesCacheUpgrades, TheIndicatorReportsAvailableOrForcedOffers)
{
    // The capture is shared by the whole process, so an older error could otherwise satisfy the
    // last check.
    LogCapture::instance().clear();
    AccessoriesCacheManager cache;
    offer(cache, "A");
    offer(cache, "N", "Varen 470", "Wired", false);
    cache.setLocalPackage("N", "1.9", "/p", 1);
    offer(cache, "BASE", "Varen 280", "DECT Wireless", true, "2.0", "HS");

    Notices notices;
    EXPECT_TRUE(cache.sendUpgradeIndicator("A", notices.callback(), false));
    EXPECT_FALSE(cache.sendUpgradeIndicator("N", notices.callback(), false));
    // The force flag makes up for the offer not being available, and the notice then carries the
    // file's version 1.9 instead of the target 2.0.
    EXPECT_TRUE(cache.sendUpgradeIndicator("N", notices.callback(), true));
    EXPECT_FALSE(cache.sendUpgradeIndicator("missing", notices.callback(), false));
    EXPECT_FALSE(cache.sendUpgradeIndicator("", notices.callback(), false));
    // The result says the offer qualifies, even with nobody to notify. That is why four calls that
    // find something to do or refuse leave just two notices.
    EXPECT_TRUE(cache.sendUpgradeIndicator("HS", {}, false));
    ASSERT_EQ(notices.seen.size(), 2u);
    EXPECT_EQ(notices.seen[0].event, Event::UpgradeAvailableOtherLocale);
    EXPECT_EQ(notices.seen[0].version, "2.0");
    EXPECT_EQ(notices.seen[1].version, "1.9") << "forced: the local package's version";
    EXPECT_TRUE(LogCapture::instance().contains("Can not find Upgrade Cache!", "Error"));
}

TEST(AccessoriesCacheUpgrades, NotificationCallbacksMayReenterTheCacheOnTheirThread)
{
    AccessoriesCacheManager cache;
    offer(cache, "A");
    offer(cache, "B");
    offer(cache, "C");
    Statuses statuses;
    std::vector<std::string> notified;
    // Each notice ends that device's upgrade, which erases its entry while the walk goes on.
    cache.sendUpgradeAvailable(
        [&](Event, const std::string&, const std::string&, const std::string&, const std::string& serial,
            const std::string&, bool, bool, int32_t, int32_t) {
            notified.push_back(serial);
            // Changes the cache from inside its own callback. A non-recursive lock held across the
            // call would deadlock here, and a live iterator would be left pointing at an erased
            // entry.
            cache.updateUpgradeCache(Event::UpgradeSuccess, serial, "", statuses.callback());
            // Added during the walk, so it must not be announced by it: the list below stays A, B,
            // C.
            offer(cache, "LATE");
        },
        true);
    EXPECT_EQ(notified, (std::vector<std::string>{"A", "B", "C"}));
    std::string model, channel, current, target;
    EXPECT_FALSE(cache.getUpgradeInfo("A", model, channel, current, target));
    EXPECT_TRUE(cache.getUpgradeInfo("LATE", model, channel, current, target));

    std::vector<int32_t> reasons;
    EXPECT_TRUE(cache.sendUpgradeIndicator(
        "LATE",
        [&](Event, const std::string&, const std::string&, const std::string&, const std::string& serial,
            const std::string&, bool, bool, int32_t, int32_t) {
            cache.updateUpgradeCache(kStarted, serial, "",
                                     [&](const accessory_upg_status& status) { reasons.push_back(status.block_code); });
        },
        false));
    // LATE had reason 0, so the start sent from inside the indicator callback moves it to 5 and
    // reports that once.
    EXPECT_EQ(reasons, std::vector<int32_t>{5});

    // The status callback itself may put a new offer in place of the one that ended.
    cache.updateUpgradeCache(Event::UpgradeError, "LATE", "",
                             [&](const accessory_upg_status&) { offer(cache, "LATE", "Varen 470", "Wired", true, "9.0"); });
    // The error took LATE from 5 to 0, and this change is what made the callback run. Erasing by
    // serial after the callback would have removed the replacement as well.
    EXPECT_EQ(cache.findUpgradeKeyBySerialPart("LATE"), "LATE") << "the new offer stays";
}

TEST(AccessoriesCacheUpgrades, LocalPackagesComeAndGo)
{
    AccessoriesCacheManager cache;
    cache.setLocalPackage("", "1", "/p", 1);
    // No offer exists for L, so the file alone creates the entry.
    cache.setLocalPackage("L", "1.9", "/p", 1);
    EXPECT_TRUE(cache.isLocalPackageSelected("L"));
    std::string model, channel, current, target;
    EXPECT_TRUE(cache.getUpgradeInfo("L", model, channel, current, target)) << "a usable file is enough";
    // With neither file nor offer left, the entry has nothing to hold and goes away.
    cache.clearLocalPackage("L");
    EXPECT_FALSE(cache.getUpgradeInfo("L", model, channel, current, target));
    EXPECT_FALSE(cache.isLocalPackageSelected("L"));

    offer(cache, "A");
    // Result 4 in place of 1 means the file is remembered but does not count as selected.
    cache.setLocalPackage("A", "1.9", "/p", 4);
    EXPECT_FALSE(cache.isLocalPackageSelected("A"));
    cache.clearLocalPackage("A");
    accessory_upg_status status;
    // Clearing the file must leave the offer itself behind, unlike the case of L above.
    ASSERT_TRUE(cache.getUpgradeStatus("A", status));
    EXPECT_EQ(status.local_file_version, "");
    cache.eraseUpgradeEntry("A");
    EXPECT_FALSE(cache.getUpgradeInfo("A", model, channel, current, target));
}

TEST(AccessoriesCacheUpgrades, OffersAreFoundByDeviceId)
{
    AccessoriesCacheManager cache;
    // The lookup starts from the device list, so an offer alone would not be found.
    report("S1").into(cache);
    offer(cache, "S1");
    std::string product, model, serial, target, current, type;
    ASSERT_TRUE(cache.getUpgradeEntryForDevice("S1", product, model, serial, target, current, type));
    // The six outputs are all strings, so swapped arguments would still compile; comparing them
    // together catches that.
    EXPECT_EQ(std::tie(product, model, serial, target, current, type),
              std::make_tuple(std::string("Varen 470 product"), std::string("Varen 470"), std::string("S1"),
                              std::string("2.0"), std::string("1.0"), std::string("Wired")));
    EXPECT_FALSE(cache.getUpgradeEntryForDevice("nope", product, model, serial, target, current, type));
}

// Reads the reason from the listed connections, without any offer. For the 470, kind 3 alone gives
// 1, and a secondary kind 1, kind 4 or the HID flag each lift it to 0. For the 610, secondary kind
// 2 gives 2.
TEST(AccessoriesCacheUpgrades, ReasonsFromTheDeviceListFollowTheConnections)
{
    struct Case {
        const char* product;
        ConnectionKind kind;
        ConnectionKind secondary;
        bool btHid;
        int32_t reason;
    };
    const Case cases[] = {
        {"Varen 470", 3, 0, false, 1}, {"Varen 470", 3, 1, false, 0}, {"Varen 470", 4, 0, false, 0},
        {"Varen 470", 3, 0, true, 0},  {"Varen 610", 3, 2, false, 2}, {"Varen 610", 3, 0, false, 0},
    };
    for (const auto& c : cases) {
        AccessoriesCacheManager cache;
        AccessoriesDeviceEntry entry;
        entry.serial = "S";
        entry.product = c.product;
        entry.connectionKind = c.kind;
        entry.secondaryKind = c.secondary;
        entry.btHidUpgradable = c.btHid;
        // An entry with only a dongle serial stands first, so the lookup must go past it to find
        // S, and asking for A itself must give 0.
        AccessoriesDeviceEntry adapterFirst;
        adapterFirst.dongleSerial = "A";
        cache.replaceDeviceEntries({adapterFirst, entry});
        EXPECT_EQ(cache.getReasonFromDeviceList("S"), c.reason) << c.product << " " << c.kind << "/" << c.secondary;
        EXPECT_EQ(cache.getReasonFromDeviceList("A"), 0);
    }
}

} // namespace
