// The USB adapter's answers on report 0x12, its DFU status answers and its firmware image files come
// from outside: feed any bytes to the answer handler, the status reader and the image reader, and let
// the sanitizers watch every read stay inside what arrived.
//
// Byte 0 chooses what the rest is: an adapter answer, a DFU status answer (its length is the
// request's result), or an image file. Nothing is attached: writes go nowhere, posted tasks and
// host reports are dropped, and pauses are skipped.
#include "device/device.h"
#include "device/device_pause.h"
#include "families/zib/zib_device.h"
#include "families/zib/zib_image.h"

#include <unistd.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace {

struct Target {
    std::shared_ptr<headset_plugin::device> adapter;
    std::shared_ptr<headset_plugin::zib_device> zib;
    std::filesystem::path image;
};

Target& target()
{
    // Kept for the whole run: the pairing facts and history that answers build up are fuzzed too.
    static Target* made = [] {
        headset_plugin::set_pause_function([](std::chrono::milliseconds) {});
        auto* built = new Target;
        built->adapter = std::make_shared<headset_plugin::device>(headset_plugin::kVarenVendorId, 29, "", "", 0, 1);
        built->zib = std::make_shared<headset_plugin::zib_device>(built->adapter);
        built->adapter->set_base_device(built->zib);
        built->image = std::filesystem::temp_directory_path() / ("zib-fuzz-" + std::to_string(::getpid()) + ".bin");
        return built;
    }();
    return *made;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 1) {
        return 0;
    }
    Target& made = target();
    const std::uint8_t* rest = data + 1;
    const int length = static_cast<int>(size - 1);
    switch (data[0] % 3) {
    case 0: {
        // Exactly the bytes that arrived, so a read past them is seen.
        std::vector<std::uint8_t> report(rest, rest + length);
        made.zib->handle_dongle_response(report.data(), length);
        int state = 0;
        bool connected = false;
        bool connecting = false;
        made.zib->get_pair_info(state, connected, connecting);
        made.zib->get_history();
        break;
    }
    case 1: {
        std::array<std::uint8_t, 8> answer{};
        std::copy_n(rest, std::min<std::size_t>(answer.size(), static_cast<std::size_t>(length)), answer.begin());
        const int result = length > 0 ? static_cast<int>(static_cast<std::int8_t>(rest[0])) : -1;
        headset_plugin::parse_dfu_status(result, answer.data());
        break;
    }
    default: {
        std::ofstream(made.image, std::ios::binary | std::ios::trunc)
            .write(reinterpret_cast<const char*>(rest), length);
        std::vector<std::uint8_t> unused;
        if (made.zib->preprocess_firmware(made.image.string(), unused) >= 0) {
            made.zib->get_file_length();
        }
        made.zib->close_firmware_file();
        break;
    }
    }
    return 0;
}
