#pragma once

// A support view model whose accessory log button behaves as the real one does: collecting turns it
// into "Collecting ..." (disabled) and tells the listeners; the test ends a collection when it
// wants, from any thread, as the accessories service would.

#include "holmar/ViewModels/ApplicationSupportViewModel/IApplicationSupportViewModel.h"

#include <mutex>
#include <string>
#include <vector>

namespace accessory_testing {

class FakeSupportViewModel : public holmar::viewModels::IApplicationSupportViewModel {
public:
    using Button = holmar::viewModels::AccessoryLogButton;

    void initialize() override {}
    std::string getAppVersion() override { return {}; }
    void checkUpgradeAvailable(const std::string&) override {}
    void downloadInstaller() override {}
    void collectFeedbackLogs(const std::string&) override {}
    void cleanFeedbackLogs(const std::string&) override {}
    std::string getInstallerChecksum() override { return {}; }

    void collectAccessoryLogs(const std::string& serial) override
    {
        {
            std::lock_guard lock(mMutex);
            mCollected.push_back(serial);
            mButton = collecting();
        }
        tellButton(collecting());
    }
    Button getAccessoryLogButton() override
    {
        std::lock_guard lock(mMutex);
        return mButton;
    }
    void resetAccessoryLogButton() override
    {
        std::lock_guard lock(mMutex);
        ++mResets;
        mButton = ready();
    }

    // The collection into `folder` is done: the listeners hear of the folder, then of a ready button.
    void finishCollection(const std::string& folder)
    {
        fireNotification([&](const auto& listener) { listener->onAccessoryLogCollectionCompleted(folder); });
        {
            std::lock_guard lock(mMutex);
            mButton = ready();
        }
        tellButton(ready());
    }
    void setButton(const Button& button)
    {
        std::lock_guard lock(mMutex);
        mButton = button;
    }

    std::vector<std::string> collected()
    {
        std::lock_guard lock(mMutex);
        return mCollected;
    }
    int resets()
    {
        std::lock_guard lock(mMutex);
        return mResets;
    }
    size_t listenerCount() { return getCallbacks().size(); }

    static Button ready() { return {"Collect logs", true}; }
    static Button collecting() { return {"Collecting ...", false}; }

private:
    void tellButton(const Button& button)
    {
        fireNotification([&](const auto& listener) { listener->onAccessoryLogButtonChanged(button); });
    }

    std::mutex mMutex;
    // Guarded by mMutex.
    Button mButton = ready();
    std::vector<std::string> mCollected;
    int mResets = 0;
};

} // namespace accessory_testing
