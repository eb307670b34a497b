#pragma once

// A started plug-in with simulated USB adapters on the simulated HID bus: an adapter plugged in
// here is enumerated for real, gets the adapter family object and answers through the real reader
// and writer. Setting changes the family reports to the setting manager are recorded; pauses of the
// device layer are recorded, not slept.

#include "accessory_fixture.h"
#include "families/zib/zib_device.h"
#include "testing/hid/SimZibAdapter.h"

#include <fstream>
#include <filesystem>

namespace zib_tests {

using testing_support::HidBytes;
using testing_support::SimZibAdapter;
using testing_support::SimZibDfu;
using testing_support::ZibAddress;

class RecordingSettingMgmt : public plugin_fakes::FakeSettingMgmt {
public:
    using FakeSettingMgmt::FakeSettingMgmt;
    void setting_data_response(const std::string& serial, int usage_id) override
    {
        std::lock_guard lock(mutex_);
        changes_.push_back(serial + " " + std::to_string(usage_id));
    }
    std::vector<std::string> taken()
    {
        std::lock_guard lock(mutex_);
        return std::exchange(changes_, {});
    }

private:
    std::mutex mutex_;
    std::vector<std::string> changes_; // guarded by mutex_
};

// An adapter image: "<two digits><header text>" and a payload whose bytes 10-13 hold declared
// (the payload length unless given), the rest counting up.
inline std::string write_image(const std::filesystem::path& folder, const std::string& header, int payload_length,
                               long long declared = -1)
{
    std::string bytes = header;
    std::string payload(static_cast<std::size_t>(payload_length), '\0');
    for (int i = 0; i < payload_length; ++i) {
        payload[static_cast<std::size_t>(i)] = static_cast<char>(i * 7 + 1);
    }
    const auto size = static_cast<std::uint32_t>(declared < 0 ? payload_length : declared);
    for (int i = 0; i < 4 && 10 + i < payload_length; ++i) {
        payload[static_cast<std::size_t>(10 + i)] = static_cast<char>((size >> (8 * i)) & 0xFF);
    }
    bytes += payload;
    static std::atomic<int> next{0};
    const auto path = folder / ("zib-" + std::to_string(++next) + ".bin");
    std::ofstream(path, std::ios::binary) << bytes;
    return path.string();
}

class ZibFixture : public family_tests::PluginRig {
protected:
    void prepare() override
    {
        headset_plugin::set_pause_function([log = pauses](std::chrono::milliseconds wait) {
            std::lock_guard lock(log->mutex);
            log->pauses.push_back(static_cast<int>(wait.count()));
        });
        folder = std::filesystem::temp_directory_path() /
                 ("zib-images-" + std::to_string(::getpid()) + "-" + std::to_string(reinterpret_cast<std::uintptr_t>(this)));
        std::filesystem::create_directories(folder);
    }

    void adjust_services(plugin_control::plugin_services& services) override
    {
        services.setting_mgmt = changes;
    }

    void cleanUp() override
    {
        adapters.clear();
        dfus.clear();
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
    }

    SimZibAdapter& plugAdapter(int productId, const std::string& serial,
                               const std::function<void(SimZibAdapter&)>& configure = {})
    {
        testing_support::SimHidIdentity id;
        id.productId = static_cast<uint16_t>(productId);
        id.serialNumber = serial;
        id.product = productId == 28 ? "Varen USB HD Adapter" : "Varen USB-C HD Adapter";
        id.path = "/dev/hidraw-" + serial + "-" + std::to_string(++plugged_);
        // Answering and configured before it is on the bus: an enumeration still running from the
        // last arrival or removal may list it at once.
        bus->add(id, testing_support::simZibAdapterPage(), [&](const std::shared_ptr<testing_support::SimHidDevice>& sim) {
            adapters.push_back(std::make_unique<SimZibAdapter>(sim));
            if (configure) {
                configure(*adapters.back());
            }
        });
        monitor->inject(id.path);
        EXPECT_TRUE(testing_support::eventually([&] {
            auto found = filed(serial);
            return found && dynamic_cast<headset_plugin::zib_device*>(found->get_base_device().get()) != nullptr;
        }));
        drainWorker();
        return *adapters.back();
    }

    // The adapter of serial after its reboot into download mode, filed as "<serial>-ZIB".
    // configure runs before the adapter is enumerated; without waitFiled the test waits itself (a
    // download the device manager starts at once may end before the object could be looked at).
    SimZibDfu& plugDfu(const std::string& serial, SimZibDfu::Script script = {},
                       const std::function<void(SimZibDfu&)>& configure = {}, bool waitFiled = true)
    {
        testing_support::SimHidIdentity id;
        id.vendorId = headset_plugin::kZibDfuVendorId;
        id.productId = headset_plugin::kZibDfuProductId;
        id.serialNumber = serial;
        id.product = "Varen USB HD Adapter";
        id.path = "/dev/hidraw-" + serial + "-dfu-" + std::to_string(++plugged_);
        bus->add(id, testing_support::simZibDfuPage(), [&](const std::shared_ptr<testing_support::SimHidDevice>& sim) {
            dfus.push_back(std::make_unique<SimZibDfu>(sim, script));
            if (configure) {
                configure(*dfus.back());
            }
        });
        monitor->inject(id.path);
        if (!waitFiled) {
            return *dfus.back();
        }
        EXPECT_TRUE(testing_support::eventually([&] {
            auto found = filed(serial + "-ZIB");
            return found && found->get_base_device() != nullptr;
        }));
        drainWorker();
        return *dfus.back();
    }

    void unplug(testing_support::SimHidDevice& sim)
    {
        bus->remove(sim.identity().path);
        monitor->inject(sim.identity().path);
    }

    headset_plugin::zib_device& zib(const std::string& serial)
    {
        auto found = filed(serial);
        auto* made = found ? dynamic_cast<headset_plugin::zib_device*>(found->get_base_device().get()) : nullptr;
        if (made == nullptr) {
            throw std::runtime_error("no adapter object for " + serial);
        }
        return *made;
    }

    // Report 0x12 from the adapter as the reader hands it over: exactly the bytes given.
    void answer(const std::string& serial, HidBytes report)
    {
        zib(serial).handle_dongle_response(report.data(), static_cast<int>(report.size()));
    }

    std::vector<int> takenPauses() { return pauses->taken(); }

    std::shared_ptr<RecordingSettingMgmt> changes = std::make_shared<RecordingSettingMgmt>(fakes.journal);
    std::shared_ptr<accessory_tests::PauseLog> pauses = std::make_shared<accessory_tests::PauseLog>();
    std::vector<std::unique_ptr<SimZibAdapter>> adapters;
    std::vector<std::unique_ptr<SimZibDfu>> dfus;
    std::filesystem::path folder;

private:
    int plugged_ = 0;
};

} // namespace zib_tests
