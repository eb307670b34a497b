/*
 * Gives the application one place to read and write its preferences, passing nearly every call to
 * an ApplicationSettings object built over the core. Two numeric getters, microphone volume and
 * frame rate, go around that object and parse the core's stored text through readLeadingNumber
 * instead. The setters for accessory auto-update and admin mode store first and then notify the
 * registered listeners; the other setters notify nobody. No call has to precede another, since the
 * constructor does all the setup.
 */
#include "holmar/ViewModels/ApplicationConfigureViewModel/ApplicationConfigureViewModel.h"

#include "Services/CoreFramework/ICoreFramework.h"
#include "Utilities/StringUtils.h"
#include "holmar/ViewModels/ProcessWideInstance.h"

#include <algorithm>

namespace holmar::viewModels {

// The holder is a function-local static, so it is built on the first call, and the language
// guarantees this happens once even if threads arrive together. That guarantee covers the holder's
// construction, not what get does afterwards.
std::shared_ptr<IApplicationConfigureViewModel> ApplicationConfigureViewModel::getInstance(
    const dovra::handle<IHolmarFramework>& framework)
{
    static ProcessWideInstance<ApplicationConfigureViewModel> instance;
    return instance.get(framework);
}

// Members are initialised in the order the header declares them, so mCoreFramework must stay
// declared before mSettings, which is built from it. The framework handle itself is not kept.
ApplicationConfigureViewModel::ApplicationConfigureViewModel(const dovra::handle<IHolmarFramework>& framework)
    : mCoreFramework(framework.lock()->getCoreFramework()), mSettings(mCoreFramework)
{
}

// The result starts as the default and is overwritten only by a successful parse, so callers
// cannot tell a missing number from a stored one equal to the default. With default 100, "75x"
// gives 75 and "loud" gives 100.
int ApplicationConfigureViewModel::readLeadingNumber(const std::string& key, int defaultValue)
{
    // tryParseInt keeps the value untouched when no number leads the text or it is out of range.
    int value = defaultValue;
    StringUtils::tryParseInt(mCoreFramework.lock()->getFeatureSetting(key, {}), value);
    return value;
}

// Empty because the object is ready for use once constructed.
void ApplicationConfigureViewModel::initialize() {}

void ApplicationConfigureViewModel::setAppIconInMenuBar(bool enabled)
{
    mSettings.setAppIconInMenuBar(enabled);
}

bool ApplicationConfigureViewModel::getAppIconInMenuBar()
{
    return mSettings.appIconInMenuBar();
}

void ApplicationConfigureViewModel::setAccessoriesAutoUpdateEnabled(bool enabled)
{
    // Stored before anyone is told, so a listener that reads the setting back sees the new value,
    // and a write that throws leaves the listeners untold.
    mSettings.setAccessoriesAutoUpdateEnabled(enabled);
    fireNotification([enabled](const std::shared_ptr<IApplicationConfigureViewModelCallback>& listener) {
        listener->onAccessoriesAutoUpdateEnabledChanged(enabled);
    });
}

bool ApplicationConfigureViewModel::getAccessoriesAutoUpdateEnabled()
{
    return mSettings.accessoriesAutoUpdateEnabled();
}

void ApplicationConfigureViewModel::setAccessorySkipVersion(const std::string& model, const std::string& version)
{
    mSettings.setAccessorySkipVersion(model, version);
}

std::string ApplicationConfigureViewModel::getAccessorySkipVersion(const std::string& model)
{
    return mSettings.accessorySkipVersion(model);
}

// Storing an empty path amounts to going back to the default folder, as the getter treats empty
// like unset.
void ApplicationConfigureViewModel::setCameraMediaPath(const std::string& path)
{
    mSettings.setCameraMediaPath(path);
}

std::string ApplicationConfigureViewModel::getCameraMediaPath()
{
    return mSettings.cameraMediaPath();
}

std::string ApplicationConfigureViewModel::getDefaultCameraMediaPath()
{
    return mSettings.defaultCameraMediaPath();
}

void ApplicationConfigureViewModel::setCameraVideoMirrored(bool mirrored)
{
    mSettings.setCameraVideoMirrored(mirrored);
}

bool ApplicationConfigureViewModel::getCameraVideoMirrored()
{
    return mSettings.cameraVideoMirrored();
}

// 4294967295, for example, is stored as 100, while converting it first would typically give -1 and
// slip under the cap. The constant is cast because std::min needs both arguments of one type.
void ApplicationConfigureViewModel::setCameraMicrophoneVolume(unsigned int volume)
{
    // Capped while still unsigned: a huge volume must not turn negative on its way to int.
    const unsigned int capped = std::min(volume, static_cast<unsigned int>(ApplicationSettings::kMaxMicrophoneVolume));
    mSettings.setCameraMicrophoneVolume(static_cast<int>(capped));
}

// With no usable number stored this reads as full volume. The cap is applied on writing only, so a
// stored "250" would come back as 250.
int ApplicationConfigureViewModel::getCameraMicrophoneVolume()
{
    return readLeadingNumber(ApplicationSettings::kCameraMicrophoneVolume, ApplicationSettings::kMaxMicrophoneVolume);
}

void ApplicationConfigureViewModel::setCameraMicrophoneMuted(bool muted)
{
    mSettings.setCameraMicrophoneMuted(muted);
}

bool ApplicationConfigureViewModel::getCameraMicrophoneMuted()
{
    return mSettings.cameraMicrophoneMuted();
}

void ApplicationConfigureViewModel::setCameraResolution(const std::string& camera, const std::string& value)
{
    mSettings.setCameraResolution(camera, value);
}

std::string ApplicationConfigureViewModel::getCameraResolution(const std::string& camera,
                                                               const std::string& defaultValue)
{
    return mSettings.cameraResolution(camera, defaultValue);
}

void ApplicationConfigureViewModel::setCameraFrameRate(const std::string& camera, int frameRate)
{
    mSettings.setCameraFramerate(camera, frameRate);
}

// The key is the prefix followed directly by the camera's name, and it must stay the one that
// setCameraFramerate writes, or stored rates would no longer be found. A result of 0 means no
// usable rate is stored, so callers need their own fallback.
int ApplicationConfigureViewModel::getCameraFrameRate(const std::string& camera)
{
    return readLeadingNumber(ApplicationSettings::kCameraFrameratePrefix + camera, 0);
}

void ApplicationConfigureViewModel::setDefaultCameraPresetName(const std::string& serial, const std::string& name)
{
    mSettings.setDefaultCameraPresetName(serial, name);
}

std::string ApplicationConfigureViewModel::getDefaultCameraPresetName(const std::string& serial)
{
    return mSettings.defaultCameraPresetName(serial);
}

// Since prefix and name are joined without a separator, "ab" with "c" and "a" with "bc" address
// the same value; callers have to choose prefixes that cannot run together.
void ApplicationConfigureViewModel::setAccessoryValue(const std::string& prefix, const std::string& name,
                                                      const std::string& value)
{
    mSettings.setAccessoryValue(prefix, name, value);
}

std::string ApplicationConfigureViewModel::getAccessoryValue(const std::string& prefix, const std::string& name)
{
    return mSettings.accessoryValue(prefix, name);
}

void ApplicationConfigureViewModel::setAccessoryLogPath(const std::string& path)
{
    mSettings.setAccessoryLogPath(path);
}

std::string ApplicationConfigureViewModel::getAccessoryLogPath()
{
    return mSettings.accessoryLogPath();
}

void ApplicationConfigureViewModel::setAccessoriesUpdateToastEnabled(bool enabled)
{
    mSettings.setAccessoriesUpdateToastEnabled(enabled);
}

bool ApplicationConfigureViewModel::getAccessoriesUpdateToastEnabled()
{
    return mSettings.accessoriesUpdateToastEnabled();
}

void ApplicationConfigureViewModel::setAppNewVersionChecked(const std::string& version)
{
    mSettings.setAppNewVersionChecked(version);
}

std::string ApplicationConfigureViewModel::getAppNewVersionChecked()
{
    return mSettings.appNewVersionChecked();
}

// The flag reads as true until something is stored, so a caller must write false for later starts
// to count as repeated ones.
void ApplicationConfigureViewModel::setAppInitialStartup(bool initial)
{
    mSettings.setAppInitialStartup(initial);
}

bool ApplicationConfigureViewModel::getAppInitialStartup()
{
    return mSettings.appInitialStartup();
}

// Follows the same order as the auto-update setter: store, then notify. The value is captured by
// copy and handed to each listener as written, not read back.
void ApplicationConfigureViewModel::setAdminModeEnabled(bool enabled)
{
    mSettings.setAdminModeEnabled(enabled);
    fireNotification([enabled](const std::shared_ptr<IApplicationConfigureViewModelCallback>& listener) {
        listener->onAdminModeEnabledChanged(enabled);
    });
}

bool ApplicationConfigureViewModel::getAdminModeEnabled()
{
    return mSettings.adminModeEnabled();
}

// Only stores the code. It neither turns admin mode on nor notifies the listeners, so a caller
// that wants either must call setAdminModeEnabled as well.
void ApplicationConfigureViewModel::setAdminActivationCode(const std::string& code)
{
    mSettings.setAdminActivationCode(code);
}

std::string ApplicationConfigureViewModel::getAdminActivationCode()
{
    return mSettings.adminActivationCode();
}

void ApplicationConfigureViewModel::setDoNotShowSecureEnabled(bool enabled)
{
    mSettings.setDoNotShowSecureEnabled(enabled);
}

bool ApplicationConfigureViewModel::getDoNotShowSecureEnabled()
{
    return mSettings.doNotShowSecureEnabled();
}

} // namespace holmar::viewModels
