#include "AccMultiUpgViewManager.h"

#include "AccessoriesMultiUpgradeEmitter.h"
#include "AppContext.h"
#include "ApplicationConfigureEmitter.h"

#include "holmar/ViewModels/AccessoriesMultiUpgradeViewModel/IAccessoriesMultiUpgradeViewModel.h"
#include "holmar/ViewModels/ApplicationConfigureViewModel/IApplicationConfigureViewModel.h"
#include "Utilities/Handle.h"
#include "Utilities/RootLogger.h"
#include "holmar/ViewModels/ViewModelFactory.h"

namespace {

// The view model may hold the last reference on its own thread while it calls the emitter; the
// emitter is then deleted on the GUI thread, where it lives.
template <typename Emitter>
std::shared_ptr<Emitter> makeEmitter()
{
    return std::shared_ptr<Emitter>(new Emitter(), [](Emitter* emitter) { emitter->deleteLater(); });
}

} // namespace

AccMultiUpgViewManager::ViewModels AccMultiUpgViewManager::ViewModels::fromAppContext()
{
    ViewModels viewModels;
    viewModels.configure = [] {
        return AppContext::instance()->getViewModelFactory().lock()->getApplicationConfigureViewModel();
    };
    viewModels.multiUpgrade = [] {
        return AppContext::instance()->getViewModelFactory().lock()->getAccessoriesMultiUpgradeViewModel();
    };
    return viewModels;
}

AccMultiUpgViewManager::AccMultiUpgViewManager(QObject* parent)
    : AccMultiUpgViewManager(ViewModels::fromAppContext(), parent)
{
}

AccMultiUpgViewManager::AccMultiUpgViewManager(ViewModels viewModels, QObject* parent)
    : QObject(parent), mViewModelSource(std::move(viewModels))
{
}

AccMultiUpgViewManager::~AccMultiUpgViewManager() = default;

void AccMultiUpgViewManager::initialize()
{
    // Asked from QML through the main window, where an exception would end the program: without
    // the accessories core the manager stays idle and reports no upgrade.
    try {
        if (mViewModelSource.configure) {
            mConfigureViewModel = mViewModelSource.configure();
        }
        if (mViewModelSource.multiUpgrade) {
            mMultiUpgradeViewModel = mViewModelSource.multiUpgrade();
        }
    } catch (const dovra::expired_reference_exception& error) {
        DOVRA_LOG_ERROR(std::string("Multi-device upgrade unavailable: ") + error.what());
        mMultiUpgradeViewModel.reset();
    }
    if (mConfigureViewModel) {
        mConfigureEmitter = makeEmitter<ApplicationConfigureEmitter>();
        mConfigureViewModel->registerCallback(mConfigureEmitter);
        connect(mConfigureEmitter.get(), &ApplicationConfigureEmitter::adminModeEnabledChanged, this,
                &AccMultiUpgViewManager::onAdminModeEnabledChanged, Qt::QueuedConnection);
    }
    if (!mConfigureViewModel || !mConfigureViewModel->getAdminModeEnabled()) {
        subscribe();
    }
}

bool AccMultiUpgViewManager::isUpgradeInProgress() const
{
    return mMultiUpgradeViewModel && mMultiUpgradeViewModel->isUpgradeInProgress();
}

void AccMultiUpgViewManager::onAdminModeEnabledChanged(bool enabled)
{
    if (enabled) {
        // The prompt and alert windows close with the subscription; they are opened by later pages.
        unsubscribe();
    } else {
        subscribe();
    }
}

void AccMultiUpgViewManager::subscribe()
{
    if (!mMultiUpgradeViewModel || mMultiUpgradeEmitter) {
        return;
    }
    mMultiUpgradeEmitter = makeEmitter<AccessoriesMultiUpgradeEmitter>();
    AccessoriesMultiUpgradeEmitter* emitter = mMultiUpgradeEmitter.get();
    connect(emitter, &AccessoriesMultiUpgradeEmitter::preAlertModelChanged, this,
            &AccMultiUpgViewManager::preAlertModelChanged);
    connect(emitter, &AccessoriesMultiUpgradeEmitter::preAlertClosed, this, &AccMultiUpgViewManager::preAlertClosed);
    connect(emitter, &AccessoriesMultiUpgradeEmitter::alertModelChanged, this,
            &AccMultiUpgViewManager::alertModelChanged);
    connect(emitter, &AccessoriesMultiUpgradeEmitter::alertClosed, this, &AccMultiUpgViewManager::alertClosed);
    mMultiUpgradeViewModel->registerCallback(mMultiUpgradeEmitter);
}

void AccMultiUpgViewManager::unsubscribe()
{
    if (!mMultiUpgradeEmitter) {
        return;
    }
    // Deliveries already queued from the old emitter must not reach the windows any more.
    disconnect(mMultiUpgradeEmitter.get(), nullptr, this, nullptr);
    mMultiUpgradeEmitter.reset();
}

// The prompt and the alert window are made by the multi-device upgrade pages; until they exist the
// manager only follows the subscription.
void AccMultiUpgViewManager::preAlertModelChanged(holmar::viewModels::AccessoriesMultiUpgPreAlertModel) {}

void AccMultiUpgViewManager::preAlertClosed() {}

void AccMultiUpgViewManager::alertModelChanged(holmar::viewModels::AccessoriesMultiUpgAlertModel) {}

void AccMultiUpgViewManager::alertClosed() {}
