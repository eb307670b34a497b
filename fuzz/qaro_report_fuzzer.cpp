// The codec-chip headset's memory answers (report 0x05), its upgrade reports (report 0x07) and the
// lines of the S-record image it pulls come from outside: feed any bytes to the family's handlers
// and to the image-line reader, and let the sanitizers watch every read stay inside its report.
//
// Byte 0 chooses what the rest is: a memory answer at one step of the status sequence, an upgrade
// report (with an image open, so data requests are answered from the input's own lines), or image
// lines. Nothing is attached: writes go nowhere, posted tasks and host reports are dropped, and
// pauses are skipped.
#include "device/device.h"
#include "device/device_pause.h"
#include "families/protocol_family_setup.h"
#include "families/qaro/qaro_device.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

struct Target {
    std::shared_ptr<headset_plugin::device> headset;
    std::shared_ptr<headset_plugin::qaro_device> qaro;
    std::filesystem::path image;
};

Target& target()
{
    // Kept for the whole run: state that reports build up (texts, steps, flags) is fuzzed too.
    static Target* made = [] {
        headset_plugin::set_pause_function([](std::chrono::milliseconds) {});
        auto* built = new Target;
        built->headset = std::make_shared<headset_plugin::device>(headset_plugin::kVarenVendorId, 23, "", "", 0, 1);
        built->qaro = std::make_shared<headset_plugin::qaro_device>(built->headset);
        built->headset->set_base_device(built->qaro);
        built->image = std::filesystem::temp_directory_path() / ("qaro-fuzz-" + std::to_string(::getpid()) + ".s37");
        return built;
    }();
    return *made;
}

void feedLines(const std::string& text)
{
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        const std::string line = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
        int length = 0;
        std::vector<uint8_t> bytes;
        size_t kept = line.size();
        while (kept > 0 && (line[kept - 1] == '\r' || line[kept - 1] == '\n')) {
            --kept;
        }
        if (headset_plugin::parse_image_line(line, length, bytes)) {
            if (kept < 10 || bytes.size() != (kept - 10) / 2 || length < 0) {
                std::abort();
            }
        } else if (!bytes.empty() || length != 0) {
            std::abort();
        }
        if (end == std::string::npos) {
            break;
        }
        start = end + 1;
    }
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
        // A memory answer at the step the low bits of the mode choose.
        all.qaro->begin_status_pass();
        for (int step = 0; step < ((mode >> 2) & 0x03); ++step) {
            std::vector<uint8_t> filler = {0x05, 0x00, 0x00};
            all.qaro->process_headset_response(filler.data(), static_cast<int>(filler.size()));
        }
        report[0] = 0x05;
        all.qaro->process_headset_response(report.data(), static_cast<int>(report.size()));
        break;
    }
    case 1: {
        report[0] = 0x07;
        all.qaro->handle_upgrade(report.data(), static_cast<int>(report.size()));
        break;
    }
    case 2: {
        // The input after a 16-byte upgrade report is the image the headset pulls from.
        if (report.size() < 16) {
            return 0;
        }
        {
            std::ofstream out(all.image, std::ios::binary | std::ios::trunc);
            out.write(reinterpret_cast<const char*>(report.data() + 16), static_cast<std::streamsize>(report.size() - 16));
        }
        std::vector<uint8_t> request(report.begin(), report.begin() + 16);
        std::vector<uint8_t> ignored;
        if (all.qaro->preprocess_firmware(all.image.string(), ignored) == 0) {
            request[0] = 0x07;
            request[1] = 0x03;
            all.qaro->handle_upgrade(request.data(), static_cast<int>(request.size()));
            all.qaro->close_firmware_file();
        }
        break;
    }
    default:
        feedLines(std::string(reinterpret_cast<const char*>(data + 1), size - 1));
        break;
    }
    return 0;
}
