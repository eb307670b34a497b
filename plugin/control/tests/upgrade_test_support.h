#pragma once

// A protocol family that stands in for the real ones during upgrade tests (it answers the check
// and the start as told and notes every call with the bytes it was handed), neighbours that note the
// upgrade calls the device manager makes of them, and a started plug-in with a private firmware
// folder.

#include "registry_test_support.h"

#include "control/feature_flags.h"
#include "device/firmware_image.h"
#include "testing/TempDataFolder.h"
#include "testing/plugin/file_sha256.h"
#include "testing/plugin/inert_protocol.h"

#include <unistd.h>

#include <functional>
#include <map>

namespace upgrade_tests {

using namespace std::chrono_literals;
using registry_tests::Accessory;
using registry_tests::Lines;

// The SHA-256 of the file's bytes as they are now.
inline std::string sha256_of(const std::string& path)
{
    return plugin_fakes::file_sha256(path);
}

// What a family reads through the name it was handed, as the real families open it.
inline std::string bytes_handed(const std::string& name)
{
    const int fd = headset_plugin::open_firmware_image(name);
    if (fd < 0) {
        return "<unopenable>";
    }
    std::string bytes;
    char buffer[256];
    for (ssize_t count = 0; (count = ::read(fd, buffer, sizeof buffer)) > 0;) {
        bytes.append(buffer, static_cast<std::size_t>(count));
    }
    ::close(fd);
    return bytes;
}

// Answers 1 to the check and 0 (started) to the start unless told otherwise; a started upgrade
// moves the object to upgrade status 3 (the image transfer), as the families do.
class UpgradeFamily : public plugin_fakes::InertProtocol {
public:
    explicit UpgradeFamily(std::weak_ptr<headset_plugin::device> owner = {}) : InertProtocol(std::move(owner)) {}

    int check_firmware_upgradable(const std::string& model, const std::string& version, const std::string& path,
                                  const std::string& language) override
    {
        note("check " + model + "|" + version + "|" + path + "|" + language);
        return checkAnswer.load();
    }
    int upgrade_firmware(const std::string& path, const std::string& narrow_path) override
    {
        note("upgrade " + bytes_handed(path) + (narrow_path == path ? "" : " narrow " + narrow_path));
        return start(path);
    }
    int upgrade_firmware_as_accessory(const std::string& path) override
    {
        note("accessory upgrade " + bytes_handed(path));
        return start(path);
    }
    void close_firmware_file() override { note("close_firmware_file"); }

    Lines calls() const
    {
        std::lock_guard lock(mutex_);
        return calls_;
    }

    std::atomic<int> checkAnswer{1};
    std::atomic<int> startAnswer{0};
    // Runs inside the start, before it answers (set before the start can run).
    std::function<void(const std::string& path)> duringStart;

private:
    int start(const std::string& path)
    {
        if (duringStart) {
            duringStart(path);
        }
        const int answer = startAnswer.load();
        if (answer >= 0) {
            set_upgrade_status(3);
        }
        return answer;
    }

    void note(std::string call)
    {
        std::lock_guard lock(mutex_);
        calls_.push_back(std::move(call));
    }

    mutable std::mutex mutex_;
    Lines calls_; // guarded by mutex_
};

class RecordingSettingMgmt : public plugin_fakes::FakeSettingMgmt {
public:
    explicit RecordingSettingMgmt(std::shared_ptr<plugin_fakes::ServiceJournal> journal)
        : FakeSettingMgmt(journal), journal_(std::move(journal))
    {
    }
    void set_tick_to_end(const std::string& serial, int slot) override
    {
        journal_->record("setting.set_tick_to_end " + serial + " " + std::to_string(slot));
    }

private:
    std::shared_ptr<plugin_fakes::ServiceJournal> journal_;
};

class RecordingUiBridge : public plugin_fakes::FakeUiBridge {
public:
    explicit RecordingUiBridge(std::shared_ptr<plugin_fakes::ServiceJournal> journal)
        : FakeUiBridge(journal), journal_(std::move(journal))
    {
    }
    void set_device_to_upg(const std::string& serial) override { journal_->record("ui.set_device_to_upg " + serial); }

private:
    std::shared_ptr<plugin_fakes::ServiceJournal> journal_;
};

// The product-name table of the host channel, as far as a test fills it.
class ModelTable : public plugin_fakes::FakeDataChannel {
public:
    void deviceTypeToModel(const std::string& product_name, std::string& model) override
    {
        std::lock_guard lock(mutex_);
        if (const auto found = models_.find(product_name); found != models_.end()) {
            model = found->second;
        }
    }
    void map(const std::string& product_name, const std::string& model)
    {
        std::lock_guard lock(mutex_);
        models_[product_name] = model;
    }

private:
    std::mutex mutex_;
    std::map<std::string, std::string> models_; // guarded by mutex_
};

// Holds the worker until released, so a test can see what a call did before its queued work ran.
class WorkerGate {
public:
    explicit WorkerGate(headset_plugin::device_mgr& mgr)
    {
        auto opened = opened_;
        mgr.post_device_task("test.gate", [opened] {
            opened->get_future().wait_for(5s);
            return true;
        });
    }
    ~WorkerGate() { release(); }

    void release()
    {
        if (!released_) {
            released_ = true;
            opened_->set_value();
        }
    }

private:
    std::shared_ptr<std::promise<void>> opened_ = std::make_shared<std::promise<void>>();
    bool released_ = false;
};

class UpgradeFixture : public registry_tests::RegistryFixture {
protected:
    void SetUp() override
    {
        settings = std::make_shared<RecordingSettingMgmt>(fakes.journal);
        fakes.setting_mgmt = settings;
        fakes.ui = std::make_shared<RecordingUiBridge>(fakes.journal);
        models = std::make_shared<ModelTable>();
        fakes.data_channel = models;
        RegistryFixture::SetUp();
        mgr->set_upgradable_report_delay(0ms);
        firmwareFolder = (folder / "Headset").string();
        firmware = folder.writeFile("Headset/Varen 470 - 1700000000000", "image").string();
        mgr->set_firmware_folder(firmwareFolder);
    }

    // Filed with an upgrade family of its own.
    std::shared_ptr<UpgradeFamily> plugWithFamily(Accessory accessory,
                                                  std::shared_ptr<headset_plugin::device>* made = nullptr)
    {
        auto target = make(accessory.withoutProtocol());
        auto family = std::make_shared<UpgradeFamily>(target);
        target->set_base_device(family);
        mgr->add_device(target);
        if (made != nullptr) {
            *made = target;
        }
        return family;
    }

    // Multi-device upgrades, with the reports going to the setting manager as the host's toggle makes them.
    void multipleUpgrade(bool on)
    {
        mgr->setFeatureFlag(headset_plugin::kToggleMultipleUpgrade, on);
        plugin_control::multiple_upgrade_enabled = on;
    }

    // The journal entries of the upgrade neighbours, in order.
    Lines upgradeJournal() const
    {
        return fakes.journal->only({"setting.reportUpgradeResult", "setting.reportUpgradableResult",
                                    "setting.reportDownloadProgress", "setting.set_tick_to_end",
                                    "ui.set_device_to_upg", "bridge.notify_upgrade_progress"});
    }

    testing_support::TempDataFolder folder{"perivox-upgrade"};
    std::string firmwareFolder;
    std::string firmware;
    std::shared_ptr<RecordingSettingMgmt> settings;
    std::shared_ptr<ModelTable> models;
};

} // namespace upgrade_tests
