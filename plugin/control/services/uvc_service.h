#pragma once

// What the plug-in core asks of the UVC camera manager (plugin_uvc).

#include <functional>
#include <string>

namespace plugin_uvc {

using prop_update_callback = std::function<void(const std::string& name, int property_id, int value)>;

class uvc_service {
public:
    virtual ~uvc_service() = default;
    virtual void start_uvc_mgr() = 0;
    virtual void stop_uvc_mgr() = 0;
    // 1 open (also when it already was), 0 not opened, -1 no camera manager.
    virtual int open_uvc_device(int product_id, const std::string& camera_name, const std::string& serial) = 0;
    virtual void close_uvc_device(const std::string& camera_name) = 0;
    // The callback runs on the camera manager's thread.
    virtual void registerPropUpdateCallback(const std::string& camera_name, const std::string& serial,
                                            prop_update_callback callback) = 0;
    virtual void getDeviceModelColor(const std::string& device_model, std::string& colour) = 0;
    // Answers 0 whether or not a camera manager exists.
    virtual int setProperty(const std::string& name, int property_id, int value, int auto_mode) = 0;
    // -1 when there is no camera manager.
    virtual int getProperty(const std::string& name, int property_id, int& value, int& auto_mode) = 0;
};

} // namespace plugin_uvc
