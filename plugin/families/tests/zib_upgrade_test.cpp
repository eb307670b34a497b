#include "zib_fixture.h"
#include "testing/plugin/file_sha256.h"

#include "control/flat_device_api.h"

#include <gmock/gmock.h>

#include <array>
#include <thread>

namespace zib_tests {
namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

constexpr char kUsbCTarget[] = "1-0-1-30";

std::string read_file(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

std::vector<int> progress_of(plugin_fakes::FakePluginConfig& host)
{
    std::vector<int> values;
    for (const auto& line : host.lines()) {
        if (line.rfind("reportDownloadProgress ", 0) == 0) {
            values.push_back(std::stoi(line.substr(23)));
        }
    }
    return values;
}

class ZibUpgradeTest : public ZibFixture {
protected:
    std::shared_ptr<headset_plugin::zib_device> detached()
    {
        return std::make_shared<headset_plugin::zib_device>(std::weak_ptr<headset_plugin::device>());
    }

    // What the host was told from now on.
    void mark()
    {
        results_seen_ = host->upgradeResults().size();
        progress_seen_ = progress_of(*host).size();
    }
    std::vector<int> results()
    {
        const auto all = host->upgradeResults();
        return std::vector<int>(all.begin() + static_cast<long>(std::min(results_seen_, all.size())), all.end());
    }
    std::vector<int> progress()
    {
        const auto all = progress_of(*host);
        return std::vector<int>(all.begin() + static_cast<long>(std::min(progress_seen_, all.size())), all.end());
    }

    // Every task the adapter's family worker had been given before this call has run.
    void drainFamily(const std::string& serial)
    {
        auto done = std::make_shared<std::promise<void>>();
        auto finished = done->get_future();
        zib(serial).post_family_task("test.drain", [done](headset_plugin::accessories_device&) { done->set_value(); });
        ASSERT_EQ(finished.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    }

    // Starts the download on the download-mode object and waits until it has dropped itself.
    void flash(const std::string& serial, const std::string& image, int expected_start = 0)
    {
        ASSERT_EQ(zib(serial + "-ZIB").upgrade_firmware(image, image), expected_start);
        ASSERT_TRUE(testing_support::eventually([&] { return filed(serial + "-ZIB") == nullptr; },
                                                std::chrono::seconds(20)));
    }

private:
    std::size_t results_seen_ = 0;
    std::size_t progress_seen_ = 0;
};

TEST_F(ZibUpgradeTest, ImageHeaderGivesThePayloadOffsetAndCandidateVersion)
{
    struct Case {
        std::string header;
        int payload;
        int offset;
        std::string candidate;
        int length;
    };
    const std::vector<Case> cases = {
        {"12zib-1-0-1-30", 1000, 14, "1-0-1-30", 1000},
        {"081-0-2-04", 64, 10, "1-0-2-04", 64},
        {"00", 40, 0, "", -1}, // no version: bytes 10-13 of the file itself are no size it holds
        {"x2zib-1-0-1-30", 100, -1, "", -1},
        {"", 0, -1, "", -1},
        {"40zib-1-0", 0, -1, "", -1}, // the header runs past the end of the file
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.header);
        auto family = detached();
        const auto path = write_image(folder, c.header, c.payload);
        std::vector<std::uint8_t> unused;
        EXPECT_EQ(family->preprocess_firmware(path, unused), c.offset);
        EXPECT_EQ(family->candidate_version(), c.candidate);
        if (c.offset >= 0) {
            EXPECT_EQ(family->get_file_length(), c.length);
        }
    }
    auto family = detached();
    std::vector<std::uint8_t> unused;
    EXPECT_EQ(family->preprocess_firmware("", unused), -1);
    EXPECT_EQ(family->preprocess_firmware((folder / "missing.bin").string(), unused), -1);
    EXPECT_EQ(family->get_file_length(), -1);
}

TEST_F(ZibUpgradeTest, ImageSizeMustFitThePayload)
{
    struct Case {
        int payload;
        long long declared;
        int length;
    };
    for (const auto& c : {Case{1000, 1000, 1000}, Case{1000, 999, 999}, Case{1000, 1001, -1}, Case{1000, 0xFFFFFFFFLL, -1},
                          Case{13, -1, -1}}) {
        SCOPED_TRACE(std::to_string(c.payload) + " declared " + std::to_string(c.declared));
        auto family = detached();
        const auto path = write_image(folder, "12zib-1-0-1-30", c.payload, c.declared);
        std::vector<std::uint8_t> unused;
        ASSERT_EQ(family->preprocess_firmware(path, unused), 14);
        EXPECT_EQ(family->get_file_length(), c.length);
    }
}

TEST_F(ZibUpgradeTest, DfuStatusAnswersAreReadAsTheAdapterMeansThem)
{
    struct Case {
        int result;
        HidBytes answer;
        int status;
        int state;
        int poll;
        bool failed;
    };
    const std::vector<Case> cases = {
        {7, {2, 0, 0x10, 0x27, 0x00, 5, 0}, 0, 5, 10000, false},
        {7, {2, 0x0A, 0, 0, 0, 10, 0}, 10, 10, 0, false},
        {3, {2, 0, 0}, 0, 4, 3000, false},
        {0, {}, 0, 4, 3000, false},
        {-2, {}, -2, 0, 0, false},
        {-1, {}, 0, 0, 0, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.result);
        HidBytes buffer(8, 0);
        std::copy(c.answer.begin(), c.answer.end(), buffer.begin());
        const auto parsed = headset_plugin::parse_dfu_status(c.result, buffer.data());
        EXPECT_EQ(parsed.status, c.status);
        EXPECT_EQ(parsed.state, c.state);
        EXPECT_EQ(parsed.poll_timeout_ms, c.poll);
        EXPECT_EQ(parsed.read_failed, c.failed);
    }
}

TEST_F(ZibUpgradeTest, ImageGoesOutInDfuBlocksAndTheAdapterIsRebooted)
{
    struct Case {
        int payload;
        std::vector<std::pair<int, int>> blocks; // number, length field
        std::vector<int> progress;
    };
    const std::vector<Case> cases = {
        {1000, {{0, 1000}, {1, 0}}, {100, 100}},
        {2034, {{0, 1017}, {1, 1017}, {2, 0}}, {50, 100, 100}},
    };
    int round = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.payload);
        const std::string serial = "AD-FL" + std::to_string(++round);
        auto& dfu = plugDfu(serial);
        const auto path = write_image(folder, "12zib-1-0-1-30", c.payload);
        const std::string payload = read_file(path).substr(14);
        mark();
        flash(serial, path);

        const auto blocks = dfu.blocks();
        std::vector<std::pair<int, int>> seen;
        std::string flashed;
        for (const auto& block : blocks) {
            seen.emplace_back(block.number, block.lengthField);
            flashed.append(block.data.begin(), block.data.end());
        }
        EXPECT_EQ(seen, c.blocks);
        EXPECT_EQ(flashed, payload);
        EXPECT_EQ(progress(), c.progress);
        EXPECT_THAT(results(), ElementsAre(0));
        EXPECT_GE(dfu.clears(), 1);
        EXPECT_EQ(dfu.reboots(), 1);
    }
}

TEST_F(ZibUpgradeTest, TheTransferFollowsTheAdaptersDfuState)
{
    struct Case {
        std::string name;
        SimZibDfu::Script script;
        std::vector<int> results;
        int reboots;
        int waited; // a pause the transfer must have taken, 0 none
    };
    SimZibDfu::Script busy;
    busy.busyPolls = 2;
    busy.pollTimeoutMs = 25;
    SimZibDfu::Script short_answer;
    short_answer.shortAnswers = 1;
    SimZibDfu::Script error;
    error.errorAfterBlock = 0;
    SimZibDfu::Script vanish;
    vanish.vanishAtBlock = 1;
    const std::vector<Case> cases = {
        {"busy", busy, {0}, 1, 50},
        {"short", short_answer, {0}, 1, 6000},
        // A failed transfer reports its failure, clears and reboots the adapter, and ends in -1.
        {"error", error, {-1, -1}, 2, 0},
        // Gone mid-transfer: no reboot and no verify, just the failure.
        {"vanish", vanish, {-1}, 0, 0},
    };
    int round = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string serial = "AD-ST" + std::to_string(++round);
        auto& dfu = plugDfu(serial, c.script);
        const auto path = write_image(folder, "12zib-1-0-1-30", 2034);
        mark();
        takenPauses();
        flash(serial, path);
        EXPECT_EQ(results(), c.results);
        EXPECT_EQ(dfu.reboots(), c.reboots);
        if (c.waited != 0) {
            EXPECT_THAT(takenPauses(), Contains(c.waited));
        }
    }
}

TEST_F(ZibUpgradeTest, StartFailuresReportMinusOneAndSendNoBlock)
{
    auto& dfu = plugDfu("AD-BAD");
    struct Case {
        std::string name;
        std::string path;
    };
    const std::vector<Case> cases = {
        {"no file", (folder / "missing.bin").string()},
        {"bad header", write_image(folder, "zz", 100)},
        {"size beyond the file", write_image(folder, "12zib-1-0-1-30", 1000, 5000)},
        {"payload too short", write_image(folder, "12zib-1-0-1-30", 12)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        mark();
        EXPECT_EQ(zib("AD-BAD-ZIB").upgrade_firmware(c.path, c.path), -1);
        EXPECT_THAT(results(), ElementsAre(-1));
    }
    EXPECT_TRUE(dfu.blocks().empty());
    EXPECT_NE(filed("AD-BAD-ZIB"), nullptr);
}

TEST_F(ZibUpgradeTest, OfTwoStartsAtOnceOneRunsAndTheOtherIsRefused)
{
    // The transfer is held in its verify wait until both starts have returned, so the second start
    // always meets a running transfer, however the two threads are scheduled.
    auto verify_reached = std::make_shared<std::promise<void>>();
    auto let_go = std::make_shared<std::promise<void>>();
    auto go = let_go->get_future().share();
    headset_plugin::set_pause_function([verify_reached, go](std::chrono::milliseconds wait) {
        if (wait == std::chrono::milliseconds(20000)) {
            verify_reached->set_value();
            go.wait();
        }
    });
    auto& dfu = plugDfu("AD-TWICE");
    const auto path = write_image(folder, "12zib-1-0-1-30", 2034);
    auto adapter = filed("AD-TWICE-ZIB")->get_base_device();
    ASSERT_NE(adapter, nullptr);
    mark();

    std::promise<void> both_ready;
    std::shared_future<void> start = both_ready.get_future().share();
    std::array<int, 2> answers{-9, -9};
    std::vector<std::thread> starters;
    for (int i = 0; i < 2; ++i) {
        starters.emplace_back([&, i] {
            start.wait();
            answers[static_cast<std::size_t>(i)] = adapter->upgrade_firmware(path, path);
        });
    }
    both_ready.set_value();
    for (auto& starter : starters) {
        starter.join();
    }
    // "Already in progress" answers 0 like the start that runs, so the host's booking of the
    // running upgrade is not ended by a failure report.
    EXPECT_THAT(answers, ElementsAre(0, 0));
    ASSERT_EQ(verify_reached->get_future().wait_for(std::chrono::seconds(20)), std::future_status::ready);
    let_go->set_value();
    ASSERT_TRUE(testing_support::eventually([&] { return filed("AD-TWICE-ZIB") == nullptr; }, std::chrono::seconds(20)));

    std::vector<int> numbers;
    for (const auto& block : dfu.blocks()) {
        numbers.push_back(block.number);
    }
    EXPECT_THAT(numbers, ElementsAre(0, 1, 2));
    EXPECT_EQ(dfu.reboots(), 1);
    EXPECT_THAT(results(), ElementsAre(0));
}

TEST_F(ZibUpgradeTest, OnlyTheRunningVersionWholeIsAnIdenticalImageAndItEndsWithOneResultInEitherMode)
{
    struct ControlRestore {
        int previous = get_upgrade_control();
        ~ControlRestore() { ::set_upgrade_control(previous); }
    } restore;
    struct Row {
        const char* what;
        std::string running; // the adapter's version as the plug-in knows it
        bool identical;
    };
    const Row rows[] = {
        {"unknown version", "", false},
        {"equal", "1-0-1-30", true},
        {"image only begins with the running version", "1-0-1-3", false},
    };
    int plugged = 0;
    for (const Row& row : rows) {
        for (int control : {0, 1}) {
            SCOPED_TRACE(std::string(row.what) + ", control " + std::to_string(control));
            set_upgrade_control(control);
            const std::string serial = "AD-ID" + std::to_string(++plugged);
            auto& dfu = plugDfu(serial);
            filed(serial + "-ZIB")->set_headset_version(row.running);
            const auto path = write_image(folder, "12zib-1-0-1-30", 1000);
            mark();
            if (row.identical) {
                EXPECT_EQ(zib(serial + "-ZIB").upgrade_firmware(path, path), 0);
                EXPECT_TRUE(dfu.blocks().empty());
                EXPECT_FALSE(zib(serial + "-ZIB").image_open());
                EXPECT_THAT(results(), ElementsAre(0));
                continue;
            }
            flash(serial, path);
            EXPECT_EQ(dfu.blocks().size(), 2u);
            EXPECT_THAT(results(), ElementsAre(0));
        }
    }
}

TEST_F(ZibUpgradeTest, AvailabilityCheckAnnouncesTheOfferWithOrWithoutTheAppId)
{
    struct Case {
        int product;
        std::string version;
        std::string offered;
        bool upgradable;
        bool announced;
        bool any_app;
    };
    const std::vector<Case> cases = {
        {29, "1-0-1-20", "1-0-1-30", true, true, true},
        {29, "1-0-1-26", "1-0-1-30", true, true, false},
        {29, "2-0-0-00", "1-5-0-00", false, false, false},
        {28, "1-0-1-20", "1-0-1-30", true, false, false},
        {28, "1-0-1-30", "1-0-1-30", false, false, false},
    };
    int round = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.product) + " " + c.version + " -> " + c.offered);
        const std::string serial = "AD-AV" + std::to_string(++round);
        auto& sim = plugAdapter(c.product, serial, [&](SimZibAdapter& adapter) { adapter.setVersion(c.version); });
        ASSERT_TRUE(testing_support::eventually([&] { return filed(serial)->get_zib_version() == c.version; }));
        const auto before = sim.device().writes().size();
        const std::string model = c.product == 28 ? "Varen USB HD Adapter" : "Varen USB-C HD Adapter";
        EXPECT_EQ(zib(serial).check_firmware_upgradable(model, c.offered, "", "en") != 0, c.upgradable);
        const auto writes = sim.device().writes();
        std::vector<HidBytes> announces;
        for (std::size_t i = before; i < writes.size(); ++i) {
            if (writes[i][0] == 0x06 && writes[i][1] == 0x00) {
                announces.push_back(writes[i]);
            }
        }
        ASSERT_EQ(announces.size(), c.announced ? 1u : 0u);
        if (!c.announced) {
            continue;
        }
        const HidBytes& sent = announces.front();
        EXPECT_EQ(sent[2], 0x11);
        EXPECT_EQ(std::string(sent.begin() + 3, sent.begin() + 3 + static_cast<long>(c.offered.size())), c.offered);
        EXPECT_EQ(sent[28], 0); // a USB-C model
        const HidBytes id(sent.begin() + 20, sent.begin() + 28);
        if (c.any_app) {
            EXPECT_EQ(id, HidBytes(8, 0xFF));
        } else {
            const std::uint32_t app = filed(serial)->get_app_id();
            const HidBytes app_bytes(sent.begin() + 20, sent.begin() + 24);
            EXPECT_EQ(app_bytes, (HidBytes{static_cast<uint8_t>(app), static_cast<uint8_t>(app >> 8),
                                           static_cast<uint8_t>(app >> 16), static_cast<uint8_t>(app >> 24)}));
            const std::uint32_t crc = headset_plugin::compute_crc32(sent.data() + 20, 4);
            EXPECT_EQ(HidBytes(sent.begin() + 24, sent.begin() + 28),
                      (HidBytes{static_cast<uint8_t>(crc), static_cast<uint8_t>(crc >> 8),
                                static_cast<uint8_t>(crc >> 16), static_cast<uint8_t>(crc >> 24)}));
        }
    }
}

// A USB-C adapter also takes its image through the accessories' flow: offered and confirmed, the
// image is applied (with the wildcard app id below 1-0-1-26) and the adapter pulls it with data
// requests, which the family answers in 64-byte chunks on its own worker; the adapter's status ends
// the transfer, and its return with the target version ends the upgrade.
TEST_F(ZibUpgradeTest, UsbCAdapterPullsItsImageInSixtyFourByteChunksThroughTheAccessoryFlow)
{
    struct Case {
        std::string name;
        std::string version;
        bool wildcardApp; // below 1-0-1-26 the apply carries 0xFF in place of the app id and its CRC
        std::size_t image;
        SimZibAdapter::UpgradeScript script;
        std::vector<std::pair<std::uint32_t, std::uint32_t>> requests; // offset, length
        int lastCount;          // the data bytes of the last data report; all others carry 64
        std::size_t lastLength; // its length on the wire: the chunk asked for + 7, padded to the report
        std::vector<int> progress;
    };
    auto script = [](std::size_t request, bool pastEnd) {
        SimZibAdapter::UpgradeScript made;
        made.requestSize = request;
        made.lastRequestPastEnd = pastEnd;
        return made;
    };
    const std::vector<Case> cases = {
        {"old adapter, the last request asks for what is left", "1-0-1-20", true, 500, script(192, false),
         {{0, 192}, {192, 192}, {384, 116}}, 52, 64, {1, 12, 100}},
        {"current adapter, the last request reaches past the image", "1-0-1-26", false, 500, script(192, true),
         {{0, 192}, {192, 192}, {384, 192}}, 52, 71, {1, 12, 100}},
        // Progress is told at the first two chunks and at every 200th chunk: 200 chunks of 64 bytes
        // are 12,800 bytes of 13,000 (98 %), where chunks of 56 bytes would have made 86 %.
        {"large image asked for at once", "1-0-1-20", true, 13000, script(0, false), {{0, 13000}}, 8, 64,
         {1, 0, 98, 100}},
    };
    // The confirmed flow, the plug-in manager's mode, for this test only.
    struct ControlGuard {
        int previous = ::get_upgrade_control();
        ControlGuard() { ::set_upgrade_control(1); }
        ~ControlGuard() { ::set_upgrade_control(previous); }
    } confirmed;
    mgr->set_firmware_folder(folder.string());
    int round = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string serial = "AD-UC" + std::to_string(++round);
        auto& adapter = plugAdapter(29, serial, [&](SimZibAdapter& sim) { sim.setVersion(c.version); });
        ASSERT_TRUE(testing_support::eventually([&] { return filed(serial)->get_zib_version() == c.version; }));
        SimZibAdapter::UpgradeScript scripted = c.script;
        scripted.imageSize = c.image;
        adapter.setUpgradeScript(scripted);
        // Bytes 4-18 of the image name the version it brings; the rest counts.
        std::string bytes(c.image, '\0');
        for (std::size_t i = 0; i < bytes.size(); ++i) {
            bytes[i] = static_cast<char>(i * 13 + 5);
        }
        std::fill(bytes.begin() + 4, bytes.begin() + 19, '\0');
        std::copy(std::begin(kUsbCTarget), std::end(kUsbCTarget) - 1, bytes.begin() + 4);
        const auto path = (folder / ("usb-c-" + std::to_string(round) + ".bin")).string();
        std::ofstream(path, std::ios::binary) << bytes;
        mark();
        const auto upgradable = host->starting("reportUpgradableResult 1").size();

        // Offered, the adapter answers ready; the host hears that the image is upgradable.
        ASSERT_EQ(zib(serial).check_firmware_upgradable("Varen USB-C HD Adapter", kUsbCTarget, "", "en"), 1);
        ASSERT_TRUE(testing_support::eventually(
            [&] { return host->starting("reportUpgradableResult 1").size() == upgradable + 1; }));

        // Confirmed: applied, pulled and reported complete by the adapter.
        ASSERT_EQ(::upgrade_firmware(serial.c_str(), path.c_str(), plugin_fakes::file_sha256(path).c_str()), 0);
        ASSERT_TRUE(testing_support::eventually([&] { return zib(serial).get_upgrade_status() == 4; }));
        drainFamily(serial);
        ASSERT_TRUE(adapter.device().waitForIdleReaders());
        drainWorker();
        // The adapter's status was handled before the transfer had finished its last step.
        EXPECT_TRUE(adapter.statusSettled());

        const auto applies = adapter.applies();
        ASSERT_EQ(applies.size(), 1u);
        ASSERT_GE(applies.front().size(), 10u);
        const HidBytes id(applies.front().begin() + 2, applies.front().begin() + 10);
        if (c.wildcardApp) {
            EXPECT_EQ(id, HidBytes(8, 0xFF));
        } else {
            const std::uint32_t app = filed(serial)->get_app_id();
            const std::uint32_t crc = headset_plugin::compute_crc32(id.data(), 4);
            EXPECT_EQ(id, (HidBytes{static_cast<uint8_t>(app), static_cast<uint8_t>(app >> 8),
                                    static_cast<uint8_t>(app >> 16), static_cast<uint8_t>(app >> 24),
                                    static_cast<uint8_t>(crc), static_cast<uint8_t>(crc >> 8),
                                    static_cast<uint8_t>(crc >> 16), static_cast<uint8_t>(crc >> 24)}));
        }
        EXPECT_EQ(adapter.dataRequests(), c.requests);
        const auto reports = adapter.dataReports();
        ASSERT_EQ(reports.size(), (c.image + 63) / 64);
        for (std::size_t i = 0; i < reports.size(); ++i) {
            SCOPED_TRACE("data report " + std::to_string(i));
            const bool last = i + 1 == reports.size();
            EXPECT_EQ(reports[i].offset, i * 64);
            EXPECT_EQ(reports[i].count, last ? c.lastCount : 64);
            EXPECT_EQ(reports[i].length, last ? c.lastLength : 71u);
        }
        EXPECT_EQ(adapter.receivedImage(), HidBytes(bytes.begin(), bytes.end()));
        EXPECT_EQ(progress(), c.progress);
        // Nothing is final until the adapter comes back; above all no failure of the transfer.
        EXPECT_TRUE(results().empty());
        EXPECT_EQ(zib(serial).get_upgrade_status(), 4);
        // The status closed the image: a data request after it is no longer answered.
        adapter.send({0x07, 0x03, 8, 0, 0, 0, 0, 64, 0, 0, 0});
        ASSERT_TRUE(adapter.device().waitForIdleReaders());
        drainFamily(serial);
        EXPECT_EQ(adapter.dataReports().size(), reports.size());

        // Rebooted into the new image, the adapter comes back with the target version.
        unplug(adapter.device());
        ASSERT_TRUE(testing_support::eventually([&] { return filed(serial) == nullptr; }));
        auto& back = plugAdapter(29, serial, [](SimZibAdapter& sim) { sim.setVersion(kUsbCTarget); });
        ASSERT_TRUE(testing_support::eventually([&] { return !results().empty(); }));
        ASSERT_TRUE(back.device().waitForIdleReaders());
        drainWorker();
        EXPECT_THAT(results(), ElementsAre(0));
    }
}

// An enumeration still running from the last arrival or removal can list an adapter the moment it
// is on the bus. The one here runs inside the configuration, where such a late one would fall: an
// adapter replugged at the target version must be asked its version only once it has it, or the
// upgrade's result, which that answer brings, never comes.
TEST_F(ZibUpgradeTest, AnAdapterIsFirstAskedItsVersionOnceItHasTheOneItWasPluggedWith)
{
    auto& adapter = plugAdapter(29, "AD-LATE", [&](SimZibAdapter& sim) {
        mgr->enumerate_hid_device();
        sim.setVersion(kUsbCTarget);
    });
    // Asked once only: a version from before the configuration would stay.
    EXPECT_TRUE(testing_support::eventually([&] { return filed("AD-LATE")->get_zib_version() == kUsbCTarget; }));
    ASSERT_TRUE(adapter.device().waitForIdleReaders());
}

TEST_F(ZibUpgradeTest, AdapterIsSentToDownloadModeFlashedAndComesBackAtTheTargetVersion)
{
    mgr->set_firmware_folder(folder.string());
    auto& adapter = plugAdapter(28, "AD-E2E", [](SimZibAdapter& sim) { sim.setVersion("1-0-1-26"); });
    ASSERT_TRUE(testing_support::eventually([&] { return filed("AD-E2E")->get_zib_version() == "1-0-1-26"; }));
    const auto path = write_image(folder, "12zib-1-0-1-30", 2034);
    ::add_version_upg_to("AD-E2E", "1-0-1-30");
    mark();

    ASSERT_EQ(::upgrade_firmware("AD-E2E", path.c_str(), plugin_fakes::file_sha256(path).c_str()), 0);
    EXPECT_THAT(adapter.device().sentFeatures(), Contains(HidBytes{0x10, 0x11}));
    unplug(adapter.device());
    ASSERT_TRUE(testing_support::eventually([&] { return filed("AD-E2E") == nullptr; }));

    // The device manager starts the download by itself when the booked adapter appears in download
    // mode. Rebooted to normal mode, the adapter leaves the bus in its download-mode form.
    auto& dfu = plugDfu("AD-E2E", {}, [this](SimZibDfu& sim) {
        sim.onReboot([this, path = sim.device().identity().path] { bus->remove(path); });
    }, false);
    ASSERT_TRUE(testing_support::eventually([&] { return dfu.reboots() == 1; }, std::chrono::seconds(20)));
    ASSERT_TRUE(testing_support::eventually([&] { return filed("AD-E2E-ZIB") == nullptr; }, std::chrono::seconds(20)));
    EXPECT_EQ(dfu.blocks().size(), 3u);
    EXPECT_EQ(dfu.reboots(), 1);
    const auto flashed = host->upgradeResults().size();

    plugAdapter(28, "AD-E2E", [](SimZibAdapter& sim) { sim.setVersion("1-0-1-30"); });
    ASSERT_TRUE(testing_support::eventually([&] { return filed("AD-E2E")->get_zib_version() == "1-0-1-30"; }));
    ASSERT_TRUE(testing_support::eventually([&] { return host->upgradeResults().size() > flashed; }));
    const auto all = host->upgradeResults();
    // The returning version ends the upgrade with success, and nothing reports a failure.
    EXPECT_THAT(std::vector<int>(all.begin() + static_cast<long>(flashed), all.end()), ::testing::Each(0));
}

} // namespace
} // namespace zib_tests
