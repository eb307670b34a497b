// Every family announces each first read of a setting to the setting manager before the read goes
// out. The setting manager numbers the answers of a usage and lets a change wait only for answers
// to requests sent after it (the accessories' end-to-end test shows a held first answer not taken
// for a change's confirmation); that works only when no read reaches the accessory unannounced.
// Here a recording setting manager notes, at each announcement, how many reads of that usage the
// simulated accessory had received: the n-th announcement must come while n - 1 had.

#include "ob_fixture.h"
#include "px_fixture.h"
#include "qaro_fixture.h"

#include <gmock/gmock.h>

#include <functional>
#include <map>
#include <mutex>

namespace first_read_tests {
namespace {

using testing_support::HidBytes;

class ReadAnnouncements : public plugin_fakes::FakeSettingMgmt {
public:
    using FakeSettingMgmt::FakeSettingMgmt;

    void setting_read_requested(const std::string&, int usage_id) override
    {
        std::function<int(int)> sent;
        {
            std::lock_guard lock(mutex_);
            sent = readsSent_;
        }
        const int already = sent ? sent(usage_id) : -1;
        std::lock_guard lock(mutex_);
        seen_[usage_id].push_back(already);
    }

    // How many reads of a usage the accessory has received so far.
    void countReadsWith(std::function<int(int)> count)
    {
        std::lock_guard lock(mutex_);
        readsSent_ = std::move(count);
    }
    // Per announcement of the usage: the reads of it the accessory had received by then.
    std::vector<int> announced(int usage)
    {
        std::lock_guard lock(mutex_);
        return seen_[usage];
    }

private:
    std::mutex mutex_;
    std::function<int(int)> readsSent_;     // guarded by mutex_
    std::map<int, std::vector<int>> seen_;  // guarded by mutex_
};

// 0, 1, ..., count - 1: each read was announced before it was sent, and none went unannounced.
std::vector<int> eachBeforeItsRead(int count)
{
    std::vector<int> order;
    for (int i = 0; i < count; ++i) {
        order.push_back(i);
    }
    return order;
}

int countReports(const std::vector<HidBytes>& sent, const HidBytes& prefix)
{
    return static_cast<int>(std::count_if(sent.begin(), sent.end(), [&](const HidBytes& report) {
        return report.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), report.begin());
    }));
}

class ObFirstReads : public ob_tests::ObFixture {
protected:
    void adjust_services(plugin_control::plugin_services& services) override { services.setting_mgmt = reads; }
    std::shared_ptr<ReadAnnouncements> reads = std::make_shared<ReadAnnouncements>(fakes.journal);
};

TEST_F(ObFirstReads, EveryCapabilityReadIsAnnouncedBeforeItGoesOut)
{
    ob_tests::SimObDevice* base = nullptr;
    const std::string usb = uniqueSerial("OBF");
    plug(26, usb, {"HS-" + usb, "1-2-r-29"}, [&](ob_tests::SimObDevice& sim) {
        base = &sim;
        sim.setCapabilities({32, 22, 41});
        reads->countReadsWith([&sim](int usage) {
            return countReports(sim.requests(), {0x20, 0x01, static_cast<uint8_t>(usage)});
        });
    });
    ASSERT_NE(base, nullptr);
    settle(usb);
    for (int usage : {32, 22, 41}) {
        SCOPED_TRACE(usage);
        const int sent = countReports(base->requests(), {0x20, 0x01, static_cast<uint8_t>(usage)});
        EXPECT_GE(sent, 1);
        EXPECT_EQ(reads->announced(usage), eachBeforeItsRead(sent));
    }
    reads->countReadsWith({});
}

class PxFirstReads : public px_tests::PxFixture {
protected:
    void adjust_services(plugin_control::plugin_services& services) override { services.setting_mgmt = reads; }
    std::shared_ptr<ReadAnnouncements> reads = std::make_shared<ReadAnnouncements>(fakes.journal);
};

TEST_F(PxFirstReads, VersionTwoCapabilityReadsAreAnnouncedBeforeTheyGoOut)
{
    testing_support::SimPxBase::Options options;
    options.protocolVersion = 2;
    testing_support::SimPxBase& base = plugWith(options, [&](testing_support::SimPxBase& sim) {
        sim.setCapabilities({34, 35});
        reads->countReadsWith([&sim](int usage) {
            return countReports(sim.requests(), {0x20, 0x01, static_cast<uint8_t>(usage)});
        });
    });
    settle();
    for (int usage : {34, 35}) {
        SCOPED_TRACE(usage);
        const int sent = countReports(base.requests(), {0x20, 0x01, static_cast<uint8_t>(usage)});
        EXPECT_GE(sent, 1);
        EXPECT_EQ(reads->announced(usage), eachBeforeItsRead(sent));
    }
    reads->countReadsWith({});
}

TEST_F(PxFirstReads, VersionOneStatusReadsOfTheReportedSettingsAreAnnouncedBeforeTheyGoOut)
{
    testing_support::SimPxBase::Options options;
    options.protocolVersion = 1;
    const auto readsOf = [](testing_support::SimPxBase& sim, int usage) {
        const auto sent = sim.requests();
        return static_cast<int>(std::count(sent.begin(), sent.end(), HidBytes{3, static_cast<uint8_t>(usage)}));
    };
    testing_support::SimPxBase& base = plugWith(options, [&](testing_support::SimPxBase& sim) {
        reads->countReadsWith([&sim, readsOf](int usage) { return readsOf(sim, usage); });
    });
    auto& family = px();
    ASSERT_TRUE(testing_support::eventually([&] { return family.status_thread_idle(); }));
    settle();
    // The equalizer (1) and the sidetone (44) are the values the setting manager hears of. (The
    // reads of the first pass may go out before the base named its serial, with nothing yet to
    // announce them for: the answers to those are not reported either.)
    std::map<int, std::size_t> announcedBefore;
    std::map<int, int> sentBefore;
    for (int usage : {1, 44}) {
        announcedBefore[usage] = reads->announced(usage).size();
        sentBefore[usage] = readsOf(base, usage);
    }
    const int passes = family.finished_status_passes();
    family.request_headset_status();
    ASSERT_TRUE(testing_support::eventually(
        [&] { return family.finished_status_passes() > passes && family.status_thread_idle(); }));
    settle();
    for (int usage : {1, 44}) {
        SCOPED_TRACE(usage);
        const auto announced = reads->announced(usage);
        EXPECT_EQ(readsOf(base, usage), sentBefore[usage] + 1);
        ASSERT_EQ(announced.size(), announcedBefore[usage] + 1);
        EXPECT_EQ(announced.back(), sentBefore[usage]);
    }
    reads->countReadsWith({});
}

class QaroFirstReads : public qaro_tests::QaroFixture {
protected:
    void adjust_services(plugin_control::plugin_services& services) override { services.setting_mgmt = reads; }
    std::shared_ptr<ReadAnnouncements> reads = std::make_shared<ReadAnnouncements>(fakes.journal);
};

TEST_F(QaroFirstReads, StatusPassReadsOfEqualizerAndSidetoneAreAnnouncedBeforeTheyGoOut)
{
    using testing_support::SimCodecHeadset;
    constexpr int kSidetone = 34;
    constexpr int kEqualizer = 35;
    SimCodecHeadset* headset = nullptr;
    const auto readsOf = [](SimCodecHeadset& sim, std::uint32_t address) {
        const auto commands = sim.chip().commands();
        return static_cast<int>(std::count_if(commands.begin(), commands.end(), [&](const auto& command) {
            return !command.write && command.address == address;
        }));
    };
    SimCodecHeadset& sim = plugReady();
    headset = &sim;
    reads->countReadsWith([headset, readsOf](int usage) {
        return readsOf(*headset, usage == kEqualizer ? SimCodecHeadset::kEqualizerAddress
                                                    : SimCodecHeadset::kSidetoneAddress);
    });
    const int equalizerBefore = readsOf(sim, SimCodecHeadset::kEqualizerAddress);
    const int sidetoneBefore = readsOf(sim, SimCodecHeadset::kSidetoneAddress);
    const auto announcedEqualizer = reads->announced(kEqualizer).size();
    const auto announcedSidetone = reads->announced(kSidetone).size();
    family(lastSerial).request_headset_status();
    ASSERT_TRUE(testing_support::eventually([&] {
        return readsOf(sim, SimCodecHeadset::kSerialAddress) > 0 &&
               readsOf(sim, SimCodecHeadset::kEqualizerAddress) > equalizerBefore &&
               family(lastSerial).status_step() == headset_plugin::qaro_device::kStepNone && family(lastSerial).status_idle();
    }));
    // This pass's reads: each announced while the reads before it were all the chip had seen.
    const auto equalizer = reads->announced(kEqualizer);
    const auto sidetone = reads->announced(kSidetone);
    ASSERT_GT(equalizer.size(), announcedEqualizer);
    ASSERT_GT(sidetone.size(), announcedSidetone);
    EXPECT_EQ(equalizer[announcedEqualizer], equalizerBefore);
    EXPECT_EQ(sidetone[announcedSidetone], sidetoneBefore);
    reads->countReadsWith({});
}

} // namespace
} // namespace first_read_tests
