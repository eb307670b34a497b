#pragma once

// The real hidraw fd layer over stand-in nodes: each node is a SOCK_SEQPACKET socketpair (which
// keeps report boundaries, as a hidraw node does); the plug-in's side is a platform::HidRaw, the
// test holds the device's side. The kernel requests answer from the node's descriptor and feature
// table; a node whose device side was closed answers them with ENODEV, as hidraw does once the
// device is gone.
//
// The sockets are blocking, so a node whose writes are stalled blocks the plug-in's writer inside
// send() itself, in the kernel, as a real hidraw write blocks in the USB transfer of a device that
// takes nothing (there for up to the kernel's 5 s control time-out; here until the test releases
// the writes, or the plug-in's close shuts the socket down).

#include "platform/hid_raw.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <sys/socket.h>
#include <unistd.h>

namespace testing_support {

class SocketHidNode {
public:
    SocketHidNode(platform::HidInterfaceInfo info, std::vector<uint8_t> descriptor,
                  std::chrono::milliseconds writeTimeout = platform::HidRaw::kWriteTimeout)
        : mInfo(std::move(info))
        , mDescriptor(std::move(descriptor))
        , mWriteTimeout(writeTimeout)
    {
    }

    ~SocketHidNode() { unplug(); }

    const platform::HidInterfaceInfo& info() const { return mInfo; }
    const std::vector<uint8_t>& descriptor() const { return mDescriptor; }

    // The device sends an input report; false once it is unplugged or nothing is open.
    bool send(const std::vector<uint8_t>& report)
    {
        std::lock_guard lock(mMutex);
        return mDeviceFd >= 0 && ::send(mDeviceFd, report.data(), report.size(), MSG_NOSIGNAL) == ssize_t(report.size());
    }

    // The next report the plug-in wrote, empty when none is waiting.
    std::vector<uint8_t> receive()
    {
        std::lock_guard lock(mMutex);
        drainFiller();
        std::vector<uint8_t> buffer(4096);
        ssize_t count = mDeviceFd >= 0 ? ::recv(mDeviceFd, buffer.data(), buffer.size(), MSG_DONTWAIT) : -1;
        buffer.resize(count > 0 ? size_t(count) : 0);
        return buffer;
    }

    void setFeatureReport(std::vector<uint8_t> report)
    {
        std::lock_guard lock(mMutex);
        uint8_t id = report.empty() ? 0 : report[0];
        mFeatures[id] = std::move(report);
    }

    // Closes the device's side: reads on the plug-in's side end, feature requests say ENODEV.
    void unplug()
    {
        std::lock_guard lock(mMutex);
        if (mDeviceFd >= 0) {
            ::close(mDeviceFd);
            mDeviceFd = -1;
        }
        mGone = true;
    }

    // From the next open on, the node's send buffer is full before the plug-in gets the fd: every
    // write blocks inside send() until releaseWrites() (or receive()) lets the device read again.
    void stallWrites()
    {
        std::lock_guard lock(mMutex);
        mStallAtOpen = true;
    }

    void releaseWrites()
    {
        std::lock_guard lock(mMutex);
        mStallAtOpen = false;
        drainFiller();
    }

    int opens() const
    {
        std::lock_guard lock(mMutex);
        return mOpens;
    }

    std::unique_ptr<platform::HidPort> open(platform::HidOpenError* error)
    {
        std::lock_guard lock(mMutex);
        int fds[2];
        if (mGone || mDeviceFd >= 0 || ::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, fds) != 0) {
            if (error) {
                error->code = EBUSY;
                error->text = "node busy or gone";
            }
            return nullptr;
        }
        mDeviceFd = fds[1];
        ++mOpens;
        if (mStallAtOpen) {
            fillSendBuffer(fds[0]);
        }
        std::string text;
        auto port = platform::HidRaw::adopt(fds[0], std::make_shared<Control>(*this), mWriteTimeout, &text);
        if (!port && error) {
            error->code = EIO;
            error->text = text;
        }
        return port;
    }

private:
    // A small send buffer, filled without blocking; the filler waits on the device's side.
    void fillSendBuffer(int pluginFd)
    {
        int smallest = 1;
        ::setsockopt(pluginFd, SOL_SOCKET, SO_SNDBUF, &smallest, sizeof smallest);
        const uint8_t filler[8] = {};
        while (::send(pluginFd, filler, sizeof filler, MSG_DONTWAIT | MSG_NOSIGNAL) > 0) {
            ++mFiller;
        }
    }

    // Called with mMutex held.
    void drainFiller()
    {
        uint8_t buffer[16];
        for (; mFiller > 0 && mDeviceFd >= 0; --mFiller) {
            if (::recv(mDeviceFd, buffer, sizeof buffer, MSG_DONTWAIT) < 0) {
                break;
            }
        }
    }

    class Control final : public platform::HidRawControl {
    public:
        explicit Control(SocketHidNode& node) : mNode(node) {}
        int reportDescriptor(int, std::vector<uint8_t>& out) override
        {
            std::lock_guard lock(mNode.mMutex);
            out = mNode.mDescriptor;
            return 0;
        }
        int getFeature(int, uint8_t* data, size_t size) override
        {
            std::lock_guard lock(mNode.mMutex);
            if (mNode.mGone) {
                return -ENODEV;
            }
            auto found = mNode.mFeatures.find(data[0]);
            if (found == mNode.mFeatures.end()) {
                return -EPIPE;
            }
            size_t count = std::min(size, found->second.size());
            std::copy_n(found->second.begin(), count, data);
            return static_cast<int>(count);
        }
        int setFeature(int, const uint8_t*, size_t size) override
        {
            std::lock_guard lock(mNode.mMutex);
            return mNode.mGone ? -ENODEV : static_cast<int>(size);
        }

    private:
        SocketHidNode& mNode;
    };

    const platform::HidInterfaceInfo mInfo;
    const std::vector<uint8_t> mDescriptor;
    const std::chrono::milliseconds mWriteTimeout;
    mutable std::mutex mMutex;
    int mDeviceFd = -1; // guarded by mMutex
    bool mGone = false;
    int mOpens = 0;
    bool mStallAtOpen = false; // guarded by mMutex
    int mFiller = 0;           // filler reports still queued for the device; guarded by mMutex
    std::map<uint8_t, std::vector<uint8_t>> mFeatures;
};

// Lists each node once per top-level collection, as hidapi does, and opens the node's HidRaw.
// Nodes must outlive every port opened on them.
class SocketHidBackend final : public platform::HidBackend {
public:
    // Every node's HidRaw waits writeTimeout for a write (the real bound unless a test shortens it).
    explicit SocketHidBackend(std::chrono::milliseconds writeTimeout = platform::HidRaw::kWriteTimeout)
        : mWriteTimeout(writeTimeout)
    {
    }

    std::shared_ptr<SocketHidNode> add(platform::HidInterfaceInfo info, std::vector<uint8_t> descriptor)
    {
        auto node = std::make_shared<SocketHidNode>(std::move(info), std::move(descriptor), mWriteTimeout);
        std::lock_guard lock(mMutex);
        mNodes.push_back(node);
        return node;
    }

    std::vector<platform::HidInterfaceInfo> enumerate(uint16_t vendorId, uint16_t productId) override
    {
        std::lock_guard lock(mMutex);
        std::vector<platform::HidInterfaceInfo> records;
        for (const auto& node : mNodes) {
            if ((vendorId != 0 && node->info().vendorId != vendorId) || (productId != 0 && node->info().productId != productId)) {
                continue;
            }
            const auto& descriptor = node->descriptor();
            auto summary = platform::parseHidReportDescriptor(descriptor.data(), descriptor.size());
            for (const auto& collection : summary.collections) {
                platform::HidInterfaceInfo record = node->info();
                record.usagePage = collection.usagePage;
                record.usage = collection.usage;
                records.push_back(std::move(record));
            }
        }
        return records;
    }

    std::unique_ptr<platform::HidPort> open(const std::string& path, platform::HidOpenError* error) override
    {
        std::lock_guard lock(mMutex);
        for (const auto& node : mNodes) {
            if (node->info().path == path) {
                return node->open(error);
            }
        }
        if (error) {
            error->code = ENOENT;
            error->text = "No such file or directory";
        }
        return nullptr;
    }

private:
    const std::chrono::milliseconds mWriteTimeout;
    std::mutex mMutex;
    std::vector<std::shared_ptr<SocketHidNode>> mNodes; // guarded by mMutex
};

} // namespace testing_support
