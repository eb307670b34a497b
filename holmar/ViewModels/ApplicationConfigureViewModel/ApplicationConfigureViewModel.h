#pragma once

#include "Services/CoreFramework/ApplicationSettings.h"
#include "holmar/IHolmarFramework.h"
#include "holmar/ViewModels/ApplicationConfigureViewModel/IApplicationConfigureViewModel.h"

#include <memory>
#include <string>

namespace holmar::viewModels {

// The preferences over the core's setting keys (ApplicationSettings). Called on the GUI thread;
// listeners are told synchronously on the caller's thread.
class ApplicationConfigureViewModel : public IApplicationConfigureViewModel {
public:
    // The process-wide instance; empty, with an error logged, while none exists and the framework
    // given is gone.
    static std::shared_ptr<IApplicationConfigureViewModel> getInstance(const dovra::handle<IHolmarFramework>& framework);

    // Takes the core from the framework; throws dovra::expired_reference_exception when the
    // framework is gone. Use getInstance outside tests.
    explicit ApplicationConfigureViewModel(const dovra::handle<IHolmarFramework>& framework);

    void initialize() override;

    void setAppIconInMenuBar(bool enabled) override;
    bool getAppIconInMenuBar() override;
    void setAccessoriesAutoUpdateEnabled(bool enabled) override;
    bool getAccessoriesAutoUpdateEnabled() override;
    void setAccessorySkipVersion(const std::string& model, const std::string& version) override;
    std::string getAccessorySkipVersion(const std::string& model) override;
    void setCameraMediaPath(const std::string& path) override;
    std::string getCameraMediaPath() override;
    std::string getDefaultCameraMediaPath() override;
    void setCameraVideoMirrored(bool mirrored) override;
    bool getCameraVideoMirrored() override;
    void setCameraMicrophoneVolume(unsigned int volume) override;
    int getCameraMicrophoneVolume() override;
    void setCameraMicrophoneMuted(bool muted) override;
    bool getCameraMicrophoneMuted() override;
    void setCameraResolution(const std::string& camera, const std::string& value) override;
    std::string getCameraResolution(const std::string& camera, const std::string& defaultValue) override;
    void setCameraFrameRate(const std::string& camera, int frameRate) override;
    int getCameraFrameRate(const std::string& camera) override;
    void setDefaultCameraPresetName(const std::string& serial, const std::string& name) override;
    std::string getDefaultCameraPresetName(const std::string& serial) override;
    void setAccessoryValue(const std::string& prefix, const std::string& name, const std::string& value) override;
    std::string getAccessoryValue(const std::string& prefix, const std::string& name) override;
    void setAccessoryLogPath(const std::string& path) override;
    std::string getAccessoryLogPath() override;
    void setAccessoriesUpdateToastEnabled(bool enabled) override;
    bool getAccessoriesUpdateToastEnabled() override;
    void setAppNewVersionChecked(const std::string& version) override;
    std::string getAppNewVersionChecked() override;
    void setAppInitialStartup(bool initial) override;
    bool getAppInitialStartup() override;
    void setAdminModeEnabled(bool enabled) override;
    bool getAdminModeEnabled() override;
    void setAdminActivationCode(const std::string& code) override;
    std::string getAdminActivationCode() override;
    void setDoNotShowSecureEnabled(bool enabled) override;
    bool getDoNotShowSecureEnabled() override;

private:
    // Numbers here take their leading digits ("12ab" is 12), where the core's own readers want
    // the whole text to be a number.
    int readLeadingNumber(const std::string& key, int defaultValue);

    // Both hold the core only through its handle.
    dovra::handle<ICoreFramework> mCoreFramework;
    ApplicationSettings mSettings;
};

} // namespace holmar::viewModels
