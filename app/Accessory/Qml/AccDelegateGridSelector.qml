import QtQuick
import Faceloom 1.0
import Perivox 1.0

// The sound modes: three option buttons a line; arrows move around the grid and wrap.
AccDelegateBase {
    id: root

    readonly property var options: model.possibleValues !== undefined ? model.possibleValues : []
    readonly property int selected: {
        for (var i = 0; i < options.length; ++i)
            if (String(options[i].value) === String(currentValue))
                return i
        return -1
    }

    function pick(i) {
        if (options.length === 0)
            return
        var wrapped = ((i % options.length) + options.length) % options.length
        root.controller.applySetting(root.settingKey, options[wrapped].value, root.valueType)
    }

    control: grid

    Column {
        width: parent.width
        spacing: 8

        WText { text: root.displayName; textColorSetName: "label-primary-text" }
        WText {
            width: parent.width
            visible: text !== ""
            text: root.displaySubtitle
            textColorSetName: "label-secondary-text"
            font: FontConstants.bodySecondary
            wrapMode: Text.Wrap
        }
        Grid {
            id: grid
            objectName: "modeGrid"
            columns: 3
            spacing: 8
            activeFocusOnTab: true
            Keys.onLeftPressed: root.pick(root.selected - 1)
            Keys.onRightPressed: root.pick(root.selected + 1)
            Keys.onUpPressed: root.pick(root.selected - 3)
            Keys.onDownPressed: root.pick(root.selected + 3)

            Repeater {
                model: root.options
                Rectangle {
                    objectName: "modeButton" + index
                    readonly property bool selected: root.selected === index
                    width: (root.width - 16) / 3
                    height: 40
                    radius: 8
                    color: App.getColorSet(selected ? "sound-mode-%1-background".arg(modelData.value)
                                                    : "sound-mode-inactive-background", App.themeMode).normal
                    Accessible.role: Accessible.Button
                    Accessible.name: modelData.text
                    WText {
                        anchors.centerIn: parent
                        text: modelData.text
                        textColorSetName: parent.selected ? "sound-mode-%1-text".arg(modelData.value) : "sound-mode-inactive-text"
                    }
                    MouseArea {
                        anchors.fill: parent
                        onClicked: root.pick(index)
                    }
                }
            }
        }
    }
}
