// The px bases' test reports (report 13), status texts (report 5) and upgrade reports (report 7),
// and the packages the plug-in streams to them, come from outside: feed any bytes to the
// formatter, to the family's report handlers and to the package reader, and let the sanitizers
// watch every read stay inside its field, its report and its file.
//
// Byte 0 chooses what the rest is: a test report for the formatter (byte 1 the buffer size), a
// status report, an upgrade report, or a package followed by a data request. Nothing is attached:
// writes go nowhere, host reports are dropped, and pauses are skipped.
#include "device/device.h"
#include "device/device_pause.h"
#include "families/px/px_device.h"
#include "families/px/px_test_reports.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

struct Target {
    std::shared_ptr<headset_plugin::device> base;
    std::shared_ptr<headset_plugin::px_device> px;
    std::filesystem::path package;
};

Target& target()
{
    // Kept for the whole run: state that reports build up (texts, statuses, weights) is fuzzed too.
    static Target* made = [] {
        headset_plugin::set_pause_function([](std::chrono::milliseconds) {});
        auto* built = new Target;
        built->base = std::make_shared<headset_plugin::device>(headset_plugin::kVarenVendorId, 24, "", "", 0, 1);
        built->px = std::make_shared<headset_plugin::px_device>(built->base);
        built->base->set_base_device(built->px);
        built->package = std::filesystem::temp_directory_path() / ("px-fuzz-" + std::to_string(::getpid()) + ".px");
        return built;
    }();
    return *made;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2) {
        return 0;
    }
    Target& all = target();
    const uint8_t mode = data[0];
    std::vector<uint8_t> report(data + 1, data + size);
    switch (mode & 0x03) {
    case 0: {
        // A buffer of exactly the size byte's length, so that a write past it is caught.
        const std::size_t room = report[0];
        std::vector<char> buffer(room);
        const int code = headset_plugin::format_test_report(report.data() + 1, report.size() - 1,
                                                            room ? buffer.data() : nullptr, room);
        if (code == 0 && std::memchr(buffer.data(), 0, room) == nullptr) {
            std::abort();
        }
        break;
    }
    case 1:
        report[0] = 0x05;
        all.px->process_headset_response(report.data(), static_cast<int>(report.size()));
        all.px->decode_version_info();
        break;
    case 2:
        report[0] = 0x07;
        // The negotiated version decides how later status texts are read; keep it at 0 or 1.
        if (report.size() > 3 && report[1] == 15) {
            report[3] &= 1;
        }
        all.px->handle_upgrade(report.data(), static_cast<int>(report.size()));
        break;
    default: {
        // A 16-byte data request, then the package it asks for.
        if (report.size() < 16) {
            return 0;
        }
        {
            std::ofstream out(all.package, std::ios::binary | std::ios::trunc);
            out.write(reinterpret_cast<const char*>(report.data() + 16), static_cast<std::streamsize>(report.size() - 16));
        }
        std::vector<uint8_t> version;
        if (all.px->preprocess_firmware(all.package.string(), version) == 0 && all.px->is_firmware_open()) {
            std::vector<uint8_t> request(report.begin(), report.begin() + 16);
            request[0] = 0x07;
            request[1] = 0x03;
            all.px->handle_upgrade(request.data(), static_cast<int>(request.size()));
            all.px->stop_writing_thread();
        }
        break;
    }
    }
    return 0;
}
