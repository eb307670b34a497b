#pragma once

#include "BaseListModel.h"

#include <QObject>

#include <string>

// The rows of the multi-device upgrade window, one per accessory, keyed by serial. The window
// never edits a row itself: ticking a check box only reports the wish (selDeselItem), and the row
// changes when the view model answers with the row it now holds. GUI thread only.
class AccMultiUpgListModel : public BaseListModel {
    Q_OBJECT
public:
    enum AccItemRole {
        ImageSource = Qt::UserRole + 1,
        ModelName,
        UpgradeSubtitleText,
        UpgradeSubtitleTextColor,
        UpgradePercentage,
        ShowPercentage,
        IsChecked,
        ShowIsChecked,
    };
    Q_ENUM(AccItemRole)

    explicit AccMultiUpgListModel(QObject* parent = nullptr);
    ~AccMultiUpgListModel() override;

    QHash<int, QByteArray> roleNames() const override;
    // A written IsChecked is reported even when it equals the stored value: the delegate compares
    // before writing, so a repeated write is a deliberate wish.
    bool setData(const QModelIndex& index, const QVariant& value, int role) override;

signals:
    void selDeselItem(std::string serial, bool checked);
};
