#pragma once

#include "BaseListModel.h"
#include "holmar/ViewModels/AccessoriesSettingViewModel/AccessoriesSettingRecords.h"

#include <QPointer>
#include <QString>

#include <vector>

// The actions of one camera preset, listed in its options popup.
class AccCameraPresetOptionsListModel : public BaseListModel {
    Q_OBJECT

public:
    enum Action { EditName = 0, UpdateToCurrentPos = 1, Remove = 2 };
    Q_ENUM(Action)
    enum PresetActionRole { ActionType = Qt::UserRole + 1, ActionLabel };
    Q_ENUM(PresetActionRole)

    explicit AccCameraPresetOptionsListModel(const holmar::viewModels::AccessorySettingTexts& texts,
                                             QObject* parent = nullptr);

    // One row per number, its id the position in `actions`; rows already present are updated, so
    // filling the model again does not add rows.
    void setActions(const std::vector<int>& actions);

    QHash<int, QByteArray> roleNames() const override;

private:
    QString label(int action) const;

    QString mEditName;
    QString mUpdateToCurrentPos;
    QString mRemove;
};

Q_DECLARE_METATYPE(QPointer<AccCameraPresetOptionsListModel>)
