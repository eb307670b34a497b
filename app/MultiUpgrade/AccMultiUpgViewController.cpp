/*
 * Feeds the multi-device upgrade window: it converts the view model's items into list rows keyed
 * by serial and its banner and buttons into properties. setAlertModel() delivers a whole window,
 * and the other handlers then add, remove or update single parts by the same conversions. In the
 * other direction, ticks in the list and button clicks leave as signals, and nothing here decides
 * what they cause.
 */
#include "AccMultiUpgViewController.h"

#include "AccMultiUpgListModel.h"
#include "AccMultiUpgPreViewController.h"
#include "AppContext.h"
#include "MemberProperty.h"

#include <vector>

// Uses the application's texts; a loader that is already gone becomes a null pointer and so an
// empty title.
AccMultiUpgViewController::AccMultiUpgViewController(QObject* parent)
    : AccMultiUpgViewController(AppContext::instance()->getResourceLoader().lock(), parent)
{
}

// The list model is a child of this controller and is deleted with it, so it needs no cleanup in
// the destructor.
AccMultiUpgViewController::AccMultiUpgViewController(const std::shared_ptr<IResourceLoader>& texts,
                                                     QObject* parent)
    : WQmlController(parent), mListModel(new AccMultiUpgListModel(this))
{
    // Signal to signal: a tick leaves this controller with the same serial and state. Connected
    // before any row exists, so no tick is missed.
    connect(mListModel, &AccMultiUpgListModel::selDeselItem, this, &AccMultiUpgViewController::selDeselItem);
    setWindowTitleText(multiUpgWindowTitle(texts));
}

AccMultiUpgViewController::~AccMultiUpgViewController() = default;

// The one place where an item becomes a row, so added and updated rows have the same roles. A role
// missing here would reach the delegate without a value.
BaseListModel::Row AccMultiUpgViewController::toListRow(const holmar::viewModels::AccessoriesMultiUpgAlertItem& item)
{
    using Role = AccMultiUpgListModel::AccItemRole;
    // The serial is the row's id, which onDelUpgAlertItem() and onUpdateAlertItem() rely on to
    // name a row. The percentage is cast so that the stored variant holds an int.
    return {item.serial,
            {
                {Role::ImageSource, multiUpgImageUrl(item.imageSource)},
                {Role::ModelName, QString::fromStdString(item.modelName)},
                {Role::UpgradeSubtitleText, QString::fromStdString(item.upgradeSubtitleText)},
                {Role::UpgradeSubtitleTextColor, QString::fromStdString(item.upgradeSubtitleTextColor)},
                {Role::UpgradePercentage, int(item.upgradePercentage)},
                {Role::ShowPercentage, item.showPercentage},
                {Role::IsChecked, item.isChecked},
                {Role::ShowIsChecked, item.showIsChecked},
            }};
}

void AccMultiUpgViewController::setAlertModel(const holmar::viewModels::AccessoriesMultiUpgAlertModel& model)
{
    setSelDeselBtnText(QString::fromStdString(model.selDeselBtn.text));
    setSelDeselBtnVisible(model.selDeselBtn.visible);
    // Rows are collected first and handed over in one call, in the order of the model's items.
    std::vector<BaseListModel::Row> rows;
    rows.reserve(model.items.size());
    for (const auto& item : model.items) {
        rows.push_back(toListRow(item));
    }
    if (mListModel) {
        mListModel->appendRows(rows);
    }
    // Goes through the same handlers as later single changes, so both paths set the same
    // properties.
    onAlertBannerChanged(model.banner);
    onAlertContinueBtnChanged(model.continueBtn);
}

void AccMultiUpgViewController::onAddUpgAlertItem(holmar::viewModels::AccessoriesMultiUpgAlertItem item)
{
    if (mListModel) {
        mListModel->appendRow(toListRow(item));
    }
}

void AccMultiUpgViewController::onDelUpgAlertItem(std::string serial)
{
    if (mListModel) {
        mListModel->removeRowById(serial);
    }
}

// Carries the complete item, not just what changed, so every role of the row is supplied again.
void AccMultiUpgViewController::onUpdateAlertItem(holmar::viewModels::AccessoriesMultiUpgAlertItem item)
{
    if (mListModel) {
        mListModel->updateRowById(toListRow(item));
    }
}

// The image string is passed on unchanged, whereas row pictures go through multiUpgImageUrl().
void AccMultiUpgViewController::onAlertBannerChanged(holmar::viewModels::AccessoriesMultiUpgBanner banner)
{
    setBannerImage(QString::fromStdString(banner.image));
    setBannerText(QString::fromStdString(banner.text));
    setBannerTextColor(QString::fromStdString(banner.textColor));
    setBannerBackground(QString::fromStdString(banner.background));
}

// Only text and visibility apply to this button; the continue button below also takes its enabled
// state.
void AccMultiUpgViewController::onAlertSelDeselBtnChanged(holmar::viewModels::AccessoriesMultiUpgButton button)
{
    setSelDeselBtnText(QString::fromStdString(button.text));
    setSelDeselBtnVisible(button.visible);
}

void AccMultiUpgViewController::onAlertContinueBtnChanged(holmar::viewModels::AccessoriesMultiUpgButton button)
{
    setContinueBtnText(QString::fromStdString(button.text));
    setContinueBtnVisible(button.visible);
    setContinueBtnEnable(button.enable);
}

// The controller keeps ownership; callers must not delete the model or use it after the controller
// is gone.
AccMultiUpgListModel* AccMultiUpgViewController::getModel() const
{
    return mListModel.data();
}

// No serials are sent. The receiver must already know the chosen rows from the selDeselItem
// reports.
void AccMultiUpgViewController::onContinueButtonClicked()
{
    emit doUpgradeFirmware();
}

// The signal does not say whether to select or deselect; the receiver decides, and its answer
// comes back through the row and button handlers.
void AccMultiUpgViewController::onSelDeselButtonClicked()
{
    emit selDeselAll();
}

void AccMultiUpgViewController::setWindowTitleText(const QString& value)
{
    assignMember(this, mWindowTitleText, value, &AccMultiUpgViewController::windowTitleTextChanged);
}
void AccMultiUpgViewController::setBannerImage(const QString& value)
{
    assignMember(this, mBannerImage, value, &AccMultiUpgViewController::bannerImageChanged);
}
void AccMultiUpgViewController::setBannerText(const QString& value)
{
    assignMember(this, mBannerText, value, &AccMultiUpgViewController::bannerTextChanged);
}
void AccMultiUpgViewController::setBannerTextColor(const QString& value)
{
    assignMember(this, mBannerTextColor, value, &AccMultiUpgViewController::bannerTextColorChanged);
}
void AccMultiUpgViewController::setBannerBackground(const QString& value)
{
    assignMember(this, mBannerBackground, value, &AccMultiUpgViewController::bannerBackgroundChanged);
}
void AccMultiUpgViewController::setSelDeselBtnText(const QString& value)
{
    assignMember(this, mSelDeselBtnText, value, &AccMultiUpgViewController::selDeselBtnTextChanged);
}
void AccMultiUpgViewController::setSelDeselBtnVisible(bool value)
{
    assignMember(this, mSelDeselBtnVisible, value, &AccMultiUpgViewController::selDeselBtnVisibleChanged);
}
void AccMultiUpgViewController::setContinueBtnText(const QString& value)
{
    assignMember(this, mContinueBtnText, value, &AccMultiUpgViewController::continueBtnTextChanged);
}
void AccMultiUpgViewController::setContinueBtnVisible(bool value)
{
    assignMember(this, mContinueBtnVisible, value, &AccMultiUpgViewController::continueBtnVisibleChanged);
}
// Separate from visibility, so the button can stay in place while it cannot be pressed.
void AccMultiUpgViewController::setContinueBtnEnable(bool value)
{
    assignMember(this, mContinueBtnEnable, value, &AccMultiUpgViewController::continueBtnEnableChanged);
}
