#pragma once

#include "Utilities/Handle.h"
#include "Utilities/NotificationHelper.h"

#include <string>

class ICoreFramework;

// Listener of the preference writes that other parts of the program react to.
class IApplicationSettingsCallback {
public:
    virtual ~IApplicationSettingsCallback() = default;
    virtual void onAccessoriesAutoUpdateChanged(bool enabled) = 0;
    virtual void onAdminModeChanged(bool enabled) = 0;
};

// The user's application preferences, kept as feature settings through the core: each key's
// name, the text form of its value and the value a reader gets while the key is unset.
// Reads go through getFeatureSetting; writes through setFeatureSetting (persisted in the shared
// store, and every core listener is told before the write returns). Before the core's feature
// settings exist a read answers the default and a write is dropped.
//
// Booleans are written "true"/"false" and read as true for "1" or "true" in any letter case;
// integers are written in decimal and read as the default when they do not parse.
class ApplicationSettings : public NotificationHelper<IApplicationSettingsCallback> {
public:
    static constexpr const char* kAccessoriesAutoUpdateEnabled = "accessories-auto-update-enabled";
    static constexpr const char* kAccessoriesUpdateToastEnabled = "accessories-update-toast-enabled";
    static constexpr const char* kAccessoryLogPath = "accessory-log-path";
    static constexpr const char* kAccessorySkipVersionPrefix = "accessory-skip-version-";
    static constexpr const char* kAdminActivationCode = "admin-activation-code";
    static constexpr const char* kAdminModeEnabled = "admin-mode-enabled";
    static constexpr const char* kAppIconInMenuBar = "app-icon-in-menu-bar";
    static constexpr const char* kAppInitialStartup = "app-initial-startup";
    static constexpr const char* kAppNewVersionChecked = "app-new-version-checked";
    static constexpr const char* kCameraFrameratePrefix = "camera-framerate-";
    static constexpr const char* kCameraMediaPath = "camera-media-path";
    static constexpr const char* kCameraMicrophoneMuted = "camera-microphone-muted";
    static constexpr const char* kCameraMicrophoneVolume = "camera-microphone-volume";
    static constexpr const char* kCameraResolutionPrefix = "camera-resolution-";
    static constexpr const char* kCameraVideoMirrored = "camera-video-mirrored";
    static constexpr const char* kDefaultCameraPresetNameSuffix = "-default-camera-preset-name";
    static constexpr const char* kDoNotShowSecureEnabled = "do-not-show-secure-enabled";
    static constexpr int kMaxMicrophoneVolume = 100;

    explicit ApplicationSettings(dovra::handle<ICoreFramework> coreFramework);

    bool accessoriesAutoUpdateEnabled();
    // Then tells this object's listeners.
    void setAccessoriesAutoUpdateEnabled(bool enabled);
    bool accessoriesUpdateToastEnabled();
    void setAccessoriesUpdateToastEnabled(bool enabled);
    // Default: the application data folder.
    std::string accessoryLogPath();
    void setAccessoryLogPath(const std::string& path);
    std::string accessorySkipVersion(const std::string& model);
    void setAccessorySkipVersion(const std::string& model, const std::string& version);
    // The code in clear; the core keeps it protected.
    std::string adminActivationCode();
    void setAdminActivationCode(const std::string& code);
    bool adminModeEnabled();
    // Then tells this object's listeners.
    void setAdminModeEnabled(bool enabled);
    bool appIconInMenuBar();
    void setAppIconInMenuBar(bool enabled);
    // Default true.
    bool appInitialStartup();
    void setAppInitialStartup(bool initial);
    std::string appNewVersionChecked();
    void setAppNewVersionChecked(const std::string& version);
    int cameraFramerate(const std::string& camera);
    void setCameraFramerate(const std::string& camera, int framerate);
    // Default (also for an empty stored path): defaultCameraMediaPath().
    std::string cameraMediaPath();
    // Documents / the product name / "Media". The Documents folder is made when missing, the media
    // folder is not. Empty when there is no Documents folder: a bare "Varen Perivox/Media" would
    // be relative to whatever the working directory happens to be.
    std::string defaultCameraMediaPath();
    void setCameraMediaPath(const std::string& path);
    bool cameraMicrophoneMuted();
    void setCameraMicrophoneMuted(bool muted);
    // Default 100.
    int cameraMicrophoneVolume();
    // Values above 100 are stored as 100.
    void setCameraMicrophoneVolume(int volume);
    std::string cameraResolution(const std::string& camera, const std::string& defaultValue);
    void setCameraResolution(const std::string& camera, const std::string& resolution);
    bool cameraVideoMirrored();
    void setCameraVideoMirrored(bool mirrored);
    std::string defaultCameraPresetName(const std::string& camera);
    void setDefaultCameraPresetName(const std::string& camera, const std::string& preset);
    bool doNotShowSecureEnabled();
    void setDoNotShowSecureEnabled(bool enabled);
    // An accessory value under the two texts joined without separator.
    std::string accessoryValue(const std::string& first, const std::string& second);
    void setAccessoryValue(const std::string& first, const std::string& second, const std::string& value);

    // The key of a model's skipped firmware version: every blank of the name becomes a hyphen.
    static std::string accessorySkipVersionKey(const std::string& model);

private:
    std::string read(const std::string& key);
    void write(const std::string& key, const std::string& value);
    bool readBool(const std::string& key, bool defaultValue);
    void writeBool(const std::string& key, bool value);
    int readInt(const std::string& key, int defaultValue);
    std::string readText(const std::string& key, const std::string& defaultValue);

    const dovra::handle<ICoreFramework> mCoreFramework;
};
