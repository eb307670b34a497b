#pragma once

#include "Accessories/AccessoriesManager/IAccessoriesManager.h"
#include "Utilities/Handle.h"
#include "Utilities/TimerManager/TimerManager.h"
#include "holmar/IHolmarFramework.h"
#include "holmar/ViewModels/AccessoriesMultiUpgradeViewModel/IAccessoriesMultiUpgradeViewModel.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class ICoreFramework;
class IResourceLoader;

namespace holmar::viewModels {

class IApplicationConfigureViewModel;

// Threads: the GUI (user actions), the core's device thread (its delegate) and the timer thread
// (countdown, reminder) all enter. One mutex guards the whole batch. What a step decides to tell
// the core or the listeners is collected under it and done, in order, after it is released: the
// core fires its delegate while holding its cache locks, so calling it under our lock could
// deadlock against that delegate. Timer callbacks and the delegate entry hold the view model
// weakly.
class AccessoriesMultiUpgradeViewModel : public IAccessoriesMultiUpgradeViewModel,
                                         public std::enable_shared_from_this<AccessoriesMultiUpgradeViewModel> {
public:
    static constexpr int32_t countdownSeconds = 300;
    static constexpr int64_t remindLaterMs = 4LL * 60 * 60 * 1000;

    // The process-wide instance; empty, with an error logged, while none exists and the framework
    // given is gone.
    static std::shared_ptr<IAccessoriesMultiUpgradeViewModel> getInstance(
        const dovra::handle<IHolmarFramework>& framework);

    // Takes the preferences from the framework's view-model factory. Throws
    // dovra::expired_reference_exception when the framework or the core is gone.
    explicit AccessoriesMultiUpgradeViewModel(const dovra::handle<IHolmarFramework>& framework);
    // With the preferences given (tests).
    AccessoriesMultiUpgradeViewModel(const dovra::handle<IHolmarFramework>& framework,
                                     std::shared_ptr<IApplicationConfigureViewModel> preferences);
    ~AccessoriesMultiUpgradeViewModel() override;

    void initialize() override;
    bool getUpgradeDetails(const std::string& deviceId, std::string& productName, std::string& model,
                           std::string& serial, std::string& versionUpgradeTo, std::string& currentVersion,
                           std::string& connectType) override;
    bool isUpgradeInProgress() override;
    void onPreAlertMenuAction(PreAlertMenuActionType type) override;
    void closeUpgradeSession() override;
    void startUpgrade() override;
    void selectAccessory(const std::string& serial, bool checked) override;
    void toggleSelectAll() override;
    void upgradeSelectedAccessories() override;
    int32_t getUpgradePercentage(const std::string& serial) override;
    void onAccessoriesMultiUpgradeEvent(events::AccessoriesMultiUpdateEvent event,
                                        const accessories_multi_upgrade& record) override;

    // Copies of the current state, for diagnostics and tests.
    AccessoriesMultiUpgPreAlertModel preAlertModel();
    AccessoriesMultiUpgAlertModel alertModel();
    AccessoryUpgradeList upgradeList();

private:
    // Work decided under the lock, done after it is released.
    using Effects = std::vector<std::function<void()>>;
    // What an offer needs from the preferences and the core, asked before the lock is taken.
    struct OfferFacts {
        std::string skippedVersion;
        bool autoUpdate = false;
        bool toast = false;
        bool languageUpdate = false;
    };

    template <typename Step>
    void run(Step step);
    static void perform(Effects& effects);

    std::shared_ptr<accessories::IAccessoriesManager> accessories() const;
    std::shared_ptr<IResourceLoader> texts() const;
    std::string text(int id) const;
    void notify(Effects& effects, std::function<void(IAccessoriesMultiUpgradeViewModelCallback&)> call);
    void decline(Effects& effects, const std::string& model, const std::string& serial);
    void startAccessory(Effects& effects, const std::string& model, const std::string& serial);

    // Everything below runs with mMutex held.
    std::vector<AccessoriesMultiUpgAlertItem>::iterator findRow(const std::string& serial);
    AccessoryUpgradeEntry* findEntry(const std::string& serial);
    void eraseRow(const std::string& serial);
    void offer(Effects& effects, const accessories_multi_upgrade& record, const OfferFacts& facts);
    void remove(Effects& effects, const std::string& serial);
    void upgradeRequested(Effects& effects, const accessories_multi_upgrade& record, const OfferFacts& facts);
    void updateDeviceStatus(Effects& effects, const std::string& serial, AccMultiUpgStatus status,
                            int32_t percentage);
    int32_t lowestPercentage() const;
    void startLocked(Effects& effects);
    void closeLocked(Effects& effects);
    void resetUpgradeState(Effects& effects);
    void updatePreAlertModel(Effects& effects);
    void updateAlertModel(Effects& effects, bool notifyListeners);
    void updateAlertItem(Effects& effects, AccessoriesMultiUpgAlertItem& row, bool notifyListeners);
    void addAlertItem(Effects& effects, const std::string& serial);
    void removeAlertItem(Effects& effects, const std::string& serial);
    void startCountdown();
    void scheduleCountdown(int64_t periodMs, bool minuteTick);
    void stopCountdown();
    void countdownTick(Effects& effects, uint64_t generation, bool minuteTick);
    void remindLater(Effects& effects);
    void remindLaterElapsed(Effects& effects, uint64_t generation);
    std::shared_ptr<ITimerManager> timers() const;

    std::shared_ptr<IApplicationConfigureViewModel> mApplicationConfigureViewModel;
    dovra::handle<ICoreFramework> mCoreFramework;
    dovra::handle<IResourceLoader> mResourceLoader;
    dovra::handle<accessories::IAccessoriesManager> mAccessoriesManager;
    std::weak_ptr<ITimerManager> mTimerManager;

    std::mutex mInitializeMutex;
    bool mInitialized = false; // guarded by mInitializeMutex

    std::mutex mMutex;
    AccessoriesMultiUpgPreAlertModel mPreAlertModel; // guarded by mMutex
    std::string mAccessoryNames;                     // guarded by mMutex
    AccessoriesMultiUpgAlertModel mAlertModel;       // guarded by mMutex; its items are the rows
    AccessoryUpgradeList mUpgradeList;               // guarded by mMutex; same serials as the rows
    TimerHandle mCountdownTimer;                     // guarded by mMutex
    TimerHandle mToastDelayTimer;                    // guarded by mMutex
    // A tick of a timer that was replaced or stopped may still arrive; it carries the generation it
    // was made in and is dropped when that is no longer current.
    uint64_t mCountdownGeneration = 0;   // guarded by mMutex
    uint64_t mToastDelayGeneration = 0;  // guarded by mMutex
    int32_t mTimeLeft = 0;               // guarded by mMutex
    bool mAutoUpg = false;               // guarded by mMutex
};

// Runs a step under the lock and its effects (listener calls, accessory starts) after it, so no
// listener is called with the lock held. Here rather than in one file: every file of the view model
// runs steps.
template <typename Step>
void AccessoriesMultiUpgradeViewModel::run(Step step)
{
    Effects effects;
    {
        std::lock_guard lock(mMutex);
        step(effects);
    }
    perform(effects);
}

} // namespace holmar::viewModels
