#pragma once

#include "WQmlController.h"
#include "holmar/ViewModels/AccessoriesSettingViewModel/AccessoriesSettingRecords.h"

#include <QList>
#include <QString>
#include <QVariantMap>

#include <memory>

namespace holmar::viewModels {
class IAccessoriesSettingViewModel;
}

Q_DECLARE_METATYPE(holmar::viewModels::AccessoriesPresetOptionItem)

// The dialog that saves the camera's position as a new preset or renames one, with a name made
// unique among the device's presets.
class AccCameraPresetSaveViewController : public WQmlController {
    Q_OBJECT
    Q_PROPERTY(QString saveButtonText READ saveButtonText CONSTANT)
    Q_PROPERTY(QString cancelButtonText READ cancelButtonText CONSTANT)
    Q_PROPERTY(QString textFieldPrompt READ textFieldPrompt WRITE setTextFieldPrompt NOTIFY textFieldPromptChanged)
    Q_PROPERTY(QString placeholderText READ placeholderText CONSTANT)
    Q_PROPERTY(QString saveAsDialogTitle READ saveAsDialogTitle CONSTANT)
    Q_PROPERTY(QString currentName READ currentName WRITE setCurrentName NOTIFY currentNameChanged)
    Q_PROPERTY(bool renameMode READ renameMode WRITE setRenameMode NOTIFY renameModeChanged)

public:
    // The stored format has no escaping: a name holding one of these would split or forge presets.
    static constexpr const char* kNameSeparators = "\n:|,";

    // Throws dovra::expired_reference_exception when the view-model factory is gone.
    explicit AccCameraPresetSaveViewController(QObject* parent = nullptr);

    void init(const QVariantMap& initialProperties = QVariantMap()) override;

    QString saveButtonText() const { return mSaveButtonText; }
    QString cancelButtonText() const { return mCancelButtonText; }
    QString textFieldPrompt() const { return mTextFieldPrompt; }
    QString placeholderText() const { return mPlaceholderText; }
    QString saveAsDialogTitle() const { return mSaveAsDialogTitle; }
    QString currentName() const { return mCurrentName; }
    bool renameMode() const { return mRenameMode; }
    void setTextFieldPrompt(const QString& prompt);
    void setCurrentName(const QString& name);
    void setRenameMode(bool renameMode);

    // name, else name + " 1", " 2" ... until no stored preset of the device has it (exact match).
    QString makeUniquePresetName(const QString& name) const;
    static bool holdsSeparator(const QString& name);

    Q_INVOKABLE void savePreset(const QString& name);
    Q_INVOKABLE void renamePreset(const QString& name);

signals:
    void cameraPresetsChanged(const QList<holmar::viewModels::AccessoriesPresetOptionItem>& presets,
                              const QString& selectedPreset = QString());
    void renameModeChanged();
    void textFieldPromptChanged();
    void currentNameChanged();

private:
    void change(holmar::viewModels::CameraPresetAction action, const holmar::viewModels::AccessoriesPresetOptionItem& preset,
                const QString& name, const QString& unique);

    std::shared_ptr<holmar::viewModels::IAccessoriesSettingViewModel> mViewModel;
    bool mRenameMode = false;
    QString mConnectedDeviceId;
    QString mSaveAsDialogTitle;
    QString mSaveButtonText;
    QString mCancelButtonText;
    QString mTextFieldPrompt;
    QString mPlaceholderText;
    QString mCurrentName;
    holmar::viewModels::CameraPresetValue mZoom;
    holmar::viewModels::CameraPresetValue mPan;
    holmar::viewModels::CameraPresetValue mTilt;
};
