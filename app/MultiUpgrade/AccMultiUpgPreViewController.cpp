/*
 * Unpacks the prompt model into separate properties for QML and turns clicks and menu choices into
 * signals. Data comes in through setPreAlertModel(), which replaces the prompt's content, or
 * through the narrower title and percentage slots; the setters hand each member and its change
 * signal to assignMember. Menu entries carry their action type out to the view, and menuAction()
 * takes it back. The title and image helpers at the top also serve the multi-device upgrade
 * window.
 */
#include "AccMultiUpgPreViewController.h"

#include "AppContext.h"
#include "MemberProperty.h"
#include "Strings/IResourceLoader.h"
#include "Utilities/RootLogger.h"

#include <QVariantMap>

namespace {

// Text id of the title, looked up through the resource loader.
constexpr int kFirmwareUpdateTitle = 408;

} // namespace

QString multiUpgWindowTitle(const std::shared_ptr<IResourceLoader>& texts)
{
    return texts ? QString::fromStdString(texts->getLocalizedString(kFirmwareUpdateTitle)) : QString();
}

QString multiUpgImageUrl(const std::string& imageName)
{
    // The name comes without folder or extension: "headset" becomes "qrc:/Resources/headset.png".
    return QStringLiteral("qrc:/Resources/") + QString::fromStdString(imageName) + QStringLiteral(".png");
}

// The context hands out a weak reference. If the loader is already gone, lock() gives null and the
// window title stays empty.
AccMultiUpgPreViewController::AccMultiUpgPreViewController(QObject* parent)
    : AccMultiUpgPreViewController(AppContext::instance()->getResourceLoader().lock(), parent)
{
}

AccMultiUpgPreViewController::AccMultiUpgPreViewController(const std::shared_ptr<IResourceLoader>& texts,
                                                           QObject* parent)
    : WQmlController(parent)
{
    // The title is set only here, since the prompt model brings none and setPreAlertModel() leaves
    // it alone.
    setWindowTitleText(multiUpgWindowTitle(texts));
}

AccMultiUpgPreViewController::~AccMultiUpgPreViewController() = default;

// Each property is set and announced in turn, so a handler running on an early signal still reads
// old values for the fields further down.
void AccMultiUpgPreViewController::setPreAlertModel(const holmar::viewModels::AccessoriesMultiUpgPreAlertModel& model)
{
    DOVRA_LOG_DEBUG("enter");
    setAccToUpgImage(multiUpgImageUrl(model.accToUpgImage));
    setAccToUpgTitleText(QString::fromStdString(model.accToUpgTitleText));
    setAccToUpgSubtitleText(QString::fromStdString(model.accToUpgSubtitleText));
    setBannerImage(QString::fromStdString(model.banner.image));
    setBannerText(QString::fromStdString(model.banner.text));
    setBannerTextColor(QString::fromStdString(model.banner.textColor));
    setBannerBackground(QString::fromStdString(model.banner.background));
    setBannerVisible(model.banner.visible);
    setPrimaryBtnText(QString::fromStdString(model.primaryBtn.text));
    setPrimaryBtnEnable(model.primaryBtn.enable);
    setPrimaryBtnVisible(model.primaryBtn.visible);
    setSecondaryBtnText(QString::fromStdString(model.secondaryBtn.text));
    setSecondaryBtnVisible(model.secondaryBtn.visible);
    setShowPercentage(model.showPercentage);
    setUpgradePercentage(model.upgradePercentage);
    // The open menu rebuilds its entries on this signal, so it is sent for every model.
    mMenuInfoList.clear();
    // The enum value is stored with its own type, not as a number, which lets menuAction()
    // recognise it when the view passes the entry back. Entries keep the model's order.
    for (const auto& item : model.menuInfoList) {
        mMenuInfoList.append(QVariantMap{{QStringLiteral("actionType"), QVariant::fromValue(item.type)},
                                         {QStringLiteral("actionText"), QString::fromStdString(item.text)}});
    }
    // Sent after the loop, so a listener that reads the list at once gets it complete.
    emit menuInfoListChanged();
}

// Replaces the title alone; the rest of the prompt stays as the last model left it, and the next
// model overwrites this title.
void AccMultiUpgPreViewController::onPreAlertTitleChanged(std::string title)
{
    DOVRA_LOG_DEBUG("enter");
    setAccToUpgTitleText(QString::fromStdString(title));
}

// primaryBtnEnable is not consulted here, so keeping a disabled button from clicking is up to the
// view.
void AccMultiUpgPreViewController::onPrimaryButtonClicked()
{
    emit preAlertContinue();
}

void AccMultiUpgPreViewController::menuAction(const QVariant& actionType)
{
    using holmar::viewModels::PreAlertMenuActionType;
    // An untouched "actionType" from menuInfoList still has the enum's metatype and needs no
    // conversion.
    if (actionType.metaType() == QMetaType::fromType<PreAlertMenuActionType>()) {
        emit preAlertMenuAction(actionType.value<PreAlertMenuActionType>());
        return;
    }
    // Reached when the value arrives as a plain number or text: 2 and "2" both become the
    // enumerator whose value is 2. toInt() gives 0 for what it cannot convert.
    emit preAlertMenuAction(static_cast<PreAlertMenuActionType>(actionType.toInt()));
}

void AccMultiUpgPreViewController::setWindowTitleText(const QString& value)
{
    assignMember(this, mWindowTitleText, value, &AccMultiUpgPreViewController::windowTitleTextChanged);
}
void AccMultiUpgPreViewController::setAccToUpgImage(const QString& value)
{
    assignMember(this, mAccToUpgImage, value, &AccMultiUpgPreViewController::accToUpgImageChanged);
}
void AccMultiUpgPreViewController::setAccToUpgTitleText(const QString& value)
{
    assignMember(this, mAccToUpgTitleText, value, &AccMultiUpgPreViewController::accToUpgTitleTextChanged);
}
void AccMultiUpgPreViewController::setAccToUpgSubtitleText(const QString& value)
{
    assignMember(this, mAccToUpgSubtitleText, value, &AccMultiUpgPreViewController::accToUpgSubtitleTextChanged);
}
void AccMultiUpgPreViewController::setPrimaryBtnText(const QString& value)
{
    assignMember(this, mPrimaryBtnText, value, &AccMultiUpgPreViewController::primaryBtnTextChanged);
}
void AccMultiUpgPreViewController::setSecondaryBtnText(const QString& value)
{
    assignMember(this, mSecondaryBtnText, value, &AccMultiUpgPreViewController::secondaryBtnTextChanged);
}
void AccMultiUpgPreViewController::setBannerImage(const QString& value)
{
    assignMember(this, mBannerImage, value, &AccMultiUpgPreViewController::bannerImageChanged);
}
void AccMultiUpgPreViewController::setBannerText(const QString& value)
{
    assignMember(this, mBannerText, value, &AccMultiUpgPreViewController::bannerTextChanged);
}
void AccMultiUpgPreViewController::setBannerTextColor(const QString& value)
{
    assignMember(this, mBannerTextColor, value, &AccMultiUpgPreViewController::bannerTextColorChanged);
}
void AccMultiUpgPreViewController::setBannerBackground(const QString& value)
{
    assignMember(this, mBannerBackground, value, &AccMultiUpgPreViewController::bannerBackgroundChanged);
}
void AccMultiUpgPreViewController::setBannerVisible(bool value)
{
    assignMember(this, mBannerVisible, value, &AccMultiUpgPreViewController::bannerVisibleChanged);
}
void AccMultiUpgPreViewController::setPrimaryBtnVisible(bool value)
{
    assignMember(this, mPrimaryBtnVisible, value, &AccMultiUpgPreViewController::primaryBtnVisibleChanged);
}
void AccMultiUpgPreViewController::setPrimaryBtnEnable(bool value)
{
    assignMember(this, mPrimaryBtnEnable, value, &AccMultiUpgPreViewController::primaryBtnEnableChanged);
}
void AccMultiUpgPreViewController::setSecondaryBtnVisible(bool value)
{
    assignMember(this, mSecondaryBtnVisible, value, &AccMultiUpgPreViewController::secondaryBtnVisibleChanged);
}
void AccMultiUpgPreViewController::setShowPercentage(bool value)
{
    assignMember(this, mShowPercentage, value, &AccMultiUpgPreViewController::showPercentageChanged);
}
// Takes the number as it comes, without clamping, whether from a model or from a direct call.
void AccMultiUpgPreViewController::setUpgradePercentage(int value)
{
    assignMember(this, mUpgradePercentage, value, &AccMultiUpgPreViewController::upgradePercentageChanged);
}
// setPreAlertModel() does not come through here; it fills the member in place and emits the signal
// itself.
void AccMultiUpgPreViewController::setMenuInfoList(const QVariantList& value)
{
    assignMember(this, mMenuInfoList, value, &AccMultiUpgPreViewController::menuInfoListChanged);
}
