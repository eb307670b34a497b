#pragma once

// A stand-in for the kernel under the UVC camera layer: udev's "video4linux" nodes, each USB
// device's descriptors, and the V4L2 and uvcvideo ioctls, recorded as they arrive.
//
// What the real kernel does and this keeps: VIDIOC_QUERYCAP fills the card (up to 31 bytes, NUL
// ended) and the node's capabilities (a UVC camera has a capture node and a metadata node with the
// same card); VIDIOC_QUERYCTRL fails with EINVAL for a control the camera lacks; UVCIOC_CTRL_QUERY
// fails with ENOENT for a unit id the camera does not have. What it does not: the real uvcvideo
// driver answers S_CTRL on an inactive control (focus while auto focus is on) with EBUSY or EACCES
// depending on the kernel; the fake takes every write of a control it has.

#include "platform/uvc_control.h"

#include <linux/usb/video.h>
#include <linux/uvcvideo.h>
#include <linux/videodev2.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace testing_support {

struct FakeControl {
    int32_t value = 0;
    int32_t minimum = 0;
    int32_t maximum = 255;
    uint32_t flags = 0;
};

struct FakeExtensionUnit {
    uint8_t id = 0;
    platform::UvcGuid guid{};
};

struct FakeCameraNode {
    std::string devnode;
    std::string card;
    bool capture = true;
    std::string usbDevicePath;
    std::map<uint32_t, FakeControl> controls;
    std::vector<FakeExtensionUnit> units;
    // The GET_CUR answer of a (unit id, selector).
    std::map<std::pair<uint8_t, uint8_t>, std::vector<uint8_t>> xuAnswers;
};

// A USB device's descriptors with one video-control interface holding these extension units,
// preceded by a non-video interface whose class-specific bytes must not be read as units.
inline std::vector<uint8_t> uvcDescriptors(const std::vector<FakeExtensionUnit>& units)
{
    std::vector<uint8_t> bytes = {18, 0x01, 0x00, 0x02, 0xEF, 0x02, 0x01, 64, 0, 0, 0, 0, 0, 0, 1, 2, 3, 1};
    const std::vector<uint8_t> configuration = {9, 0x02, 0, 0, 2, 1, 0, 0x80, 250};
    bytes.insert(bytes.end(), configuration.begin(), configuration.end());
    // An audio interface whose class-specific descriptor has the extension unit's subtype value.
    const std::vector<uint8_t> audio = {9, 0x04, 0, 0, 0, 0x01, 0x01, 0, 0};
    bytes.insert(bytes.end(), audio.begin(), audio.end());
    if (!units.empty()) {
        std::vector<uint8_t> decoy = {24, 0x24, 0x06, 0x7E};
        decoy.insert(decoy.end(), units.front().guid.begin(), units.front().guid.end());
        decoy.resize(24, 0);
        bytes.insert(bytes.end(), decoy.begin(), decoy.end());
    }
    const std::vector<uint8_t> video_control = {9, 0x04, 1, 0, 0, 0x0E, 0x01, 0, 0};
    bytes.insert(bytes.end(), video_control.begin(), video_control.end());
    const std::vector<uint8_t> header = {13, 0x24, 0x01, 0x10, 0x01, 0, 0, 0, 0, 0, 0, 1, 2};
    bytes.insert(bytes.end(), header.begin(), header.end());
    for (const auto& unit : units) {
        std::vector<uint8_t> xu = {27, 0x24, 0x06, unit.id};
        xu.insert(xu.end(), unit.guid.begin(), unit.guid.end());
        const std::vector<uint8_t> tail = {16, 1, 1, 2, 0xFF, 0xFF, 0};
        xu.insert(xu.end(), tail.begin(), tail.end());
        bytes.insert(bytes.end(), xu.begin(), xu.end());
    }
    return bytes;
}

class FakeV4l2Kernel : public platform::V4l2Kernel {
public:
    void addNode(FakeCameraNode node)
    {
        std::lock_guard lock(mutex_);
        nodes_.push_back(std::move(node));
    }
    void setListFails(bool fails)
    {
        std::lock_guard lock(mutex_);
        listFails_ = fails;
    }
    // The control's current value as the camera holds it.
    int32_t control(const std::string& devnode, uint32_t id)
    {
        std::lock_guard lock(mutex_);
        return findNode(devnode)->controls[id].value;
    }
    void setControl(const std::string& devnode, uint32_t id, int32_t value)
    {
        std::lock_guard lock(mutex_);
        findNode(devnode)->controls[id].value = value;
    }
    // "S_CTRL <cid name>=<value>", "XU SET_CUR unit <id> selector <n> <first byte>", ...
    std::vector<std::string> calls()
    {
        std::lock_guard lock(mutex_);
        return calls_;
    }
    std::vector<std::string> writes()
    {
        std::lock_guard lock(mutex_);
        std::vector<std::string> found;
        std::copy_if(calls_.begin(), calls_.end(), std::back_inserter(found), [](const std::string& call) {
            return call.rfind("S_CTRL", 0) == 0 || call.rfind("XU SET_CUR", 0) == 0;
        });
        return found;
    }
    void clearCalls()
    {
        std::lock_guard lock(mutex_);
        calls_.clear();
    }
    std::size_t openCount()
    {
        std::lock_guard lock(mutex_);
        return open_.size();
    }
    int callsOnClosedDescriptors()
    {
        std::lock_guard lock(mutex_);
        return closedCalls_;
    }
    int opensOf(const std::string& devnode)
    {
        std::lock_guard lock(mutex_);
        return static_cast<int>(std::count(opened_.begin(), opened_.end(), devnode));
    }

    bool listVideoNodes(std::vector<VideoNode>& nodes) override
    {
        std::lock_guard lock(mutex_);
        if (listFails_) {
            return false;
        }
        for (const auto& node : nodes_) {
            nodes.push_back({node.devnode, node.usbDevicePath});
        }
        return true;
    }

    bool readDescriptors(const std::string& usbDevicePath, std::vector<uint8_t>& bytes) override
    {
        std::lock_guard lock(mutex_);
        for (const auto& node : nodes_) {
            if (node.usbDevicePath == usbDevicePath) {
                bytes = uvcDescriptors(node.units);
                return true;
            }
        }
        return false;
    }

    int open(const std::string& devnode) override
    {
        std::lock_guard lock(mutex_);
        if (findNode(devnode) == nullptr) {
            errno = ENOENT;
            return -1;
        }
        const int fd = nextFd_++;
        open_[fd] = devnode;
        opened_.push_back(devnode);
        return fd;
    }

    void close(int fd) override
    {
        std::lock_guard lock(mutex_);
        open_.erase(fd);
    }

    int ioctl(int fd, unsigned long request, void* arg) override
    {
        std::lock_guard lock(mutex_);
        const auto open = open_.find(fd);
        if (open == open_.end()) {
            ++closedCalls_;
            errno = EBADF;
            return -1;
        }
        FakeCameraNode& node = *findNode(open->second);
        switch (request) {
        case VIDIOC_QUERYCAP: {
            auto* caps = static_cast<v4l2_capability*>(arg);
            *caps = {};
            std::strncpy(reinterpret_cast<char*>(caps->card), node.card.c_str(), sizeof caps->card - 1);
            caps->device_caps = node.capture ? V4L2_CAP_VIDEO_CAPTURE | V4L2_CAP_STREAMING : V4L2_CAP_META_CAPTURE;
            caps->capabilities = caps->device_caps | V4L2_CAP_DEVICE_CAPS;
            return 0;
        }
        case VIDIOC_QUERYCTRL: {
            auto* query = static_cast<v4l2_queryctrl*>(arg);
            calls_.push_back("QUERYCTRL " + name(query->id));
            const auto found = node.controls.find(query->id);
            if (found == node.controls.end()) {
                errno = EINVAL;
                return -1;
            }
            query->minimum = found->second.minimum;
            query->maximum = found->second.maximum;
            query->step = 1;
            query->flags = found->second.flags;
            return 0;
        }
        case VIDIOC_G_CTRL:
        case VIDIOC_S_CTRL: {
            auto* control = static_cast<v4l2_control*>(arg);
            const bool write = request == VIDIOC_S_CTRL;
            calls_.push_back((write ? "S_CTRL " : "G_CTRL ") + name(control->id) +
                             (write ? "=" + std::to_string(control->value) : ""));
            const auto found = node.controls.find(control->id);
            if (found == node.controls.end()) {
                errno = EINVAL;
                return -1;
            }
            if (write) {
                found->second.value = control->value;
            } else {
                control->value = found->second.value;
            }
            return 0;
        }
        case UVCIOC_CTRL_QUERY: {
            auto* query = static_cast<uvc_xu_control_query*>(arg);
            const bool set = query->query == UVC_SET_CUR;
            calls_.push_back(std::string("XU ") + (set ? "SET_CUR" : "GET_CUR") + " unit " +
                             std::to_string(query->unit) + " selector " + std::to_string(query->selector) +
                             " size " + std::to_string(query->size) +
                             (set ? " first " + std::to_string(query->data[0]) : ""));
            const bool has_unit = std::any_of(node.units.begin(), node.units.end(),
                                              [&](const FakeExtensionUnit& unit) { return unit.id == query->unit; });
            if (!has_unit) {
                errno = ENOENT;
                return -1;
            }
            if (!set) {
                std::memset(query->data, 0, query->size);
                const auto answer = node.xuAnswers.find({query->unit, query->selector});
                if (answer != node.xuAnswers.end()) {
                    std::memcpy(query->data, answer->second.data(), std::min<std::size_t>(answer->second.size(), query->size));
                }
            }
            return 0;
        }
        default:
            errno = ENOTTY;
            return -1;
        }
    }

    static std::string name(uint32_t id)
    {
        static const std::map<uint32_t, std::string> names = {
            {V4L2_CID_BRIGHTNESS, "brightness"},
            {V4L2_CID_CONTRAST, "contrast"},
            {V4L2_CID_SHARPNESS, "sharpness"},
            {V4L2_CID_WHITE_BALANCE_TEMPERATURE, "white_balance_temperature"},
            {V4L2_CID_AUTO_WHITE_BALANCE, "auto_white_balance"},
            {V4L2_CID_FOCUS_ABSOLUTE, "focus_absolute"},
            {V4L2_CID_FOCUS_AUTO, "focus_auto"},
            {V4L2_CID_ZOOM_ABSOLUTE, "zoom_absolute"},
            {V4L2_CID_POWER_LINE_FREQUENCY, "power_line_frequency"},
            {V4L2_CID_GAIN, "gain"},
            {V4L2_CID_BACKLIGHT_COMPENSATION, "backlight_compensation"},
            {V4L2_CID_SATURATION, "saturation"},
            {V4L2_CID_PRIVACY, "privacy"},
        };
        const auto found = names.find(id);
        return found == names.end() ? std::to_string(id) : found->second;
    }

private:
    FakeCameraNode* findNode(const std::string& devnode)
    {
        for (auto& node : nodes_) {
            if (node.devnode == devnode) {
                return &node;
            }
        }
        return nullptr;
    }

    std::mutex mutex_;
    std::vector<FakeCameraNode> nodes_;   // guarded by mutex_
    std::map<int, std::string> open_;    // guarded by mutex_
    std::vector<std::string> opened_;    // guarded by mutex_
    std::vector<std::string> calls_;     // guarded by mutex_
    bool listFails_ = false;             // guarded by mutex_
    int nextFd_ = 100;                   // guarded by mutex_
    int closedCalls_ = 0;                // guarded by mutex_
};

// Every control the camera layer maps to, present and zero.
inline std::map<uint32_t, FakeControl> allUvcControls()
{
    std::map<uint32_t, FakeControl> controls;
    for (uint32_t id : {V4L2_CID_BRIGHTNESS, V4L2_CID_CONTRAST, V4L2_CID_SHARPNESS, V4L2_CID_WHITE_BALANCE_TEMPERATURE,
                        V4L2_CID_AUTO_WHITE_BALANCE, V4L2_CID_FOCUS_ABSOLUTE, V4L2_CID_FOCUS_AUTO,
                        V4L2_CID_ZOOM_ABSOLUTE, V4L2_CID_POWER_LINE_FREQUENCY, V4L2_CID_GAIN,
                        V4L2_CID_BACKLIGHT_COMPENSATION, V4L2_CID_SATURATION, V4L2_CID_PRIVACY}) {
        controls[id] = FakeControl{0, 0, 1000, 0};
    }
    return controls;
}

} // namespace testing_support
