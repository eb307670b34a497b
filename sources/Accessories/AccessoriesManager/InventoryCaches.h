#pragma once

// The accessories manager's own headset and camera caches, updated from every inventory report.
// Nothing in the system adds entries or chooses an active device yet, so updates find nothing
// and removals answer "not found"; the log lines show what a report would have changed.
//
// Threads: each cache guards its map and active id with its own mutex, held for a whole update
// or removal including its log lines.

#include <cstdint>
#include <map>
#include <mutex>
#include <string>

namespace inventory_caches {

using TextMap = std::map<std::string, std::string>;

struct DeviceInfo {
    virtual ~DeviceInfo() = default;
    std::string firstText; // never set; updates keep it
    std::string deviceSerial;
    std::string deviceVendor;
    std::string deviceModel;
    std::string bridgeDeviceType;
    std::string bridgeDeviceModel;
    std::string firmwareVersion;
    std::string bridgeFirmwareVersion;
    bool flag = false; // every update clears it
};

struct CameraInfo : DeviceInfo {
    int32_t number = -1;
};

struct HeadsetInfo {
    std::string deviceSerial;
    std::string secondText; // never set; updates keep it
    std::string headsetVendor;
    std::string headsetModel;
    std::string bridgeDeviceType;
    std::string bridgeDeviceModel;
    std::string softwareVersion;
    bool hasInventory = false;
};

class CameraCache {
public:
    virtual ~CameraCache() = default;
    void update(const TextMap& headset, const TextMap& dock);
    void remove(const std::string& deviceId);
    std::string activeDeviceId();

protected:
    // Called with every record built from a report, before it is applied.
    virtual void onRecordBuilt(CameraInfo&, const TextMap&, const TextMap&) {}

private:
    std::mutex mMutex;
    std::map<std::string, CameraInfo> mDevices; // guarded by mMutex
    std::string mActiveDeviceId;                // guarded by mMutex
};

class HeadsetCache {
public:
    void update(const TextMap& headset, const TextMap& dock);
    std::string activeHeadsetId();

private:
    std::mutex mMutex;
    std::map<std::string, HeadsetInfo> mHeadsets; // guarded by mMutex
    std::string mActiveHeadsetId;                 // guarded by mMutex
};

} // namespace inventory_caches
