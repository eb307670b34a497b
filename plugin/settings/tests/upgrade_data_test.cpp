// The upgrade record's reboot deadline and the simulated progress it reports while a device reboots.
// The progress thread is detached and holds a share of its record, so a test sees the thread's end
// as the record's end: it drops its own reference and waits until a weak one expires; only then does
// it read what reached the host.

#include "settings/upgrade_data.h"

#include "testing/Eventually.h"
#include "testing/Gate.h"

#include <gtest/gtest.h>
#include <json/json.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace {

namespace psm = plugin_setting_mgmt;
using testing_support::eventually;
using testing_support::Gate;

class recording_core final : public psm::setting_device_api {
public:
    void send_json(const std::string& json) override
    {
        std::lock_guard lock(mutex_);
        sent_.push_back(json);
    }
    void rmv_file_path(const std::string& serial) override
    {
        std::lock_guard lock(mutex_);
        forgotten_.push_back(serial);
    }
    std::vector<std::string> sent() const
    {
        std::lock_guard lock(mutex_);
        return sent_;
    }
    std::vector<std::string> forgotten() const
    {
        std::lock_guard lock(mutex_);
        return forgotten_;
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::string> sent_;      // guarded by mutex_
    std::vector<std::string> forgotten_; // guarded by mutex_
};

Json::Value parsed(const std::string& text)
{
    Json::Value root;
    Json::CharReaderBuilder builder;
    std::string errors;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    EXPECT_TRUE(reader->parse(text.data(), text.data() + text.size(), &root, &errors)) << text;
    return root;
}

// The percentages of the "notifyDeviceRebooting" messages, and the upgrade status of any final message.
struct host_view {
    std::vector<int> percentages;
    std::vector<std::string> statuses;
};

host_view view_of(const std::vector<std::string>& sent)
{
    host_view view;
    for (const auto& text : sent) {
        const Json::Value message = parsed(text);
        const Json::Value& params = message["params"];
        if (message["cmd"].asString() == "notifyDeviceRebooting") {
            EXPECT_EQ(params["serial_num"].asString(), "SN100");
            EXPECT_EQ(params["device_model"].asString(), "Varen Tessa");
            view.percentages.push_back(std::stoi(params["downloadPercentage"].asString()));
        } else {
            EXPECT_EQ(message["cmd"].asString(), "notifyUpgradeStatus") << text;
            view.statuses.push_back(params["upgradeStatus"].asString());
        }
    }
    return view;
}

struct progress_rig {
    std::shared_ptr<recording_core> core = std::make_shared<recording_core>();
    std::atomic<int> sleeps{0};
    // Holds the nth wait (1-based) until opened; 0: no wait is held.
    int held_wait = 0;
    Gate gate;

    std::shared_ptr<psm::upgrade_data> make()
    {
        psm::upgrade_progress_environment environment;
        environment.device = core;
        environment.sleep = [this](std::chrono::milliseconds duration) {
            EXPECT_EQ(duration.count(), 500);
            if (++sleeps == held_wait) {
                gate.wait();
            }
        };
        auto record = std::make_shared<psm::upgrade_data>("SN100", "url", "Varen Tessa", "1-0-0", "Wired",
                                                          std::move(environment));
        record->set_version_upgrade_to("1-1-0");
        record->set_file_path("/data/Headset/image.bin");
        record->set_channel("Stable");
        return record;
    }
};

// Drops the caller's reference and waits for the progress thread to release the record.
void wait_for_thread_end(std::shared_ptr<psm::upgrade_data>& record)
{
    std::weak_ptr<psm::upgrade_data> watched = record;
    record.reset();
    ASSERT_TRUE(eventually([&] { return watched.expired(); }));
}

TEST(UpgradeDataDeadline, WrapsWithinTheRefreshCycleAndClearsOnTheNoDeadlineValue)
{
    struct row {
        unsigned slot;
        int deadline;
    };
    const row rows[] = {{0, 18}, {1421, 1439}, {1422, 0}, {1439, 17}, {65535, 65535}};
    psm::upgrade_data record("SN100", "url", "Varen Tessa", "1-0-0", "Wired");
    EXPECT_EQ(record.get_tick_to_end(), psm::upgrade_data::kNoDeadline);
    for (const auto& [slot, deadline] : rows) {
        record.setTicksToEnd(slot);
        EXPECT_EQ(record.get_tick_to_end(), deadline) << "slot " << slot;
    }
}

TEST(UpgradeDataRecord, StartsWithTheDocumentedDefaults)
{
    psm::upgrade_data record("SN100", "url", "Varen Tessa", "1-0-0", "Bluetooth");
    EXPECT_EQ(record.get_language_extension(), "en_US");
    EXPECT_EQ(record.get_upgrade_source(), -1);
    EXPECT_FALSE(record.get_upgrade_available());
    EXPECT_FALSE(record.is_progress_running());
    EXPECT_EQ(record.get_connect_type(), "Bluetooth");
}

TEST(UpgradeDataProgress, CountsUpAtTheStepThenReportsTheUpgradeInterruptedOnceAndOutlivesItsOwner)
{
    struct row {
        int step;
        unsigned end;
        int last_reported;
    };
    for (const auto& [step, end, last_reported] : {row{10, 100, 91}, row{1, 100, 100}}) {
        progress_rig rig;
        auto record = rig.make();
        record->start_ambigous_progress("SN100", step, 500, end);
        // The owner lets go at once; the thread goes on with its own share.
        wait_for_thread_end(record);

        const host_view view = view_of(rig.core->sent());
        std::vector<int> expected;
        for (int percentage = 1; percentage <= last_reported; percentage += step) {
            expected.push_back(percentage);
        }
        EXPECT_EQ(view.percentages, expected) << "step " << step;
        EXPECT_EQ(view.statuses, std::vector<std::string>{"upgradeInterrupted"});
        EXPECT_EQ(rig.core->forgotten(), std::vector<std::string>{"SN100"});
    }
}

TEST(UpgradeDataProgress, FinalReportCarriesTheRecordsVersionsFileAndChannel)
{
    progress_rig rig;
    auto record = rig.make();
    record->start_ambigous_progress("SN100", 50, 500, 10);
    EXPECT_TRUE(eventually([&] { return rig.core->sent().size() == 2; }));
    // Ended by itself: the flag stays set until the manager clears it.
    EXPECT_TRUE(record->is_progress_running());
    wait_for_thread_end(record);

    const auto sent = rig.core->sent();
    ASSERT_EQ(sent.size(), 2u);
    const Json::Value params = parsed(sent[1])["params"];
    EXPECT_EQ(params["upgradeStatus"].asString(), "upgradeInterrupted");
    EXPECT_EQ(params["serial_num"].asString(), "SN100");
    EXPECT_EQ(params["versionUpgradeTo"].asString(), "1-1-0") << sent[1];
    EXPECT_EQ(params["currentVersion"].asString(), "1-0-0") << sent[1];
    EXPECT_EQ(params["filePath"].asString(), "/data/Headset/image.bin");
    EXPECT_EQ(params["channel"].asString(), "Stable");
}

TEST(UpgradeDataProgress, StopWhileSleepingEndsTheThreadWithoutAnotherMessage)
{
    progress_rig rig;
    rig.held_wait = 2;
    auto record = rig.make();
    record->start_ambigous_progress("SN100", 10, 500, 100);
    ASSERT_TRUE(rig.gate.waitUntilHeld());
    record->stop_ambigous_progress();
    EXPECT_FALSE(record->is_progress_running());
    rig.gate.open();
    wait_for_thread_end(record);

    EXPECT_EQ(view_of(rig.core->sent()).percentages, (std::vector<int>{1, 11}));
    EXPECT_TRUE(view_of(rig.core->sent()).statuses.empty());
    EXPECT_TRUE(rig.core->forgotten().empty());
}

TEST(UpgradeDataProgress, RealWaitIsCutShortByAStop)
{
    auto core = std::make_shared<recording_core>();
    auto record = std::make_shared<psm::upgrade_data>("SN100", "url", "Varen Tessa", "1-0-0", "Wired",
                                                      psm::upgrade_progress_environment{core, {}});
    // An hour per step: only the stop can end this run within the test's bound.
    record->start_ambigous_progress("SN100", 10, 3'600'000, 100);
    ASSERT_TRUE(eventually([&] { return core->sent().size() == 1; }));
    record->stop_ambigous_progress();
    wait_for_thread_end(record);
    EXPECT_EQ(core->sent().size(), 1u);
}

TEST(UpgradeDataProgress, ARestartSupersedesTheEarlierRun)
{
    progress_rig rig;
    rig.held_wait = 1;
    auto record = rig.make();
    record->start_ambigous_progress("SN100", 10, 500, 100);
    ASSERT_TRUE(rig.gate.waitUntilHeld());
    // The second run counts while the first still sleeps; the first must not report again.
    record->start_ambigous_progress("SN100", 10, 500, 100);
    ASSERT_TRUE(eventually([&] { return view_of(rig.core->sent()).statuses.size() == 1; }));
    rig.gate.open();
    wait_for_thread_end(record);

    const host_view view = view_of(rig.core->sent());
    std::vector<int> expected{1};
    for (int percentage = 1; percentage <= 91; percentage += 10) {
        expected.push_back(percentage);
    }
    EXPECT_EQ(view.percentages, expected);
    EXPECT_EQ(view.statuses, std::vector<std::string>{"upgradeInterrupted"});
}

} // namespace
