#pragma once

// The values the navigation pane hands to the content pane. Copyable, passed by value in signals.

#include "holmar/ViewModels/AccessoriesSettingViewModel/AccessoriesSettingRecords.h"

#include <QList>
#include <QMetaType>
#include <QString>

enum class AccDeviceKind : int { None = 0, Camera = 1, Headset = 2, Earbuds = 3, UsbHdAdapter = 4, UsbCHdAdapter = 5 };

// One navigation group. An empty group has empty texts, no settings, no badge and both types 0.
struct AccNavGroupInfo {
    Q_GADGET
    Q_PROPERTY(QString name MEMBER name)
    Q_PROPERTY(QString title MEMBER title)
    Q_PROPERTY(QString subtitle MEMBER subtitle)
    Q_PROPERTY(QString icon MEMBER icon)
    Q_PROPERTY(bool badgeVisible MEMBER badgeVisible)
    Q_PROPERTY(int navGroupType MEMBER navGroupType)
    Q_PROPERTY(int resetType MEMBER resetType)

public:
    QString name; // the category name, or "Audio", "Folder", "Info"; also the list row's key
    QString title;
    QString subtitle;
    QString icon;
    QList<holmar::viewModels::AccessoriesSettingItem> settings;
    bool badgeVisible = false;
    int navGroupType = 0; // AccCommonEnum::NavGroupType
    int resetType = 0;    // AccCommonEnum::ResetType
};

// The selected accessory (or the USB adapter in front of it).
struct AccDeviceInfo {
    Q_GADGET
    Q_PROPERTY(int deviceKind MEMBER deviceKind)
    Q_PROPERTY(QString model MEMBER model)
    Q_PROPERTY(QString serial MEMBER serial)
    Q_PROPERTY(QString name MEMBER name)
    Q_PROPERTY(QString image MEMBER image)
    Q_PROPERTY(QString version MEMBER version)
    Q_PROPERTY(QString color MEMBER color)
    Q_PROPERTY(QString pairedDeviceName MEMBER pairedDeviceName)
    Q_PROPERTY(QString upgStatusText MEMBER upgStatusText)
    Q_PROPERTY(QString upgStatusTextColor MEMBER upgStatusTextColor)
    Q_PROPERTY(QString upgButtonText MEMBER upgButtonText)
    Q_PROPERTY(QString localUpgStatusText MEMBER localUpgStatusText)
    Q_PROPERTY(QString localUpgStatusTextColor MEMBER localUpgStatusTextColor)
    Q_PROPERTY(QString bannerText MEMBER bannerText)
    Q_PROPERTY(bool bannerVisible MEMBER bannerVisible)
    Q_PROPERTY(bool privacyEnabled MEMBER privacyEnabled)
    Q_PROPERTY(bool logCollectionVisible MEMBER logCollectionVisible)
    Q_PROPERTY(bool upgBtnVisible MEMBER upgBtnVisible)
    Q_PROPERTY(bool upgBtnEnabled MEMBER upgBtnEnabled)
    Q_PROPERTY(bool localSelBtnVisible MEMBER localSelBtnVisible)
    Q_PROPERTY(bool localSelBtnEnabled MEMBER localSelBtnEnabled)
    Q_PROPERTY(bool localUpgBtnVisible MEMBER localUpgBtnVisible)
    Q_PROPERTY(bool localUpgBtnEnabled MEMBER localUpgBtnEnabled)

public:
    int deviceKind = 0; // AccDeviceKind
    QString model;
    QString serial;
    QString name;
    QString image;
    QString version;
    QString color;
    QString pairedDeviceName; // for an adapter: the accessory behind it
    QString upgStatusText;
    QString upgStatusTextColor;
    QString upgButtonText;
    QString localUpgStatusText;
    QString localUpgStatusTextColor;
    QString bannerText;
    bool bannerVisible = false;
    bool privacyEnabled = false;
    bool logCollectionVisible = false;
    bool upgBtnVisible = false;
    bool upgBtnEnabled = false;
    bool localSelBtnVisible = true;
    bool localSelBtnEnabled = true;
    bool localUpgBtnVisible = false;
    bool localUpgBtnEnabled = false;
};

Q_DECLARE_METATYPE(AccNavGroupInfo)
Q_DECLARE_METATYPE(AccDeviceInfo)
Q_DECLARE_METATYPE(holmar::viewModels::AccessoriesSettingItem)
