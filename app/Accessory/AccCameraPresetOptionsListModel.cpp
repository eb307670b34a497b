/*
 * Turns a list of action numbers into the labelled rows of a popup. The three labels are converted
 * once, at construction; setActions builds a row per number and passes them to appendOrUpdate, and
 * roleNames gives the row's two values their QML names.
 */
#include "AccCameraPresetOptionsListModel.h"

AccCameraPresetOptionsListModel::AccCameraPresetOptionsListModel(
    const holmar::viewModels::AccessorySettingTexts& texts, QObject* parent)
    : BaseListModel(parent)
    , mEditName(QString::fromStdString(texts.editNameAction))
    , mUpdateToCurrentPos(QString::fromStdString(texts.updateToCurrentPositionAction))
    , mRemove(QString::fromStdString(texts.removeAction))
{
}

void AccCameraPresetOptionsListModel::setActions(const std::vector<int>& actions)
{
    std::vector<Row> rows;
    rows.reserve(actions.size());
    for (std::size_t i = 0; i < actions.size(); ++i) {
        // For example, {0, 2} gives row "0" with the edit-name label and row "1" with the remove
        // label.
        rows.push_back({std::to_string(i), {{ActionType, actions[i]}, {ActionLabel, label(actions[i])}}});
    }
    appendOrUpdate(rows);
}

QHash<int, QByteArray> AccCameraPresetOptionsListModel::roleNames() const
{
    return {{ActionType, "actionType"}, {ActionLabel, "actionLabel"}};
}

QString AccCameraPresetOptionsListModel::label(int action) const
{
    switch (action) {
    case EditName:
        return mEditName;
    case UpdateToCurrentPos:
        return mUpdateToCurrentPos;
    case Remove:
        return mRemove;
    // An unknown number keeps its row, with an empty label.
    default:
        return {};
    }
}
