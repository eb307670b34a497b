/*
 * Finds a capture device whose card name the caller accepts and controls it through V4L2 ioctls.
 * openUvcCamera takes the first match and hands its file descriptor, together with the USB
 * descriptors of the device, to a UvcCamera. Standard properties map to V4L2 control IDs; vendor
 * controls go through an extension unit, whose unit ID is looked up by GUID in the stored USB
 * descriptors on each call.
 */
#include "platform/uvc_control.h"

#include <linux/usb/video.h>
#include <linux/uvcvideo.h>
#include <linux/videodev2.h>

#include <cerrno>
#include <cstring>

namespace platform {
namespace {

constexpr uint8_t kInterfaceDescriptor = 0x04;
constexpr uint8_t kVideoClass = 0x0E;
constexpr uint8_t kVideoControlSubclass = 0x01;
constexpr uint8_t kClassSpecificInterface = 0x24;
// bLength, bDescriptorType, bDescriptorSubtype, bUnitID, guidExtensionCode.
constexpr std::size_t kExtensionUnitHeader = 4 + 16;

uint32_t controlId(UvcProperty property)
{
    switch (property) {
    case UvcProperty::Brightness:
        return V4L2_CID_BRIGHTNESS;
    case UvcProperty::Contrast:
        return V4L2_CID_CONTRAST;
    case UvcProperty::Sharpness:
        return V4L2_CID_SHARPNESS;
    case UvcProperty::WhiteBalanceTemperature:
        return V4L2_CID_WHITE_BALANCE_TEMPERATURE;
    case UvcProperty::AutoWhiteBalance:
        return V4L2_CID_AUTO_WHITE_BALANCE;
    case UvcProperty::FocusAbsolute:
        return V4L2_CID_FOCUS_ABSOLUTE;
    case UvcProperty::FocusAuto:
        return V4L2_CID_FOCUS_AUTO;
    case UvcProperty::ZoomAbsolute:
        return V4L2_CID_ZOOM_ABSOLUTE;
    case UvcProperty::PowerLineFrequency:
        return V4L2_CID_POWER_LINE_FREQUENCY;
    case UvcProperty::Gain:
        return V4L2_CID_GAIN;
    case UvcProperty::BacklightCompensation:
        return V4L2_CID_BACKLIGHT_COMPENSATION;
    case UvcProperty::Saturation:
        return V4L2_CID_SATURATION;
    case UvcProperty::Privacy:
        return V4L2_CID_PRIVACY;
    }
    return V4L2_CID_BRIGHTNESS;
}

// A signal can interrupt an ioctl before it finishes, so EINTR is retried; other errors return
// with errno as the call left it.
int retrying_ioctl(V4l2Kernel& kernel, int fd, unsigned long request, void* arg)
{
    int answer;
    do {
        answer = kernel.ioctl(fd, request, arg);
    } while (answer == -1 && errno == EINTR);
    return answer;
}

bool is_capture_node(V4l2Kernel& kernel, int fd, std::string& card)
{
    v4l2_capability caps{};
    if (retrying_ioctl(kernel, fd, VIDIOC_QUERYCAP, &caps) != 0) {
        return false;
    }
    // capabilities describes the whole physical device, device_caps the opened node. A camera may
    // expose a metadata node beside its capture node, so the per-node field is used when the
    // driver fills it.
    const uint32_t node_caps = (caps.capabilities & V4L2_CAP_DEVICE_CAPS) != 0 ? caps.device_caps : caps.capabilities;
    if ((node_caps & V4L2_CAP_VIDEO_CAPTURE) == 0) {
        return false;
    }
    const auto* name = reinterpret_cast<const char*>(caps.card);
    card.assign(name, strnlen(name, sizeof caps.card));
    return true;
}

} // namespace

// Builds the byte order used in USB descriptors: the first three fields little-endian, data4 as it
// stands. 0x11223344, 0x5566, 0x7788 become 44 33 22 11 66 55 88 77.
UvcGuid makeUvcGuid(uint32_t data1, uint16_t data2, uint16_t data3, const std::array<uint8_t, 8>& data4)
{
    UvcGuid guid{};
    for (int i = 0; i < 4; ++i) {
        guid[i] = static_cast<uint8_t>(data1 >> (8 * i));
    }
    guid[4] = static_cast<uint8_t>(data2);
    guid[5] = static_cast<uint8_t>(data2 >> 8);
    guid[6] = static_cast<uint8_t>(data3);
    guid[7] = static_cast<uint8_t>(data3 >> 8);
    std::memcpy(guid.data() + 8, data4.data(), data4.size());
    return guid;
}

// Walks the descriptors by their length bytes and returns the bUnitID of the first extension unit
// with this GUID. A unit counts only after a video control interface descriptor, since
// class-specific descriptors of other interfaces can use the same type and subtype numbers.
std::optional<uint8_t> findExtensionUnit(const uint8_t* data, std::size_t size, const UvcGuid& guid)
{
    if (data == nullptr) {
        return std::nullopt;
    }
    bool in_video_control = false;
    std::size_t offset = 0;
    // offset never exceeds size, as each length is checked against the rest before it is added, so
    // the unsigned subtraction can't wrap.
    while (size - offset >= 2) {
        const uint8_t length = data[offset];
        const uint8_t type = data[offset + 1];
        // A zero or overlong length would loop forever or read past the end: the rest is unusable.
        if (length < 2 || length > size - offset) {
            return std::nullopt;
        }
        const uint8_t* descriptor = data + offset;
        // Seven bytes are needed to reach the class and subclass at offsets 5 and 6. A following
        // interface of another kind, such as video streaming, clears the flag again.
        if (type == kInterfaceDescriptor && length >= 7) {
            in_video_control = descriptor[5] == kVideoClass && descriptor[6] == kVideoControlSubclass;
        } else if (in_video_control && type == kClassSpecificInterface && length >= kExtensionUnitHeader &&
                   descriptor[2] == UVC_VC_EXTENSION_UNIT &&
                   std::memcmp(descriptor + 4, guid.data(), guid.size()) == 0) {
            return descriptor[3];
        }
        offset += length;
    }
    return std::nullopt;
}

// Takes ownership of fd, which the destructor closes; holding a share of the kernel keeps it alive
// until then.
UvcCamera::UvcCamera(std::shared_ptr<V4l2Kernel> kernel, int fd, std::vector<uint8_t> descriptors)
    : kernel_(std::move(kernel)), fd_(fd), descriptors_(std::move(descriptors))
{
}

UvcCamera::~UvcCamera()
{
    kernel_->close(fd_);
}

bool UvcCamera::queryRange(UvcProperty property, UvcRange& range)
{
    v4l2_queryctrl query{};
    query.id = controlId(property);
    // A control the driver reports as disabled is treated like a missing one, and range stays
    // untouched.
    if (retrying_ioctl(*kernel_, fd_, VIDIOC_QUERYCTRL, &query) != 0 || (query.flags & V4L2_CTRL_FLAG_DISABLED) != 0) {
        return false;
    }
    range = UvcRange{query.minimum, query.maximum, query.step, query.default_value};
    return true;
}

bool UvcCamera::get(UvcProperty property, int32_t& value)
{
    v4l2_control control{};
    control.id = controlId(property);
    if (retrying_ioctl(*kernel_, fd_, VIDIOC_G_CTRL, &control) != 0) {
        return false;
    }
    value = control.value;
    return true;
}

// The driver may adjust the value it is given; the adjusted number stays in the local struct, so
// call get to learn it.
bool UvcCamera::set(UvcProperty property, int32_t value)
{
    v4l2_control control{};
    control.id = controlId(property);
    control.value = value;
    return retrying_ioctl(*kernel_, fd_, VIDIOC_S_CTRL, &control) == 0;
}

// data must hold size bytes: they are sent for SetCurrent and filled in otherwise. Returns false
// without an ioctl when the descriptors list no such unit.
bool UvcCamera::extensionUnit(const UvcGuid& unit, uint8_t selector, XuQuery query, uint8_t* data, uint16_t size)
{
    const auto unit_id = findExtensionUnit(descriptors_.data(), descriptors_.size(), unit);
    if (!unit_id) {
        return false;
    }
    uvc_xu_control_query request{};
    request.unit = *unit_id;
    request.selector = selector;
    request.query = query == XuQuery::SetCurrent ? UVC_SET_CUR : UVC_GET_CUR;
    request.size = size;
    request.data = data;
    return retrying_ioctl(*kernel_, fd_, UVCIOC_CTRL_QUERY, &request) == 0;
}

std::unique_ptr<UvcCamera> openUvcCamera(const std::shared_ptr<V4l2Kernel>& kernel,
                                         const std::function<bool(const std::string& card)>& matches,
                                         UvcOpenResult& result)
{
    std::vector<V4l2Kernel::VideoNode> nodes;
    if (!kernel || !kernel->listVideoNodes(nodes)) {
        result = UvcOpenResult::Unavailable;
        return nullptr;
    }
    // Set before the loop, so it stands when no node can be opened, captures video and matches.
    result = UvcOpenResult::NotFound;
    for (const auto& node : nodes) {
        const int fd = kernel->open(node.devnode);
        if (fd < 0) {
            continue;
        }
        std::string card;
        if (!is_capture_node(*kernel, fd, card) || !matches(card)) {
            kernel->close(fd);
            continue;
        }
        std::vector<uint8_t> descriptors;
        if (!node.usbDevicePath.empty()) {
            // A failed read leaves descriptors empty: the camera still opens, as the standard
            // properties don't need them, but extensionUnit then finds no unit.
            kernel->readDescriptors(node.usbDevicePath, descriptors);
        }
        result = UvcOpenResult::Opened;
        return std::make_unique<UvcCamera>(kernel, fd, std::move(descriptors));
    }
    return nullptr;
}

} // namespace platform
