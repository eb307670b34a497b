/*
 * Holds the constructors of the four emitters whose signals carry record types. Each registers its
 * own records under the full names used in the signal declarations, before the object can emit
 * anything. A new record type in a signal needs its line here too.
 */
#include "AccessoriesMultiUpgradeEmitter.h"
#include "AccessoriesSettingEmitter.h"
#include "ApplicationSupportEmitter.h"
#include "OnboardingEmitter.h"

#include <QMetaType>

// Queued deliveries copy the records; Qt must know them by these names first.

OnboardingEmitter::OnboardingEmitter(QObject* parent) : QObject(parent)
{
    // Registering a type again under the same name has no further effect, so each new emitter may
    // repeat this.
    qRegisterMetaType<holmar::viewModels::OnboardingModel>("holmar::viewModels::OnboardingModel");
    qRegisterMetaType<holmar::viewModels::UserInfo>("holmar::viewModels::UserInfo");
}

ApplicationSupportEmitter::ApplicationSupportEmitter(QObject* parent) : QObject(parent)
{
    // The one record among this emitter's signals; the others carry only bool and std::string.
    qRegisterMetaType<holmar::viewModels::AccessoryLogButton>("holmar::viewModels::AccessoryLogButton");
}

AccessoriesSettingEmitter::AccessoriesSettingEmitter(QObject* parent) : QObject(parent)
{
    qRegisterMetaType<holmar::viewModels::AccessoriesSettingAlertModel>(
        "holmar::viewModels::AccessoriesSettingAlertModel");
    qRegisterMetaType<holmar::viewModels::AccessoriesAdvSettingAlertModel>(
        "holmar::viewModels::AccessoriesAdvSettingAlertModel");
    qRegisterMetaType<holmar::viewModels::AccessoryUpgStatusAlertModel>(
        "holmar::viewModels::AccessoryUpgStatusAlertModel");
}

AccessoriesMultiUpgradeEmitter::AccessoriesMultiUpgradeEmitter(QObject* parent) : QObject(parent)
{
    // Five records, the last of them shared by the select and continue button signals.
    qRegisterMetaType<holmar::viewModels::AccessoriesMultiUpgPreAlertModel>(
        "holmar::viewModels::AccessoriesMultiUpgPreAlertModel");
    qRegisterMetaType<holmar::viewModels::AccessoriesMultiUpgAlertModel>(
        "holmar::viewModels::AccessoriesMultiUpgAlertModel");
    qRegisterMetaType<holmar::viewModels::AccessoriesMultiUpgAlertItem>(
        "holmar::viewModels::AccessoriesMultiUpgAlertItem");
    qRegisterMetaType<holmar::viewModels::AccessoriesMultiUpgBanner>("holmar::viewModels::AccessoriesMultiUpgBanner");
    qRegisterMetaType<holmar::viewModels::AccessoriesMultiUpgButton>("holmar::viewModels::AccessoriesMultiUpgButton");
}
