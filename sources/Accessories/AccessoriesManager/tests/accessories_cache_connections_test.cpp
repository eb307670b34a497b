/*
 * Checks how the cache folds two connections of one serial into a single entry with a primary and
 * a secondary side, and how that entry shrinks again when a connection or an adapter goes away.
 * Each test lists ready-made entries with replaceDeviceEntries, runs the operation and reads the
 * list back. The log capture is one shared instance, so a test that counts lines or expects one to
 * be absent clears it first. Connection kinds are plain numbers: 1 wired, 2 behind an adapter, 3
 * Bluetooth, 4 DECT Wireless, 0 none or unknown.
 */
#include "Accessories/AccessoriesManager/AccessoriesCacheManager.h"

#include "CacheTestSupport.h"
#include "testing/LogCapture.h"

#include <gtest/gtest.h>

namespace {

using cache_test_support::kAdapterType;
using cache_test_support::kSchema;
using testing_support::LogCapture;

// Leaves the secondary and adapter fields at their defaults, so a test that needs them sets them
// afterwards.
AccessoriesDeviceEntry entry(const std::string& serial, ConnectionKind kind, const std::string& id,
                             const std::string& connection, const std::string& name)
{
    AccessoriesDeviceEntry made;
    made.serial = serial;
    made.connectionKind = kind;
    made.deviceId = id;
    made.connection = connection;
    made.deviceName = name;
    made.product = "Varen 470";
    made.version = "1.0";
    return made;
}

std::shared_ptr<AccessoriesSettingCache> settingsOf(const std::string& product)
{
    auto made = std::make_shared<AccessoriesSettingCache>();
    made->product = product;
    return made;
}

// The order of k1 and k2 matters, because some rules depend on which entry comes first. A side
// that is not known loses both its device id and its connection text but keeps its name, so
// secondKnown = false still leaves "n2" in the second entry.
void fold(AccessoriesCacheManager& cache, ConnectionKind k1, ConnectionKind k2, bool firstKnown = true,
          bool secondKnown = true)
{
    cache.replaceDeviceEntries({entry("S", k1, firstKnown ? "id1" : "", firstKnown ? "c1" : "", "n1"),
                                entry("S", k2, secondKnown ? "id2" : "", secondKnown ? "c2" : "", "n2")});
    cache.consolidateConnections("S", settingsOf("Varen 470"));
}

TEST(AccessoriesCacheConnections, SixPairsFoldIntoOneEntry)
{
    struct Case {
        ConnectionKind k1, k2;
        const char* survivorId;
        ConnectionKind kind;
        const char* deviceName;
        const char* secondaryId;
        ConnectionKind secondaryKind;
        const char* secondaryConnection;
        const char* secondaryName; // a Bluetooth loser brings its name, a wired one does not
    };
    // Kind 2 wins over 1 and 3, and 1 wins over 3, whichever entry comes first. In the row 1+2 the
    // second entry survives with id2 and kind 2, takes the name n1 from the wired entry and holds
    // id1, kind 1 and c1 as its secondary side. The wired name has moved to the primary side
    // there, so the secondary name stays empty.
    const Case cases[] = {
        {1, 2, "id2", 2, "n1", "id1", 1, "c1", ""},  {1, 3, "id1", 1, "n1", "id2", 3, "c2", "n2"},
        {2, 1, "id1", 2, "n2", "id2", 1, "c2", ""},  {3, 1, "id2", 1, "n2", "id1", 3, "c1", "n1"},
        {2, 3, "id1", 2, "n1", "id2", 3, "c2", "n2"}, {3, 2, "id2", 2, "n2", "id1", 3, "c1", "n1"},
    };
    for (const auto& c : cases) {
        // Each row uses serial S, so an exit line left by the row before would satisfy the log
        // check even if this fold did nothing.
        LogCapture::instance().clear();
        AccessoriesCacheManager cache;
        fold(cache, c.k1, c.k2);
        const auto entries = cache.getDeviceEntries();
        const std::string what = std::to_string(c.k1) + "+" + std::to_string(c.k2);
        // Has to be an ASSERT, since front() on an empty list is undefined behaviour.
        ASSERT_EQ(entries.size(), 1u) << what;
        const auto& e = entries.front();
        EXPECT_EQ(e.deviceId, c.survivorId) << what;
        EXPECT_EQ(e.serial, "S") << what;
        EXPECT_EQ(e.connectionKind, c.kind) << what;
        EXPECT_EQ(e.deviceName, c.deviceName) << what;
        EXPECT_EQ(e.secondaryDeviceId, c.secondaryId) << what;
        EXPECT_EQ(e.secondaryKind, c.secondaryKind) << what;
        EXPECT_EQ(e.secondaryConnection, c.secondaryConnection) << what;
        EXPECT_EQ(e.secondaryDeviceName, c.secondaryName) << what;
        EXPECT_TRUE(LogCapture::instance().contains("exit: device serial: S, deviceList: 1")) << what;
    }
}

TEST(AccessoriesCacheConnections, AFoldIsRefusedWhenTheLoserCarriesNoIdentity)
{
    struct Case {
        ConnectionKind k1, k2;
        bool firstKnown, secondKnown;
        const char* line;
    };
    // The blank side is the one that would lose the fold: in 2+1 the wired second entry, in 3+1
    // the Bluetooth first entry. Each direction logs its own text, so rewording a line in the
    // manager means changing its row here.
    const Case cases[] = {
        {2, 1, true, false, "consolidate to first(zib), but second(USB) info missing wme (deviceId): S"},
        {3, 1, false, true, "COnsolidate to second(USB), but the first (BT) info missing (deviceId): S"},
        {2, 3, true, false, "Consolidate to first(zib), but the second(BT) missing info (deviceId) S"},
        {3, 2, false, true, "Consolidate to second(ZIB), but first(BT) missing info (deviceId)S"},
    };
    for (const auto& c : cases) {
        LogCapture::instance().clear();
        AccessoriesCacheManager cache;
        fold(cache, c.k1, c.k2, c.firstKnown, c.secondKnown);
        const std::string what = std::to_string(c.k1) + "+" + std::to_string(c.k2);
        EXPECT_EQ(cache.getDeviceEntries().size(), 2u) << what;
        EXPECT_TRUE(LogCapture::instance().contains(c.line, "Info")) << what;
        // A refusal ends before the exit line. A pair without a rule differs: it still logs the
        // exit line, with two entries listed.
        EXPECT_FALSE(LogCapture::instance().contains("exit: device serial")) << what;
    }
    // The rows without a condition fold even when the loser has neither.
    AccessoriesCacheManager cache;
    // The Bluetooth side is blank here just as in the refused 3+1 row, and only the order differs.
    // With the wired entry first there is no identity check, so the fold goes ahead.
    fold(cache, 1, 3, true, false);
    EXPECT_EQ(cache.getDeviceEntries().size(), 1u);
}

TEST(AccessoriesCacheConnections, PairsWithoutARuleStayApart)
{
    // Both entries carry an id and a connection here, so the pair of kinds alone keeps them apart.
    const std::pair<ConnectionKind, ConnectionKind> pairs[] = {{1, 1}, {3, 3}, {2, 2}, {1, 4}, {4, 1},
                                                               {4, 3}, {2, 4}, {0, 3}, {4, 4}};
    for (const auto& [k1, k2] : pairs) {
        LogCapture::instance().clear();
        AccessoriesCacheManager cache;
        fold(cache, k1, k2);
        const auto entries = cache.getDeviceEntries();
        ASSERT_EQ(entries.size(), 2u) << k1 << "+" << k2;
        EXPECT_EQ(entries[0].secondaryKind, 0);
        EXPECT_EQ(entries[1].secondaryKind, 0);
        EXPECT_TRUE(LogCapture::instance().contains("exit: device serial: S, deviceList: 2")) << k1 << "+" << k2;
    }
}

TEST(AccessoriesCacheConnections, UsbCAdapterSettingsNeverFoldAndOnlyTheFirstTwoCount)
{
    LogCapture::instance().clear();
    AccessoriesCacheManager cache;
    // Kinds 1 and 3 fold under other settings, so the product in the settings is what stops them.
    // The call returns before it logs its enter line.
    cache.replaceDeviceEntries({entry("S", 1, "id1", "c1", "n1"), entry("S", 3, "id2", "c2", "n2")});
    cache.consolidateConnections("S", settingsOf("Varen USB-C HD Adapter"));
    EXPECT_EQ(cache.getDeviceEntries().size(), 2u);
    EXPECT_FALSE(LogCapture::instance().contains("enter: device serial"));

    // Entries 0 and 2 are the first two of serial S and fold as 1+3, so id2 becomes the secondary
    // side of id1. X stays at index 1 and the third S entry moves up to index 2. Had that one been
    // considered too, its kind 2 would have won over the wired entry.
    cache.replaceDeviceEntries({entry("S", 1, "id1", "c1", "n1"), entry("X", 3, "idx", "cx", "nx"),
                                entry("S", 3, "id2", "c2", "n2"), entry("S", 2, "id3", "c3", "n3")});
    cache.consolidateConnections("S", settingsOf("Varen 470"));
    const auto entries = cache.getDeviceEntries();
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[0].secondaryDeviceId, "id2");
    EXPECT_EQ(entries[2].deviceId, "id3");
    EXPECT_EQ(entries[2].secondaryKind, 0);
}

TEST(AccessoriesCacheConnections, NewSettingsOfADeviceFoldItsConnections)
{
    AccessoriesCacheManager cache;
    // The entries have to be listed before the settings arrive, since adding the settings is what
    // starts the fold in this test.
    cache.replaceDeviceEntries({entry("S", 1, "usb", "USB", "wired"), entry("S", 3, "bt", "Bluetooth", "air")});
    cache.addSettingCache("S", "", "Varen 470", "tag", "1.0", kSchema);
    const auto entries = cache.getDeviceEntries();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].secondaryDeviceId, "bt");
    std::string serial;
    // After the fold bt is only a secondary device id, yet the settings lookup still leads from it
    // to serial S.
    EXPECT_TRUE(cache.getSettingSerial("bt", serial));
    EXPECT_EQ(serial, "S");
}

// A headset known over two connections, with its settings and a binding state.
class RemovalTest : public ::testing::Test {
protected:
    // The device list is still empty here, so adding the settings has nothing to fold; each test
    // lists its own entries afterwards. The binding state 7 only has to differ from 0, which is
    // what a removed state reads as.
    void SetUp() override
    {
        LogCapture::instance().clear();
        cache.addSettingCache("S", "", "Varen 470", "tag", "1.0", kSchema);
        cache.setBindingState("S", 7);
    }

    bool settingsKept()
    {
        std::string serial;
        return cache.getSettingSerial("S", serial) && serial == "S";
    }

    // Has the shape that folding a wired and a Bluetooth entry gives, but is built by hand, so the
    // removal tests do not depend on the fold rules.
    static AccessoriesDeviceEntry folded()
    {
        auto made = entry("S", 1, "usb", "USB", "wired");
        made.secondaryKind = 3;
        made.secondaryDeviceId = "bt";
        made.secondaryConnection = "Bluetooth";
        made.secondaryDeviceName = "air";
        return made;
    }

    // Adapter A1 has no entry of its own and lives only in the dongle fields of the headset. A
    // secondary kind of 0 means the headset has no other connection to fall back on.
    static AccessoriesDeviceEntry behindAdapter(ConnectionKind secondary)
    {
        auto made = entry("S", 2, "zib", "USB", "adapter side");
        made.secondaryKind = secondary;
        made.headsetSerial = "S";
        made.dongleName = "Varen BT700";
        made.dongleProduct = "BT700";
        made.dongleVersion = "9.1";
        made.dongleSerial = "A1";
        return made;
    }

    // googletest builds a new fixture for each test, so this cache starts fresh every time, unlike
    // the shared log capture.
    AccessoriesCacheManager cache;
};

TEST_F(RemovalTest, LosingTheWiredConnectionPromotesTheSecondaryAndTheLastTakesTheSettings)
{
    cache.replaceDeviceEntries({folded()});
    // Wired is kind 1, the primary side, so the Bluetooth side moves up into its place and the
    // secondary fields are emptied. The serial is still listed, so its settings stay.
    cache.removeDisconnectedDevice("S", "Wired", false);
    auto entries = cache.getDeviceEntries();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(std::tie(entries[0].connectionKind, entries[0].deviceId, entries[0].connection),
              std::make_tuple(3, std::string("bt"), std::string("Bluetooth")));
    EXPECT_EQ(entries[0].secondaryKind, 0);
    EXPECT_EQ(entries[0].secondaryDeviceId, "");
    EXPECT_TRUE(settingsKept());
    EXPECT_TRUE(LogCapture::instance().contains("device [S] exists", "Warn"));

    // Bluetooth is the primary kind only since the promotion above. No secondary is left to take
    // over now, so the entry goes and takes the settings and the binding state along.
    cache.removeDisconnectedDevice("S", "Bluetooth", false);
    EXPECT_TRUE(cache.getDeviceEntries().empty());
    EXPECT_FALSE(settingsKept());
    EXPECT_EQ(cache.getBindingState("S"), 0);
    EXPECT_TRUE(LogCapture::instance().contains("erase setting for device serial:S", "Info"));
}

TEST_F(RemovalTest, LosingTheSecondaryKeepsThePrimary)
{
    cache.replaceDeviceEntries({folded()});
    cache.removeDisconnectedDevice("S", "Bluetooth", false);
    const auto entries = cache.getDeviceEntries();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].connectionKind, 1);
    EXPECT_EQ(entries[0].deviceId, "usb");
    EXPECT_EQ(entries[0].secondaryKind, 0);
    EXPECT_EQ(entries[0].secondaryDeviceName, "");
    EXPECT_EQ(cache.getBindingState("S"), 7);
}

TEST_F(RemovalTest, OtherKindsOfTheSerialArePassedOverAndEmptySerialsRefused)
{
    cache.replaceDeviceEntries({entry("S", 3, "bt", "Bluetooth", "air")});
    // The entry has kind 3 and no secondary, so a wired loss matches neither side and leaves it
    // alone.
    cache.removeDisconnectedDevice("S", "Wired", false);
    EXPECT_EQ(cache.getDeviceEntries().size(), 1u);
    cache.removeDisconnectedDevice("", "Bluetooth", false);
    EXPECT_EQ(cache.getDeviceEntries().size(), 1u);
    EXPECT_TRUE(LogCapture::instance().contains("invalid parameter", "Warn"));
    EXPECT_TRUE(settingsKept());
}

TEST_F(RemovalTest, TheAdapterGoingAwayDropsItsTexts)
{
    cache.replaceDeviceEntries({behindAdapter(1)});
    cache.removeDisconnectedDevice("S", kAdapterType, false);
    auto entries = cache.getDeviceEntries();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].connectionKind, 1);
    EXPECT_EQ(entries[0].dongleSerial, "");
    EXPECT_EQ(entries[0].headsetSerial, "");

    // With no secondary to promote, the whole entry goes, and the settings follow because it was
    // the last one of its serial.
    cache.replaceDeviceEntries({behindAdapter(0)});
    cache.removeDisconnectedDevice("S", kAdapterType, false);
    EXPECT_TRUE(cache.getDeviceEntries().empty());
    EXPECT_FALSE(settingsKept());
}

TEST_F(RemovalTest, APairedAdapterSplitsOffAHeadsetWithItsOwnConnection)
{
    cache.replaceDeviceEntries({behindAdapter(3)});
    // The last argument is true here, so the adapter gets a card of its own instead of vanishing
    // as it does with false. The headset keeps its place and goes on over kind 3, and the adapter
    // is listed after it.
    cache.removeDisconnectedDevice("S", kAdapterType, true);
    const auto entries = cache.getDeviceEntries();
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].serial, "S");
    EXPECT_EQ(entries[0].connectionKind, 3);
    EXPECT_EQ(entries[0].secondaryKind, 0);
    EXPECT_EQ(entries[0].dongleSerial, "");
    const auto& adapter = entries[1];
    // The dongle fields cross over when the card is built: dongleName "Varen BT700" becomes the
    // product and dongleProduct "BT700" becomes the device name.
    EXPECT_EQ(std::tie(adapter.serial, adapter.product, adapter.deviceName, adapter.version, adapter.connection),
              std::make_tuple(std::string("A1"), std::string("Varen BT700"), std::string("BT700"), std::string("9.1"),
                              std::string("USB")));
    EXPECT_EQ(adapter.connectionKind, 1);
    EXPECT_EQ(adapter.deviceId, "");
    EXPECT_TRUE(settingsKept());
}

TEST_F(RemovalTest, AnAdapterWhoseOnlyHeadsetLeftIsPromotedToItsOwnCard)
{
    // Colour and locale are given headset values, so the checks below show that the card starts
    // with no colour and en_US instead of inheriting red and fr_FR.
    auto only = behindAdapter(0);
    only.color = "red";
    only.locale = "fr_FR";
    cache.replaceDeviceEntries({only});
    cache.removeDisconnectedDevice("S", kAdapterType, true);
    const auto entries = cache.getDeviceEntries();
    ASSERT_EQ(entries.size(), 1u);
    const auto& card = entries[0];
    EXPECT_EQ(std::tie(card.serial, card.product, card.deviceName, card.version, card.locale),
              std::make_tuple(std::string("A1"), std::string("Varen BT700"), std::string("BT700"), std::string("9.1"),
                              std::string("en_US")));
    EXPECT_EQ(card.connectionKind, 1);
    EXPECT_EQ(card.deviceId, "");
    EXPECT_EQ(card.headsetSerial, "");
    EXPECT_EQ(card.color, "");
    EXPECT_EQ(card.dongleSerial, "");
    EXPECT_TRUE(LogCapture::instance().contains("Promote dongle card for dongle A1, unaired headset S", "Debug"));
    EXPECT_FALSE(settingsKept()) << "the headset's settings go with its last entry";
}

TEST(AccessoriesCacheConnections, RemoveDeviceMessagesOnlyTouchAdapterConnections)
{
    AccessoriesCacheManager cache;
    auto headset = entry("S", 2, "zib", "USB", "n");
    headset.dongleSerial = "A1";
    headset.dongleName = "BT700";
    // A1 exists only as text on the headset, while A2 has an entry of its own, and the two react
    // differently to a removal.
    const std::vector<AccessoriesDeviceEntry> start = {headset, entry("A2", 1, "A2", "USB", "adapter")};
    for (const char* type : {"Wired", "Bluetooth", "DECT Wireless"}) {
        cache.replaceDeviceEntries(start);
        cache.handleRemoveDeviceMessage("m", "A1", type);
        cache.handleRemoveDeviceMessage("m", "A2", type);
        EXPECT_EQ(cache.getDeviceEntries().size(), 2u) << type;
        EXPECT_EQ(cache.getDeviceEntries()[0].dongleSerial, "A1") << type;
    }
    cache.replaceDeviceEntries(start);
    // Removing A1 blanks the dongle fields of S but keeps the headset listed, while removing A2
    // takes out its entry, so two entries become one.
    cache.handleRemoveDeviceMessage("m", "A1", kAdapterType);
    cache.handleRemoveDeviceMessage("m", "A2", "Varen USB-C HD Adapter");
    const auto entries = cache.getDeviceEntries();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].dongleSerial, "");
    EXPECT_EQ(entries[0].dongleName, "");
    EXPECT_EQ(entries[0].serial, "S");
}

TEST(AccessoriesCacheConnections, AttachingAnAdapterClaimsItsStandaloneEntryOnlyWhenAHeadsetChanged)
{
    LogCapture::instance().clear();
    AccessoriesCacheManager cache;
    const std::vector<AccessoriesDeviceEntry> start = {entry("A1", 1, "A1", "USB", "adapter"),
                                                       entry("S", 2, "zib", "USB", "n")};
    cache.replaceDeviceEntries(start);
    // No headset is called OTHER, so nothing is attached and the standalone entry of A1 has to
    // stay as well.
    cache.attachDongleInfo("OTHER", 2, "BT700", "BT700", "9.1", "A1");
    EXPECT_EQ(cache.getDeviceEntries().size(), 2u);
    EXPECT_TRUE(LogCapture::instance().contains("The device doesn't exist for device serial:OTHER"));
    // Two refusals: a kind other than 2, and an empty adapter serial. The count is exact, so the
    // unknown serial above must not log this warning.
    cache.attachDongleInfo("S", 1, "BT700", "BT700", "9.1", "A1");
    cache.attachDongleInfo("S", 2, "BT700", "BT700", "9.1", "");
    EXPECT_EQ(LogCapture::instance().count("invalid parameter", "Warn"), 2u);

    // S takes A1 into its dongle fields, so the separate entry of A1 is dropped and the list
    // shrinks from two to one.
    cache.attachDongleInfo("S", 2, "BT700", "BT700", "9.1", "A1");
    auto entries = cache.getDeviceEntries();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].dongleSerial, "A1");
    EXPECT_EQ(entries[0].connectionKind, 2);

    // A headset whose adapter is its secondary connection moves its own kind to the secondary.
    auto wired = entry("S", 1, "usb", "USB", "n");
    wired.secondaryKind = 2;
    cache.replaceDeviceEntries({wired});
    cache.attachDongleInfo("S", 2, "BT700", "BT700", "9.1", "A1");
    // The local list is a copy taken before this attach, so it has to be read again.
    entries = cache.getDeviceEntries();
    EXPECT_EQ(entries[0].connectionKind, 2);
    EXPECT_EQ(entries[0].secondaryKind, 1);

    // The first attach used up the entry of A1, so the list is restored. The first removal takes
    // A1 out, the second finds nothing and returns false.
    cache.replaceDeviceEntries(start);
    EXPECT_TRUE(cache.removeStandaloneAdapter("ignored", "A1"));
    EXPECT_FALSE(cache.removeStandaloneAdapter("ignored", "A1"));
    EXPECT_EQ(cache.getDeviceEntries().size(), 1u);
}

} // namespace
