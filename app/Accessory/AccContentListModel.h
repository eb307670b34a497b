#pragma once

#include "BaseListModel.h"
#include "holmar/ViewModels/AccessoriesSettingViewModel/AccessoriesSettingRecords.h"

#include <QList>
#include <QString>

#include <map>
#include <string>

// One capture format of the camera as the settings list needs it.
struct ContentCameraFormat {
    int width = 0;
    int height = 0;
    float maxFrameRate = 0;
};

// The content pane's camera facts that shape the settings list.
struct ContentCameraState {
    // Zoom, pan and tilt are offered together in one row.
    bool cameraControlAvailable = false;
    // Preset index, then the stored custom contrast, saturation, brightness and sharpness.
    QList<int> imagePresetValues;
    // Width to the formats of that width, in the camera's order.
    std::map<int, QList<ContentCameraFormat>> formatTable;
    int currentResolution = 0;
    int currentFormatIndex = 0;
};

// The rows of the content pane's settings list; the role "type" picks a row's delegate.
class AccContentListModel : public BaseListModel {
    Q_OBJECT

public:
    enum ContentListModelRoles {
        ContentType = Qt::UserRole + 1, // 257
        ContentSubType,
        ContentKey,
        ContentDisplayName,
        ContentDisplaySubtitle,
        ContentDisplaySubgroup,
        ContentValue,
        ContentValueType,
        ContentValueStepSize,
        ContentMinValue,
        ContentMaxValue,
        ContentAuto,
        ContentPossibleValues,
        ContentMediaMode,
        ContentRebootRequired,
        ContentItemEnabled,
        ContentDescriptions, // 273
        ContentMulti1Key,
        ContentMulti1DisplayName,
        ContentMulti1DisplaySubtitle,
        ContentMulti1StepSize,
        ContentMulti1Min,
        ContentMulti1Max,
        ContentMulti1Value,
        ContentMulti1ValueType,
        ContentMulti1UserValue,
        ContentMulti1PossibleValues, // 283
        ContentMulti2Key,
        ContentMulti2DisplayName,
        ContentMulti2DisplaySubtitle,
        ContentMulti2StepSize,
        ContentMulti2Min,
        ContentMulti2Max,
        ContentMulti2Value,
        ContentMulti2ValueType,
        ContentMulti2UserValue,
        ContentMulti2PossibleValues, // 293
        ContentMulti3Key,
        ContentMulti3DisplayName,
        ContentMulti3DisplaySubtitle,
        ContentMulti3StepSize,
        ContentMulti3Min,
        ContentMulti3Max,
        ContentMulti3Value,
        ContentMulti3ValueType,
        ContentMulti3UserValue, // 302
        ContentMulti4Key,
        ContentMulti4DisplayName,
        ContentMulti4DisplaySubtitle,
        ContentMulti4StepSize,
        ContentMulti4Min,
        ContentMulti4Max,
        ContentMulti4Value,
        ContentMulti4ValueType,
        ContentMulti4UserValue, // 311
    };
    Q_ENUM(ContentListModelRoles)

    explicit AccContentListModel(QObject* parent = nullptr);

    QHash<int, QByteArray> roleNames() const override;
};

// Builds the rows of the settings, folding those one control governs, sorts them by the catalogue's
// display order and hands them to the model's appendOrUpdate in one call. Never clears the model.
void fillContentList(BaseListModel& model, const QList<holmar::viewModels::AccessoriesSettingItem>& settings,
                     const ContentCameraState& cameraState, const holmar::viewModels::AccessorySettingTexts& texts);

// The shown text of a drop-down option value; a value without a wording is shown as it is.
QString contentValueText(const std::string& value, const holmar::viewModels::AccessorySettingTexts& texts);
