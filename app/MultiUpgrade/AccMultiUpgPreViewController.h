/*
 * Declares what the upgrade prompt's QML can bind to and call, and the two helpers it shares with
 * the multi-device upgrade window. The view model side pushes a whole prompt or a new title in;
 * bindings follow through the notify signals. User choices leave by preAlertContinue and
 * preAlertMenuAction, so the class never needs a pointer to the view model. Until the first model
 * arrives the prompt is blank apart from its window title.
 */
#pragma once

#include "WQmlController.h"

#include "holmar/ViewModels/AccessoriesMultiUpgradeViewModel/AccessoriesMultiUpgradeRecords.h"

#include <QString>
#include <QVariant>
#include <QVariantList>

#include <memory>
#include <string>

// A forward declaration is enough, because this header only passes shared pointers to the loader
// by reference.
class IResourceLoader;

// The controller of the prompt that offers firmware for the attached accessories. It presents the
// view model's prompt model and reports the user's choice; what a choice does is the view model's.
// Made by the multi-device upgrade window manager without a parent. GUI thread only.
class AccMultiUpgPreViewController : public WQmlController {
    Q_OBJECT
    Q_PROPERTY(QString windowTitleText READ windowTitleText WRITE setWindowTitleText NOTIFY windowTitleTextChanged)
    Q_PROPERTY(QString accToUpgImage READ accToUpgImage WRITE setAccToUpgImage NOTIFY accToUpgImageChanged)
    Q_PROPERTY(QString accToUpgTitleText READ accToUpgTitleText WRITE setAccToUpgTitleText NOTIFY
                   accToUpgTitleTextChanged)
    Q_PROPERTY(QString accToUpgSubtitleText READ accToUpgSubtitleText WRITE setAccToUpgSubtitleText NOTIFY
                   accToUpgSubtitleTextChanged)
    Q_PROPERTY(QString primaryBtnText READ primaryBtnText WRITE setPrimaryBtnText NOTIFY primaryBtnTextChanged)
    Q_PROPERTY(QString secondaryBtnText READ secondaryBtnText WRITE setSecondaryBtnText NOTIFY secondaryBtnTextChanged)
    Q_PROPERTY(QString bannerImage READ bannerImage WRITE setBannerImage NOTIFY bannerImageChanged)
    Q_PROPERTY(QString bannerText READ bannerText WRITE setBannerText NOTIFY bannerTextChanged)
    Q_PROPERTY(QString bannerTextColor READ bannerTextColor WRITE setBannerTextColor NOTIFY bannerTextColorChanged)
    Q_PROPERTY(QString bannerBackground READ bannerBackground WRITE setBannerBackground NOTIFY bannerBackgroundChanged)
    Q_PROPERTY(bool bannerVisible READ bannerVisible WRITE setBannerVisible NOTIFY bannerVisibleChanged)
    Q_PROPERTY(bool primaryBtnVisible READ primaryBtnVisible WRITE setPrimaryBtnVisible NOTIFY primaryBtnVisibleChanged)
    Q_PROPERTY(bool primaryBtnEnable READ primaryBtnEnable WRITE setPrimaryBtnEnable NOTIFY primaryBtnEnableChanged)
    Q_PROPERTY(bool secondaryBtnVisible READ secondaryBtnVisible WRITE setSecondaryBtnVisible NOTIFY
                   secondaryBtnVisibleChanged)
    Q_PROPERTY(bool showPercentage READ showPercentage WRITE setShowPercentage NOTIFY showPercentageChanged)
    Q_PROPERTY(int upgradePercentage READ upgradePercentage WRITE setUpgradePercentage NOTIFY upgradePercentageChanged)
    Q_PROPERTY(QVariantList menuInfoList READ menuInfoList WRITE setMenuInfoList NOTIFY menuInfoListChanged)

public:
    // The title comes from the composition root's texts.
    explicit AccMultiUpgPreViewController(QObject* parent = nullptr);
    // Takes the texts directly, so the application context is not needed. Null is accepted and
    // gives an empty window title.
    AccMultiUpgPreViewController(const std::shared_ptr<IResourceLoader>& texts, QObject* parent);
    ~AccMultiUpgPreViewController() override;

    // Overwrites every property except windowTitleText, including a title set through
    // onPreAlertTitleChanged(). A field left at its default in the model therefore clears what was
    // shown before.
    void setPreAlertModel(const holmar::viewModels::AccessoriesMultiUpgPreAlertModel& model);
    // Touches accToUpgTitleText, the heading inside the prompt, and not the window title.
    void onPreAlertTitleChanged(std::string title);

    QString windowTitleText() const { return mWindowTitleText; }
    void setWindowTitleText(const QString& value);
    // Already a complete qrc address when it comes from a model, so the view can use it as an
    // image source without adding a path.
    QString accToUpgImage() const { return mAccToUpgImage; }
    void setAccToUpgImage(const QString& value);
    QString accToUpgTitleText() const { return mAccToUpgTitleText; }
    void setAccToUpgTitleText(const QString& value);
    QString accToUpgSubtitleText() const { return mAccToUpgSubtitleText; }
    void setAccToUpgSubtitleText(const QString& value);
    QString primaryBtnText() const { return mPrimaryBtnText; }
    void setPrimaryBtnText(const QString& value);
    QString secondaryBtnText() const { return mSecondaryBtnText; }
    void setSecondaryBtnText(const QString& value);
    // Unlike accToUpgImage, this is the model's string unchanged; no folder or extension is added.
    QString bannerImage() const { return mBannerImage; }
    void setBannerImage(const QString& value);
    QString bannerText() const { return mBannerText; }
    void setBannerText(const QString& value);
    // Colours travel as the model's strings, and this class does not check that they name a valid
    // colour.
    QString bannerTextColor() const { return mBannerTextColor; }
    void setBannerTextColor(const QString& value);
    QString bannerBackground() const { return mBannerBackground; }
    void setBannerBackground(const QString& value);
    bool bannerVisible() const { return mBannerVisible; }
    void setBannerVisible(bool value);
    bool primaryBtnVisible() const { return mPrimaryBtnVisible; }
    void setPrimaryBtnVisible(bool value);
    // Independent of primaryBtnVisible: a button can be shown but disabled, and each flag has its
    // own signal.
    bool primaryBtnEnable() const { return mPrimaryBtnEnable; }
    void setPrimaryBtnEnable(bool value);
    bool secondaryBtnVisible() const { return mSecondaryBtnVisible; }
    void setSecondaryBtnVisible(bool value);
    bool showPercentage() const { return mShowPercentage; }
    void setShowPercentage(bool value);
    int upgradePercentage() const { return mUpgradePercentage; }
    // Each entry is a map with "actionType" and "actionText". The caller gets a copy, so changing
    // it does not alter the controller's list.
    QVariantList menuInfoList() const { return mMenuInfoList; }
    void setMenuInfoList(const QVariantList& value);

public slots:
    void onPrimaryButtonClicked();
    // `actionType` is a menu entry's "actionType"; other variant types are converted.
    void menuAction(const QVariant& actionType);
    // A slot as well as the property's WRITE function, so progress can be connected to it directly
    // without sending a whole model.
    void setUpgradePercentage(int value);

signals:
    // The notify signals carry no value; a binding reads the getter again when one arrives.
    void windowTitleTextChanged();
    void accToUpgImageChanged();
    void accToUpgTitleTextChanged();
    void accToUpgSubtitleTextChanged();
    void primaryBtnTextChanged();
    void secondaryBtnTextChanged();
    void bannerImageChanged();
    void bannerTextChanged();
    void bannerTextColorChanged();
    void bannerBackgroundChanged();
    void bannerVisibleChanged();
    void primaryBtnVisibleChanged();
    void primaryBtnEnableChanged();
    void secondaryBtnVisibleChanged();
    void showPercentageChanged();
    void upgradePercentageChanged();
    // Also sent when a new model brings the same entries, so a handler must cope with repeats.
    void menuInfoListChanged();
    // Carries no data: the receiver has to know which prompt is being shown.
    void preAlertContinue();
    // The type is written with its full namespace because moc records signal arguments as text,
    // and string-based connections compare that text.
    void preAlertMenuAction(holmar::viewModels::PreAlertMenuActionType type);

private:
    QString mWindowTitleText;
    QString mAccToUpgImage;
    QString mAccToUpgTitleText;
    QString mAccToUpgSubtitleText;
    QString mPrimaryBtnText;
    QString mSecondaryBtnText;
    QString mBannerImage;
    QString mBannerText;
    QString mBannerTextColor;
    QString mBannerBackground;
    // The flags start false, so banner, buttons and percentage stay hidden in a view bound to them
    // until a model turns them on.
    bool mBannerVisible = false;
    bool mPrimaryBtnVisible = false;
    bool mPrimaryBtnEnable = false;
    bool mSecondaryBtnVisible = false;
    bool mShowPercentage = false;
    int mUpgradePercentage = 0;
    // Holds QVariantMap entries rather than a C++ struct, so QML can read the fields by name.
    QVariantList mMenuInfoList;
};

// The picture of an accessory as the multi-device upgrade windows address it.
QString multiUpgImageUrl(const std::string& imageName);
// The title both multi-device upgrade windows carry; empty without texts.
QString multiUpgWindowTitle(const std::shared_ptr<IResourceLoader>& texts);
