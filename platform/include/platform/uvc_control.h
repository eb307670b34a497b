#pragma once

// UVC cameras through V4L2: the capture nodes udev lists under "video4linux", named by the card
// their driver reports; image and camera controls by VIDIOC_QUERYCTRL/G_CTRL/S_CTRL; vendor
// extension units by UVCIOC_CTRL_QUERY, with the unit id read from the USB device's descriptors.
//
// The kernel is reached through V4l2Kernel so the control code above it runs unchanged against a
// stand-in in tests.

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace platform {

class V4l2Kernel {
public:
    struct VideoNode {
        std::string devnode;
        // sysfs path of the USB device the node belongs to; empty when it is not a USB device.
        std::string usbDevicePath;
    };

    virtual ~V4l2Kernel() = default;
    // False when the device list cannot be read at all.
    virtual bool listVideoNodes(std::vector<VideoNode>& nodes) = 0;
    // The device's "descriptors" attribute: the device descriptor and its configurations.
    virtual bool readDescriptors(const std::string& usbDevicePath, std::vector<uint8_t>& bytes) = 0;
    // As open(2), ioctl(2) and close(2): -1 with errno on failure.
    virtual int open(const std::string& devnode) = 0;
    virtual int ioctl(int fd, unsigned long request, void* arg) = 0;
    virtual void close(int fd) = 0;
};

// The machine's kernel; null when udev cannot be used, in which case there is no camera control.
std::shared_ptr<V4l2Kernel> createV4l2Kernel();

enum class UvcProperty {
    Brightness,
    Contrast,
    Sharpness,
    WhiteBalanceTemperature,
    AutoWhiteBalance,
    FocusAbsolute,
    FocusAuto,
    ZoomAbsolute,
    PowerLineFrequency,
    Gain,
    BacklightCompensation,
    Saturation,
    Privacy,
};

struct UvcRange {
    int32_t minimum = 0;
    int32_t maximum = 0;
    int32_t step = 0;
    int32_t defaultValue = 0;
};

// An extension unit's GUID in the byte order the USB descriptor stores it (the first three fields
// little-endian).
using UvcGuid = std::array<uint8_t, 16>;
UvcGuid makeUvcGuid(uint32_t data1, uint16_t data2, uint16_t data3, const std::array<uint8_t, 8>& data4);

// Walks a USB device's descriptors and answers the unit id of the video-control extension unit
// with that GUID. Malformed input answers nothing; any byte string is safe to pass.
std::optional<uint8_t> findExtensionUnit(const uint8_t* data, std::size_t size, const UvcGuid& guid);

// One open capture node. Not synchronised: its owner serialises the calls.
class UvcCamera {
public:
    UvcCamera(std::shared_ptr<V4l2Kernel> kernel, int fd, std::vector<uint8_t> descriptors);
    // Closes the node.
    ~UvcCamera();
    UvcCamera(const UvcCamera&) = delete;
    UvcCamera& operator=(const UvcCamera&) = delete;

    // False when the camera lacks the control or has it disabled.
    bool queryRange(UvcProperty property, UvcRange& range);
    bool get(UvcProperty property, int32_t& value);
    bool set(UvcProperty property, int32_t value);

    enum class XuQuery { SetCurrent, GetCurrent };
    // False when the device has no unit with that GUID or the query fails.
    bool extensionUnit(const UvcGuid& unit, uint8_t selector, XuQuery query, uint8_t* data, uint16_t size);

private:
    std::shared_ptr<V4l2Kernel> kernel_;
    int fd_;
    std::vector<uint8_t> descriptors_;
};

enum class UvcOpenResult { Opened, NotFound, Unavailable };

// Opens the first capture node whose card name `matches` accepts (the card is the driver's name of
// the device, at most 31 bytes in V4L2). Metadata and output nodes of the same camera are skipped.
std::unique_ptr<UvcCamera> openUvcCamera(const std::shared_ptr<V4l2Kernel>& kernel,
                                         const std::function<bool(const std::string& card)>& matches,
                                         UvcOpenResult& result);

} // namespace platform
