// The headset-with-base's firmware upgrade against the simulated base through the real device
// manager: the announce, the ready message in both control modes, apply, data requests answered
// chunk by chunk on the reader, status and vendor messages, the channel rule and identical images.

#include "ob_fixture.h"
#include "testing/plugin/file_sha256.h"

#include "control/flat_device_api.h"
#include "families/common/device_helpers.h"
#include "testing/TempDataFolder.h"

#include <algorithm>
#include <cstring>
#include <fstream>

namespace ob_tests {
namespace {

// Runs firmware upgrades against a simulated base and checks the bytes written, the results the
// host receives and the state left behind. The control mode picks the flow: with 0 a start
// announces the version and the ready message triggers the apply; with 1 the availability check
// announces and the start itself applies. The base then asks for ranges of the image, gets them in
// chunks of up to 56 bytes, and closes with a status message. The mode is global to the process,
// so the fixture saves and restores it, while image, folder and locale belong to each test.
constexpr const char* kCurrent = "1-2-r-29";
constexpr const char* kCandidate = "1-2-r-30";

// The setting manager's choice of upgrade locale for every serial.
class LocaleSettingMgmt : public plugin_fakes::FakeSettingMgmt {
public:
    using plugin_fakes::FakeSettingMgmt::FakeSettingMgmt;
    // Reads the member at the time of the call, so a test can switch the locale between two
    // starts. The serial is ignored.
    std::string get_upgrade_locale(const std::string&) override { return locale; }
    std::string locale;
};

HidBytes le32(uint32_t value)
{
    return SimObDevice::le32(value);
}

// A report as the simulator records what it was sent: without the zeros the HID layer pads it with.
// The check value ends a report, and one in 256 application ids gives it a zero last byte.
HidBytes asRecorded(HidBytes report)
{
    // The empty check must stay first, since back() on an empty vector is undefined; a report of
    // zeros only shrinks to nothing. Expected bytes need the same trimming as recorded ones or the
    // comparison fails for some ids.
    while (!report.empty() && report.back() == 0) {
        report.pop_back();
    }
    return report;
}

// The data chunks the base received as (offset, size).
std::vector<std::pair<uint32_t, int>> chunks(const std::vector<HidBytes>& sent)
{
    std::vector<std::pair<uint32_t, int>> found;
    for (const auto& report : sent) {
        // More than six bytes are needed because the offset occupies bytes 3 to 6.
        if (report.size() > 6 && report[0] == 6 && report[1] == 1) {
            // The offset is stored low byte first: 0xE8, 0x03, 0, 0 is 232 + 3 * 256 = 1000. The
            // top byte is widened to unsigned before the shift, because a large one shifted by 24
            // does not fit a signed int.
            const uint32_t offset = report[3] | report[4] << 8 | report[5] << 16 | static_cast<uint32_t>(report[6]) << 24;
            // The length byte also counts the four offset bytes, so 60 means 56 bytes of data. It
            // is used instead of the report's size, which is too small when the data ends in
            // zeros.
            found.emplace_back(offset, report[2] - 4);
        }
    }
    return found;
}

// Gives each test a 1,200-byte image in its own firmware folder and a setting manager whose locale
// it can choose.
class ObUpgrade : public ObFixture {
protected:
    void SetUp() override
    {
        // Saved before anything else runs, so that TearDown can restore the mode the process had
        // before this test.
        previousControl = get_upgrade_control();
        ObFixture::SetUp();
        mgr->set_firmware_folder(folder.str());
        image.assign(1200, 0);
        for (std::size_t i = 0; i < image.size(); ++i) {
            // The factor is odd, so the bytes repeat only after 256 positions. A chunk taken from
            // a slightly wrong offset therefore differs from the expected one.
            image[i] = static_cast<uint8_t>(i * 13 + 5);
        }
        writeImage(kCandidate);
    }
    void TearDown() override
    {
        set_upgrade_control(previousControl);
        ObFixture::TearDown();
    }
    void adjust_services(plugin_control::plugin_services& services) override
    {
        // Puts the locale fake in place of the rig's setting manager; the tests change its locale
        // through the same pointer.
        services.setting_mgmt = settings;
    }

    void writeImage(const std::string& version)
    {
        // Clears 15 bytes from offset 4 before the copy. Without this, writing "1-2-r-2" over
        // "1-2-r-29" would leave the 9 behind and keep the old version.
        std::fill(image.begin() + 4, image.begin() + 19, 0);
        std::copy(version.begin(), version.end(), image.begin() + 4);
        // The stream is a temporary that closes at the end of the statement, so the file is
        // complete before a caller hashes it or starts an upgrade.
        std::ofstream(imagePath(), std::ios::binary)
            .write(reinterpret_cast<const char*>(image.data()), static_cast<std::streamsize>(image.size()));
    }
    std::string imagePath() const { return (folder.path() / "ob.bin").string(); }

    // Each call plugs another base and moves lastUsb to it. From then on appId() and
    // family(lastUsb) mean the new device; references taken earlier keep pointing to the old one.
    SimObDevice& plugUpgradable(bool multiClient = false)
    {
        const std::string usb = uniqueSerial("OBU");
        lastUsb = usb;
        return plug(26, usb, {"HS-" + usb, kCurrent}, [multiClient](SimObDevice& base) {
            if (multiClient) {
                // Must be set before the base is announced, since the plug-in asks for the
                // management capabilities while opening it. With the 3 in the list,
                // is_multi_client_upg_supported answers yes.
                base.setManagementCapabilities({3});
            }
        });
    }
    uint32_t appId() { return filed(lastUsb)->get_app_id(); }

    std::shared_ptr<LocaleSettingMgmt> settings = std::make_shared<LocaleSettingMgmt>(fakes.journal);
    int previousControl = 0;
    testing_support::TempDataFolder folder{"ob-upgrade"};
    std::vector<uint8_t> image;
};

TEST_F(ObUpgrade, TheAvailabilityCheckAnnouncesTheVersionWithTheAppIdUnlessNothingChanges)
{
    SimObDevice& sim = plugUpgradable();
    auto& ob = family(lastUsb);
    EXPECT_EQ(ob.check_firmware_upgradable("", kCandidate, "", "en_US"), 1);
    HidBytes expected = {6, 0, 0x11};
    expected.insert(expected.end(), kCandidate, kCandidate + std::strlen(kCandidate));
    // Three header bytes and a version field padded to 16 make 19, so the mode byte always sits at
    // index 19, however long the version is.
    expected.resize(19, 0);
    expected.push_back(::get_app_host_mode() != 0 ? 1 : 0);
    const HidBytes id = le32(appId());
    expected.insert(expected.end(), id.begin(), id.end());
    // The check value covers only the four bytes of the application id, not the version or the
    // rest of the announce.
    const HidBytes crc = le32(headset_plugin::compute_crc32(id.data(), 4));
    expected.insert(expected.end(), crc.begin(), crc.end());
    const auto sent = newRequests(sim);
    ASSERT_FALSE(sent.empty());
    // Only the first request is compared. It is trimmed because the check value can end in a zero
    // byte.
    EXPECT_EQ(sent.front(), asRecorded(expected));
    EXPECT_EQ(sim.device().writes().front().size() >= 63, true);
    EXPECT_TRUE(ob.is_upgrade_requested());
    const auto waited = takePauses();
    // The check waits 50 ms once it has announced; other pauses may be recorded around it, so the
    // value is searched for.
    EXPECT_NE(std::find(waited.begin(), waited.end(), 50), waited.end());

    EXPECT_EQ(ob.check_firmware_upgradable("", kCurrent, "", "en_US"), 0);
    EXPECT_EQ(ob.check_firmware_upgradable("", "", "", "en_US"), 0);
    // Neither the running version nor an empty one may reach the headset. This one look covers
    // both calls.
    EXPECT_TRUE(newRequests(sim).empty());
}

TEST_F(ObUpgrade, TheChannelRuleComparesNumbersAroundTheChannelMark)
{
    struct Case {
        const char* candidate;
        const char* current;
        bool allowed;
    } cases[] = {
        {"1-2-b-30", "1-2-r-29", true},  {"1-2-b-30", "1-1-r-40", true},  {"1-2-b-30", "1-2-r-31", false},
        {"1-2-b-30", "1-2-r-30", false}, {"1-2-b-30", "1-3-r-1", false},  {"1-x-b-3", "1-2-r-1", false},
        {"1-2-r-9", "1-2-b-10", false},  {"1-2-r-11", "1-2-b-10", true},  {"1-2-r-1", "9-9-r-9", true},
        {"1-2-b-3", "1-2", false},       {"10-2-b-3", "9-9-r-99", true}, {"1-2-b-", "1-2-r-1", false},
    };
    plugUpgradable();
    auto& ob = family(lastUsb);
    // The numbers before the mark decide first: 1-2-b-30 beats 1-1-r-40 although 30 is below 40.
    // They compare as numbers, so 9 is below 10 and 10-2 is above 9-9. Within one channel nothing
    // is compared, as 1-2-r-1 over 9-9-r-9 shows. A part that is missing or not a number denies
    // the move.
    for (const auto& c : cases) {
        EXPECT_EQ(ob.upgrade_cross_channel_check(c.candidate, c.current), c.allowed) << c.candidate << " " << c.current;
    }
    EXPECT_TRUE(logger->contains("invalid version, deny to upgrade"));

    // A denied move is never announced to the headset.
    SimObDevice& sim = *sims.back();
    // The base runs 1-2-r-29, and a move to the other channel with 20 goes below 29, so the check
    // answers 0.
    EXPECT_EQ(ob.check_firmware_upgradable("", "1-2-b-20", "", "en_US"), 0);
    const auto sent = newRequests(sim);
    EXPECT_TRUE(std::none_of(sent.begin(), sent.end(), [](const HidBytes& r) { return r[0] == 6; }));
    EXPECT_FALSE(ob.is_upgrade_requested());
}

TEST_F(ObUpgrade, TheDirectFlowAnnouncesAppliesOnReadyAndServesDataRequestsInChunks)
{
    set_upgrade_control(0);
    SimObDevice& sim = plugUpgradable();
    auto& ob = family(lastUsb);
    // A start takes the path together with the SHA-256 of the file, so the hash has to be computed
    // after the image was last written.
    ASSERT_EQ(::upgrade_firmware(lastUsb.c_str(), imagePath().c_str(), plugin_fakes::file_sha256(imagePath()).c_str()), 0);
    HidBytes announce = {6, 0, 0x11};
    announce.insert(announce.end(), kCandidate, kCandidate + std::strlen(kCandidate));
    // A direct start announces the version alone, without the application id and check value that
    // the availability check adds.
    EXPECT_EQ(newRequests(sim), std::vector<HidBytes>{announce});
    // State 3 is a started upgrade that still waits for the headset.
    EXPECT_EQ(ob.get_upgrade_status(), 3);

    sim.send(SimObDevice::readyReport(appId()));
    settle(lastUsb);
    HidBytes apply = {6, 5};
    const HidBytes id = le32(appId());
    apply.insert(apply.end(), id.begin(), id.end());
    const HidBytes crc = le32(headset_plugin::compute_crc32(id.data(), 4));
    apply.insert(apply.end(), crc.begin(), crc.end());
    apply = asRecorded(apply);
    auto sent = newRequests(sim);
    // The apply is searched for among the requests, so others sent around it do not matter.
    EXPECT_NE(std::find(sent.begin(), sent.end(), apply), sent.end());
    EXPECT_TRUE(ob.ready_received());

    // Drops the pauses made so far, which leaves only those of the data chunks for the count
    // below.
    takePauses();
    sim.send(SimObDevice::dataRequest(0, 120));
    settle(lastUsb);
    // The 120 bytes are split into 56, 56 and 8, at offsets 0, 56 and 112.
    EXPECT_EQ(chunks(newRequests(sim)), (std::vector<std::pair<uint32_t, int>>{{0, 56}, {56, 56}, {112, 8}}));
    // Three chunks went out for one request, but the host hears of progress once.
    EXPECT_EQ(host->starting("reportDownloadProgress "), std::vector<std::string>{"reportDownloadProgress 1"});
    const auto waited = takePauses();
    // One 5 ms pause belongs to each of the three chunks.
    EXPECT_EQ(std::count(waited.begin(), waited.end(), 5), 3);

    sim.send(SimObDevice::dataRequest(1000, 112));
    // Differs from the first request only in its third argument, 7, and gets no chunks; the list
    // below has none at offset 0.
    sim.send(SimObDevice::dataRequest(0, 120, 7));
    sim.send(SimObDevice::dataRequest(1190, 56));
    settle(lastUsb);
    // 112 bytes from 1000 make two full chunks. The request at 1190 has only 10 image bytes left
    // before 1,200, and its chunk is still sent with a length for 56.
    EXPECT_EQ(chunks(newRequests(sim)), (std::vector<std::pair<uint32_t, int>>{{1000, 56}, {1056, 56}, {1190, 56}}));
    // The chunk carries the image bytes at its offset.
    const auto all = sim.requests();
    // 1000 is 0x3E8, so its low byte is 0xE8. No other chunk in this test has an offset with that
    // low byte, which makes the match unique.
    auto chunk = std::find_if(all.begin(), all.end(), [](const HidBytes& r) { return r.size() > 7 && r[0] == 6 && r[1] == 1 && r[3] == 0xE8; });
    ASSERT_NE(chunk, all.end());
    // The data begins after seven bytes: two for the message, one for the length and four for the
    // offset.
    EXPECT_TRUE(std::equal(chunk->begin() + 7, chunk->end(), image.begin() + 1000));

    // Once chunks went out, a ready message no longer starts anything.
    sim.send(SimObDevice::readyReport(appId()));
    settle(lastUsb);
    EXPECT_TRUE(newRequests(sim).empty());

    // A failed transfer retried: the new start takes its ready message again.
    sim.send(SimObDevice::statusReport(3));
    settle(lastUsb);
    EXPECT_EQ(host->upgradeResults(), std::vector<int>{3});
    EXPECT_FALSE(ob.firmware_open());
    ASSERT_EQ(::upgrade_firmware(lastUsb.c_str(), imagePath().c_str(), plugin_fakes::file_sha256(imagePath()).c_str()), 0);
    // Throws away the second announce, so the apply found below must come after the new ready
    // message.
    newRequests(sim);
    sim.send(SimObDevice::readyReport(appId()));
    settle(lastUsb);
    sent = newRequests(sim);
    // The same bytes as in the first round, because the application id belongs to the device and
    // stays the same across starts.
    EXPECT_NE(std::find(sent.begin(), sent.end(), apply), sent.end());
}

TEST_F(ObUpgrade, StatusMessagesReportTheirCodeAndEndTheUpgrade)
{
    set_upgrade_control(1);
    struct Case {
        uint8_t status;
        std::vector<int> results;
        int state;
    } cases[] = {
        {0, {0}, 6}, {1, {1}, 1}, {2, {2}, 1}, {3, {3}, 1}, {4, {4}, 1}, {5, {5}, 1}, {6, {6}, 1}, {9, {9}, 1},
    };
    // Each status gets a new base, since a status ends the upgrade. Status 0 leaves state 6 and
    // the others leave state 1, while the host receives the code itself in every case.
    for (const auto& c : cases) {
        SimObDevice& sim = plugUpgradable(true);
        auto& ob = family(lastUsb);
        // The host collects results from all rounds, so only those after this count belong to the
        // current case.
        const std::size_t before = host->upgradeResults().size();
        ASSERT_EQ(::upgrade_firmware(lastUsb.c_str(), imagePath().c_str(), plugin_fakes::file_sha256(imagePath()).c_str()), 0);
        ASSERT_TRUE(ob.firmware_open());
        newRequests(sim);
        // The status carries this plug-in's application id because the base was plugged as a
        // multi-client one, where messages for other ids are dropped.
        sim.send(SimObDevice::statusReport(c.status, appId()));
        settle(lastUsb);
        auto results = host->upgradeResults();
        EXPECT_EQ(std::vector<int>(results.begin() + static_cast<long>(before), results.end()), c.results)
            << int(c.status);
        EXPECT_EQ(ob.get_upgrade_status(), c.state) << int(c.status);
        EXPECT_EQ(ob.last_upgrade_status(), c.status);
        EXPECT_FALSE(ob.firmware_open()) << int(c.status);
        const auto sent = newRequests(sim);
        // After a success the plug-in asks for the version again, as the headset may now run
        // another one. A failure must not trigger that request.
        const bool asked = std::any_of(sent.begin(), sent.end(), [](const HidBytes& r) { return r == HidBytes{6, 6}; });
        EXPECT_EQ(asked, c.status == 0) << int(c.status);
    }
}

TEST_F(ObUpgrade, StatusMessagesOfOtherClientsAreDroppedAndWildcardsAccepted)
{
    set_upgrade_control(1);
    SimObDevice& sim = plugUpgradable(true);
    auto& ob = family(lastUsb);
    // Asserted first: the check on the id is meaningful only once the plug-in knows that several
    // clients may upgrade this base.
    ASSERT_TRUE(ob.is_multi_client_upg_supported());
    ASSERT_EQ(::upgrade_firmware(lastUsb.c_str(), imagePath().c_str(), plugin_fakes::file_sha256(imagePath()).c_str()), 0);
    sim.send(SimObDevice::statusReport(3, appId() + 1));
    settle(lastUsb);
    EXPECT_TRUE(host->upgradeResults().empty());
    // -1 means that no status was taken, so the foreign message was dropped before it was even
    // recorded.
    EXPECT_EQ(ob.last_upgrade_status(), -1);
    struct Case {
        uint32_t id;
        uint8_t status;
    } wildcards[] = {{0, 2}, {0xFFFFFFFFu, 4}};
    // Ids 0 and 0xFFFFFFFF address every client. The second message comes after the first has
    // already ended the upgrade, and its failure still reaches the host.
    for (const auto& c : wildcards) {
        sim.send(SimObDevice::statusReport(c.status, c.id));
        settle(lastUsb);
        EXPECT_EQ(ob.last_upgrade_status(), c.status);
    }
    EXPECT_EQ(host->upgradeResults(), (std::vector<int>{2, 4}));

    // A success while this plug-in runs no upgrade belongs to another client.
    SimObDevice& idle = plugUpgradable(true);
    auto& other = family(lastUsb);
    // lastUsb has moved on, so this is the idle device's own id. The message is ignored because no
    // upgrade runs there, not because the id is foreign.
    idle.send(SimObDevice::statusReport(0, appId()));
    settle(lastUsb);
    EXPECT_EQ(host->upgradeResults(), (std::vector<int>{2, 4}));
    EXPECT_NE(other.get_upgrade_status(), 6);
}

TEST_F(ObUpgrade, ReadyMessagesConfirmAnOfferedUpgradeOnlyForThisClient)
{
    set_upgrade_control(1);
    SimObDevice& sim = plugUpgradable(true);
    auto& ob = family(lastUsb);
    // Not asked: nothing reported.
    sim.send(SimObDevice::readyReport(appId()));
    settle(lastUsb);
    // The id was right, so the silence comes from the missing request: without a preceding
    // availability check nobody waits for an answer.
    EXPECT_TRUE(host->starting("reportUpgradableResult").empty());

    ASSERT_EQ(ob.check_firmware_upgradable("", kCandidate, "", "en_US"), 1);
    sim.send(SimObDevice::readyReport(appId() + 1));
    settle(lastUsb);
    EXPECT_TRUE(host->starting("reportUpgradableResult").empty());
    // A ready message for another client must leave the request open, otherwise the right one that
    // follows would go unreported.
    EXPECT_TRUE(ob.is_upgrade_requested());
    sim.send(SimObDevice::readyReport(appId()));
    settle(lastUsb);
    EXPECT_EQ(host->starting("reportUpgradableResult"), std::vector<std::string>{"reportUpgradableResult 1"});
    EXPECT_FALSE(ob.is_upgrade_requested());
    // The confirmed flow never applies on a ready message.
    const auto sent = newRequests(sim);
    // Looks at everything written since the base was plugged, so it covers all three ready
    // messages. In this mode only the start sends the apply.
    EXPECT_TRUE(std::none_of(sent.begin(), sent.end(), [](const HidBytes& r) { return r[0] == 6 && r[1] == 5; }));
}

TEST_F(ObUpgrade, ADeniedUpgradeIsReportedOnlyToTheClientThatAsked)
{
    set_upgrade_control(1);
    SimObDevice& sim = plugUpgradable();
    auto& ob = family(lastUsb);
    sim.send(SimObDevice::statusReport(7));
    settle(lastUsb);
    EXPECT_TRUE(host->upgradeResults().empty());
    // Without a question from this client, a denial concerns someone else, and neither kind of
    // report is made.
    EXPECT_TRUE(host->starting("reportUpgradableResult").empty());

    ASSERT_EQ(ob.check_firmware_upgradable("", kCandidate, "", "en_US"), 1);
    sim.send(SimObDevice::statusReport(7));
    settle(lastUsb);
    // A denial answers the availability question with 0 and is also passed on as result 7; the
    // request is then closed and the state returns to 0.
    EXPECT_EQ(host->starting("reportUpgradableResult"), std::vector<std::string>{"reportUpgradableResult 0"});
    EXPECT_EQ(host->upgradeResults(), std::vector<int>{7});
    EXPECT_FALSE(ob.is_upgrade_requested());
    EXPECT_EQ(ob.get_upgrade_status(), 0);
}

TEST_F(ObUpgrade, ADeniedDirectStartEndsItUnlessTheHeadsetWasReady)
{
    set_upgrade_control(0);
    SimObDevice& sim = plugUpgradable();
    auto& ob = family(lastUsb);
    ASSERT_EQ(::upgrade_firmware(lastUsb.c_str(), imagePath().c_str(), plugin_fakes::file_sha256(imagePath()).c_str()), 0);
    sim.send(SimObDevice::statusReport(7));
    settle(lastUsb);
    // In the direct flow a watcher on another thread follows the denial, so the result is waited
    // for and not read at once.
    EXPECT_TRUE(testing_support::eventually([&] { return host->upgradeResults() == std::vector<int>{7}; }));
    EXPECT_FALSE(ob.firmware_open());

    ASSERT_EQ(::upgrade_firmware(lastUsb.c_str(), imagePath().c_str(), plugin_fakes::file_sha256(imagePath()).c_str()), 0);
    sim.send(SimObDevice::readyReport(appId()));
    // Sent right behind the ready message with no settle between, as the reader handles reports in
    // order: the headset counts as ready by the time the 7 is read.
    sim.send(SimObDevice::statusReport(7));
    settle(lastUsb);
    // The single 7 is still the one from the first start. The second denial adds nothing, and its
    // image stays open.
    EXPECT_EQ(host->upgradeResults(), std::vector<int>{7});
    EXPECT_TRUE(ob.firmware_open());
}

TEST_F(ObUpgrade, ARestartWithinTheDenialWatchIsNotReportedDenied)
{
    set_upgrade_control(0);
    SimObDevice& sim = plugUpgradable();
    auto& ob = family(lastUsb);
    ASSERT_EQ(::upgrade_firmware(lastUsb.c_str(), imagePath().c_str(), plugin_fakes::file_sha256(imagePath()).c_str()), 0);
    // The watcher of the denial waits until the upgrade was started again.
    family_tests::HeldPause watch(std::chrono::milliseconds(200));
    sim.send(SimObDevice::statusReport(7));
    // Makes sure that the watcher is inside its 200 ms pause before the upgrade starts again;
    // otherwise the restart might come too early or too late for it.
    ASSERT_TRUE(watch.waitHeld());
    // The denial itself is reported once, right after the watcher was started.
    ASSERT_TRUE(testing_support::eventually([&] { return host->upgradeResults() == std::vector<int>{7}; }));
    // The reader has to finish with the denial before the new start, or its handling could still
    // run into the upgrade just begun.
    ASSERT_TRUE(sim.device().waitForIdleReaders());
    ASSERT_EQ(::upgrade_firmware(lastUsb.c_str(), imagePath().c_str(), plugin_fakes::file_sha256(imagePath()).c_str()), 0);
    watch.release();
    // Once no family thread runs, the watcher has made its decision. Checking earlier could pass
    // simply because it had not acted yet.
    ASSERT_TRUE(testing_support::eventually([&] { return ob.family_threads_running() == 0; }));
    settle(lastUsb);
    // The new start goes on: no second denial, and it still waits for the headset.
    EXPECT_EQ(host->upgradeResults(), std::vector<int>{7});
    // A wrongly applied denial would have ended the new start; it must still be in state 3 with
    // its image open.
    EXPECT_EQ(ob.get_upgrade_status(), 3);
    EXPECT_TRUE(ob.firmware_open());
}

TEST_F(ObUpgrade, VendorMessagesCompleteTheTransferOrReportTheirResult)
{
    set_upgrade_control(1);
    SimObDevice& sim = plugUpgradable();
    auto& ob = family(lastUsb);
    sim.send({0x07, 0x0C, 5, 11});
    settle(lastUsb);
    // With no upgrade running, a vendor message must not show progress to the host.
    EXPECT_TRUE(host->starting("reportDownloadProgress").empty());

    ASSERT_EQ(::upgrade_firmware(lastUsb.c_str(), imagePath().c_str(), plugin_fakes::file_sha256(imagePath()).c_str()), 0);
    sim.send({0x07, 0x0C, 1, 11});
    settle(lastUsb);
    // Kind 1 with 11 completes the transfer: the state moves from waiting to 4 and progress jumps
    // to 100 without a single chunk sent.
    EXPECT_EQ(ob.get_upgrade_status(), 4);
    EXPECT_EQ(host->starting("reportDownloadProgress").back(), "reportDownloadProgress 100");

    sim.send({0x07, 0x0C, 4, 0, 0, 0, 0, 3});
    sim.send({0x07, 0x0C, 5, 0, 0, 0, 0, 1});
    settle(lastUsb);
    // The last byte decides what the host hears. Here 3 in a kind 4 message and 1 in a kind 5
    // message change the state to 1 but bring no result, while 0x42 below is passed on as it is.
    EXPECT_TRUE(host->upgradeResults().empty());
    EXPECT_EQ(ob.get_upgrade_status(), 1);
    sim.send({0x07, 0x0C, 5, 0, 0, 0, 0, 0x42});
    settle(lastUsb);
    EXPECT_EQ(host->upgradeResults(), std::vector<int>{0x42});
}

TEST_F(ObUpgrade, OnlyTheRunningVersionWholeIsAnIdenticalImageAndItEndsWithOneResultInEitherMode)
{
    // The same locale the headset reports, so that the version alone decides whether an image is
    // identical. The last part of the test changes it.
    settings->locale = "en_US";
    struct Row {
        const char* what;
        std::string running; // the headset's version as the plug-in knows it
        std::string image;
        bool identical;
    };
    const Row rows[] = {
        {"unknown version", "", kCurrent, false},
        {"equal", kCurrent, kCurrent, true},
        {"image only begins with the running version", "1-2-r-2", "1-2-r-29", false},
    };
    for (const Row& row : rows) {
        // Both modes run for each row, because the comparison has to happen before either flow
        // writes anything.
        for (int control : {0, 1}) {
            SCOPED_TRACE(std::string(row.what) + ", control " + std::to_string(control));
            set_upgrade_control(control);
            writeImage(row.image);
            SimObDevice& sim = plugUpgradable();
            auto& ob = family(lastUsb);
            // Replaces what the plug-in learned from the base while plugging; an empty string
            // makes the version unknown. The base itself still has kCurrent.
            filed(lastUsb)->set_headset_version(row.running);
            newRequests(sim);
            const std::size_t before = host->upgradeResults().size();
            // The start returns 0 for an identical image as well, so only the reported result and
            // the written requests tell the cases apart.
            EXPECT_EQ(::upgrade_firmware(lastUsb.c_str(), imagePath().c_str(), plugin_fakes::file_sha256(imagePath()).c_str()), 0);
            settle(lastUsb);
            const auto results = host->upgradeResults();
            const std::vector<int> reported(results.begin() + static_cast<long>(before), results.end());
            const auto sent = newRequests(sim);
            // An identical image ends at once: nothing is written, no file stays open and the host
            // gets exactly one 0. An unknown version never counts as equal, and "1-2-r-2" is not
            // equal to "1-2-r-29", which only begins with it.
            if (row.identical) {
                EXPECT_TRUE(sent.empty());
                EXPECT_FALSE(ob.firmware_open());
                EXPECT_EQ(ob.get_upgrade_status(), 0);
                EXPECT_EQ(reported, std::vector<int>{0});
                continue;
            }
            // Announced (direct flow) or applied (confirmed flow) with the image open, and no
            // result yet: the headset's reports end this upgrade.
            const std::uint8_t second = control == 0 ? 0x00 : 0x05;
            EXPECT_TRUE(std::any_of(sent.begin(), sent.end(),
                                    [&](const HidBytes& r) { return r.size() > 1 && r[0] == 6 && r[1] == second; }));
            EXPECT_TRUE(ob.firmware_open());
            EXPECT_TRUE(reported.empty());
            // No status message comes to end this upgrade, so the image is closed by hand before
            // the next round rewrites the same file.
            ob.close_firmware_file();
        }
    }
    // Another locale chosen for the headset makes the running version a real upgrade.
    writeImage(kCurrent);
    settings->locale = "de_DE";
    set_upgrade_control(1);
    SimObDevice& sim = plugUpgradable();
    EXPECT_EQ(::upgrade_firmware(lastUsb.c_str(), imagePath().c_str(), plugin_fakes::file_sha256(imagePath()).c_str()), 0);
    const auto sent = newRequests(sim);
    // The image holds the very version the base runs, so only the different locale can be the
    // reason for this apply.
    EXPECT_TRUE(std::any_of(sent.begin(), sent.end(), [](const HidBytes& r) { return r[0] == 6 && r[1] == 5; }));
}

TEST_F(ObUpgrade, StartsFailOnAdaptersAndUnreadableImages)
{
    for (int product : {28, 29}) {
        // Built by hand and never plugged, since only the product number matters for the refusal;
        // the image itself is a good one.
        auto adapter = std::make_shared<headset_plugin::device>(0x05A6, product, "", "ADP", 0, 1);
        auto ob = std::make_shared<headset_plugin::ob_device>(adapter);
        EXPECT_EQ(ob->upgrade_firmware(imagePath(), imagePath()), -1);
        EXPECT_FALSE(ob->firmware_open());
        // A failed start leaves nothing "started" behind.
        EXPECT_EQ(ob->get_upgrade_status(), 0);
    }
    SimObDevice& sim = plugUpgradable();
    auto& ob = family(lastUsb);
    std::vector<uint8_t> version;
    EXPECT_EQ(ob.preprocess_firmware("", version), -1);
    EXPECT_EQ(ob.preprocess_firmware((folder.path() / "missing.bin").string(), version), -1);
    // The link leads to a valid image, so the refusal is due to the link and not to the content.
    std::filesystem::create_symlink(imagePath(), folder.path() / "link.bin");
    EXPECT_EQ(ob.preprocess_firmware((folder.path() / "link.bin").string(), version), -1);
    // A folder exists but is no image file, and the failed start must bring the state back to 0.
    EXPECT_EQ(ob.upgrade_firmware(folder.str(), folder.str()), -1);
    EXPECT_EQ(ob.get_upgrade_status(), 0);
    EXPECT_TRUE(newRequests(sim).empty());
    // A data request without an open image is not answered.
    ob.handle_upgrade(SimObDevice::dataRequest(0, 56).data(), 11);
    // The direct call reports -1, and nothing is written for it or for the request handed in just
    // above.
    EXPECT_EQ(ob.send_data_headset(0, 56), -1);
    EXPECT_TRUE(newRequests(sim).empty());
}

TEST_F(ObUpgrade, AConfirmedUpgradeRunsEndToEndAndEndsWithResultZero)
{
    set_upgrade_control(1);
    SimObDevice& sim = plugUpgradable(true);
    auto& ob = family(lastUsb);
    ASSERT_EQ(ob.check_firmware_upgradable("", kCandidate, "", "en_US"), 1);
    sim.send(SimObDevice::readyReport(appId()));
    settle(lastUsb);
    EXPECT_EQ(host->starting("reportUpgradableResult"), std::vector<std::string>{"reportUpgradableResult 1"});

    // Set before the start, because the base acts on the apply that the start sends. From there it
    // requests the data and sends the final status itself, so the test sends neither.
    sim.setAutoTransfer({image.size(), 120, 0, appId()});
    // The base will give this version when asked again after the success, which is how the plug-in
    // comes to know the new one.
    sim.setVersion(kCandidate);
    ASSERT_EQ(::upgrade_firmware(lastUsb.c_str(), imagePath().c_str(), plugin_fakes::file_sha256(imagePath()).c_str()), 0);
    // Comparing the whole list demands a single result; a second report of the same success would
    // fail.
    ASSERT_TRUE(testing_support::eventually([&] { return host->upgradeResults() == std::vector<int>{0}; }));
    settle(lastUsb);
    // All 1,200 bytes must arrive in place, which checks offsets and chunk borders over the
    // complete image.
    EXPECT_EQ(sim.receivedImage(), image);
    EXPECT_EQ(ob.get_upgrade_status(), 6);
    EXPECT_FALSE(ob.firmware_open());
    // The new version arrives with the answer to a later request, so it may come after the result
    // and is waited for.
    EXPECT_TRUE(testing_support::eventually([&] { return filed(lastUsb)->get_headset_version() == kCandidate; }));
}

} // namespace
} // namespace ob_tests
