// SFS images and the CX20805 firmware's replies come from outside: feed any bytes to the header
// parser and the image walker (as whole blocks), and as the stream of 60-byte reply records a
// CX20805 on the simulated bus posts while the kit probes it, sizes and reads its flash and reads
// its layout. Nothing may be read or written out of bounds, and the walk must end.
#include "device/hid_access.h"
#include "families/codec_kit/cx_20805.h"
#include "families/codec_kit/cx_kit.h"
#include "testing/hid/FakeCx20805.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

namespace {

void dropLine(void*, const char*) {}

void walkImage(const uint8_t* data, size_t size)
{
    uint8_t header[64] = {};
    std::memcpy(header, data, size < sizeof header ? size : sizeof header);
    codec_kit::SfsHeaderSummary summary;
    codec_kit::ParseSfsHeader(header, &summary);

    // Each 64 bytes of input are the head of one 4,096-byte block, so that short inputs still make
    // images of many blocks for the element walk.
    constexpr size_t kHead = 64;
    const size_t blocks = size / kHead + 1 > 64 ? 64 : size / kHead + 1;
    std::vector<uint8_t> image(blocks * codec_kit::kSfsBlockSize, 0);
    for (size_t b = 0; b < blocks && b * kHead < size; ++b) {
        const size_t take = size - b * kHead < kHead ? size - b * kHead : kHead;
        std::memcpy(image.data() + b * codec_kit::kSfsBlockSize, data + b * kHead, take);
    }
    codec_kit::SfsImageInfo info;
    if (codec_kit::HandleImageBytes(image.data(), image.size(), &info) == codec_kit::kCxOk && info.headersFound > 2) {
        std::abort();
    }
}

void replayReplies(const uint8_t* data, size_t size)
{
    auto sim = std::make_shared<testing_support::SimHidBackend>(std::chrono::milliseconds(5));
    auto bus = std::make_shared<testing_support::CapeHidBus>(sim);
    headset_plugin::hid::set_hid_backend(bus);
    const testing_support::SimHidIdentity identity;
    auto device = sim->add(identity, testing_support::FakeCx20805::descriptor());
    device->setIndexedString(41, std::string("CAPE"));
    size_t offset = 0;
    bus->answerInputReports(identity.path, [&](uint8_t) -> std::optional<testing_support::HidBytes> {
        testing_support::HidBytes report(62, 0);
        report[0] = 0x01;
        if (offset + codec_kit::kCxCommandSize <= size) {
            std::memcpy(report.data() + 2, data + offset, codec_kit::kCxCommandSize);
            offset += codec_kit::kCxCommandSize;
        } else {
            report[2] = 0xFF; // -1: the firmware refuses everything once the input is used up
            report[3] = 0xFF;
            report[5] = 0x80;
        }
        return report;
    });
    {
        int status = -1;
        std::unique_ptr<codec_kit::CxAudioHidDevice, void (*)(codec_kit::CxAudioHidDevice*)> chip(
            codec_kit::Connect(nullptr, 8, 0, 0, &status), [](codec_kit::CxAudioHidDevice* made) {
                if (made != nullptr) {
                    made->Release();
                }
            });
        if (auto* cape = dynamic_cast<codec_kit::CxAudioHidDev20805*>(chip.get())) {
            uint8_t buffer[256];
            cape->SpimemRead(0, sizeof buffer, buffer, sizeof buffer);
            codec_kit::CxFlashLayout layout;
            cape->SpimemInfo(&layout);
            char text[32];
            cape->DeviceGetFirmwareVersionString(text, sizeof text);
            cape->IsSecondaryDevicePresent();
        }
    }
    headset_plugin::hid::set_hid_backend(nullptr);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool quiet = [] {
        codec_kit::CxSetLogSink(dropLine, nullptr);
        codec_kit::CxSetErrorSink(dropLine, nullptr);
        codec_kit::CxCommandTiming timing;
        timing.pollLimit = 3;
        timing.busyWait = [](std::chrono::microseconds) {};
        timing.patchStartDelay = std::chrono::milliseconds(0);
        timing.windowPoll = std::chrono::milliseconds(0);
        codec_kit::CxSetDefaultCommandTiming(timing);
        return true;
    }();
    (void)quiet;
    if (size == 0) {
        return 0;
    }
    walkImage(data, size);
    replayReplies(data, size);
    return 0;
}
