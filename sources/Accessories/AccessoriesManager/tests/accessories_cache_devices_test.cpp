/*
 * Checks how the device list grows and how it is searched. A report either updates an entry it
 * matches, for instance by serial or by dock, or is appended as a new one, and into() returns true
 * only for a match. A refused report gives false as well, so the tests look at the list or a
 * getter to see what really happened. Other tests cover the lookups by serial, by name and by a
 * text that contains a serial, and the rules for writing single fields.
 */
#include "Accessories/AccessoriesManager/AccessoriesCacheManager.h"

#include "CacheTestSupport.h"
#include "testing/LogCapture.h"

#include <gtest/gtest.h>

#include <cstdio>

namespace {

using cache_test_support::kAdapterType;
using cache_test_support::report;
using cache_test_support::Report;
using testing_support::LogCapture;

// Pads to three digits, so 7 gives SN-007 and no serial used here is the start of another. The
// buffer fits every 32-bit int: three characters, at most eleven for the number and the terminator
// make 15.
std::string numbered(int i)
{
    char text[16];
    std::snprintf(text, sizeof text, "SN-%03d", i);
    return text;
}

TEST(AccessoriesCacheDevices, ConnectionKindsAndTheirTexts)
{
    struct Case {
        const char* type;
        ConnectionKind kind;
        const char* name;
        const char* logText;
    };
    // Matching is exact: lower-case "wired" and "Bluetooth" with a trailing space both give 0. The
    // two adapter types share kind 2, so turning the kind back into a name gives the USB one for
    // both. In the log text kinds 1 and 4 look alike, and the unknown text ends with a space.
    const Case cases[] = {
        {"Wired", 1, "Wired", "USB"},
        {"Varen USB HD Adapter", 2, "Varen USB HD Adapter", "Zib"},
        {"Varen USB-C HD Adapter", 2, "Varen USB HD Adapter", "Zib"},
        {"Bluetooth", 3, "Bluetooth", "BT"},
        {"DECT Wireless", 4, "DECT Wireless", "USB"},
        {"", 0, "Undefined", "unknown "},
        {"wired", 0, "Undefined", "unknown "},
        {"Bluetooth ", 0, "Undefined", "unknown "},
    };
    for (const auto& c : cases) {
        const auto kind = AccessoriesCacheManager::getConnectionKind(c.type);
        EXPECT_EQ(kind, c.kind) << c.type;
        EXPECT_EQ(AccessoriesCacheManager::getConnectionTypeName(kind), c.name) << c.type;
        EXPECT_EQ(AccessoriesCacheManager::connectionKindText(kind), c.logText) << c.type;
    }
    // The product alone does not decide: the Varen 470 has a direct link with kinds 4 and 0 but
    // none with 2 and 0.
    EXPECT_TRUE(AccessoriesCacheManager::hasDirectLink("Varen 460", 2, 3));
    EXPECT_TRUE(AccessoriesCacheManager::hasDirectLink("Varen 470", 4, 0));
    EXPECT_FALSE(AccessoriesCacheManager::hasDirectLink("Varen 470", 2, 0));
    EXPECT_FALSE(AccessoriesCacheManager::hasDirectLink("Varen 610", 1, 3));
}

TEST(AccessoriesCacheDevices, ScrambledNamesHaveTwoHexDigitsPerByteAndStayStable)
{
    EXPECT_EQ(AccessoriesCacheManager::scrambleForLog(""), "");
    const auto three = AccessoriesCacheManager::scrambleForLog("abc");
    EXPECT_EQ(three.size(), 6u);
    EXPECT_EQ(three.find_first_not_of("0123456789abcdef"), std::string::npos);
    const std::string name = "Varen 470 Headset";
    const auto scrambled = AccessoriesCacheManager::scrambleForLog(name);
    EXPECT_EQ(scrambled, AccessoriesCacheManager::scrambleForLog(name));
    EXPECT_EQ(scrambled.find("Varen"), std::string::npos);
    // The mask repeats every eight bytes: equal bytes eight apart scramble alike.
    const auto repeated = AccessoriesCacheManager::scrambleForLog("xxxxxxxxxx");
    // With two digits per byte, byte 8 starts at digit 16. Bytes 0 and 1 are digits 0 to 3, and
    // bytes 8 and 9 are digits 16 to 19, the last four of the 20.
    EXPECT_EQ(repeated.substr(0, 4), repeated.substr(16, 4));
}

// A fresh cache holding one wired headset "S1" behind dock "D1", then one more report.
TEST(AccessoriesCacheDevices, ReportsMatchUpdateOrAppend)
{
    struct Case {
        const char* what;
        Report next;
        bool result;
        size_t size;
        ConnectionKind kind;
        ConnectionKind secondary;
        const char* serial; // of the first entry afterwards
        const char* secondaryName;
    };
    const Report first = report("S1").dock("D1");
    // The first report leaves kind 1 and an empty secondary kind. Infrared maps to kind 0, which
    // equals that empty secondary, so the report counts as a known connection and is not appended.
    // The S2 row matches through dock D1 and replaces the serial, while the device id stays S1.
    const Case cases[] = {
        {"same report again", first, true, 1, 1, 0, "S1", ""},
        {"same serial over Bluetooth", report("S1").dock("D1").over("Bluetooth").named("Varen 470", "BT name"), true, 1,
         1, 3, "S1", "BT name"},
        {"same dock, other headset over Bluetooth", report("S2").dock("D1").over("Bluetooth"), true, 1, 1, 3, "S2",
         "Varen 470 Headset"},
        {"settings report without connection", report("S1").over(""), true, 1, 1, 0, "S1", ""},
        {"unrelated headset", report("S9"), false, 2, 1, 0, "S1", ""},
        {"unknown kind meets the empty secondary kind", report("S1").over("Infrared"), true, 1, 1, 0, "S1", ""},
        {"headset behind an adapter", report("S1").over(kAdapterType).dock("D1"), true, 1, 1, 2, "S1",
         "Varen 470 Headset"},
    };
    for (const auto& c : cases) {
        AccessoriesCacheManager cache;
        // The list is still empty, so this report is appended and not matched, hence false.
        EXPECT_FALSE(first.into(cache));
        EXPECT_EQ(c.next.into(cache), c.result) << c.what;
        const auto entries = cache.getDeviceEntries();
        ASSERT_EQ(entries.size(), c.size) << c.what;
        const auto& entry = entries.front();
        EXPECT_EQ(entry.serial, c.serial) << c.what;
        EXPECT_EQ(entry.deviceId, "S1") << c.what;
        EXPECT_EQ(entry.connectionKind, c.kind) << c.what;
        EXPECT_EQ(entry.secondaryKind, c.secondary) << c.what;
        EXPECT_EQ(entry.secondaryDeviceName, c.secondaryName) << c.what;
        // D1 survives even the rows whose report sets no dock, so an update does not blank the
        // dock serial.
        EXPECT_EQ(entry.headsetSerial, "D1") << c.what;
    }
}

TEST(AccessoriesCacheDevices, AReportOverAnotherKindFillsTheSecondaryKindOnce)
{
    AccessoriesCacheManager cache;
    report("S1").into(cache);
    // The first report was wired and took kind 1, so Bluetooth goes into the secondary kind and
    // the primary stays as it is.
    EXPECT_TRUE(report("S1").over("Bluetooth").into(cache));
    EXPECT_TRUE(report("S1").over("DECT Wireless").into(cache)); // both kinds taken: nothing more to fill
    EXPECT_TRUE(report("S1").over("Bluetooth").into(cache));     // now the same connection
    AccessorySummary summary;
    ASSERT_TRUE(cache.getDeviceDetails("S1", summary));
    EXPECT_EQ(summary.connection_kind, 1);
    EXPECT_TRUE(summary.log_collectable);
    EXPECT_FALSE(summary.extra_flag);
}

TEST(AccessoriesCacheDevices, AnAdapterReportTakesOverTheEntryOfItsHeadset)
{
    AccessoriesCacheManager cache;
    cache.addDevice(device_info{"Varen 470", "Varen 470 Headset", "H1", "2.0", "Wired"});
    // The dock H1 leads the adapter's report to the headset's entry. That entry then answers to A1
    // and keeps H1 only as its headset serial.
    auto adapter = report("A1").over(kAdapterType).dock("H1").named("Varen USB HD Adapter", "BT700");
    adapter.locale = "de_DE";
    // Has to run before the report, as H1 is no longer found afterwards. The summary read under A1
    // still shows privacy off.
    cache.setPrivacy("", "", "H1", true);
    EXPECT_TRUE(adapter.into(cache));

    AccessorySummary summary;
    ASSERT_TRUE(cache.getDeviceDetails("A1", summary));
    EXPECT_EQ(summary.device_id, "A1");
    EXPECT_EQ(summary.connection_kind, 2);
    EXPECT_EQ(summary.device_name, "Varen USB HD Adapter"); // adapters show their product
    EXPECT_TRUE(summary.extra_flag);
    EXPECT_FALSE(summary.privacy);
    EXPECT_EQ(summary.locale, "de_DE");
    EXPECT_FALSE(cache.getDeviceDetails("H1", summary));
    // The serial may stand inside a longer text: A1 is found in usb:A1:x, and the headset serial
    // of its entry comes back.
    EXPECT_EQ(cache.getDeviceFieldBySerialInText("usb:A1:x"), "H1");
}

TEST(AccessoriesCacheDevices, TheListTakesSixtyFourReportsAndTheWalkStopsPastThem)
{
    LogCapture::instance().clear();
    AccessoriesCacheManager cache;
    for (int i = 1; i <= 63; ++i) {
        EXPECT_FALSE(report(numbered(i)).into(cache));
    }
    // The result is false both for an appended report and for one the full list turns away, so
    // only the version read afterwards tells the 64th from the 65th.
    EXPECT_FALSE(report(numbered(64)).into(cache));
    EXPECT_EQ(cache.getDeviceVersion(numbered(64)), "1.0.0") << "the 64th entry is taken";
    EXPECT_FALSE(report(numbered(65)).into(cache));
    EXPECT_EQ(cache.getDeviceVersion(numbered(65)), "") << "the 65th report adds nothing";
    // A full list alone gives no warning: the 65th report passes 64 entries, finds no match and
    // ends quietly.
    EXPECT_EQ(LogCapture::instance().count("Exceeds the maximum number of devices.", "Warn"), 0u);
    EXPECT_TRUE(report(numbered(64)).into(cache)) << "the 64th is still matched";

    // "addDevice" has no cap; past 64 the report walk gives up at the 65th entry.
    cache.addDevice(device_info{"Varen 140", "Varen 140", "XTRA", "3.0", "Wired"});
    EXPECT_EQ(cache.getDeviceVersion("XTRA"), "3.0");
    // XTRA is entry 65, so the walk gives up there, warns and returns false although the serial is
    // listed. The next report stops at the same place, which makes two warnings.
    EXPECT_FALSE(report("XTRA").into(cache));
    EXPECT_FALSE(report(numbered(66)).into(cache));
    EXPECT_EQ(LogCapture::instance().count("Exceeds the maximum number of devices.", "Warn"), 2u);
    EXPECT_EQ(cache.getDeviceVersion(numbered(66)), "");
}

TEST(AccessoriesCacheDevices, EmptyReportsAndKeysAreRefused)
{
    LogCapture::instance().clear();
    AccessoriesCacheManager cache;
    Report empty;
    empty.product.clear();
    empty.name.clear();
    EXPECT_FALSE(empty.into(cache));
    AccessorySummary summary;
    EXPECT_FALSE(cache.getDeviceInfo("", summary));
    EXPECT_FALSE(cache.getDeviceSummaryById("", summary));
    DongleInfo dongle;
    EXPECT_FALSE(cache.getDongleInfo("", dongle));
    EXPECT_EQ(cache.getSerialForDongle(""), "");
    std::string serial;
    EXPECT_FALSE(cache.findDeviceSerial("", "", serial));
    EXPECT_EQ(cache.getDeviceFieldBySerialInText(""), "");
    // Seven calls above pass an empty report or key. The bound is a minimum, so a call that logs
    // the warning more than once does not fail the test.
    EXPECT_GE(LogCapture::instance().count("invalid parameter", "Warn"), 7u);
    std::vector<AccessorySummary> all;
    // An empty result with both toggles on fits the refused report having left no entry behind.
    cache.getAllDevices(all, true, true);
    EXPECT_TRUE(all.empty());
}

TEST(AccessoriesCacheDevices, AdaptersAreFoundBehindTheirHeadsets)
{
    AccessoriesCacheManager cache;
    report("H1").over(kAdapterType).into(cache);
    // H1 needs its entry of kind 2 before the adapter can be attached. A1 then has no entry of its
    // own, and a lookup under A1 is answered from the dongle fields of H1.
    cache.attachDongleInfo("H1", 2, "BT700", "BT700", "9.1", "A1");
    AccessorySummary summary;
    ASSERT_TRUE(cache.getDeviceInfo("A1", summary));
    EXPECT_EQ(std::tie(summary.serial, summary.device_name, summary.product, summary.version, summary.connection_kind),
              std::make_tuple(std::string("A1"), std::string("BT700"), std::string("BT700"), std::string("9.1"), 2));
    EXPECT_EQ(cache.getDeviceLocale("A1"), "en_US");
    EXPECT_EQ(cache.getDeviceLocale("NOPE"), "");
    EXPECT_EQ(cache.getSerialForDongle("hid:A1"), "H1");
    // A text without a known adapter serial comes back unchanged, so a non-empty result does not
    // prove a hit.
    EXPECT_EQ(cache.getSerialForDongle("hid:Z9"), "hid:Z9");
    DongleInfo dongle;
    ASSERT_TRUE(cache.getDongleInfo("H1", dongle));
    EXPECT_EQ(dongle.serial, "A1");
    // The key is the headset's serial; the adapter's own serial finds nothing.
    EXPECT_FALSE(cache.getDongleInfo("A1", dongle));
}

TEST(AccessoriesCacheDevices, ReadsAndWritesFollowTheirMatchRules)
{
    AccessoriesCacheManager cache;
    report("S1").into(cache);
    cache.addDevice(device_info{"Varen 140", "Varen 140 Headset", "S2", "1.0", "Wired"});
    cache.addDevice(device_info{"Varen 140", "Varen 140 Headset", "S2", "2.0", "Wired"}); // known: no second
    EXPECT_EQ(cache.getDeviceVersion("S2"), "1.0");

    cache.setDeviceLocale("S1", "fr_FR", true);
    EXPECT_EQ(cache.getDeviceLocale("S1"), "fr_FR");
    EXPECT_TRUE(cache.isBtHidUpgradable("S1"));
    EXPECT_FALSE(cache.isBtHidUpgradable("S2"));

    EXPECT_TRUE(cache.setDeviceColor("S1", "red"));
    // The colour is already red, so false here means that nothing changed.
    EXPECT_FALSE(cache.setDeviceColor("S1", "red"));

    cache.setPrivacy("S1", "", "", true);
    EXPECT_TRUE(cache.isPrivacyEnabled("S1"));
    EXPECT_FALSE(cache.isPrivacyEnabled("S2")) << "an addDevice entry has no device id";
    EXPECT_FALSE(cache.isPrivacyEnabled(""));

    cache.setUpgradeSource("S2", 3);
    EXPECT_EQ(cache.getUpgradeSource("S2"), 3);
    EXPECT_EQ(cache.getUpgradeSource("S9"), -1);

    std::string serial;
    // The stored name has to occur in the given text, not the other way round, so the extra words
    // around "Varen 140 Headset" do no harm.
    EXPECT_TRUE(cache.findDeviceSerial("", "my Varen 140 Headset (2)", serial));
    EXPECT_EQ(serial, "S2");

    cache.setDeviceName("ignored", "S2", "Desk");
    AccessorySummary summary;
    ASSERT_TRUE(cache.getDeviceSummaryById("S2", summary));
    EXPECT_EQ(summary.device_name, "Desk");
    EXPECT_EQ(cache.getBaseSerial("S2"), "S2");
    EXPECT_EQ(cache.getBaseSerial("S9"), "");
}

TEST(AccessoriesCacheDevices, TheLaterOfTwoEntriesGivesTheVersionAndABaseIsFoundByItsHeadset)
{
    AccessoriesCacheManager cache;
    report("S1").into(cache);
    EXPECT_TRUE(report("S1").over("Bluetooth").into(cache));
    // Both kinds are taken and an unknown one updates nothing: the walk ends and appends.
    auto other = report("S1").over("Infrared");
    other.version = "2.0";
    // The entry holds kinds 1 and 3, so the unknown kind 0 finds no empty secondary to equal, and
    // a second entry with serial S1 appears.
    EXPECT_FALSE(other.into(cache));
    EXPECT_EQ(cache.getDeviceEntries().size(), 2u);
    EXPECT_EQ(cache.getDeviceVersion("S1"), "2.0");
    EXPECT_EQ(cache.getDeviceVersion(""), "");

    // The base B1 names H1 as its dock, so getBaseSerial leads to B1 from either serial.
    report("B1").dock("H1").named("Varen 280", "Varen 280 Base").over("DECT Wireless").into(cache);
    EXPECT_EQ(cache.getBaseSerial("H1"), "B1");
    EXPECT_EQ(cache.getBaseSerial("B1"), "B1");
    EXPECT_EQ(cache.getDeviceFieldBySerialInText("dect-B1"), "H1");
}

TEST(AccessoriesCacheDevices, AllDevicesListsCompleteEntriesAndHonoursTheToggles)
{
    AccessoriesCacheManager cache;
    report("S1").into(cache);
    report("C1").named("Varen Vistora 4K", "Vistora").into(cache);
    report("P1").named("Varen Speaker", "Speaker").into(cache);
    auto unversioned = report("S2");
    // An entry without a version counts as incomplete, so S2 is missing from each list below.
    unversioned.version.clear();
    unversioned.into(cache);
    // S1 is given no type here, and neither toggle hides it.
    cache.setDeviceType("C1", "Camera");
    cache.setDeviceType("P1", "Speaker");

    struct Case {
        bool headsets;
        bool cameras;
        std::vector<std::string> serials;
    };
    // Turning the first toggle off drops P1, typed Speaker, and keeps S1; turning the second off
    // drops C1. The serials come out in the order the reports arrived.
    for (const auto& c : {Case{true, true, {"S1", "C1", "P1"}}, Case{false, true, {"S1", "C1"}},
                          Case{true, false, {"S1", "P1"}}}) {
        std::vector<AccessorySummary> all;
        cache.getAllDevices(all, c.headsets, c.cameras);
        std::vector<std::string> serials;
        for (const auto& device : all) {
            serials.push_back(device.serial);
        }
        EXPECT_EQ(serials, c.serials);
    }
}

} // namespace
