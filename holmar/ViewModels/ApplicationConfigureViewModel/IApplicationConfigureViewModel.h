#pragma once

#include "Utilities/NotificationHelper.h"
#include "holmar/ViewModels/IViewModel.h"

#include <string>

namespace holmar::viewModels {

// Told on the thread that wrote the setting, after it was stored, every time it is written.
class IApplicationConfigureViewModelCallback {
public:
    virtual ~IApplicationConfigureViewModelCallback() = default;
    virtual void onAccessoriesAutoUpdateEnabledChanged(bool enabled) = 0;
    virtual void onAdminModeEnabledChanged(bool enabled) = 0;
};

// The application's own preferences, read from and written to the core's settings at every call;
// nothing is kept here. Malformed stored values read as the defaults. Every operation throws
// dovra::expired_reference_exception once the core is gone.
class IApplicationConfigureViewModel : public IViewModel,
                                       public NotificationHelper<IApplicationConfigureViewModelCallback> {
public:
    ~IApplicationConfigureViewModel() override = default;

    virtual void setAppIconInMenuBar(bool enabled) = 0;
    virtual bool getAppIconInMenuBar() = 0;
    // Then tells the listeners, changed or not.
    virtual void setAccessoriesAutoUpdateEnabled(bool enabled) = 0;
    virtual bool getAccessoriesAutoUpdateEnabled() = 0;
    virtual void setAccessorySkipVersion(const std::string& model, const std::string& version) = 0;
    virtual std::string getAccessorySkipVersion(const std::string& model) = 0;
    virtual void setCameraMediaPath(const std::string& path) = 0;
    // The default media folder while none (or an empty one) is stored.
    virtual std::string getCameraMediaPath() = 0;
    // Documents / the product name / "Media"; not created. Empty when there is no Documents folder.
    virtual std::string getDefaultCameraMediaPath() = 0;
    virtual void setCameraVideoMirrored(bool mirrored) = 0;
    virtual bool getCameraVideoMirrored() = 0;
    // Above 100 is stored as 100.
    virtual void setCameraMicrophoneVolume(unsigned int volume) = 0;
    // Default 100.
    virtual int getCameraMicrophoneVolume() = 0;
    virtual void setCameraMicrophoneMuted(bool muted) = 0;
    virtual bool getCameraMicrophoneMuted() = 0;
    virtual void setCameraResolution(const std::string& camera, const std::string& value) = 0;
    // `defaultValue` while nothing is stored for the camera.
    virtual std::string getCameraResolution(const std::string& camera, const std::string& defaultValue) = 0;
    virtual void setCameraFrameRate(const std::string& camera, int frameRate) = 0;
    virtual int getCameraFrameRate(const std::string& camera) = 0;
    virtual void setDefaultCameraPresetName(const std::string& serial, const std::string& name) = 0;
    virtual std::string getDefaultCameraPresetName(const std::string& serial) = 0;
    // Under prefix + name, joined without separator.
    virtual void setAccessoryValue(const std::string& prefix, const std::string& name, const std::string& value) = 0;
    virtual std::string getAccessoryValue(const std::string& prefix, const std::string& name) = 0;
    virtual void setAccessoryLogPath(const std::string& path) = 0;
    // The application data folder while none is stored.
    virtual std::string getAccessoryLogPath() = 0;
    virtual void setAccessoriesUpdateToastEnabled(bool enabled) = 0;
    virtual bool getAccessoriesUpdateToastEnabled() = 0;
    virtual void setAppNewVersionChecked(const std::string& version) = 0;
    virtual std::string getAppNewVersionChecked() = 0;
    virtual void setAppInitialStartup(bool initial) = 0;
    // Default true.
    virtual bool getAppInitialStartup() = 0;
    // Then tells the listeners, changed or not.
    virtual void setAdminModeEnabled(bool enabled) = 0;
    virtual bool getAdminModeEnabled() = 0;
    // The core keeps the code protected; it is never logged.
    virtual void setAdminActivationCode(const std::string& code) = 0;
    virtual std::string getAdminActivationCode() = 0;
    virtual void setDoNotShowSecureEnabled(bool enabled) = 0;
    virtual bool getDoNotShowSecureEnabled() = 0;
};

} // namespace holmar::viewModels
