#pragma once

// The real hidraw fd layer over stand-in nodes: each node is a SOCK_SEQPACKET socketpair (which
// keeps report boundaries, as a hidraw node does); the plug-in's side is a platform::HidRaw, the
// test holds the device's side. The kernel requests answer from the node's descriptor and feature
// table; a node whose device side was closed answers them with ENODEV, as hidraw does once the
// device is gone.

#include "platform/hid_raw.h"

#include <algorithm>
#include <cerrno>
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
    SocketHidNode(platform::HidInterfaceInfo info, std::vector<uint8_t> descriptor)
        : mInfo(std::move(info))
        , mDescriptor(std::move(descriptor))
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

    int opens() const
    {
        std::lock_guard lock(mMutex);
        return mOpens;
    }

    std::unique_ptr<platform::HidPort> open(std::string* error)
    {
        std::lock_guard lock(mMutex);
        int fds[2];
        if (mGone || mDeviceFd >= 0 || ::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, fds) != 0) {
            if (error) {
                *error = "node busy or gone";
            }
            return nullptr;
        }
        mDeviceFd = fds[1];
        ++mOpens;
        return platform::HidRaw::adopt(fds[0], std::make_shared<Control>(*this), platform::HidRaw::kWriteTimeout, error);
    }

private:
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
    mutable std::mutex mMutex;
    int mDeviceFd = -1; // guarded by mMutex
    bool mGone = false;
    int mOpens = 0;
    std::map<uint8_t, std::vector<uint8_t>> mFeatures;
};

// Lists each node once per top-level collection, as hidapi does, and opens the node's HidRaw.
// Nodes must outlive every port opened on them.
class SocketHidBackend final : public platform::HidBackend {
public:
    std::shared_ptr<SocketHidNode> add(platform::HidInterfaceInfo info, std::vector<uint8_t> descriptor)
    {
        auto node = std::make_shared<SocketHidNode>(std::move(info), std::move(descriptor));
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

    std::unique_ptr<platform::HidPort> open(const std::string& path, std::string* error) override
    {
        std::lock_guard lock(mMutex);
        for (const auto& node : mNodes) {
            if (node->info().path == path) {
                return node->open(error);
            }
        }
        if (error) {
            *error = "No such file or directory";
        }
        return nullptr;
    }

private:
    std::mutex mMutex;
    std::vector<std::shared_ptr<SocketHidNode>> mNodes; // guarded by mMutex
};

} // namespace testing_support
