/*
 * Gives typed access to application settings that the core framework keeps as text. A getter or
 * setter forms a key, either a constant or one joined with a camera or model name, and goes
 * through read or write; readBool, readInt and readText convert the text and supply defaults. No
 * value is cached here, so a getter asks the framework on each call. The setters for accessory
 * auto-update and admin mode also notify the registered listeners, after the value has been
 * written.
 */
#include "Services/CoreFramework/ApplicationSettings.h"

#include "Services/CoreFramework/ICoreFramework.h"
#include "Services/CoreFramework/ITessaryClient.h"
#include "Utilities/PathUtils.h"
#include "Utilities/StringUtils.h"

#include <algorithm>

ApplicationSettings::ApplicationSettings(dovra::handle<ICoreFramework> coreFramework)
    : mCoreFramework(std::move(coreFramework))
{
}

std::string ApplicationSettings::read(const std::string& key)
{
    return mCoreFramework.lock()->getFeatureSetting(key, {});
}

void ApplicationSettings::write(const std::string& key, const std::string& value)
{
    mCoreFramework.lock()->setFeatureSetting(key, value, true, {});
}

// The default goes on to toBool, which decides when it applies. Values come from writeBool, so
// boolToString and toBool have to agree on the text.
bool ApplicationSettings::readBool(const std::string& key, bool defaultValue)
{
    return StringUtils::toBool(read(key), defaultValue);
}

void ApplicationSettings::writeBool(const std::string& key, bool value)
{
    write(key, StringUtils::boolToString(value));
}

int ApplicationSettings::readInt(const std::string& key, int defaultValue)
{
    int value = 0;
    // The initial 0 is not a fallback: when tryParseInt refuses the text, defaultValue is
    // returned.
    return StringUtils::tryParseInt(read(key), value) ? value : defaultValue;
}

// A stored empty text cannot be told from a missing one, so writing an empty text brings the
// default back.
std::string ApplicationSettings::readText(const std::string& key, const std::string& defaultValue)
{
    std::string value = read(key);
    return value.empty() ? defaultValue : value;
}

// Getter and setter both build the key here, so they cannot drift apart. For the model "Desk Hub
// 2" the key is the prefix followed by "Desk-Hub-2".
std::string ApplicationSettings::accessorySkipVersionKey(const std::string& model)
{
    return kAccessorySkipVersionPrefix + StringUtils::replaceChar(model, ' ', '-');
}

bool ApplicationSettings::accessoriesAutoUpdateEnabled()
{
    return readBool(kAccessoriesAutoUpdateEnabled, false);
}

// Writes first, so a listener that reads the setting back asks for it after the change. The old
// value is not compared, so listeners are called even when nothing changed.
void ApplicationSettings::setAccessoriesAutoUpdateEnabled(bool enabled)
{
    writeBool(kAccessoriesAutoUpdateEnabled, enabled);
    fireNotification([enabled](const std::shared_ptr<IApplicationSettingsCallback>& listener) {
        listener->onAccessoriesAutoUpdateChanged(enabled);
    });
}

bool ApplicationSettings::accessoriesUpdateToastEnabled()
{
    return readBool(kAccessoriesUpdateToastEnabled, false);
}

void ApplicationSettings::setAccessoriesUpdateToastEnabled(bool enabled)
{
    writeBool(kAccessoriesUpdateToastEnabled, enabled);
}

// The fallback folder is worked out on each call and not stored, so it applies until a non-empty
// path is set.
std::string ApplicationSettings::accessoryLogPath()
{
    const std::string stored = read(kAccessoryLogPath);
    return stored.empty() ? PathUtils::getAppDataFolder() : stored;
}

void ApplicationSettings::setAccessoryLogPath(const std::string& path)
{
    write(kAccessoryLogPath, path);
}

// Returns the stored text as it is; there is no default version, so callers have to handle an
// empty result.
std::string ApplicationSettings::accessorySkipVersion(const std::string& model)
{
    return read(accessorySkipVersionKey(model));
}

void ApplicationSettings::setAccessorySkipVersion(const std::string& model, const std::string& version)
{
    write(accessorySkipVersionKey(model), version);
}

std::string ApplicationSettings::adminActivationCode()
{
    return read(kAdminActivationCode);
}

void ApplicationSettings::setAdminActivationCode(const std::string& code)
{
    write(kAdminActivationCode, code);
}

bool ApplicationSettings::adminModeEnabled()
{
    return readBool(kAdminModeEnabled, false);
}

// Same order as for accessory auto-update: store, then notify, on every call.
void ApplicationSettings::setAdminModeEnabled(bool enabled)
{
    writeBool(kAdminModeEnabled, enabled);
    fireNotification([enabled](const std::shared_ptr<IApplicationSettingsCallback>& listener) {
        listener->onAdminModeChanged(enabled);
    });
}

bool ApplicationSettings::appIconInMenuBar()
{
    return readBool(kAppIconInMenuBar, false);
}

void ApplicationSettings::setAppIconInMenuBar(bool enabled)
{
    writeBool(kAppIconInMenuBar, enabled);
}

// Defaults to true, unlike the other switches here: with nothing stored, this counts as the first
// start until setAppInitialStartup(false) is called.
bool ApplicationSettings::appInitialStartup()
{
    return readBool(kAppInitialStartup, true);
}

void ApplicationSettings::setAppInitialStartup(bool initial)
{
    writeBool(kAppInitialStartup, initial);
}

std::string ApplicationSettings::appNewVersionChecked()
{
    return read(kAppNewVersionChecked);
}

void ApplicationSettings::setAppNewVersionChecked(const std::string& version)
{
    write(kAppNewVersionChecked, version);
}

// Each camera has its own entry. The result is 0 when no number can be read, so callers have to
// take 0 as "not set".
int ApplicationSettings::cameraFramerate(const std::string& camera)
{
    return readInt(kCameraFrameratePrefix + camera, 0);
}

void ApplicationSettings::setCameraFramerate(const std::string& camera, int framerate)
{
    write(kCameraFrameratePrefix + camera, std::to_string(framerate));
}

std::string ApplicationSettings::cameraMediaPath()
{
    const std::string stored = read(kCameraMediaPath);
    return stored.empty() ? defaultCameraMediaPath() : stored;
}

// Builds the path without storing it or creating the folder. With the documents folder
// "/home/me/Documents" and the product "App" it gives "/home/me/Documents/App/Media".
std::string ApplicationSettings::defaultCameraMediaPath()
{
    const auto client = mCoreFramework.lock()->getTessaryClient();
    // Without a client the application name takes the place of the product name, so the path can
    // change once a client is available.
    const std::string product = client ? client->getProductName() : PathUtils::getApplicationName();
    const std::string documents = PathUtils::getDocumentsFolder();
    // Without this check the result would be "/App/Media", a path at the file system root.
    if (documents.empty()) {
        return {};
    }
    return documents + "/" + product + "/Media";
}

void ApplicationSettings::setCameraMediaPath(const std::string& path)
{
    write(kCameraMediaPath, path);
}

bool ApplicationSettings::cameraMicrophoneMuted()
{
    return readBool(kCameraMicrophoneMuted, false);
}

void ApplicationSettings::setCameraMicrophoneMuted(bool muted)
{
    writeBool(kCameraMicrophoneMuted, muted);
}

// An unset volume reads as the maximum, the same constant that caps the setter.
int ApplicationSettings::cameraMicrophoneVolume()
{
    return readInt(kCameraMicrophoneVolume, kMaxMicrophoneVolume);
}

void ApplicationSettings::setCameraMicrophoneVolume(int volume)
{
    // Only the upper end is limited: a larger volume is stored as kMaxMicrophoneVolume, anything
    // else unchanged.
    write(kCameraMicrophoneVolume, std::to_string(std::min(volume, kMaxMicrophoneVolume)));
}

std::string ApplicationSettings::cameraResolution(const std::string& camera, const std::string& defaultValue)
{
    return readText(kCameraResolutionPrefix + camera, defaultValue);
}

void ApplicationSettings::setCameraResolution(const std::string& camera, const std::string& resolution)
{
    write(kCameraResolutionPrefix + camera, resolution);
}

bool ApplicationSettings::cameraVideoMirrored()
{
    return readBool(kCameraVideoMirrored, false);
}

void ApplicationSettings::setCameraVideoMirrored(bool mirrored)
{
    writeBool(kCameraVideoMirrored, mirrored);
}

// Here the camera name comes first and the constant is a suffix, the reverse of the other camera
// keys. Getter and setter must keep this order to find the same entry.
std::string ApplicationSettings::defaultCameraPresetName(const std::string& camera)
{
    return read(camera + kDefaultCameraPresetNameSuffix);
}

void ApplicationSettings::setDefaultCameraPresetName(const std::string& camera, const std::string& preset)
{
    write(camera + kDefaultCameraPresetNameSuffix, preset);
}

bool ApplicationSettings::doNotShowSecureEnabled()
{
    return readBool(kDoNotShowSecureEnabled, false);
}

void ApplicationSettings::setDoNotShowSecureEnabled(bool enabled)
{
    writeBool(kDoNotShowSecureEnabled, enabled);
}

// The key is the two parts joined without a separator, so "a" and "b" read the entry "ab".
// setAccessoryValue joins them in the same order, and swapping the arguments addresses another
// entry.
std::string ApplicationSettings::accessoryValue(const std::string& first, const std::string& second)
{
    return read(first + second);
}

void ApplicationSettings::setAccessoryValue(const std::string& first, const std::string& second,
                                           const std::string& value)
{
    write(first + second, value);
}
