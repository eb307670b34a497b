// Both upgrade flows of the codec-chip headsets against the simulated headset: the standard flow,
// where the headset pulls an S-record image line by line over reports 6/7, and the private flow,
// where the codec-chip kit patches the headset's chip through the same HID node.

#include "qaro_fixture.h"
#include "testing/plugin/file_sha256.h"

#include "families/codec_kit/tests/cx_srecord_support.h"
#include "families/common/device_helpers.h"
#include "testing/TempDataFolder.h"

#include <gmock/gmock.h>

#include <fstream>

namespace {

using namespace qaro_tests;
using headset_plugin::parse_image_line;
using headset_plugin::qaro_device;
using ::testing::ElementsAre;
using codec_kit_tests::s3;

std::vector<uint8_t> counting(size_t count, uint8_t first)
{
    std::vector<uint8_t> data(count);
    for (size_t i = 0; i < count; ++i) {
        data[i] = static_cast<uint8_t>(first + i);
    }
    return data;
}

std::filesystem::path writeLines(const std::filesystem::path& file, const std::vector<std::string>& lines)
{
    std::ofstream out(file, std::ios::binary);
    for (const auto& line : lines) {
        out << line << "\r\n";
    }
    return file;
}

HidBytes withAppId(HidBytes report, uint32_t id)
{
    const size_t at = report.size();
    report.resize(at + 8);
    for (int i = 0; i < 4; ++i) {
        report[at + static_cast<size_t>(i)] = static_cast<uint8_t>(id >> (8 * i));
    }
    const uint32_t crc = headset_plugin::compute_crc32(report.data() + at, 4);
    for (int i = 0; i < 4; ++i) {
        report[at + 4 + static_cast<size_t>(i)] = static_cast<uint8_t>(crc >> (8 * i));
    }
    // As the simulator records it: the HID layer's padding zeros dropped, which takes a check value's
    // zero last byte with them (one application id in 256).
    while (report.back() == 0) {
        report.pop_back();
    }
    return report;
}

TEST(QaroImageLine, TakesTheBytesAfterTheAddressUpToTheChecksum)
{
    struct Row {
        const char* what;
        std::string line;
        bool parsed;
        int length;
        std::vector<uint8_t> bytes;
    };
    const std::vector<Row> rows = {
        {"count 0x15 gives 16 and the last two address bytes first", "S31508000000123456789ABCDEF0112233445566778899AB",
         true, 16, {0x00, 0x00, 0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC, 0xDE, 0xF0, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77,
                    0x88, 0x99}},
        {"a line end is not a character of the line", "S3070000166CE016\r\n", true, 2, {0x16, 0x6C, 0xE0}},
        {"ten characters carry no bytes", "S305000000", true, 0, {}},
        {"shorter than ten characters", "S30500000", false, 0, {}},
        {"an odd length", "S3070000166CE0168", false, 0, {}},
        {"a count below five", "S3040000166CE016", false, 0, {}},
        {"a pair that is not hexadecimal", "S3070000166CG016", false, 0, {}},
        {"empty", "", false, 0, {}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        int length = -7;
        std::vector<uint8_t> bytes = {1};
        EXPECT_EQ(parse_image_line(row.line, length, bytes), row.parsed);
        EXPECT_EQ(length, row.length);
        EXPECT_EQ(bytes, row.bytes);
    }
}

class QaroStandardUpgrade : public QaroFixture {
protected:
    void SetUp() override
    {
        QaroFixture::SetUp();
        SimCodecHeadset::Options options;
        options.capabilities = {3};
        sim = &plugReady(options);
        qaro = &family(lastSerial);
        id = appId(lastSerial);
    }

    // The headset's reports so far have all been handled: a keep-alive sent after them is answered.
    void settle()
    {
        const size_t acks = sim->writesOf(0x20, 0x04).size();
        sim->sendKeepAlive();
        ASSERT_TRUE(testing_support::eventually([&] { return sim->writesOf(0x20, 0x04).size() > acks; }));
        drainWorker();
    }

    // Chunks written for the data requests so far.
    std::vector<HidBytes> chunks() { return sim->writesOf(0x06, 0x01); }

    std::filesystem::path image(const std::vector<std::string>& lines)
    {
        return writeLines(folder.path() / "image.s37", lines);
    }

    SimCodecHeadset* sim = nullptr;
    qaro_device* qaro = nullptr;
    uint32_t id = 0;
    testing_support::TempDataFolder folder;
};

TEST_F(QaroStandardUpgrade, VersionIsAskedOnTheUpgradeChannel)
{
    EXPECT_THAT(sim->writesOf(0x06, 0x06), ElementsAre(HidBytes{0x06, 0x06}));
    EXPECT_EQ(filed(lastSerial)->get_headset_version(), "1-2-3");
    // The headset announces no standard serial: none is asked.
    EXPECT_TRUE(sim->writesOf(0x06, 0x09).empty());

    // A version text is cut at 30 characters and at the end of the report.
    HidBytes longVersion = {0x07, 0x06, 40};
    for (int i = 0; i < 40; ++i) {
        longVersion.push_back(static_cast<uint8_t>('a' + i % 26));
    }
    sim->send(longVersion);
    settle();
    EXPECT_EQ(filed(lastSerial)->get_headset_version(), "abcdefghijklmnopqrstuvwxyzabcd");
    sim->device().pushInput({0x07, 0x06, 30, '9', '-', '9'}); // cut short by the transfer
    settle();
    EXPECT_EQ(filed(lastSerial)->get_headset_version(), "9-9");
}

TEST_F(QaroFixture, StandardSerialIsAskedAfterTheVersion)
{
    // A headset with the maker's standard serial and no enumeration serial: the serial report is
    // the headset serial, and the status pass leaves it alone.
    SimCodecHeadset::Options options;
    options.usbSerial = "";
    options.capabilities = {3, 5};
    options.serial = "QH00B4X123";
    SimCodecHeadset& sim = plugReady(options);
    EXPECT_THAT(sim.writesOf(0x06, 0x09), ElementsAre(HidBytes{0x06, 0x09}));
    auto headset = filed(lastSerial);
    EXPECT_EQ(headset->get_headset_serial(), "QH00B4X123");
    EXPECT_EQ(headset->get_headset_model(), "Varen 270");
}

TEST_F(QaroStandardUpgrade, TargetIsAnnouncedAndReadyAnswersForThisApplicationOnly)
{
    // The headset's own version (or no version) is no upgrade: nothing is sent and the answer is
    // "no", so the host hears it now instead of waiting for a ready report that never comes.
    EXPECT_EQ(qaro->check_firmware_upgradable("Varen 270", "1-2-3", "", ""), 0);
    EXPECT_EQ(qaro->check_firmware_upgradable("Varen 270", "", "", ""), 0);
    EXPECT_TRUE(sim->writesOf(0x06, 0x00).empty());
    EXPECT_FALSE(qaro->is_upgrade_requested());

    EXPECT_EQ(qaro->check_firmware_upgradable("Varen 270", "2-10-300-4000-56789", "", ""), 1);
    HidBytes announced = {0x06, 0x00, 0x11};
    const std::string placed = std::string("2-10-300-4000-56789").substr(0, 15);
    announced.insert(announced.end(), placed.begin(), placed.end());
    announced.push_back(0);
    announced.push_back(0);
    announced = withAppId(announced, id);
    ASSERT_EQ(sim->writesOf(0x06, 0x00).size(), 1U);
    EXPECT_EQ(sim->writesOf(0x06, 0x00).front(), announced);
    EXPECT_TRUE(qaro->is_upgrade_requested());

    // Another application's id differs by one bit: nothing is reported, the request stays.
    sim->sendReady(id ^ 0x1);
    settle();
    EXPECT_TRUE(host->starting("reportUpgradableResult").empty());
    EXPECT_TRUE(qaro->is_upgrade_requested());

    pauses->drain();
    sim->sendReady(id);
    ASSERT_TRUE(host->waitFor("reportUpgradableResult 1"));
    settle();
    EXPECT_FALSE(qaro->is_upgrade_requested());
    EXPECT_EQ(pauses->count(50), 1);
}

TEST_F(QaroStandardUpgrade, HeadsetPullsTheImageLineByLine)
{
    std::vector<std::string> lines;
    lines.push_back(s3(0x08000000, counting(14, 0x10)));  // 16 line bytes, one chunk
    lines.push_back(s3(0x08000010, counting(68, 0x40)));  // 70 line bytes: 30, 30, 10
    lines.push_back("S30");                                // no S-record line
    for (uint32_t n = 4; n <= 31; ++n) {
        lines.push_back(s3(0x08000100 + n, {static_cast<uint8_t>(n)}));
    }
    const auto path = image(lines);
    ASSERT_EQ(qaro->upgrade_firmware(path.string(), path.string()), 0);
    EXPECT_EQ(qaro->get_upgrade_status(), 3);
    EXPECT_THAT(sim->writesOf(0x06, 0x05), ElementsAre(withAppId({0x06, 0x05}, id)));

    sim->requestLine(1);
    settle();
    HidBytes first = {0x06, 0x01, 14, 1, 0, 1, 0, 0x00, 0x00};
    const auto data1 = counting(14, 0x10);
    first.insert(first.end(), data1.begin(), data1.end());
    EXPECT_THAT(chunks(), ElementsAre(first));
    EXPECT_TRUE(host->waitFor("reportDownloadProgress 1"));

    // A line of 70 bytes goes out in chunks of 30, 30 and 10, numbered from 1.
    sim->requestLine(2);
    settle();
    auto written = chunks();
    ASSERT_EQ(written.size(), 4U);
    std::vector<uint8_t> line2 = {0x00, 0x10};
    const auto data2 = counting(68, 0x40);
    line2.insert(line2.end(), data2.begin(), data2.end());
    for (int chunk = 0; chunk < 3; ++chunk) {
        SCOPED_TRACE(chunk);
        const HidBytes& report = written[1 + static_cast<size_t>(chunk)];
        EXPECT_EQ(report[2], 68);
        EXPECT_EQ(report[3], 2);
        EXPECT_EQ(report[5], chunk + 1);
        const size_t size = chunk < 2 ? 30 : 10;
        EXPECT_EQ(HidBytes(report.begin() + 7, report.end()),
                  HidBytes(line2.begin() + 30 * chunk, line2.begin() + 30 * chunk + static_cast<long>(size)));
    }

    // A repeated request gets the line it names, not the next one.
    sim->requestLine(2);
    settle();
    written = chunks();
    ASSERT_EQ(written.size(), 7U);
    EXPECT_EQ(std::vector<HidBytes>(written.begin() + 4, written.end()),
              std::vector<HidBytes>(written.begin() + 1, written.begin() + 4));

    // A line without bytes is refused, and the reader goes on answering.
    sim->requestLine(3);
    sim->requestLine(1);
    settle();
    EXPECT_EQ(chunks().size(), 8U);

    // Line 30 reports 10 percent, line 31 does not report it again; requests without a line or
    // too short are ignored.
    sim->requestLine(30);
    sim->requestLine(31);
    sim->requestLine(0);
    sim->send({0x07, 0x03, 0x07, 0x05, 0, 0, 0});
    settle();
    EXPECT_EQ(host->starting("reportDownloadProgress 10").size(), 1U);
    EXPECT_EQ(chunks().size(), 10U);

    sim->sendStatus(0, id);
    ASSERT_TRUE(host->waitFor("reportFirmwareUpgradeResult 0"));
    settle();
    EXPECT_EQ(qaro->get_upgrade_status(), 6);
    EXPECT_FALSE(qaro->is_image_open());
    // With the image closed, requests are not answered.
    sim->requestLine(1);
    settle();
    EXPECT_EQ(chunks().size(), 10U);
}

TEST_F(QaroStandardUpgrade, StatusReportsEndTheUpgradeByCode)
{
    const auto path = image({s3(0x08000000, counting(4, 1))});
    struct Row {
        const char* what;
        uint8_t code;
        int state;            // upgrade state afterwards
        bool imageOpen;       // the image stays open
        bool requested;       // the request flag afterwards
        std::vector<std::string> reports;
    };
    const std::vector<Row> rows = {
        {"0 success", 0, 6, false, true, {"reportFirmwareUpgradeResult 0"}},
        {"1 a failure", 1, 1, false, false, {"reportFirmwareUpgradeResult 1"}},
        {"6 a failure", 6, 1, false, false, {"reportFirmwareUpgradeResult 6"}},
        {"7 denied", 7, 0, true, false, {"reportUpgradableResult 0", "reportFirmwareUpgradeResult 7"}},
        {"9 unknown: the state stays", 9, 3, false, true, {"reportFirmwareUpgradeResult 9"}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        ASSERT_EQ(qaro->upgrade_firmware(path.string(), path.string()), 0);
        qaro->set_upgrade_requested(true);
        // Another application's status, and a report too short to carry the id, change nothing.
        sim->sendStatus(row.code, id + 1);
        sim->send({0x07, 0x04, 0x30, row.code});
        settle();
        EXPECT_TRUE(qaro->is_image_open());
        EXPECT_EQ(qaro->get_upgrade_status(), 3);

        const size_t before = host->lines().size();
        sim->sendStatus(row.code, id);
        settle();
        auto lines = host->lines();
        std::vector<std::string> reported;
        for (size_t i = before; i < lines.size(); ++i) {
            if (lines[i].rfind("report", 0) == 0) {
                reported.push_back(lines[i]);
            }
        }
        EXPECT_EQ(reported, row.reports);
        EXPECT_EQ(qaro->last_upgrade_status(), row.code);
        EXPECT_EQ(qaro->get_upgrade_status(), row.state);
        EXPECT_EQ(qaro->is_image_open(), row.imageOpen);
        EXPECT_EQ(qaro->is_upgrade_requested(), row.requested);
        qaro->close_firmware_file();
    }
}

TEST_F(QaroStandardUpgrade, MissingImageDoesNotStart)
{
    EXPECT_EQ(qaro->upgrade_firmware((folder.path() / "none.s37").string(), ""), -1);
    EXPECT_EQ(qaro->upgrade_firmware("", ""), -1);
    EXPECT_TRUE(sim->writesOf(0x06, 0x05).empty());
    EXPECT_FALSE(qaro->is_image_open());
}

class QaroPrivateUpgrade : public QaroFixture {
protected:
    void SetUp() override
    {
        QaroFixture::SetUp();
        sim = &plugReady();
        mgr->set_firmware_folder(folder.path().string());
    }

    // A CX2070x patch: the patch mark at 20, a new patch version at 34 and a block of data.
    std::filesystem::path patchFile(const std::string& name = "patch.s37")
    {
        return writeLines(folder.path() / name, {s3(20, {'P', 0x05, 0x00}), s3(34, {0x04, 0x05, 0x06}),
                                                 s3(0x200, counting(16, 0xA0)), "S70500000000FA"});
    }

    long reads(uint32_t address)
    {
        const auto commands = sim->chip().commands();
        return std::count_if(commands.begin(), commands.end(),
                             [&](const auto& command) { return !command.write && command.address == address; });
    }

    // A status pass has started since the equalizer had been read `before` times, and every pass
    // started has ended.
    void waitPassAfter(long before)
    {
        ASSERT_TRUE(testing_support::eventually([&] {
            const auto started = reads(SimCodecHeadset::kEqualizerAddress);
            return started > before && reads(SimCodecHeadset::kSerialAddress) >= started &&
                   family(lastSerial).status_step() == qaro_device::kStepNone;
        }));
    }

    SimCodecHeadset* sim = nullptr;
    testing_support::TempDataFolder folder;
};

TEST_F(QaroPrivateUpgrade, UpgradeFirmwarePatchesTheChipAndReportsAfterTheWait)
{
    const auto path = patchFile();
    pauses->drain();
    sim->chip().clearCommands();
    EXPECT_EQ(upgrade_firmware(lastSerial.c_str(), path.c_str(), plugin_fakes::file_sha256(path).c_str()), 0);
    EXPECT_EQ(family(lastSerial).vendor_status(), qaro_device::kVendorPatched);
    EXPECT_EQ(family(lastSerial).get_upgrade_status(), 6);
    // The patch is in the EEPROM, the chip was reset, and the made-up progress is the bridge's.
    for (uint32_t i = 0; i < 16; ++i) {
        EXPECT_EQ(sim->chip().peek(0, 0x200 + i), 0xA0 + i);
    }
    EXPECT_EQ(sim->chip().peek(0, 34), 0x04);
    EXPECT_EQ(sim->chip().peek(1, 0x400), 0x40);
    EXPECT_THAT(fakes.journal->only({"bridge.start_ambiguous_progress"}),
                ElementsAre("bridge.start_ambiguous_progress 10 200"));
    ASSERT_TRUE(host->waitFor("reportFirmwareUpgradeResult 0"));
    EXPECT_EQ(pauses->count(5000), 1);
}

TEST_F(QaroPrivateUpgrade, StoppingBeforeTheLateSuccessEndsItsWaitAndTheNextHostHearsNothing)
{
    // The codec kit patches the chip; the result is due five seconds later, a real wait from here
    // that only the stop ends.
    const auto path = patchFile();
    headset_plugin::set_pause_function({});
    EXPECT_EQ(upgrade_firmware(lastSerial.c_str(), path.c_str(), plugin_fakes::file_sha256(path).c_str()), 0);
    EXPECT_EQ(family(lastSerial).vendor_status(), qaro_device::kVendorPatched);
    stopMidUpgradeAndStartAgain(sim->device());
}

TEST_F(QaroPrivateUpgrade, VersionIsReadThroughTheKitWithRetries)
{
    sim->setPatchVersion(0, 0, 0);
    pauses->drain();
    const long before = reads(SimCodecHeadset::kEqualizerAddress);
    family(lastSerial).get_firmware_version();
    EXPECT_EQ(filed(lastSerial)->get_headset_version(), "00-00-00");
    EXPECT_EQ(pauses->count(1000), 3);
    EXPECT_EQ(pauses->count(1500), 1); // the plug-in runs inside its host program

    // The read ended by starting a status pass; the kit's next read waits for it, as the real
    // head start lets it end first.
    waitPassAfter(before);
    sim->setPatchVersion(0x10, 0x20, 0x30);
    family(lastSerial).get_firmware_version();
    EXPECT_EQ(filed(lastSerial)->get_headset_version(), "10-20-30");
}

TEST_F(QaroPrivateUpgrade, AResetIsCompletedByTheKitsOwnAnswersToo)
{
    // Both values a reset touches were read when the headset came; the status thread is idle, and
    // the pass the version read asks for waits in its head start until the test ends, so the
    // only answers that arrive are the kit's.
    ASSERT_TRUE(testing_support::eventually([&] { return family(lastSerial).status_idle(); }));
    family_tests::HeldPause noPass(std::chrono::milliseconds(100));
    family(lastSerial).set_reset_in_progress(true);
    family(lastSerial).get_firmware_version();
    EXPECT_TRUE(host->waitFor("resetCompleted"));
    EXPECT_FALSE(family(lastSerial).is_reset_in_progress());
}

TEST_F(QaroPrivateUpgrade, AvailabilityComparesTheVersionPrefix)
{
    qaro_device& qaro = family(lastSerial);
    struct Row {
        const char* version;
        const char* target;
        bool upgradable;
    };
    const std::vector<Row> rows = {
        {"1-2-3-4", "1-2-3", false},
        {"1-2-4", "1-2-3", true},
        {"1-2-4", "", false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(std::string(row.version) + " / " + row.target);
        filed(lastSerial)->set_headset_version(row.version);
        const size_t before = host->starting("reportUpgradableResult").size();
        EXPECT_EQ(qaro.check_firmware_upgradable("m", row.target, "", ""), 1);
        drainWorker();
        auto reports = host->starting("reportUpgradableResult");
        ASSERT_EQ(reports.size(), before + 1);
        EXPECT_EQ(reports.back(), std::string("reportUpgradableResult ") + (row.upgradable ? "1" : "0"));
    }
}

TEST_F(QaroPrivateUpgrade, KitFailuresAreReportedAndStopTheProgress)
{
    set_feature_flag("toggleNameMultipleUpgrade", true);
    // The family's own progress waits in its first step until the upgrade has answered.
    auto gate = std::make_shared<std::promise<void>>();
    std::shared_future<void> opened = gate->get_future().share();
    {
        std::lock_guard lock(pauses->mutex);
        pauses->beforeVersion = [opened] { opened.wait(); };
    }
    const auto invalid = writeLines(folder.path() / "invalid.s37", {"S3FF00", "nonsense"});
    sim->chip().clearCommands();
    EXPECT_EQ(upgrade_firmware(lastSerial.c_str(), invalid.c_str(), plugin_fakes::file_sha256(invalid).c_str()), -1);
    EXPECT_EQ(family(lastSerial).vendor_status(), qaro_device::kVendorRejected);
    EXPECT_EQ(family(lastSerial).get_upgrade_status(), 1);
    EXPECT_TRUE(sim->chip().commands().empty()); // the kit never touched the headset
    EXPECT_TRUE(host->waitFor("reportFirmwareUpgradeResult -1"));
    gate->set_value();
    EXPECT_TRUE(testing_support::eventually([&] { return logger->contains("exit ambiguous report"); }));
    EXPECT_TRUE(host->starting("reportDownloadProgress").empty());
    EXPECT_TRUE(fakes.journal->only({"bridge.start_ambiguous_progress"}).empty());

    // A path the kit's buffer cannot hold is refused, never cut.
    const std::string deep = (folder.path() / std::string(160, 'p')).string();
    EXPECT_EQ(family(lastSerial).upgrade_firmware(deep, deep), -1);
    EXPECT_EQ(family(lastSerial).vendor_status(), qaro_device::kVendorRejected);
    EXPECT_TRUE(sim->chip().commands().empty());
}

TEST_F(QaroPrivateUpgrade, PatchRefusedByTheChipIsAFailure)
{
    // A patch for another chip (a CX2077x file) is refused by the CX2070x with "wrong device".
    const auto other = writeLines(folder.path() / "other.s37", {s3(0x200, counting(8, 1)), s3(0x300, {'C', 'X', '3'})});
    EXPECT_EQ(upgrade_firmware(lastSerial.c_str(), other.c_str(), plugin_fakes::file_sha256(other).c_str()), -1);
    EXPECT_EQ(family(lastSerial).vendor_status(), qaro_device::kVendorNone);
    EXPECT_TRUE(host->waitFor("reportFirmwareUpgradeResult -1"));
    EXPECT_EQ(sim->chip().peek(0, 0x200), 0xFF);
}

} // namespace
