/*
 * Implements V4l2Kernel on the real system: udev lists the video4linux devices, sysfs supplies the
 * USB descriptors, and open, ioctl and close go straight to the kernel. createV4l2Kernel makes the
 * udev context that the object uses for listing. The usbDevicePath that listVideoNodes stores is
 * the folder readDescriptors expects.
 */
#include "platform/uvc_control.h"

#include <fcntl.h>
#include <libudev.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <fstream>
#include <iterator>

namespace platform {
namespace {

class LinuxV4l2Kernel final : public V4l2Kernel {
public:
    // Takes over the caller's udev reference; the destructor gives it back.
    explicit LinuxV4l2Kernel(udev* context) : udev_(context) {}
    ~LinuxV4l2Kernel() override { udev_unref(udev_); }

    bool listVideoNodes(std::vector<VideoNode>& nodes) override
    {
        udev_enumerate* enumerate = udev_enumerate_new(udev_);
        if (enumerate == nullptr) {
            return false;
        }
        const bool listed = udev_enumerate_add_match_subsystem(enumerate, "video4linux") >= 0 &&
                            udev_enumerate_scan_devices(enumerate) >= 0;
        if (listed) {
            udev_list_entry* entry = nullptr;
            udev_list_entry_foreach(entry, udev_enumerate_get_list_entry(enumerate))
            {
                addNode(udev_list_entry_get_name(entry), nodes);
            }
        }
        // The entries and their names belong to enumerate, so it is released after the loop.
        udev_enumerate_unref(enumerate);
        return listed;
    }

    bool readDescriptors(const std::string& usbDevicePath, std::vector<uint8_t>& bytes) override
    {
        std::ifstream in(usbDevicePath + "/descriptors", std::ios::binary);
        if (!in) {
            return false;
        }
        bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        return true;
    }

    // O_CLOEXEC keeps the descriptor out of programs this process executes. The leading :: is
    // needed, as the member functions hide the global ones of the same name.
    int open(const std::string& devnode) override { return ::open(devnode.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC); }
    int ioctl(int fd, unsigned long request, void* arg) override { return ::ioctl(fd, request, arg); }
    void close(int fd) override { ::close(fd); }

private:
    void addNode(const char* syspath, std::vector<VideoNode>& nodes)
    {
        udev_device* device = udev_device_new_from_syspath(udev_, syspath);
        if (device == nullptr) {
            return;
        }
        // Devices without a node in /dev can't be opened and are left out; a camera that isn't on
        // USB keeps an empty usbDevicePath.
        if (const char* devnode = udev_device_get_devnode(device)) {
            VideoNode node;
            node.devnode = devnode;
            // The parent is owned by the child and goes with it.
            if (udev_device* usb = udev_device_get_parent_with_subsystem_devtype(device, "usb", "usb_device")) {
                // Copied into the node before udev_device_unref, as the string belongs to the
                // device.
                node.usbDevicePath = udev_device_get_syspath(usb);
            }
            nodes.push_back(std::move(node));
        }
        udev_device_unref(device);
    }

    udev* udev_;
};

} // namespace

std::shared_ptr<V4l2Kernel> createV4l2Kernel()
{
    udev* context = udev_new();
    if (context == nullptr) {
        return nullptr;
    }
    return std::make_shared<LinuxV4l2Kernel>(context);
}

} // namespace platform
