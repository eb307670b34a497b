// A simulated codec-chip headset answers the family's status reads out of its chip's memory; the
// answers become stored settings, device facts and readiness, and setting writes reach the headset
// byte for byte.

#include "qaro_fixture.h"

#include "device/common_records.h"

#include <gmock/gmock.h>

namespace {

using namespace qaro_tests;
using headset_plugin::qaro_device;
using ::testing::Contains;
using ::testing::ElementsAre;

class QaroStatus : public QaroFixture {
protected:
    // A pass the status thread starts; waits until the headset has answered its last read.
    // A pass asked for while the status thread's own pass is still waiting for answers overlaps it:
    // the answers are then taken for the wrong steps and the pass may not end until the next one
    // starts afresh. A pass that has not ended is so asked for again.
    void statusPass(SimCodecHeadset& sim)
    {
        for (int attempt = 0; attempt < 3; ++attempt) {
            sim.chip().clearCommands();
            family(lastSerial).request_headset_status();
            if (statusPassEnded(sim, std::chrono::seconds(10))) {
                return;
            }
        }
        ADD_FAILURE() << "no status pass ended";
    }

    // The step passes through "none" between two reads and the status thread may start a pass of
    // its own, so a decoded value is awaited rather than read at the first quiet moment.
    bool settingBecomes(int usage, int value)
    {
        return testing_support::eventually([&] { return family(lastSerial).get_setting(usage) == value; });
    }
};

TEST_F(QaroStatus, EnumeratedHeadsetIsReadyFromItsChipMemory)
{
    // An enumeration serial of 7 characters or fewer leaves the model the chip's memory holds.
    SimCodecHeadset::Options options;
    options.usbSerial = "Q23";
    SimCodecHeadset* sim = &plug(options);
    auto headset = filed(lastSerial);
    ASSERT_NE(headset, nullptr);
    // The private flow reads the version through the kit; the EEPROM holds patch 01-02-03.
    ASSERT_TRUE(testing_support::eventually([&] { return family(lastSerial).is_device_ready(); }));
    waitStatusPass(*sim);
    EXPECT_EQ(headset->get_headset_version(), "01-02-03");
    EXPECT_EQ(headset->get_headset_serial(), lastSerial); // the enumeration serial wins
    EXPECT_EQ(headset->get_headset_model(), "Varen Qaro Chip");
    EXPECT_EQ(family(lastSerial).status_step(), qaro_device::kStepNone);

    // The four reads, byte for byte, each answered on 0x05 before the next was written.
    const auto reads = sim->writesOf(0x04);
    EXPECT_THAT(reads, Contains(HidBytes{0x04, 0x20, 0x01, 0x03, 0x29}));
    EXPECT_THAT(reads, Contains(HidBytes{0x04, 0x00, 0x02, 0x12, 0x76}));
    EXPECT_THAT(reads, Contains(HidBytes{0x04, 0x20, 0x14, 0x00, 0xDC}));
    EXPECT_THAT(reads, Contains(HidBytes{0x04, 0x20, 0x16, 0x00, 0x44}));
    for (const auto& written : sim->device().writes()) {
        if (written[0] == 0x04 && written[1] == 0x20 && written[3] == 0x03) {
            EXPECT_EQ(written.size(), 37U); // the family's reports are 37 bytes long
        }
    }
    // The equalizer and sidetone memories are zero: level 0 of each.
    EXPECT_EQ(family(lastSerial).get_setting(35), 0);
    EXPECT_EQ(family(lastSerial).get_setting(34), 0);
}

TEST_F(QaroStatus, EqualizerAndSidetoneDecodeFromMemory)
{
    SimCodecHeadset& sim = plugReady();
    struct Row {
        const char* what;
        uint8_t equalizer;
        int level; // -1: rejected, the stored value stays
    };
    const std::vector<Row> rows = {
        {"level 2", 0x02, 2},
        {"0x81 is level 5", 0x81, 5},
        {"bits outside the mask are ignored", 0x0B, 3},
        {"0x04 is rejected", 0x04, -1},
        {"0x84 is rejected", 0x84, -1},
    };
    int stored = family(lastSerial).get_setting(35);
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        sim.setEqualizerByte(row.equalizer);
        statusPass(sim);
        if (row.level >= 0) {
            stored = row.level;
        }
        EXPECT_TRUE(settingBecomes(35, stored)) << family(lastSerial).get_setting(35);
    }

    struct SidetoneRow {
        const char* what;
        uint8_t first;
        uint8_t second;
        int level;
    };
    const std::vector<SidetoneRow> sidetones = {
        {"A4 04 is level 1", 0xA4, 0x04, 1},
        {"48 09 is level 2", 0x48, 0x09, 2},
        {"EC 0D is level 3", 0xEC, 0x0D, 3},
        {"00 00 is level 0", 0x00, 0x00, 0},
    };
    for (const auto& row : sidetones) {
        SCOPED_TRACE(row.what);
        sim.setSidetoneBytes(row.first, row.second);
        statusPass(sim);
        EXPECT_TRUE(settingBecomes(34, row.level)) << family(lastSerial).get_setting(34);
    }
}

TEST_F(QaroStatus, UnreadableSidetoneIsReadOnceMoreBeforeTheModel)
{
    SimCodecHeadset::Options options;
    options.usbSerial = "Q7"; // too short to choose a model: the memory's model stands
    SimCodecHeadset& sim = plugReady(options);
    sim.setSidetoneBytes(0x12, 0x34);
    sim.setModel("Qaro Model X");
    pauses->drain();
    statusPass(sim);

    // Two sidetone reads, then the model and the serial: each answer went to its own request.
    std::vector<uint32_t> order;
    for (const auto& command : sim.chip().commands()) {
        if (!command.write) {
            order.push_back(command.address);
        }
    }
    EXPECT_THAT(order, ElementsAre(0x0329, 0x1276, 0x1276, 0x00DC, 0x0044));
    EXPECT_EQ(pauses->count(300), 1);
    EXPECT_EQ(filed(lastSerial)->get_headset_model(), "Qaro Model X");
    EXPECT_EQ(family(lastSerial).get_cached_setting(headset_plugin::cached_setting::sidetone), 255);
    EXPECT_TRUE(family(lastSerial).is_cached_setting_received(headset_plugin::cached_setting::sidetone));

    // The re-read is spent until a valid value has been seen.
    statusPass(sim);
    EXPECT_EQ(pauses->count(300), 1);
    sim.setSidetoneBytes(0xA4, 0x04);
    statusPass(sim);
    EXPECT_EQ(family(lastSerial).get_setting(34), 1);
    sim.setSidetoneBytes(0x12, 0x34);
    statusPass(sim);
    EXPECT_EQ(pauses->count(300), 2);
    EXPECT_EQ(family(lastSerial).get_setting(34), 1); // an unreadable value is stored nowhere
}

// A setting change asks for a pass while the last one still waits for the headset's answers. Were
// the new pass to start at once it would restart the steps under the answers on their way: the
// equalizer answer would be decoded as the sidetone, and the pass would wait for an answer already
// taken. The request is kept and served once the pass in flight has ended.
TEST_F(QaroStatus, ARequestWhileAPassAwaitsAnAnswerRunsAfterThatPass)
{
    SimCodecHeadset& sim = plugReady();
    family(lastSerial).set_status_pass_bound(std::chrono::hours(1)); // the held answer never times out
    sim.setEqualizerByte(0x02);
    sim.setSidetoneBytes(0x48, 0x09);

    // The next equalizer read is answered only when the test lets the answer through.
    const auto chip = sim.device().responder();
    std::mutex heldMutex;
    std::vector<HidBytes> held;
    bool holding = true;
    sim.device().onWrite([&, chip](const HidBytes& written) {
        auto replies = chip(written);
        const bool equalizerRead = written.size() >= 5 && written[0] == 0x04 && written[1] == 0x20 &&
                                   written[3] == 0x03 && written[4] == 0x29;
        std::lock_guard lock(heldMutex);
        if (equalizerRead && holding) {
            holding = false;
            held = std::move(replies);
            return std::vector<HidBytes>{};
        }
        return replies;
    });
    sim.chip().clearCommands();
    family(lastSerial).request_headset_status();
    ASSERT_TRUE(testing_support::eventually([&] {
        std::lock_guard lock(heldMutex);
        return !holding;
    }));

    family(lastSerial).request_headset_status(); // asked while the pass waits
    std::vector<HidBytes> release;
    {
        std::lock_guard lock(heldMutex);
        release = held;
    }
    ASSERT_FALSE(release.empty());
    for (const auto& reply : release) {
        sim.send(reply);
    }

    const auto reads = [&] {
        std::vector<uint32_t> order;
        for (const auto& command : sim.chip().commands()) {
            if (!command.write) {
                order.push_back(command.address);
            }
        }
        return order;
    };
    ASSERT_TRUE(testing_support::eventually([&] {
        const auto order = reads();
        return std::count(order.begin(), order.end(), SimCodecHeadset::kSerialAddress) >= 2 &&
               family(lastSerial).status_step() == qaro_device::kStepNone;
    }));
    EXPECT_THAT(reads(), ElementsAre(0x0329, 0x1276, 0x00DC, 0x0044, 0x0329, 0x1276, 0x00DC, 0x0044));
    EXPECT_EQ(family(lastSerial).get_setting(35), 2);
    EXPECT_EQ(family(lastSerial).get_setting(34), 2);
    sim.device().onWrite(chip);
}

TEST_F(QaroStatus, SerialFromMemoryChoosesTheModel)
{
    SimCodecHeadset::Options options;
    options.usbSerial = ""; // no enumeration serial: the chip's serial counts
    SimCodecHeadset& sim = plugReady(options);
    auto headset = filed(lastSerial);
    struct Row {
        const char* memory;
        const char* serial;
        const char* model;
    };
    const std::vector<Row> rows = {
        {"ABCDEFG4XYZ", "ABCDEFG4XYZ", "Varen 260"},
        // A leading '0' is dropped; 7 characters leave the model the memory gave.
        {"0ABCDEF1", "ABCDEF1", "Varen Qaro Chip"},
        {"1234567B", "1234567B", "Varen 271"},
        {"1234567C", "1234567C", "Varen 272"},
        {"12345672", "12345672", "Varen 261"},
        {"12345673", "12345673", "Varen 262"},
        {"12345675", "12345675", "Varen 270"},
        {"1234567A", "1234567A", "Varen 270"},
        {"1234567\xC3Z", "1234567Z", "Varen 270"}, // bytes of 0x80 and above are skipped
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.memory);
        sim.setSerial(row.memory);
        statusPass(sim);
        // The step passes through "none" between two reads, and the status thread may start a pass
        // of its own, so the facts are awaited rather than read at the first quiet moment.
        EXPECT_TRUE(testing_support::eventually([&] {
            return headset->get_headset_serial() == row.serial && headset->get_headset_model() == row.model;
        })) << headset->get_headset_serial() << " / " << headset->get_headset_model();
    }
}

TEST_F(QaroStatus, SettingWritesReachTheHeadsetByteForByte)
{
    SimCodecHeadset& sim = plugReady();
    qaro_device& qaro = family(lastSerial);
    struct Row {
        const char* what;
        std::function<bool()> write;
        bool result;
        std::vector<HidBytes> written;
    };
    const std::vector<Row> rows = {
        {"sidetone 1 to RAM and EEPROM", [&] { return qaro.set_sidetone(1); }, true,
         {{0x04, 0x40, 0x02, 0x12, 0x76, 0xA4, 0x04}, {0x04, 0x60, 0x02, 0x01, 0xA9, 0xA4, 0x04}}},
        {"sidetone 3", [&] { return qaro.set_sidetone(3); }, true,
         {{0x04, 0x40, 0x02, 0x12, 0x76, 0xEC, 0x0D}, {0x04, 0x60, 0x02, 0x01, 0xA9, 0xEC, 0x0D}}},
        {"sidetone 4 writes nothing", [&] { return qaro.set_sidetone(4); }, false, {}},
        {"equalizer 7", [&] { return qaro.set_equalier(7); }, true, {{0x0F, 0x02, 0x07}}},
        {"equalizer 8 is refused", [&] { return qaro.set_equalier(8); }, false, {}},
        {"gain 200 is not range-checked", [&] { return qaro.set_gain(200); }, true, {{0x0F, 0x00, 0xC8}}},
        {"upgrade source", [&] { return qaro.set_upg_src(1); }, true, {{0x20, 0x00, 0x13, 0x01}}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        const size_t before = sim.writeCount();
        EXPECT_EQ(row.write(), row.result);
        auto all = sim.device().writes();
        std::vector<HidBytes> written;
        for (size_t i = before; i < all.size(); ++i) {
            HidBytes report = all[i];
            EXPECT_EQ(report.size(), 37U);
            while (report.size() > 1 && report.back() == 0) {
                report.pop_back();
            }
            if (report[0] != 0x04 || report[1] & 0x40) { // the status pass's reads are not asked for
                written.push_back(report);
            }
        }
        EXPECT_EQ(written, row.written);
    }
    EXPECT_EQ(sim.gain(), 200);
    EXPECT_EQ(sim.upgradeSource(), 1);
}

TEST_F(QaroStatus, SettingChangesNeedAReadyHeadsetAndKnownUsage)
{
    SimCodecHeadset& sim = plugReady();
    qaro_device& qaro = family(lastSerial);
    EXPECT_EQ(qaro.apply_config_changes("", 36, 1), 0);
    // Without multi-client upgrade the upgrade source is not the headset's to take.
    EXPECT_EQ(qaro.apply_config_changes("", 19, 1), 0);
    EXPECT_EQ(qaro.set_config_setting(19, 1), 0);
    EXPECT_EQ(qaro.set_config_setting(7, 1), 0);
    EXPECT_EQ(sim.upgradeSource(), -1);
    // The tables between host setting types and usages.
    EXPECT_EQ(qaro.get_config_type(1), 2);
    EXPECT_EQ(qaro.get_config_type(44), 1);
    EXPECT_EQ(qaro.get_config_type(34), 9);
    EXPECT_EQ(qaro.get_config_usage_id(2), 1);
    EXPECT_EQ(qaro.get_config_usage_id(1), 44);
    EXPECT_EQ(qaro.get_config_usage_id(3), -1);
    EXPECT_EQ(qaro.get_setting_name(1), "equalizer");
    EXPECT_EQ(qaro.get_setting_name(44), "sidetone");
    // A refused write reads as "not applied", never as "an answer follows".
    EXPECT_EQ(qaro.set_zrp_setting(34, 0, 9), -1);
}

TEST_F(QaroStatus, SidetoneThroughTheFlatApiIsReadBack)
{
    SimCodecHeadset& sim = plugReady();
    sim.chip().clearCommands();
    // The device manager answers "an answer follows"; the status pass is that answer.
    EXPECT_EQ(apply_zrp_setting(lastSerial, 34, -1, 2, 0, 0), 0);
    // The write woke the status thread, whose pass read the RAM word back.
    waitStatusPass(sim);
    EXPECT_EQ(sim.chip().peek(1, SimCodecHeadset::kSidetoneAddress), 0x48);
    EXPECT_EQ(sim.chip().peek(0, 0x01A9), 0x48);
    EXPECT_TRUE(testing_support::eventually([&] {
        int value = -1;
        int autoMode = -1;
        get_zrp_setting(lastSerial, 34, &value, 0, &autoMode);
        return value == 2;
    }));

    // The equalizer goes through the vendor command and comes back from EEPROM.
    EXPECT_EQ(apply_zrp_setting(lastSerial, 35, -1, 6, 0, 0), 0);
    EXPECT_TRUE(testing_support::eventually([&] { return family(lastSerial).get_setting(35) == 6; }));
}

TEST_F(QaroStatus, KeepAliveIsAnsweredForThisApplication)
{
    SimCodecHeadset& sim = plugReady();
    const uint32_t id = appId(lastSerial);
    sim.sendKeepAlive();
    ASSERT_TRUE(testing_support::eventually([&] { return !sim.writesOf(0x20, 0x04).empty(); }));
    HidBytes expected = {0x20, 0x04, 0x01, static_cast<uint8_t>(id), static_cast<uint8_t>(id >> 8),
                         static_cast<uint8_t>(id >> 16), static_cast<uint8_t>(id >> 24), 0x01};
    EXPECT_EQ(sim.writesOf(0x20, 0x04).front(), expected);

    // Another category, or keep-alive values other than -1, are not answered.
    sim.send({0x21, 0x03, 0x01, 0xFF, 0xFF, 0xFF, 0xFF});
    sim.send({0x21, 0x04, 0x01, 0x01, 0x00, 0x00, 0x00});
    sim.sendKeepAlive();
    ASSERT_TRUE(testing_support::eventually([&] { return sim.writesOf(0x20, 0x04).size() == 2; }));
}

TEST_F(QaroStatus, ResetCompletesOnceBothValuesWereRead)
{
    plugReady();
    qaro_device& qaro = family(lastSerial);
    qaro.set_reset_in_progress(true);
    static constexpr int kItems[] = {1, 2};
    EXPECT_TRUE(qaro.is_reset_complete(kItems, 2));
    EXPECT_FALSE(qaro.is_reset_in_progress());
    EXPECT_TRUE(host->waitFor("resetCompleted"));
    EXPECT_TRUE(qaro.is_reset_complete(kItems, 2));
    EXPECT_EQ(host->starting("resetCompleted").size(), 1U);
    // Bandwidth is never read by this family.
    static constexpr int kBandwidth[] = {0, 1};
    EXPECT_FALSE(qaro.is_reset_complete(kBandwidth, 2));
}

TEST_F(QaroStatus, RequestsDuringAPassStartNoSecondThread)
{
    SimCodecHeadset& sim = plugReady();
    qaro_device& qaro = family(lastSerial);
    sim.chip().clearCommands();
    qaro.request_headset_status();
    qaro.request_headset_status();
    // However the two requests fell, one or two passes started (a second one restarts the sequence
    // at the equalizer) and the last one ended with the serial.
    auto reads = [&](uint32_t address) {
        const auto commands = sim.chip().commands();
        return std::count_if(commands.begin(), commands.end(),
                             [&](const auto& command) { return !command.write && command.address == address; });
    };
    ASSERT_TRUE(testing_support::eventually([&] {
        return reads(0x0044) >= 1 && qaro.status_step() == qaro_device::kStepNone;
    }));
    EXPECT_LE(reads(0x0329), 2);

    // Stopped, the thread is joined and a request starts nothing.
    qaro.stop_status_thread();
    sim.chip().clearCommands();
    qaro.request_headset_status();
    drainWorker();
    for (const auto& command : sim.chip().commands()) {
        EXPECT_NE(command.address, 0x0329U);
    }
}

} // namespace
