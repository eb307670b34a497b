/*
 * Reads one numbered string from the USB device behind a hidraw node. The node's name leads
 * through sysfs to a bus and device number; libusb then looks for the device with that pair, opens
 * it and fetches the string descriptor, which is decoded from UTF-16LE to UTF-8. A step that fails
 * ends in an empty optional, so a caller can't tell a missing device from one it may not open.
 */
#include "platform/hid_raw.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include <libusb-1.0/libusb.h>

namespace platform {

namespace {

struct UsbAddress {
    int bus = -1;
    int device = -1;
};

// A file that can't be opened fails in the extraction too, so absent and malformed files both give
// nullopt; usbAddressOf relies on that to probe folders without these files.
std::optional<int> readNumber(const std::filesystem::path& file)
{
    std::ifstream in(file);
    int value = -1;
    if (!(in >> value)) {
        return std::nullopt;
    }
    return value;
}

// /dev/hidrawN -> /sys/class/hidraw/hidrawN/device, then up the USB tree to the device that carries
// bus and device numbers (the interface and the HID device below it do not).
std::optional<UsbAddress> usbAddressOf(const std::string& hidrawPath)
{
    std::error_code error;
    const auto name = std::filesystem::path(hidrawPath).filename();
    if (name.empty() || name.string().rfind("hidraw", 0) != 0) {
        return std::nullopt;
    }
    // canonical resolves the symbolic links of sysfs, so parent_path then climbs the real device
    // tree instead of the link's own path.
    auto node = std::filesystem::canonical(std::filesystem::path("/sys/class/hidraw") / name / "device", error);
    if (error) {
        return std::nullopt;
    }
    for (; !node.empty() && node != node.root_path(); node = node.parent_path()) {
        auto bus = readNumber(node / "busnum");
        auto device = readNumber(node / "devnum");
        if (bus && device) {
            return UsbAddress{*bus, *device};
        }
    }
    return std::nullopt;
}

void appendUtf8(std::string& out, char32_t c)
{
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

// A string descriptor: length, type 3, then UTF-16LE units.
std::optional<std::string> decodeStringDescriptor(const unsigned char* data, int length)
{
    if (length < 2 || data[1] != LIBUSB_DT_STRING) {
        return std::nullopt;
    }
    // The descriptor's own length byte can disagree with what was received, so the smaller one
    // bounds the loop. An odd last byte is dropped by the i + 1 < end test.
    const int end = std::min<int>(length, data[0]);
    std::string text;
    for (int i = 2; i + 1 < end; i += 2) {
        char32_t unit = static_cast<char32_t>(data[i] | (data[i + 1] << 8));
        // Joins a surrogate pair: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. The
        // extra step of i skips the low half.
        if (unit >= 0xD800 && unit <= 0xDBFF && i + 3 < end) {
            char32_t low = static_cast<char32_t>(data[i + 2] | (data[i + 3] << 8));
            if (low >= 0xDC00 && low <= 0xDFFF) {
                unit = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
                i += 2;
            }
        }
        // What is still a surrogate here had no partner and can't be encoded in valid UTF-8.
        if (unit >= 0xD800 && unit <= 0xDFFF) {
            unit = 0xFFFD;
        }
        appendUtf8(text, unit);
    }
    return text;
}

} // namespace

std::optional<std::string> usbIndexedString(const std::string& hidrawPath, int index)
{
    // Index 0 holds the language table, not a text, and the index must fit the uint8_t cast below.
    if (index <= 0 || index > 255) {
        return std::nullopt;
    }
    auto address = usbAddressOf(hidrawPath);
    if (!address) {
        return std::nullopt;
    }
    libusb_context* context = nullptr;
    if (libusb_init(&context) != 0) {
        return std::nullopt;
    }
    // Declared before the list is fetched, so libusb_exit runs at return, after the handle is
    // closed and the list freed.
    std::unique_ptr<libusb_context, void (*)(libusb_context*)> contextGuard(context, libusb_exit);
    libusb_device** list = nullptr;
    ssize_t count = libusb_get_device_list(context, &list);
    if (count < 0) {
        return std::nullopt;
    }
    std::optional<std::string> text;
    for (ssize_t i = 0; i < count; ++i) {
        libusb_device* device = list[i];
        if (libusb_get_bus_number(device) != address->bus || libusb_get_device_address(device) != address->device) {
            continue;
        }
        libusb_device_handle* handle = nullptr;
        // The device node under /dev/bus/usb may not be ours to open: the string is then unreadable.
        if (libusb_open(device, &handle) != 0) {
            break;
        }
        unsigned char languages[255] = {};
        int got = libusb_get_string_descriptor(handle, 0, 0, languages, sizeof(languages));
        // Two header bytes and one language ID make 4 bytes; with fewer, 0x0409 is requested
        // instead.
        uint16_t language = got >= 4 ? static_cast<uint16_t>(languages[2] | (languages[3] << 8)) : 0x0409;
        unsigned char descriptor[255] = {};
        got = libusb_get_string_descriptor(handle, static_cast<uint8_t>(index), language, descriptor, sizeof(descriptor));
        if (got > 0) {
            text = decodeStringDescriptor(descriptor, got);
        }
        libusb_close(handle);
        break;
    }
    libusb_free_device_list(list, 1);
    return text;
}

} // namespace platform
