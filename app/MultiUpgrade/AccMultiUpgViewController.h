/*
 * Holds what the upgrade window shows as Qt properties, so QML bindings follow each change signal,
 * and links that window to AccMultiUpgViewManager. The manager creates the controller, connects
 * the view model's notifications to the on... slots and only then fills in the first model with
 * setAlertModel. The user's actions leave as doUpgradeFirmware, selDeselAll and selDeselItem,
 * which the manager turns into calls on the view model. The accessory rows are not properties:
 * they sit in a separate list model that QML gets through getModel.
 */
#pragma once

#include "WQmlController.h"

#include "BaseListModel.h"
#include "holmar/ViewModels/AccessoriesMultiUpgradeViewModel/AccessoriesMultiUpgradeRecords.h"

#include <QPointer>
#include <QString>

#include <memory>
#include <string>

class AccMultiUpgListModel;
class IResourceLoader;

// The controller of the multi-device upgrade window: the accessory rows, the banner and the two
// buttons as the view model states them, and the user's picks and presses as signals. Made by the
// multi-device upgrade window manager without a parent; its list model dies with it. GUI thread.
class AccMultiUpgViewController : public WQmlController {
    Q_OBJECT
    Q_PROPERTY(QString windowTitleText READ windowTitleText WRITE setWindowTitleText NOTIFY windowTitleTextChanged)
    Q_PROPERTY(QString bannerImage READ bannerImage WRITE setBannerImage NOTIFY bannerImageChanged)
    Q_PROPERTY(QString bannerText READ bannerText WRITE setBannerText NOTIFY bannerTextChanged)
    Q_PROPERTY(QString bannerTextColor READ bannerTextColor WRITE setBannerTextColor NOTIFY bannerTextColorChanged)
    Q_PROPERTY(QString bannerBackground READ bannerBackground WRITE setBannerBackground NOTIFY bannerBackgroundChanged)
    Q_PROPERTY(QString selDeselBtnText READ selDeselBtnText WRITE setSelDeselBtnText NOTIFY selDeselBtnTextChanged)
    Q_PROPERTY(bool selDeselBtnVisible READ selDeselBtnVisible WRITE setSelDeselBtnVisible NOTIFY
                   selDeselBtnVisibleChanged)
    Q_PROPERTY(QString continueBtnText READ continueBtnText WRITE setContinueBtnText NOTIFY continueBtnTextChanged)
    Q_PROPERTY(bool continueBtnVisible READ continueBtnVisible WRITE setContinueBtnVisible NOTIFY
                   continueBtnVisibleChanged)
    Q_PROPERTY(bool continueBtnEnable READ continueBtnEnable WRITE setContinueBtnEnable NOTIFY
                   continueBtnEnableChanged)

public:
    // The title comes from the composition root's texts.
    explicit AccMultiUpgViewController(QObject* parent = nullptr);
    // The manager builds the controller through this constructor, and `texts` is null when its
    // Windows has no getter for them.
    AccMultiUpgViewController(const std::shared_ptr<IResourceLoader>& texts, QObject* parent);
    ~AccMultiUpgViewController() override;

    // Adds the model's rows to those already listed; meant for a new window.
    void setAlertModel(const holmar::viewModels::AccessoriesMultiUpgAlertModel& model);
    // Static, so a record can be turned into a list row without a controller at hand.
    static BaseListModel::Row toListRow(const holmar::viewModels::AccessoriesMultiUpgAlertItem& item);

    // The manager connects this slot and the five below to the emitter with the controller as
    // receiver, so Qt drops the connections when the controller is destroyed.
    void onAddUpgAlertItem(holmar::viewModels::AccessoriesMultiUpgAlertItem item);
    // The serial is the only key given to find the row.
    void onDelUpgAlertItem(std::string serial);
    void onUpdateAlertItem(holmar::viewModels::AccessoriesMultiUpgAlertItem item);
    void onAlertBannerChanged(holmar::viewModels::AccessoriesMultiUpgBanner banner);
    void onAlertSelDeselBtnChanged(holmar::viewModels::AccessoriesMultiUpgButton button);
    void onAlertContinueBtnChanged(holmar::viewModels::AccessoriesMultiUpgButton button);

    QString windowTitleText() const { return mWindowTitleText; }
    void setWindowTitleText(const QString& value);
    QString bannerImage() const { return mBannerImage; }
    void setBannerImage(const QString& value);
    QString bannerText() const { return mBannerText; }
    void setBannerText(const QString& value);
    QString bannerTextColor() const { return mBannerTextColor; }
    void setBannerTextColor(const QString& value);
    QString bannerBackground() const { return mBannerBackground; }
    void setBannerBackground(const QString& value);
    QString selDeselBtnText() const { return mSelDeselBtnText; }
    void setSelDeselBtnText(const QString& value);
    bool selDeselBtnVisible() const { return mSelDeselBtnVisible; }
    void setSelDeselBtnVisible(bool value);
    QString continueBtnText() const { return mContinueBtnText; }
    void setContinueBtnText(const QString& value);
    bool continueBtnVisible() const { return mContinueBtnVisible; }
    void setContinueBtnVisible(bool value);
    bool continueBtnEnable() const { return mContinueBtnEnable; }
    void setContinueBtnEnable(bool value);

public slots:
    // Being a slot, this can be called from QML, but without a property behind it a binding is not
    // told of a change. The QML engine takes ownership of a parentless QObject returned this way,
    // so the list model needs a parent or explicit C++ ownership.
    AccMultiUpgListModel* getModel() const;
    void onContinueButtonClicked();
    void onSelDeselButtonClicked();

signals:
    void windowTitleTextChanged();
    void bannerImageChanged();
    void bannerTextChanged();
    void bannerTextColorChanged();
    void bannerBackgroundChanged();
    void selDeselBtnTextChanged();
    void selDeselBtnVisibleChanged();
    void continueBtnTextChanged();
    void continueBtnVisibleChanged();
    void continueBtnEnableChanged();
    // Ends in upgradeSelectedAccessories on the view model. It carries no serials, because the
    // view model is told of each pick through selDeselItem.
    void doUpgradeFirmware();
    // Ends in toggleSelectAll: one signal serves both directions, and the view model decides which
    // applies.
    void selDeselAll();
    void selDeselItem(std::string serial, bool checked);

private:
    QString mWindowTitleText;
    QString mBannerImage;
    QString mBannerText;
    QString mBannerTextColor;
    QString mBannerBackground;
    QString mSelDeselBtnText;
    // The buttons read as hidden, and the continue button also as disabled, until a setter says
    // otherwise.
    bool mSelDeselBtnVisible = false;
    QString mContinueBtnText;
    bool mContinueBtnVisible = false;
    bool mContinueBtnEnable = false;
    // Owns nothing, and turns null by itself once the list model is destroyed.
    QPointer<AccMultiUpgListModel> mListModel;
};
