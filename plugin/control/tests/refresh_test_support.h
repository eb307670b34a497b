#pragma once

// What the refresh, flag and facade tests share: a way to file devices and pick active devices the
// way the registry does, a protocol object that journals the calls these tests look for, and a
// setting manager that journals the upgrade-deadline and progress calls.

#include "control/device_mgr.h"
#include "device/device.h"
#include "testing/plugin/device_mgr_test_peer.h"
#include "testing/plugin/fake_devices.h"
#include "testing/plugin/fake_plugin_services.h"

#include <algorithm>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace refresh_tests {

// Journals ticks, test commands, upgrade-source switches and reboots as "<name>.<call> <args>".
class JournalingBaseDevice : public plugin_fakes::FakeBaseDevice {
public:
    JournalingBaseDevice(std::string name, std::shared_ptr<plugin_fakes::ServiceJournal> journal)
        : FakeBaseDevice(name, journal), name_(std::move(name)), journal_(std::move(journal))
    {
    }

    void tick_fired(int slot, int slots) override
    {
        journal_->record(name_ + ".tick " + std::to_string(slot) + " " + std::to_string(slots));
    }
    void send_test_cmd(const char* command, int length) override
    {
        journal_->record(name_ + ".send_test_cmd " + std::string(command, static_cast<std::size_t>(length)));
    }
    void set_upgsrc(bool cloud) override { journal_->record(name_ + ".set_upgsrc " + (cloud ? "1" : "0")); }
    void reboot_headset() override { journal_->record(name_ + ".reboot_headset"); }

private:
    std::string name_;
    std::shared_ptr<plugin_fakes::ServiceJournal> journal_;
};

// A device filed under usb_serial that knows its headset serial.
inline std::shared_ptr<headset_plugin::device> makeHeadset(const std::string& usb_serial,
                                                           const std::string& headset_serial,
                                                           std::shared_ptr<headset_plugin::base_device> protocol)
{
    auto made = plugin_fakes::makeDevice(usb_serial, std::move(protocol));
    made->set_headset_serial(headset_serial);
    return made;
}

class JournalingSettingMgmt : public plugin_fakes::FakeSettingMgmt {
public:
    explicit JournalingSettingMgmt(std::shared_ptr<plugin_fakes::ServiceJournal> journal)
        : FakeSettingMgmt(journal), journal_(std::move(journal))
    {
    }

    bool is_upgrade_available(const std::string& serial) override
    {
        journal_->record("setting.is_upgrade_available " + serial);
        return upgrade_available;
    }
    void remove_upgrade_data(const std::string& serial) override
    {
        journal_->record("setting.remove_upgrade_data " + serial);
    }
    void start_ambigous_progress(const std::string& serial, int step, int interval, int end) override
    {
        journal_->record("setting.start_ambigous_progress " + serial + " " + std::to_string(step) + " " +
                         std::to_string(interval) + " " + std::to_string(end));
    }
    void stop_ambigous_progress(const std::string& serial) override
    {
        journal_->record("setting.stop_ambigous_progress " + serial);
    }
    void headset_state_changed(const std::string& serial, int state) override
    {
        journal_->record("setting.headset_state_changed " + serial + " " + std::to_string(state));
    }
    std::string get_connect_type(const std::string& serial) override
    {
        journal_->record("setting.get_connect_type " + serial);
        return "USB";
    }
    void set_tick_to_end(const std::string& serial, int slot) override
    {
        journal_->record("setting.set_tick_to_end " + serial + " " + std::to_string(slot));
    }

    bool upgrade_available = true;

private:
    std::shared_ptr<plugin_fakes::ServiceJournal> journal_;
};

} // namespace refresh_tests
