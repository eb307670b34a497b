#pragma once

// A protocol object that records its lifecycle calls; tests attach it to a real device object.

#include "device/base_device.h"
#include "device/device.h"
#include "inert_protocol.h"
#include "service_journal.h"

#include <memory>
#include <string>

namespace plugin_fakes {

class FakeBaseDevice : public plugin_fakes::InertProtocol {
public:
    // The name is put before each journal entry, so several fakes can share one journal and the
    // order of calls across them stays readable.
    FakeBaseDevice(std::string name, std::shared_ptr<ServiceJournal> journal, bool call_idle = true)
        : name_(std::move(name)), journal_(std::move(journal)), call_idle_(call_idle)
    {
    }

    void stop_status_thread() override { journal_->record(name_ + ".stop_status_thread"); }
    bool is_upgradeable() override { return true; }
    int get_upgrade_type() override { return 0; }
    int get_config_type(int) override { return -1; }
    int get_config_usage_id(int) override { return -1; }
    void send_control_message(const std::string&) override {}
    void send_test_cmd(const char*, int) override {}
    void set_upgsrc(bool) override {}
    void reboot_headset() override {}
    void batch_reset(const std::vector<std::pair<int, int>>&) override {}
    void restore_setting() override {}
    void set_device_exited() override {}
    int expected_response_of(const std::uint8_t*) override { return 0; }
    bool use_write_queue() override { return false; }
    bool write_hid(const std::uint8_t*, int) override { return false; }
    bool get_zrp_setting(int, std::string&) override { return false; }
    // The value is part of the entry: a fake named "a" given 1 records "a.keepalive 1".
    void varen_app_send_keepalive_ack(int alive) override
    {
        journal_->record(name_ + ".keepalive " + std::to_string(alive));
    }
    bool is_call_idle() override { return call_idle_; }

private:
    std::string name_;
    std::shared_ptr<ServiceJournal> journal_;
    bool call_idle_;
};

// A device of the maker without open pages, with the given protocol object (or none).
inline std::shared_ptr<headset_plugin::device> makeDevice(const std::string& usb_serial,
                                                          std::shared_ptr<headset_plugin::base_device> protocol)
{
    // Vendor and product id are the same for every device made here; only the serial and the
    // protocol tell them apart. Without a protocol, set_base_device is not called at all.
    auto made = std::make_shared<headset_plugin::device>(headset_plugin::kVarenVendorId, 26, "", usb_serial, 0, 1);
    if (protocol) {
        made->set_base_device(std::move(protocol));
    }
    return made;
}

} // namespace plugin_fakes
