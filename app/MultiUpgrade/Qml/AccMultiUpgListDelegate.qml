import QtQuick
import Faceloom 1.0
import Perivox 1.0

// One accessory of the multi-device upgrade window. The check box only reports the user's wish
// through the row's isChecked; the view model's answer sets the row it keeps.
Column {
    id: root

    required property int index
    required property var model

    spacing: 16
    Accessible.role: Accessible.ListItem
    Accessible.name: model.modelName

    WRectangle {
        objectName: "rowSeparator"
        visible: root.index > 0
        width: root.width
        height: 1
        backgroundColorSetName: "separator-secondary"
    }

    Item {
        width: root.width
        height: Math.max(picture.height, details.height)

        Image {
            id: picture
            objectName: "rowImage"
            width: 48
            height: 48
            sourceSize: Qt.size(width, height)
            source: root.model.imageSource
            fillMode: Image.PreserveAspectFit
        }

        Column {
            id: details
            x: picture.width + 12
            width: root.width - picture.width - 12 - checkBox.width - 12
            spacing: 8

            WText {
                objectName: "rowModelName"
                width: parent.width
                text: root.model.modelName
                font: FontConstants.bodyPrimary
                textColorSetName: "label-primary-text"
                wrapMode: Text.Wrap
                lineHeight: 1.1
            }
            WText {
                objectName: "rowSubtitle"
                width: parent.width
                text: root.model.upgradeSubtitleText
                font: FontConstants.bodySecondary
                textColorSetName: root.model.upgradeSubtitleTextColor
                wrapMode: Text.Wrap
                lineHeight: 1.1
            }
            AccMultiUpgProgressBar {
                objectName: "rowProgress"
                visible: root.model.showPercentage
                x: 12
                width: parent.width - 24
                value: root.model.upgradePercentage
            }
        }

        WCheckBox {
            id: checkBox
            objectName: "rowCheckBox" + root.index
            anchors.right: parent.right
            y: (picture.height - height) / 2
            width: 16
            height: 16
            visible: root.model.showIsChecked
            checked: root.model.isChecked
            Accessible.name: root.model.modelName
            onToggled: {
                if (checked !== root.model.isChecked)
                    root.model.isChecked = checked
                checked = Qt.binding(function() { return root.model.isChecked })
            }
        }
    }
}
