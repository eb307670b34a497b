/*
 * Reports newly added hidraw devices by listening to udev, and lets another thread end the
 * listening through an eventfd. open() has to succeed before run(), which otherwise returns at
 * once; run() then blocks in poll on both descriptors and calls the handler on its own thread for
 * each "add" event. stop() only writes to the eventfd, and nothing here reads it back, so a
 * stopped monitor stays stopped.
 */
#include "platform/hotplug_monitor.h"

#include <libudev.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

namespace platform {
namespace {

class UdevHotplugMonitor final : public HotplugMonitor {
public:
    UdevHotplugMonitor()
        : stopFd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK))
        , stopFdError_(stopFd_ < 0 ? errno : 0)
    {
    }

    ~UdevHotplugMonitor() override
    {
        if (monitor_ != nullptr) {
            udev_monitor_unref(monitor_);
        }
        if (udev_ != nullptr) {
            udev_unref(udev_);
        }
        if (stopFd_ >= 0) {
            ::close(stopFd_);
        }
    }

    int open() override
    {
        // The constructor cannot return an error, so a failed eventfd is reported here; without
        // that descriptor stop() could not wake run().
        if (stopFd_ < 0) {
            return stopFdError_;
        }
        if (monitor_ != nullptr) {
            return 0;
        }
        // Cleared first so that errorOr() does not pick up a stale errno; if the call fails
        // without setting one, ENOMEM is returned.
        errno = 0;
        udev_ = udev_new();
        if (udev_ == nullptr) {
            return errorOr(ENOMEM);
        }
        // "udev" rather than "kernel": the node exists and has its permissions once udevd tells us.
        errno = 0;
        monitor_ = udev_monitor_new_from_netlink(udev_, "udev");
        if (monitor_ == nullptr) {
            return errorOr(EIO);
        }
        if (int rc = udev_monitor_filter_add_match_subsystem_devtype(monitor_, "hidraw", nullptr); rc < 0) {
            return dropMonitor(-rc);
        }
        if (int rc = udev_monitor_enable_receiving(monitor_); rc < 0) {
            return dropMonitor(-rc);
        }
        return 0;
    }

    void run(const ArrivalHandler& onArrival) override
    {
        if (monitor_ == nullptr) {
            return;
        }
        pollfd fds[2] = {
            {udev_monitor_get_fd(monitor_), POLLIN, 0},
            {stopFd_, POLLIN, 0},
        };
        for (;;) {
            int ready = ::poll(fds, 2, -1);
            if (ready < 0 && errno == EINTR) {
                continue;
            }
            // The stop counter stays readable once written, so a stop before run() ends it too.
            if (ready < 0 || (fds[1].revents & (POLLIN | POLLERR | POLLHUP)) != 0) {
                return;
            }
            if ((fds[0].revents & (POLLERR | POLLHUP | POLLNVAL)) != 0) {
                return;
            }
            // One event is taken per wakeup. poll reports the state of the socket, so it returns
            // at once while more events are queued.
            if ((fds[0].revents & POLLIN) != 0) {
                receiveOne(onArrival);
            }
        }
    }

    void stop() override
    {
        if (stopFd_ < 0) {
            return;
        }
        const std::uint64_t one = 1;
        // A full counter (EAGAIN) already wakes the poll, so the result needs no handling.
        [[maybe_unused]] ssize_t written = ::write(stopFd_, &one, sizeof one);
    }

private:
    static int errorOr(int fallback) { return errno != 0 ? errno : fallback; }

    // Resets the pointer as well, since open() takes a non-null monitor_ as already open and run()
    // would poll it.
    int dropMonitor(int error)
    {
        udev_monitor_unref(monitor_);
        monitor_ = nullptr;
        return error;
    }

    void receiveOne(const ArrivalHandler& onArrival)
    {
        udev_device* device = udev_monitor_receive_device(monitor_);
        if (device == nullptr) {
            return;
        }
        const char* action = udev_device_get_action(device);
        if (action != nullptr && std::strcmp(action, "add") == 0 && onArrival) {
            const char* node = udev_device_get_devnode(device);
            // A device without a node is still announced, with an empty string.
            onArrival(node != nullptr ? node : "");
        }
        udev_device_unref(device);
    }

    int stopFd_;
    int stopFdError_;
    udev* udev_ = nullptr;
    udev_monitor* monitor_ = nullptr;
};

} // namespace

std::unique_ptr<HotplugMonitor> createHotplugMonitor()
{
    return std::make_unique<UdevHotplugMonitor>();
}

} // namespace platform
