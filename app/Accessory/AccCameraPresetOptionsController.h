#pragma once

#include "WQmlPopupController.h"

#include <QString>

// The options popup of one camera preset: it only reports the chosen action; the presets
// controller carries it out.
class AccCameraPresetOptionsController : public WQmlPopupController {
    Q_OBJECT
    Q_PROPERTY(QString presetName READ presetName WRITE writePresetName NOTIFY infoChanged)

public:
    explicit AccCameraPresetOptionsController(QObject* parent = nullptr);

    QString presetName() const { return mPresetName; }
    // Always notifies, so the popup shows the name even when an earlier opening set the same one.
    void setPresetName(const QString& name);

signals:
    void actionInvoked(int action);
    void infoChanged();

private:
    void writePresetName(const QString& name);

    QString mPresetName;
};
