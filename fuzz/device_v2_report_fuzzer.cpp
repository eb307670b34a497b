// Capability answers and v2 setting values come from the accessory and the host: feed any bytes
// to the capability parser and its handler, and any text or buffer to the v2 builders, and check
// that everything stays inside the message, the report and the 62-byte limit.
#include "device/base_device.h"
#include "device/capabilities.h"
#include "device/v2_settings.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

// A protocol object that belongs to no device: every output is dropped.
class DetachedFamily final : public headset_plugin::base_device {
public:
    void request_headset_status() override {}
    void stop_status_thread() override {}
    void query_headset() override {}
    void process_headset_response(const std::uint8_t*, int) override {}
    int set_config_setting(int, int) override { return 0; }
    int set_zrp_setting(int, int, int) override { return 0; }
    int upgrade_firmware(const std::string&, const std::string&) override { return -1; }
    int check_firmware_upgradable(const std::string&, const std::string&, const std::string&, const std::string&) override
    {
        return 0;
    }
    void close_firmware_file() override {}
    bool is_reset_complete(int) override { return true; }
};

void check_capabilities(const uint8_t* data, size_t size)
{
    if (size == 0) {
        return;
    }
    headset_plugin::cap_msg msg;
    msg.count = data[0];
    headset_plugin::parse_cap_msg(msg, data + 1, size - 1);
    if (msg.parsed > headset_plugin::kCapMaxEntries || msg.parsed > msg.count) {
        std::abort();
    }
    size_t taken = 0;
    for (size_t i = 0; i < msg.parsed; ++i) {
        const auto& entry = msg.entries[i];
        if (entry.copied > headset_plugin::kCapMaxData || entry.copied > entry.length) {
            std::abort();
        }
        for (size_t j = 0; j < entry.copied; ++j) {
            if (entry.data[j] == 0) {
                std::abort(); // a zero ends the answer, it is never kept
            }
        }
        taken += 2 + entry.copied;
    }
    if (taken > size - 1) {
        std::abort();
    }

    DetachedFamily family;
    std::vector<uint8_t> report = {0x21, 0x03, 0x04};
    report.insert(report.end(), data, data + size);
    family.handle_common_hid_response(report.data(), static_cast<int>(report.size()));
}

void check_builders(const uint8_t* data, size_t size)
{
    if (size < 2) {
        return;
    }
    const int length = static_cast<int8_t>(data[0]) * 3; // negative, small and beyond the limit alike
    const int usage = data[1];
    const std::string text(reinterpret_cast<const char*>(data + 2), size - 2);
    const std::vector<uint8_t> buffer(data + 2, data + size);

    // The buffer form is given no more bytes than exist.
    const int buffer_length = std::min<int>(length, static_cast<int>(buffer.size()));
    for (const auto& built : {headset_plugin::v2::set_text(usage, text, length),
                              headset_plugin::v2::set_buffer(usage, 1, buffer.data(), buffer_length)}) {
        if (built.size() > static_cast<size_t>(headset_plugin::v2::kMaxReportLength) || built.size() < 4) {
            std::abort();
        }
    }
    const auto list = headset_plugin::v2::set_event_list(usage, data[0] & 0x0F, buffer);
    if (list.size() != static_cast<size_t>(headset_plugin::v2::kEventListLength) || list.back() != 0) {
        std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    check_capabilities(data, size);
    check_builders(data, size);
    return 0;
}
