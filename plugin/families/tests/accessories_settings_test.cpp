// Setting writes, reads, resets, reboot and the test command of the accessories family, as bytes
// on the simulated accessory, with the read-back that confirms each write.

#include "accessory_fixture.h"

#include "control/flat_device_api.h"
#include "families/common/device_helpers.h"
#include "platform/policy_store.h"
#include "testing/TempDataFolder.h"

#include <gmock/gmock.h>

#include <fstream>
#include <functional>
#include <map>

namespace {

using namespace accessory_tests;
using headset_plugin::accessories_device;

constexpr int kHeadset = 66; // an audio accessory
constexpr int kCamera = 35;
constexpr int kEarbuds = 73;

using AccessorySettings = AccessoryFixture;

// Each row makes one call and compares three records of it: the pauses asked for, the exact
// reports sent and the result. Rows share the plugged devices, so both records must be emptied
// between rows or one row's traffic would count against the next.
TEST_F(AccessorySettings, WritesAreSentByDeviceKindAndReadBack)
{
    struct Row {
        const char* what;
        int product;
        std::function<int(accessories_device&)> call;
        // Dropping trailing zeros shortens a row's bytes: 5 as a 16-bit value is 5, 0 on the wire,
        // but at the end of a report only the 5 is listed.
        std::vector<HidBytes> sent; // trailing zeros dropped
        // One pause falls between two neighbouring reports and none after the last, so the six
        // earbuds reports have five pauses.
        std::vector<int> pauses;
        int result;
        // Since -1 means "not checked", a row cannot use this pair to expect something of usage
        // -1.
        int usage = -1;   // read back and stored when not -1
        int stored = -1;
    };
    // Values go low byte first: 0xFFFE is sent as 0xFE, 0xFF, and 0x10002 is first cut to 16 bits,
    // giving 2, 0. A stored pair keeps its first half in the low 16 bits, so 0xFFFE and 5 read
    // back as 65534 + 327680 = 393214. The transparency row differs: mode 2 is the high byte and
    // level 9 the low one, 521 in all.
    const std::vector<Row> rows = {
        {"a camera setting on a headset is not sent", kHeadset,
         [](accessories_device& f) { return f.set_config_setting(97, 1); }, {}, {}, 0},
        {"a camera setting on a camera", kCamera, [](accessories_device& f) { return f.set_config_setting(97, 1); },
         {{0x20, 0, 97, 1}, {0x20, 1, 97}}, {50}, 1, 97, 1},
        {"a headset setting on a camera is not sent", kCamera,
         [](accessories_device& f) { return f.set_config_setting(32, 7); }, {}, {}, 0},
        {"volume on a headset", kHeadset, [](accessories_device& f) { return f.set_config_setting(32, 7); },
         {{0x20, 0, 32, 7}, {0x20, 1, 32}}, {50}, 1, 32, 7},
        {"ANC transparency carries the stored mode", kHeadset,
         [](accessories_device& f) { return f.set_config_setting(64, 9); }, {{0x20, 0, 64, 2, 9}, {0x20, 1, 64}}, {50},
         1, 64, 2 * 256 + 9},
        {"pan and tilt as a 16-bit pair", kCamera,
         [](accessories_device& f) { return f.set_config_setting_short(100, 0xFFFE, 5) ? 1 : 0; },
         {{0x20, 0, 100, 0xFE, 0xFF, 5}, {0x20, 1, 100}}, {50}, 1, 100, 0xFFFE + 5 * 65536},
        {"a notification pair is padded", kHeadset,
         [](accessories_device& f) { return f.set_zrp_setting_short(22, 0x10, 0x10002) ? 1 : 0; },
         {{0x20, 0, 22, 0x10, 0, 2, 0, 0xFF, 0xFF, 0xFF, 0xFF}, {0x20, 1, 22}}, {50}, 1},
        {"a byte pair, cut to bytes", kHeadset,
         [](accessories_device& f) { return f.set_zrp_setting_byte(65, 0x101, 2) ? 1 : 0; },
         {{0x20, 0, 65, 1, 2}, {0x20, 1, 65}}, {50}, 1},
        {"no type: the plain write", kHeadset, [](accessories_device& f) { return f.set_zrp_setting(22, -1, 5); },
         {{0x20, 0, 22, 5}, {0x20, 1, 22}}, {50}, 1},
        {"a typed value is read back by its type", kHeadset,
         [](accessories_device& f) { return f.set_zrp_setting(62, 3, 1); },
         {{0x20, 0, 62, 3, 0, 1}, {0x20, 1, 62, 3}}, {50}, 1},
        {"earbuds share touch type 28 with 29 and 30", kEarbuds,
         [](accessories_device& f) { return f.set_zrp_setting(62, 28, 1); },
         {{0x20, 0, 62, 28, 0, 1}, {0x20, 1, 62, 28}, {0x20, 0, 62, 29, 0, 1}, {0x20, 1, 62, 29},
          {0x20, 0, 62, 30, 0, 1}, {0x20, 1, 62, 30}},
         {50, 50, 50, 50, 50}, 1},
        {"a changed camera setting is applied", kCamera,
         [](accessories_device& f) { return f.apply_config_changes("Camera.Zoom", 98, 3); },
         {{0x20, 0, 98, 3}, {0x20, 1, 98}}, {50}, 1, 98, 3},
        {"a changed headset setting is not", kHeadset,
         [](accessories_device& f) { return f.apply_config_changes("Audio.Volume", 32, 3); }, {}, {}, 0},
    };
    // The stored mode that the transparency write carries.
    accessory(kHeadset).send({0x21, 1, 63, 2});
    // The mode report must be taken in before the rows run, because the transparency row expects
    // its 2 in the bytes sent.
    settle(&accessory(kHeadset));
    accessory(kCamera);
    accessory(kEarbuds);
    // Drop what was sent while the devices were being set up, so that the first row sees its own
    // reports only.
    for (int product : {kHeadset, kCamera, kEarbuds}) {
        newRequests(accessory(product));
    }
    pauses->taken();

    // The checks follow the call directly, before any settling, so the lists hold just what the
    // call itself did.
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        SimAccessory& sim = accessory(row.product);
        EXPECT_EQ(row.call(familyOf(row.product)), row.result);
        EXPECT_EQ(pauses->taken(), row.pauses);
        EXPECT_EQ(newRequests(sim), row.sent);
        if (row.usage != -1) {
            // The stored value comes from the accessory's answer to the read-back, not from the
            // write, so that answer has to arrive before the comparison.
            settle(&sim);
            EXPECT_EQ(deviceOf(row.product)->get_zrp_setting(row.usage), row.stored);
        }
        newRequests(sim);
        pauses->taken();
    }
}

// Both devices send the same report, so the differing results come from the device kind and not
// from absent data. The bytes 1, 0, 2, 0 are two 16-bit halves, 1 and 2, which make 1 + 2 * 65536
// = 131073 on the camera; the headset gives -1.
TEST_F(AccessorySettings, ReadsOfCameraSettingsNeedACamera)
{
    accessory(kCamera).send({0x21, 1, 100, 1, 0, 2, 0});
    settle(&accessory(kCamera));
    accessory(kHeadset).send({0x21, 1, 100, 1, 0, 2, 0});
    settle(&accessory(kHeadset));
    EXPECT_EQ(familyOf(kCamera).get_config_setting(100), 1 + 2 * 65536);
    EXPECT_EQ(familyOf(kHeadset).get_config_setting(100), -1);
}

TEST_F(AccessorySettings, CameraTokenIsScrambledWithTheKeySettingAndNeverLogged)
{
    // The token has 26 characters, two more than are sent, so this also covers the cut to 24. Its
    // zero byte would end the data early if the scrambled text were handled as a C string.
    const std::string token = "5BCDEFGHIJKLMNOPQRSTUVWXYZ"; // '5' meets the key's '5': a zero byte
    SimAccessory& camera = accessory(kCamera);
    auto& family = familyOf(kCamera);

    EXPECT_TRUE(family.set_zrp_setting(107, 1, token));
    // The token write waits 100 before its read-back, where the plain settings wait 50.
    EXPECT_EQ(pauses->taken(), std::vector<int>{100});
    auto sent = newRequests(camera);
    ASSERT_EQ(sent.size(), 2u);
    // Five bytes stand before the token: the report number, 0 for a write, the usage 107, the type
    // 1 and the length 24.
    EXPECT_EQ(HidBytes(sent[0].begin(), sent[0].begin() + 5), (HidBytes{0x20, 0, 107, 1, 24}));
    EXPECT_EQ(sent[0].size(), 5u + 24u); // every token byte went, the zero one too
    EXPECT_EQ(std::string(sent[0].begin() + 5, sent[0].end()), headset_plugin::scramble_text(token.substr(0, 24)));
    EXPECT_EQ(sent[1], (HidBytes{0x20, 1, 107}));
    // The simulated camera undoes the scrambling, so this checks the key and the byte order from
    // the receiving side as well.
    EXPECT_EQ(camera.token(), token.substr(0, 24));

    // A token of zeros clears the secure setting with 24 zero bytes.
    EXPECT_TRUE(family.set_zrp_setting(107, 1, std::string(24, '0')));
    sent = newRequests(camera);
    ASSERT_EQ(sent.size(), 2u);
    // The 24 zero bytes are at the end of the report and are dropped from the record, so only the
    // five leading bytes remain; the length byte still says 24.
    EXPECT_EQ(sent[0], (HidBytes{0x20, 0, 107, 1, 24}));
    EXPECT_EQ(camera.token(), "");

    // Too short: refused, nothing sent.
    EXPECT_FALSE(family.set_zrp_setting(107, 1, token.substr(0, 23)));
    EXPECT_TRUE(newRequests(camera).empty());

    // This runs last so that it covers the log lines of the accepted, the clearing and the refused
    // write alike.
    for (const auto& line : logger->lines()) {
        EXPECT_EQ(line.find(token.substr(0, 24)), std::string::npos) << line;
        EXPECT_EQ(line.find(headset_plugin::kDefaultScrambleKey), std::string::npos) << line;
    }
}

TEST_F(AccessorySettings, TheMachineSettingReplacesTheDefaultKey)
{
    testing_support::TempDataFolder folder;
    const auto policy = folder.path() / "policy.json";
    // The stream is a temporary that closes at the end of the statement, so the whole file is on
    // disk before the next key lookup. Each call replaces the earlier content.
    auto writePolicy = [&](const std::string& key) {
        std::ofstream(policy) << R"({"HKEY_LOCAL_MACHINE": {"Software\\Varen\\Varen Perivox": {"CameraTokenKey": )"
                              << R"({"type": "REG_SZ", "value": ")" << key << R"("}}}})";
    };
    // The store is set once and the file is then rewritten beneath it, so the checks below also
    // require a changed key to be seen without setting the store again.
    headset_plugin::set_scramble_key_store(
        platform::PolicyStore(policy, platform::PolicyStore::Ownership::TrustAnyOwner));

    writePolicy("0123abcd");
    EXPECT_EQ(headset_plugin::scramble_key(), "0123abcd");
    // A key that does not fit is passed over as a whole and the default is used: here because of
    // upper-case letters, below because it has seven characters instead of eight.
    writePolicy("0123ABCD"); // not lower case
    EXPECT_EQ(headset_plugin::scramble_key(), headset_plugin::kDefaultScrambleKey);
    writePolicy("0123abc");
    EXPECT_EQ(headset_plugin::scramble_key(), headset_plugin::kDefaultScrambleKey);

    // A camera given the machine's key gets the token back.
    writePolicy("0123abcd");
    // The simulated camera is given the same key as the policy file. With the default key still in
    // use on the plug-in's side, the token it recovers would differ.
    SimAccessory& camera = plug(kCamera, "KEYED", {"KEYED", "Cam", "1-0-0-0", 32}, "0123abcd");
    const std::string token = "ZYXWVUTSRQPONMLKJIHGFEDC";
    EXPECT_TRUE(family("KEYED").set_zrp_setting(107, 1, token));
    EXPECT_EQ(camera.token(), token);
    for (const auto& line : logger->lines()) {
        EXPECT_EQ(line.find("0123abcd"), std::string::npos) << line;
    }
}

TEST_F(AccessorySettings, OtherTextSettingsGoAsTextAndShortOnesAreRefused)
{
    SimAccessory& headset = accessory(kHeadset);
    const std::string name = "A friendly name of 26 byte";
    EXPECT_TRUE(familyOf(kHeadset).set_zrp_setting(27, 0, name));
    auto sent = newRequests(headset);
    ASSERT_EQ(sent.size(), 2u);
    // Here the length, 26, follows the usage directly and the text starts at offset 4. The token
    // write has its type in that place and its text one byte later.
    HidBytes text = {0x20, 0, 27, static_cast<uint8_t>(name.size())};
    text.insert(text.end(), name.begin(), name.end());
    EXPECT_EQ(sent[0], text);
    // Four characters are refused before anything is sent, so neither a write nor a read-back may
    // appear.
    EXPECT_FALSE(familyOf(kHeadset).set_zrp_setting(27, 0, "Desk"));
    EXPECT_TRUE(newRequests(headset).empty());
}

TEST_F(AccessorySettings, RestoreAndBatchResetListTheirSettings)
{
    SimAccessory& camera = accessory(kCamera);
    SimAccessory& headset = accessory(kHeadset);

    // Both kinds send two reports ending in the same one, but the first is usage 103 on a camera
    // and the empty reset list of usage 5 on a headset. Only the headset waits, 150, between them.
    familyOf(kCamera).restore_setting();
    EXPECT_EQ(newRequests(camera), (std::vector<HidBytes>{{0x20, 0, 103}, {0x20, 3, 1}}));
    EXPECT_TRUE(pauses->taken().empty());
    familyOf(kHeadset).restore_setting();
    EXPECT_EQ(newRequests(headset), (std::vector<HidBytes>{{0x20, 0, 5}, {0x20, 3, 1}}));
    EXPECT_EQ(pauses->taken(), std::vector<int>{150});

    struct Row {
        std::vector<std::pair<int, int>> items;
        HidBytes sent;
    };
    // The byte after usage 5 counts the bytes that follow, not the items: {4, 0} and {22, 7} are
    // two items but three bytes, 22, 4 and 7, because a second number of 0 adds nothing. With no
    // items the count is 0 and drops off as a trailing zero.
    const std::vector<Row> rows = {
        {{{4, 0}, {22, 7}}, {0x20, 0, 5, 3, 22, 4, 7}},
        {{{4, 0}, {32, 0}}, {0x20, 0, 5, 2, 4, 32}},
        {{}, {0x20, 0, 5}},
    };
    for (const auto& row : rows) {
        familyOf(kHeadset).batch_reset(row.items);
        EXPECT_EQ(newRequests(headset), std::vector<HidBytes>{row.sent});
    }
    // The index relies on the order above: entry 0 is from the headset's restore, so the batches
    // start at entry 1. The recorded lists leave out the count byte.
    ASSERT_GE(headset.resets().size(), 2u); // the restore's empty list, then the first batch
    EXPECT_EQ(headset.resets()[1], (HidBytes{22, 4, 7}));
}

TEST_F(AccessorySettings, RebootAndTestCommand)
{
    SimAccessory& headset = accessory(kHeadset);
    familyOf(kHeadset).reboot_headset();
    EXPECT_EQ(newRequests(headset), (std::vector<HidBytes>{{6, 10}}));

    familyOf(kHeadset).send_test_cmd("abc", 3);
    EXPECT_EQ(newRequests(headset), (std::vector<HidBytes>{{12, 65, 3, 'a', 'b', 'c'}}));

    // Sixty characters is the longest text accepted; with the three bytes before it the report is
    // 63 bytes long. One character more and nothing is sent at all, rather than a shortened text.
    const std::string sixty(60, 'c');
    familyOf(kHeadset).send_test_cmd(sixty.c_str(), 60);
    ASSERT_EQ(newRequests(headset).size(), 1u);
    const std::string tooLong(61, 'c');
    familyOf(kHeadset).send_test_cmd(tooLong.c_str(), 61);
    EXPECT_TRUE(newRequests(headset).empty());
}

TEST_F(AccessorySettings, BestViewNeedsCameraFirmwareOfAtLeast2401)
{
    struct Row {
        int product;
        const char* version;
        int support;
    };
    // The rows sit on both sides of the limit: 2-4-0001-0 gives 2 and 2-4-0001-1 gives 1. A text
    // comparison would put 2-10 before 2-4, and 3-0 shows that missing fields do no harm when an
    // earlier one decides. Product 37 follows the camera rule, while the headset gets 1 with a
    // lower version.
    const std::vector<Row> rows = {
        {kCamera, "2-3-0009-9", 2},
        {kCamera, "2-4-0001-0", 2},
        {kCamera, "2-4-0001-1", 1},
        {kCamera, "2-10-0000-0", 1}, // field by field: 10 is after 4
        {kCamera, "3-0", 1},
        {37, "2-3-0009-9", 2},
        {kHeadset, "1-0-0-0", 1},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(std::to_string(row.product) + " " + row.version);
        // Every row has its device report setting 99 first, so the rows differ only in product and
        // version.
        accessory(row.product).send({0x21, 1, 99, 1});
        settle(&accessory(row.product));
        deviceOf(row.product)->set_headset_version(row.version);
        EXPECT_EQ(familyOf(row.product).has_setting(99), row.support);
    }
}

TEST_F(AccessorySettings, DeviceManagerIgnoresSettingsTheCameraFirmwareLacks)
{
    SimAccessory& camera = accessory(kCamera);
    camera.send({0x21, 1, 99, 1});
    settle(&camera);
    auto target = deviceOf(kCamera);
    target->set_headset_version("2-3-0009-9");

    EXPECT_EQ(apply_zrp_setting(serialOf(kCamera), 99, -1, 0, 0, 0), -1);
    // The outputs start at -5, a value that neither the report (1) nor the failure result (-1)
    // could leave there, so finding it again proves that they were not written.
    int value = -5;
    int autoMode = -5;
    get_zrp_setting(serialOf(kCamera), 99, &value, 0, &autoMode);
    EXPECT_EQ(value, -5);
    EXPECT_EQ(autoMode, -5);
    EXPECT_TRUE(newRequests(camera).empty());

    // Only the version changes here; the same device and the same call now succeed.
    target->set_headset_version("2-4-0001-1");
    EXPECT_EQ(apply_zrp_setting(serialOf(kCamera), 99, -1, 0, 0, 0), 0);
    EXPECT_EQ(newRequests(camera), (std::vector<HidBytes>{{0x20, 0, 99}, {0x20, 1, 99}}));
    // The camera reported 1 at the start, so the 0 read below can only be there once the answer to
    // the read-back has been taken in.
    settle(&camera);
    get_zrp_setting(serialOf(kCamera), 99, &value, 0, &autoMode);
    EXPECT_EQ(value, 0);
}

} // namespace
