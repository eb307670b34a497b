/*
 * Passes each callback of the multi-device upgrade view model on as one Qt signal with the same
 * arguments, keeping no state. The signal is emitted on the thread that made the callback; a
 * receiver living on another thread gets a queued copy when connected in the default way. The
 * constructor, in Emitters.cpp, registers the record types such copies need.
 */
#pragma once

#include "holmar/ViewModels/AccessoriesMultiUpgradeViewModel/IAccessoriesMultiUpgradeViewModel.h"

#include <QObject>

#include <cstdint>
#include <string>

// Ties the interface to an id string, which lets qobject_cast and qt_metacast find it in the
// class. It has to stand outside any namespace and before the Q_INTERFACES that uses it.
Q_DECLARE_INTERFACE(holmar::viewModels::IAccessoriesMultiUpgradeViewModelCallback,
                    "holmar::viewModels::IAccessoriesMultiUpgradeViewModelCallback")

// The multi-device upgrade view model's callbacks as Qt signals; see ApplicationConfigureEmitter
// for the ownership. The callbacks arrive on device plug-in, timer and GUI threads.
class AccessoriesMultiUpgradeEmitter : public QObject,
                                       public holmar::viewModels::IAccessoriesMultiUpgradeViewModelCallback {
    Q_OBJECT
    Q_INTERFACES(holmar::viewModels::IAccessoriesMultiUpgradeViewModelCallback)
public:
    explicit AccessoriesMultiUpgradeEmitter(QObject* parent = nullptr);

    void onPreAlertModelChanged(holmar::viewModels::AccessoriesMultiUpgPreAlertModel preAlertModel) override
    {
        emit preAlertModelChanged(preAlertModel);
    }
    void onPreAlertTitleChanged(std::string title) override { emit preAlertTitleChanged(title); }
    // The percentage is neither checked nor compared with the last one, so 40 told twice is
    // emitted twice.
    void onPreAlertUpgPercentageChanged(int32_t percentage) override { emit preAlertUpgPercentageChanged(percentage); }
    void onPreAlertClosed() override { emit preAlertClosed(); }
    void onAlertModelChanged(holmar::viewModels::AccessoriesMultiUpgAlertModel alertModel) override
    {
        emit alertModelChanged(alertModel);
    }
    void onAlertClosed() override { emit alertClosed(); }
    // Adding and updating carry the whole item, deleting only its serial. No list is kept here, so
    // the receiver has to apply the three in the order they arrive.
    void onAddUpgAlertItem(holmar::viewModels::AccessoriesMultiUpgAlertItem alertItem) override
    {
        emit addUpgAlertItem(alertItem);
    }
    void onDelUpgAlertItem(std::string serial) override { emit delUpgAlertItem(serial); }
    void onUpdateAlertItem(holmar::viewModels::AccessoriesMultiUpgAlertItem alertItem) override
    {
        emit updateAlertItem(alertItem);
    }
    void onAlertBannerChanged(holmar::viewModels::AccessoriesMultiUpgBanner banner) override
    {
        emit alertBannerChanged(banner);
    }
    void onAlertSelDeselBtnChanged(holmar::viewModels::AccessoriesMultiUpgButton button) override
    {
        emit alertSelDeselBtnChanged(button);
    }
    void onAlertContinueBtnChanged(holmar::viewModels::AccessoriesMultiUpgButton button) override
    {
        emit alertContinueBtnChanged(button);
    }

signals:
    // Parameter types are spelled with their full namespace because moc records them as written,
    // and these are the names the constructor registers.
    void preAlertModelChanged(holmar::viewModels::AccessoriesMultiUpgPreAlertModel preAlertModel);
    void preAlertTitleChanged(std::string title);
    void preAlertUpgPercentageChanged(int percentage);
    void preAlertClosed();
    void alertModelChanged(holmar::viewModels::AccessoriesMultiUpgAlertModel alertModel);
    void alertClosed();
    void addUpgAlertItem(holmar::viewModels::AccessoriesMultiUpgAlertItem alertItem);
    void delUpgAlertItem(std::string serial);
    void updateAlertItem(holmar::viewModels::AccessoriesMultiUpgAlertItem alertItem);
    void alertBannerChanged(holmar::viewModels::AccessoriesMultiUpgBanner banner);
    void alertSelDeselBtnChanged(holmar::viewModels::AccessoriesMultiUpgButton button);
    void alertContinueBtnChanged(holmar::viewModels::AccessoriesMultiUpgButton button);
};
