#pragma once

// Camera control of the desk cameras' video face: image and camera properties with their auto
// modes, privacy, and the colour the vendor extension unit reports. Cameras are found by the card
// name of their V4L2 capture node, which is the device's model name.
//
// Threads: the flat functions run on the device layer's threads, the device manager's setting paths
// and its worker (the privacy report); the manager and each camera lock their own state, and a
// camera stays alive for the length of any call that found it, so a close on another thread waits
// for a property write under way and later calls find the camera closed.

#include "control/services/uvc_service.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace platform {
class UvcCamera;
class V4l2Kernel;
} // namespace platform

namespace plugin_uvc {

// What the manager takes from its surroundings; tests replace it before start_uvc_mgr.
struct uvc_environment {
    // Null answer: no camera control; the plug-in runs on without it.
    std::function<std::shared_ptr<platform::V4l2Kernel>()> make_kernel;
    // The privacy report's wait after registration.
    std::function<void(std::chrono::milliseconds)> wait;
};
void set_uvc_environment(uvc_environment environment);
void reset_uvc_environment();

// The answer of a call on a camera whose node has been closed.
constexpr int32_t kResourceReleased = static_cast<int32_t>(0x80004005u);

class uvc_device {
public:
    uvc_device(int32_t product_id, std::string name, std::string serial);
    virtual ~uvc_device();
    uvc_device(const uvc_device&) = delete;
    uvc_device& operator=(const uvc_device&) = delete;

    // 0 opened, 1 no capture node carries the name, negative when the cameras cannot be listed.
    int initialUvcDevice(const std::shared_ptr<platform::V4l2Kernel>& kernel);
    // Closes the node; later calls answer as released.
    void uninitialUvcDevice();

    int32_t setProperty(int32_t property, int32_t value, int32_t auto_mode);
    int32_t getProperty(int32_t property, int32_t& value, int32_t& auto_mode);
    int32_t getPrivacy(int32_t& privacy);
    int32_t setPrivacy(int32_t privacy);

    void set_prop_update_callback(prop_update_callback callback);
    void updateProp(int32_t property, int32_t value);
    std::string color() const;

    // The requested name matches a card of the same text; "Varen Vistora 4K" is also carried by
    // capture nodes named "Varen Halvo Vistora".
    static bool name_matches(const std::string& requested, const std::string& card);

private:
    void getManuPid();
    void parse_pid_info(const std::string& pid);

    const int32_t product_id_;
    const std::string name_;
    const std::string serial_;
    mutable std::mutex source_lock_;
    prop_update_callback prop_update_callback_;     // guarded by source_lock_
    std::string color_;                             // guarded by source_lock_
    std::unique_ptr<platform::UvcCamera> camera_;   // guarded by source_lock_
};

class uvc_mgr : public std::enable_shared_from_this<uvc_mgr> {
public:
    uvc_mgr(std::shared_ptr<platform::V4l2Kernel> kernel, std::function<void(std::chrono::milliseconds)> wait);
    virtual ~uvc_mgr();

    std::shared_ptr<uvc_device> find_uvc_device(const std::string& name);
    bool open_device(int32_t product_id, const std::string& name, const std::string& serial);
    void close_device(const std::string& name);
    // Closes every camera's node; the cameras stay listed and answer as released.
    void close();
    bool closed() const;

    int32_t setProperty(const std::string& name, int32_t property, int32_t value, int32_t auto_mode);
    int32_t getProperty(const std::string& name, int32_t property, int32_t& value, int32_t& auto_mode);
    int32_t getPrivacy(const std::string& name, int32_t& privacy);
    int32_t setPrivacy(const std::string& name, int32_t privacy);
    void getCameraColor(const std::string& name, std::string& colour);
    void registerUvcPropertyUpdate(const std::string& name, const std::string& serial, prop_update_callback callback);

private:
    const std::shared_ptr<platform::V4l2Kernel> kernel_;
    const std::function<void(std::chrono::milliseconds)> wait_;
    mutable std::mutex mutex_;
    std::map<std::string, std::shared_ptr<uvc_device>> devices_; // guarded by mutex_
    prop_update_callback prop_update_callback_;                  // guarded by mutex_
    bool closed_ = false;                                        // guarded by mutex_
};

void start_uvc_mgr();
void stop_uvc_mgr();
// 1 open (also already), 0 not opened (a later call tries again), -1 without a manager.
int32_t open_uvc_device(int32_t product_id, const std::string& name, const std::string& serial);
int32_t close_uvc_device(const std::string& name);
int32_t setProperty(const std::string& name, int32_t property, int32_t value, int32_t auto_mode);
int32_t getProperty(const std::string& name, int32_t property, int32_t& value, int32_t& auto_mode);
int32_t getPrivacy(const std::string& name, int32_t& privacy);
int32_t getDeviceModelColor(const std::string& name, std::string& colour);
int32_t registerPropUpdateCallback(const std::string& name, const std::string& serial, prop_update_callback callback);

// The plug-in core's seam onto the functions above.
class uvc_manager_service final : public uvc_service {
public:
    void start_uvc_mgr() override;
    void stop_uvc_mgr() override;
    int open_uvc_device(int product_id, const std::string& camera_name, const std::string& serial) override;
    void close_uvc_device(const std::string& camera_name) override;
    void registerPropUpdateCallback(const std::string& camera_name, const std::string& serial,
                                    prop_update_callback callback) override;
    void getDeviceModelColor(const std::string& device_model, std::string& colour) override;
    int setProperty(const std::string& name, int property_id, int value, int auto_mode) override;
    int getProperty(const std::string& name, int property_id, int& value, int& auto_mode) override;
};

} // namespace plugin_uvc
