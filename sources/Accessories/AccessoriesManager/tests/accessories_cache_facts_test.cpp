/*
 * Exercises the small per-serial facts the cache keeps beside the device settings: manifests and
 * their locale, deferred manifests, upgrade channels, language lists, log collection runs, log
 * bundles and inventory reports. Every test builds its own cache, so what a getter returns depends
 * on the setters called earlier in that same test, and the order of those calls matters. Where a
 * call returns nothing useful, the evidence comes from its callbacks or from the captured log.
 * That log is one shared instance, so the tests that read it clear it first.
 */
#include "Accessories/AccessoriesManager/AccessoriesCacheManager.h"

#include "CacheTestSupport.h"
#include "testing/LogCapture.h"

#include <gtest/gtest.h>

namespace {

using cache_test_support::report;
using testing_support::LogCapture;
using Inventory = AccessoriesCacheManager::InventoryReport;

// The name fr_FR_extra contains fr_FR, so that locale matches two components while en_US matches
// one. All four versions differ (1.0 for the base, then 2.0, 2.1 and 2.2), which lets a test tell
// from the version alone which package was applied.
ManifestInfo twoLanguageManifest()
{
    ManifestInfo info;
    info.url = "https://example.invalid/base.zip";
    info.version = "1.0";
    info.checksum = "base";
    info.components["en_US"] = ManifestComponent{"en_US", "sum-en", "https://example.invalid/en.zip", "2.0"};
    info.components["fr_FR"] = ManifestComponent{"fr_FR", "sum-fr", "https://example.invalid/fr.zip", "2.1"};
    info.components["fr_FR_extra"] = ManifestComponent{"fr_FR_extra", "sum-fx", "https://example.invalid/fx.zip", "2.2"};
    return info;
}

TEST(AccessoriesCacheFacts, TheManifestLocalePicksItsLanguagePackage)
{
    AccessoriesCacheManager cache;
    EXPECT_EQ(cache.getManifestLocale("S1"), "en_US");
    EXPECT_EQ(cache.getManifestLocale(""), "en_US");
    cache.setManifestLocale("S1", "fr_FR"); // no manifest: nothing to change
    ManifestInfo out;
    EXPECT_FALSE(cache.getManifestInfo("S1", out));

    cache.setManifestInfo("S1", twoLanguageManifest());
    cache.setManifestLocale("S1", "en_US");
    ASSERT_TRUE(cache.getManifestInfo("S1", out));
    // The component's values overwrite those of the base: version 1.0 and checksum "base" are gone
    // from what the getter returns.
    EXPECT_EQ(std::tie(out.url, out.checksum, out.version),
              std::make_tuple(std::string("https://example.invalid/en.zip"), std::string("sum-en"), std::string("2.0")));
    // Every component whose name contains the locale applies in name order: the last one wins.
    cache.setManifestLocale("S1", "fr_FR");
    ASSERT_TRUE(cache.getManifestInfo("S1", out));
    // fr_FR matches 2.1 first and then fr_FR_extra with 2.2, so 2.2 remains. The locale below is
    // still the requested fr_FR and not the name of the winning component.
    EXPECT_EQ(out.version, "2.2");
    EXPECT_EQ(out.locale, "fr_FR");
    EXPECT_EQ(cache.getManifestLocale("S1"), "fr_FR");
    // A locale no component names changes only the locale.
    cache.setManifestLocale("S1", "ja_JP");
    ASSERT_TRUE(cache.getManifestInfo("S1", out));
    // 2.2 is left over from the fr_FR step. A locale without a match does not bring back the base
    // version 1.0.
    EXPECT_EQ(out.version, "2.2");

    cache.setBetaPromoted("S1", false);
    ASSERT_TRUE(cache.getManifestInfo("S1", out));
    EXPECT_FALSE(out.betaPromoted);
    EXPECT_FALSE(cache.getManifestInfo("", out));
}

TEST(AccessoriesCacheFacts, TheLocaleChangedWhenTheDeviceSaysOtherwise)
{
    AccessoriesCacheManager cache;
    EXPECT_FALSE(cache.isLocaleChanged("S1")) << "unknown device: no locale";
    report("S1").into(cache); // en_US
    EXPECT_FALSE(cache.isLocaleChanged("S1"));
    cache.setDeviceLocale("S1", "fr_FR", false);
    // No manifest is stored yet, so the manifest side counts as the default en_US and a device
    // reporting fr_FR differs from it.
    EXPECT_TRUE(cache.isLocaleChanged("S1"));
    // The manifest has to go in before its locale, because setManifestLocale does nothing for a
    // serial without a manifest.
    cache.setManifestInfo("S1", twoLanguageManifest());
    cache.setManifestLocale("S1", "fr_FR");
    EXPECT_FALSE(cache.isLocaleChanged("S1"));
}

TEST(AccessoriesCacheFacts, DeferredManifestsStayUntilErasedAndAlwaysStartAtMinusOne)
{
    AccessoriesCacheManager cache;
    ManifestReadinessInfo info("S1", "Varen 470", "2.0", "https://example.invalid/p.zip", "abc", "en_US", "Stable",
                               true, 42, 7);
    EXPECT_EQ(info.attempt, -1);
    // A value other than -1 shows below that storing resets the counter: the copy read back says
    // -1 although 9 was handed in.
    info.attempt = 9;
    cache.addDeferredManifest("S1", info);
    cache.addDeferredManifest("", info);
    ManifestReadinessInfo out;
    ASSERT_TRUE(cache.getDeferredManifest("S1", out));
    EXPECT_EQ(out.attempt, -1);
    EXPECT_EQ(out.versionUpgradeTo, "2.0");
    EXPECT_EQ(out.compatibilityVersion, 42);
    EXPECT_TRUE(cache.getDeferredManifest("S1", out)) << "reading leaves it in place";
    info.versionUpgradeTo = "3.0";
    // A second add for the same serial replaces the stored record, so 2.0 gives way to 3.0 without
    // an erase in between.
    cache.addDeferredManifest("S1", info);
    ASSERT_TRUE(cache.getDeferredManifest("S1", out));
    EXPECT_EQ(out.versionUpgradeTo, "3.0");
    cache.eraseDeferredManifest("S1");
    EXPECT_FALSE(cache.getDeferredManifest("S1", out));
    EXPECT_FALSE(cache.getDeferredManifest("", out));
}

TEST(AccessoriesCacheFacts, ChannelsDefaultAndLogoutOnlyReports)
{
    AccessoriesCacheManager cache;
    EXPECT_EQ(cache.getUpgradeChannel("S1"), "Stable");
    EXPECT_EQ(cache.getUpgradeChannelSource("S1"), "local");
    // An empty channel does not become the answer: the getter still says Stable.
    cache.setUpgradeChannel("S1", "", "");
    EXPECT_EQ(cache.getUpgradeChannel("S1"), "Stable");
    // S2 is stored before S1, yet S1 is the first one reported at logout, so the reports do not
    // follow the order of insertion.
    cache.setUpgradeChannel("S2", "Beta", "cloud");
    cache.setUpgradeChannel("S1", "Beta", "user");
    cache.setUpgradeChannel("", "Beta", "user");
    EXPECT_EQ(cache.getUpgradeChannel("S1"), "Beta");
    EXPECT_EQ(cache.getUpgradeChannelSource("S2"), "cloud");
    EXPECT_EQ(cache.getUpgradeChannel(""), "Stable");

    std::vector<UpgradeChannelRecord> notified;
    // The second callback chooses the channel for a serial, and the first then receives the record
    // carrying that choice. For S1 the cache holds Beta, so the chooser answers Stable and Stable
    // is what gets reported.
    cache.onUserLogout([&](const UpgradeChannelRecord& record) { notified.push_back(record); },
                       [&](const UpgradeChannelRecord& record, std::string& channel) {
                           // The callbacks may read the cache: they run without its channel lock.
                           channel = cache.getUpgradeChannel(record.serial) == "Beta" ? "Stable" : "Beta";
                       });
    // One report each for S1 and S2. The set with an empty serial was dropped and adds no third.
    ASSERT_EQ(notified.size(), 2u);
    EXPECT_EQ(notified[0].serial, "S1");
    EXPECT_EQ(notified[0].channel, "Stable");
    // S1 was stored with the source "user"; the reported record says "local" instead, while the
    // cache itself keeps its values.
    EXPECT_EQ(notified[0].source, "local");
    EXPECT_EQ(cache.getUpgradeChannel("S1"), "Beta") << "the stored values stay";
}

TEST(AccessoriesCacheFacts, LanguagesAnswerWithDefaults)
{
    AccessoriesCacheManager cache;
    EXPECT_EQ(cache.getLanguageName("S1"), "English (United States)");
    EXPECT_EQ(cache.getLanguageName(""), "English (United States)");
    cache.setLanguageList("S1", {{"Deutsch", "de_DE"}, {"English (UK)", "en_GB"}, {"English (US)", "en_US"}});
    cache.setLanguageList("", {{"x", "y"}});
    EXPECT_EQ(cache.getLanguageName("S1"), "English (US)") << "no manifest: en_US";
    // An empty manifest is enough here: it gives setManifestLocale something to write to, and with
    // no components just the locale changes.
    cache.setManifestInfo("S1", ManifestInfo{});
    cache.setManifestLocale("S1", "de_DE");
    EXPECT_EQ(cache.getLanguageName("S1"), "Deutsch");
    EXPECT_EQ(cache.getLocaleForLanguage("S1", "English (UK)"), "en_GB");
    // A language that is not in the list, like a serial that is empty, falls back to en_US instead
    // of returning an empty text.
    EXPECT_EQ(cache.getLocaleForLanguage("S1", "Klingon"), "en_US");
    EXPECT_EQ(cache.getLocaleForLanguage("", "Deutsch"), "en_US");
    EXPECT_TRUE(cache.hasLocale("S1", "en_GB"));
    EXPECT_FALSE(cache.hasLocale("S1", "fr_FR"));
    EXPECT_FALSE(cache.hasLocale("S1", ""));

    std::string locale = "fr_FR";
    cache.getEnglishLocale("S1", locale);
    // en_GB stands earlier in the list of S1, but en_US is chosen. The argument is in and out:
    // fr_FR is overwritten.
    EXPECT_EQ(locale, "en_US");
    cache.setLanguageList("S2", {{"English", "en-US"}, {"Francais", "fr_FR"}});
    locale = "it_IT";
    cache.getEnglishLocale("S2", locale);
    // The code comes back as the device's list spells it, here with a hyphen.
    EXPECT_EQ(locale, "en-US");
    cache.setLanguageList("S3", {{"Francais", "fr_FR"}});
    locale = "it_IT";
    cache.getEnglishLocale("S3", locale);
    // With no English entry the argument is left as it was, so callers must pass in a usable
    // locale beforehand.
    EXPECT_EQ(locale, "it_IT");
}

// A call returns true just when it finishes the last open serial of the run, and the run is then
// forgotten. States 3 and 4 both count as finished, 2 does not.
TEST(AccessoriesCacheFacts, ALogRunFinishesExactlyOnce)
{
    AccessoriesCacheManager cache;
    EXPECT_FALSE(cache.setLogCollectionState("S1", 3)) << "no run";
    // S1 is named twice but has to finish once: the run waits for S1 and S2 and is complete as
    // soon as both are done.
    cache.startLogCollection({"S1", "S2", "S1"});
    EXPECT_FALSE(cache.setLogCollectionState("S1", 3));
    EXPECT_FALSE(cache.setLogCollectionState("S9", 3));
    EXPECT_FALSE(cache.setLogCollectionState("S2", 2)) << "2 is not finished";
    // S1 reports again with another finished state. This does not stand in for S2, which is still
    // open, so the run goes on.
    EXPECT_FALSE(cache.setLogCollectionState("S1", 4));
    EXPECT_TRUE(cache.setLogCollectionState("S2", 3));
    EXPECT_FALSE(cache.setLogCollectionState("S2", 3)) << "the run was cleared";
    EXPECT_FALSE(cache.setLogCollectionState("S1", 4));

    cache.startLogCollection({"S1"});
    cache.startLogCollection({"S3"});
    EXPECT_FALSE(cache.setLogCollectionState("S1", 3)) << "a new run replaces the old";
    EXPECT_TRUE(cache.setLogCollectionState("S3", 4));
}

TEST(AccessoriesCacheFacts, LogBundlesReplaceAndClear)
{
    LogCapture::instance().clear();
    AccessoriesCacheManager cache;
    // The cache is cleared once while empty and once after the adds, so both paths leave their
    // message in the log. The second add for S1 produces the message about erasing the existing
    // bundle.
    cache.clearLogBundleCache();
    cache.addLogBundle("S1", "a.zip");
    cache.addLogBundle("S1", "b.zip");
    cache.addLogBundle("", "c.zip");
    cache.clearLogBundleCache();
    EXPECT_TRUE(LogCapture::instance().contains("no cached for log bundle"));
    EXPECT_TRUE(LogCapture::instance().contains("LogBundleCache is already existing, erase it for device serial:S1"));
    EXPECT_TRUE(LogCapture::instance().contains("invalid parameter", "Warn"));
    EXPECT_TRUE(LogCapture::instance().contains("clear log bundle cache list"));
}

// Builds a report with the four keys the cache reads. The default product belongs to the counted
// family; tests that want an uncounted device pass Varen 470.
Inventory inventory(const std::string& serial, const std::string& status, const std::string& product = "Varen 4610",
                    const std::string& type = "Wired")
{
    return {{"serial", serial}, {"connectionType", type}, {"connectionStatus", status}, {"product", product}};
}

TEST(AccessoriesCacheFacts, InventoryKeepsOneReportPerConnection)
{
    LogCapture::instance().clear();
    AccessoriesCacheManager cache;
    cache.recordInventory("S1", inventory("S1", "connected", "Varen 470"), {});
    cache.recordInventory("S1", inventory("S1", "connected", "Varen 470"), {});
    cache.recordInventory("S1", inventory("S1", "connected", "Varen 470", "Bluetooth"), {});
    cache.recordInventory("S2", inventory("S2", "disconnected", "Varen 470"), {});
    cache.recordInventory("", inventory("", "connected"), {});
    cache.recordInventory("S3", {{"serial", "S3"}}, {}); // missing keys read as empty texts
    std::vector<Inventory> list;
    cache.getInventoryList(list);
    // The three are S1 over Wired, S1 over Bluetooth and S3. The repeated Wired report replaces
    // itself, S2 was never connected and the empty serial is refused. S3 has no status at all and
    // is still kept, since an empty status is not a disconnect.
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(list[1].at("connectionType"), "Bluetooth");
    EXPECT_TRUE(LogCapture::instance().contains("ignore disconnected event: S2, connection: Wired", "Info"));
    EXPECT_TRUE(LogCapture::instance().contains("Empty serial", "Info"));

    cache.recordInventory("S1", inventory("S1", "disconnected", "Varen 470"), {});
    list.clear();
    cache.getInventoryList(list);
    // The disconnect names Wired, so that report goes and the Bluetooth one of S1 stays beside S3.
    EXPECT_EQ(list.size(), 2u);
}

// The callback fires when the number of counted devices goes from 0 to 1 or from 1 to 0. Here A
// takes it to 1 (true), B to 2, A's disconnect back to 1, and B's disconnect to 0 (false); the
// steps in between stay silent.
TEST(AccessoriesCacheFacts, TheFamilyCallbackHearsTheFirstConnectAndTheLastDisconnect)
{
    AccessoriesCacheManager cache;
    std::vector<bool> heard;
    const auto callback = [&](bool connected) { heard.push_back(connected); };
    cache.recordInventory("A", inventory("A", "connected", "Varen 4610"), callback);
    cache.recordInventory("B", inventory("B", "connected", "Varen 140"), callback);
    cache.recordInventory("C", inventory("C", "connected", "Varen 470"), callback); // not counted
    cache.recordInventory("B", inventory("B", "connected", "Varen 140"), callback); // repeat ignored
    EXPECT_EQ(heard, std::vector<bool>{true});
    cache.recordInventory("A", inventory("A", "disconnected", "Varen 4610"), callback);
    cache.recordInventory("X", inventory("X", "disconnected", "Varen 140"), callback); // never stored
    cache.recordInventory("C", inventory("C", "disconnected", "Varen 470"), callback);
    EXPECT_EQ(heard, std::vector<bool>{true});
    cache.recordInventory("B", inventory("B", "disconnected", "Varen 140"), callback);
    // The extra parentheses keep the macro from splitting the braced list at its comma.
    EXPECT_EQ(heard, (std::vector<bool>{true, false}));
    // An empty callback is allowed and the device is counted all the same: this moves the count
    // from 0 to 1 unheard, so B below makes it 2 and stays silent.
    cache.recordInventory("A", inventory("A", "connected", "Varen 4610"), {});
    cache.recordInventory("B", inventory("B", "connected", "Varen 140"), callback);
    EXPECT_EQ(heard, (std::vector<bool>{true, false})) << "the count was already 1";

    // The count follows what was stored: a disconnect naming another product neither drops
    // the count of an uncounted report nor keeps a counted one alive.
    cache.recordInventory("U", inventory("U", "connected", "Varen 470"), callback);
    cache.recordInventory("U", inventory("U", "disconnected", "Varen 4610"), callback);
    cache.recordInventory("A", inventory("A", "disconnected", "Varen 4610"), callback);
    EXPECT_EQ(heard, (std::vector<bool>{true, false})) << "B is still connected";
    cache.recordInventory("B", inventory("B", "disconnected", "Varen 470"), callback);
    // U's disconnect left the count at 2, A took it to 1, and B, stored as Varen 140, takes it to
    // 0 although its disconnect says Varen 470.
    EXPECT_EQ(heard, (std::vector<bool>{true, false, false}));
    EXPECT_TRUE(AccessoriesCacheManager::isModelFamilyCounted("Varen 4620 UC"));
    EXPECT_FALSE(AccessoriesCacheManager::isModelFamilyCounted("Varen 470"));
}

} // namespace
