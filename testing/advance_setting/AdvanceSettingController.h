#pragma once

// Stand-in for the advanced settings controller until the accessory pages bring theirs: the signals
// the home page relays and the selection it calls, nothing else. The selection is only recorded.

#include "WQmlController.h"

#include "holmar/ViewModels/AccessoriesSettingViewModel/AccessoriesSettingRecords.h"

#include <QString>
#include <QStringList>

#include <string>

class AdvanceSettingController : public WQmlController {
    Q_OBJECT
public:
    explicit AdvanceSettingController(QObject* parent = nullptr) : WQmlController(parent) {}

    void selectAccessory(const QString& serial) { selectedSerials.append(serial); }

    QStringList selectedSerials;

signals:
    void selectedAccessoryClosed();
    void accessoriesAdvSettingChanged(holmar::viewModels::AccessoriesAdvSettingAlertModel alert);
    void accessoryUpgStatusChanged(holmar::viewModels::AccessoryUpgStatusAlertModel alert);
    void stopMediaStreamEvent(std::string serial);
};
