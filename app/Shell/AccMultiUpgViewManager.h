#pragma once

#include "holmar/ViewModels/AccessoriesMultiUpgradeViewModel/AccessoriesMultiUpgradeRecords.h"

#include <QObject>

#include <functional>
#include <memory>

class AccessoriesMultiUpgradeEmitter;
class ApplicationConfigureEmitter;
namespace holmar::viewModels {
class IAccessoriesMultiUpgradeViewModel;
class IApplicationConfigureViewModel;
} // namespace holmar::viewModels

// Opens the multi-device upgrade prompt and alert windows when the multi-device upgrade view model
// asks for them. In administrator mode firmware offers are not shown, so the manager stays
// unsubscribed from the view model while that mode is on. Lives on the GUI thread.
class AccMultiUpgViewManager : public QObject {
    Q_OBJECT
public:
    // Where the view models come from; asked once, by initialize. Empty getters or empty answers
    // leave the manager idle.
    struct ViewModels {
        std::function<std::shared_ptr<holmar::viewModels::IApplicationConfigureViewModel>()> configure;
        std::function<std::shared_ptr<holmar::viewModels::IAccessoriesMultiUpgradeViewModel>()> multiUpgrade;

        // The process-wide view models of the composition root.
        static ViewModels fromAppContext();
    };

    explicit AccMultiUpgViewManager(QObject* parent = nullptr);
    AccMultiUpgViewManager(ViewModels viewModels, QObject* parent);
    ~AccMultiUpgViewManager() override;

    // Call once, right after construction.
    void initialize();
    bool isUpgradeInProgress() const;

public slots:
    void preAlertModelChanged(holmar::viewModels::AccessoriesMultiUpgPreAlertModel preAlertModel);
    void preAlertClosed();
    void alertModelChanged(holmar::viewModels::AccessoriesMultiUpgAlertModel alertModel);
    void alertClosed();

private:
    void onAdminModeEnabledChanged(bool enabled);
    void subscribe();
    void unsubscribe();

    ViewModels mViewModelSource;
    std::shared_ptr<holmar::viewModels::IApplicationConfigureViewModel> mConfigureViewModel;
    std::shared_ptr<holmar::viewModels::IAccessoriesMultiUpgradeViewModel> mMultiUpgradeViewModel;
    std::shared_ptr<ApplicationConfigureEmitter> mConfigureEmitter;
    // Present exactly while subscribed: the view model holds it weakly, so dropping it ends the
    // subscription.
    std::shared_ptr<AccessoriesMultiUpgradeEmitter> mMultiUpgradeEmitter;
};
