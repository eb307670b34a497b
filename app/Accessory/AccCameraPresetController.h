/*
 * Declares the object QML binds to for camera presets, together with the plain struct that holds
 * one parsed position. Labels are constant properties filled at construction, while the list, the
 * selection and the live position change at run time. QML writes the device id and the current
 * position, calls the invokable methods and listens to the signals. Results from the dialog and
 * the popup return through the public slots. Both view models may be null, so code that uses them
 * has to check first.
 */
#pragma once

#include "AccCameraPresetOptionsListModel.h"
#include "AccCameraPresetSaveViewController.h"
#include "WQmlController.h"

#include <QList>
#include <QPoint>
#include <QPointer>
#include <QString>
#include <QVariantList>

#include <memory>
#include <vector>

class WPopupQuickView;
class WQuickView;
namespace holmar::viewModels {
class IAccessoriesSettingViewModel;
class IApplicationConfigureViewModel;
} // namespace holmar::viewModels

// One stored preset as the presets section shows it.
struct CameraPresetPosition {
    // Must stay the first member: from() initialises the struct with the name alone and relies on
    // the defaults below for the rest.
    QString name;
    int zoom = 0;
    int pan = 0;
    int tilt = 0;

    // A value that is not a decimal int, or a missing key, reads as 0.
    static CameraPresetPosition from(const holmar::viewModels::AccessoriesPresetOptionItem& preset);
};

// The camera position presets of one device, behind "PresetControls.qml": the drop-down list with
// its reset entry, the device's remembered choice, the save/rename dialog and the options popup.
class AccCameraPresetController : public WQmlController {
    Q_OBJECT
    Q_PROPERTY(QString connectedDeviceId READ connectedDeviceId WRITE setConnectedDeviceId NOTIFY
                   connectedDeviceIdChanged)
    Q_PROPERTY(QString presetsTooltip READ presetsTooltip CONSTANT)
    Q_PROPERTY(QString presetIsActiveNotification READ presetIsActiveNotification CONSTANT)
    Q_PROPERTY(QString presetRemovedNotification READ presetRemovedNotification CONSTANT)
    Q_PROPERTY(QString maxPresetsNotification READ maxPresetsNotification CONSTANT)
    Q_PROPERTY(QString presetSetToDefaultNotification READ presetSetToDefaultNotification CONSTANT)
    Q_PROPERTY(QString cameraPositionPresetsHeader READ cameraPositionPresetsHeader CONSTANT)
    Q_PROPERTY(QString addPresetButtonText READ addPresetButtonText CONSTANT)
    Q_PROPERTY(QString resetPositionButtonText READ resetPositionButtonText CONSTANT)
    Q_PROPERTY(QString dropdownPlaceholderText READ dropdownPlaceholderText CONSTANT)
    Q_PROPERTY(QVariantList presetsModel READ presetsModel WRITE setPresetsModel NOTIFY presetsDropdownModelChanged)
    Q_PROPERTY(AccCameraPresetOptionsListModel* presetOptionsModel READ presetOptionsModel WRITE setPresetOptionsModel
                   NOTIFY optionsModelChanged)
    Q_PROPERTY(int currentZoom READ currentZoom WRITE setCurrentZoom)
    Q_PROPERTY(int currentPan READ currentPan WRITE setCurrentPan)
    Q_PROPERTY(int currentTilt READ currentTilt WRITE setCurrentTilt)
    Q_PROPERTY(QString currentName READ currentName WRITE setCurrentPresetName)

public:
    // Without its view models (an expired factory) it logs an Error and stays empty.
    explicit AccCameraPresetController(QObject* parent = nullptr);
    // Closes a dialog or popup that is still open, so neither stays on screen without the
    // controller that handles its signals.
    ~AccCameraPresetController() override;

    // Ignores its properties; loading starts with setConnectedDeviceId instead.
    void init(const QVariantMap& initialProperties = QVariantMap()) override;

    QString connectedDeviceId() const { return mConnectedDeviceId; }
    // Reloads presets and the remembered name, but only when the id differs from the current one.
    void setConnectedDeviceId(const QString& id);
    QString presetsTooltip() const { return mPresetsTooltip; }
    QString presetIsActiveNotification() const { return mPresetIsActiveNotification; }
    QString presetRemovedNotification() const { return mPresetRemovedNotification; }
    QString maxPresetsNotification() const { return mMaxPresetsNotification; }
    QString presetSetToDefaultNotification() const { return mPresetSetToDefaultNotification; }
    QString cameraPositionPresetsHeader() const { return mCameraPositionPresetsHeader; }
    QString addPresetButtonText() const { return mAddPresetButtonText; }
    QString resetPositionButtonText() const { return mResetPositionButtonText; }
    QString dropdownPlaceholderText() const { return mDropdownPlaceholderText; }
    QVariantList presetsModel() const { return mPresetsModel; }
    // Replaces the rows QML sees and leaves positions() as it was, so getPreset still answers from
    // the last list given to onCameraPresetsChanged.
    void setPresetsModel(const QVariantList& model);
    // Can return null, since the model is held by a QPointer that clears itself when the model is
    // destroyed.
    AccCameraPresetOptionsListModel* presetOptionsModel() const { return mOptionsModel; }
    void setPresetOptionsModel(AccCameraPresetOptionsListModel* model);
    int currentZoom() const { return mCurrentZoom; }
    int currentPan() const { return mCurrentPan; }
    int currentTilt() const { return mCurrentTilt; }
    // The three position setters only store the value and emit nothing. The stored position is
    // used when the UpdateToCurrentPos action runs, so QML has to keep it up to date before then.
    void setCurrentZoom(int value) { mCurrentZoom = value; }
    void setCurrentPan(int value) { mCurrentPan = value; }
    void setCurrentTilt(int value) { mCurrentTilt = value; }
    QString currentName() const { return mCurrentName; }
    // Holds stored presets only; the reset row exists in presetsModel alone.
    const std::vector<CameraPresetPosition>& positions() const { return mPositions; }
    // Null before the first dialog and again once that window has been destroyed.
    QPointer<WQuickView> dialogWindow() const { return mDialog; }
    QPointer<WPopupQuickView> popupWindow() const { return mPopup; }

    // Takes the position as arguments and does not read currentZoom, currentPan or currentTilt.
    Q_INVOKABLE void addPreset(int zoom, int pan, int tilt);
    Q_INVOKABLE void removeAllPresets();
    // Returns an empty string when no stored preset has exactly this position.
    Q_INVOKABLE QString getPreset(int zoom, int pan, int tilt) const;
    // The point is where the popup should appear: it is centred horizontally on it and starts just
    // below.
    Q_INVOKABLE void openOptionsMenu(QPoint pos);

signals:
    void presetsDropdownModelChanged();
    void connectedDeviceIdChanged();
    // Emitted only when the name really changes and has been passed to the configure view model.
    // The name is empty after a removal.
    void refreshSelectedPreset(const QString& selectedPresetName);
    void optionsModelChanged();
    void presetRemoved();

public slots:
    // Replaces the whole list, so callers must pass every preset of the device, not just the
    // changed one. An empty selectedPreset clears the remembered choice.
    void onCameraPresetsChanged(const QList<holmar::viewModels::AccessoriesPresetOptionItem>& presets,
                                const QString& selectedPreset);
    // Expects a value of the options list model's action enum; other numbers are ignored.
    void onActionInvoked(int action);
    void setCurrentPresetName(const QString& presetName);

private:
    // Reached from QML: failures are logged, never thrown.
    void openDialog(const QVariantMap& properties);
    // This and showOptionsMenu may throw, so they are called through openDialog and
    // openOptionsMenu, which catch std::exception and log it.
    void showDialog(const QVariantMap& properties);
    void showOptionsMenu(QPoint pos);
    std::vector<holmar::viewModels::AccessoriesPresetOptionItem> update(holmar::viewModels::CameraPresetAction action,
                                                                        const holmar::viewModels::AccessoriesPresetOptionItem& preset,
                                                                        const QString& name);

    // Set together with mConfigureViewModel or not at all.
    std::shared_ptr<holmar::viewModels::IAccessoriesSettingViewModel> mSettingViewModel;
    std::shared_ptr<holmar::viewModels::IApplicationConfigureViewModel> mConfigureViewModel;
    // The window pointers do not own anything: they turn null when the window is destroyed, which
    // lets the destructor test them before closing.
    QPointer<WQuickView> mDialog;
    QPointer<WPopupQuickView> mPopup;
    QPointer<AccCameraPresetOptionsListModel> mOptionsModel;
    QString mConnectedDeviceId;
    // Rows for QML, each a map with "text" and a "value" list of zoom, pan and tilt.
    QVariantList mPresetsModel;
    // The same presets in typed form, searched by getPreset.
    std::vector<CameraPresetPosition> mPositions;
    QString mPresetsTooltip;
    QString mPresetIsActiveNotification;
    QString mPresetRemovedNotification;
    QString mMaxPresetsNotification;
    QString mPresetSetToDefaultNotification;
    QString mCameraPositionPresetsHeader;
    QString mAddPresetButtonText;
    QString mResetPositionButtonText;
    QString mDropdownPlaceholderText;
    // Neither prompt is a property; they reach QML as the dialog's textFieldPrompt value.
    QString mSavePrompt;
    QString mRenamePrompt;
    // The position reads -1 until QML first writes it.
    int mCurrentZoom = -1;
    int mCurrentPan = -1;
    int mCurrentTilt = -1;
    // Selected preset of the connected device, and the target of the rename, update and remove
    // actions. Empty means no selection.
    QString mCurrentName;
};
