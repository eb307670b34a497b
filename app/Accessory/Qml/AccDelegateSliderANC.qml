import QtQuick
import Faceloom 1.0
import Perivox 1.0

// The noise-control row in one of its three forms, chosen by the row's sub-type.
AccDelegateBase {
    id: root

    readonly property int variant: model.subType !== undefined ? model.subType : 0
    readonly property bool itemEnabled: model.itemEnabled !== false
    readonly property bool ownVoice: model.mediaMode === 1
    readonly property int minValue: model.minValue !== undefined ? model.minValue : 0
    readonly property int maxValue: model.maxValue !== undefined ? model.maxValue : 0
    readonly property real sixth: (maxValue - minValue) / 6
    readonly property int value: Number(currentValue)

    // The wording of a value of the six-step slider.
    function levelText(v) {
        var s = sixth
        function near(target) { return Math.abs(v - target) < 6 }
        if (v === 0) return qsTr("Active Noise Cancellation: High")
        if (near(s)) return qsTr("Active Noise Cancellation: Medium")
        if (near(2 * s)) return qsTr("Active Noise Cancellation: Low")
        if (near(3 * s)) return qsTr("Active Noise Cancellation: Off")
        if (near(4 * s)) return qsTr("Transparency: Low")
        if (near(5 * s)) return qsTr("Transparency: Medium")
        return qsTr("Transparency: High")
    }

    function send(v) {
        root.controller.applySetting(root.settingKey, v, root.valueType, false)
    }

    control: variant === 610 ? buttons : (variant === 640 || variant === 470 ? stepSlider : null)

    Column {
        width: parent.width
        spacing: 8
        enabled: root.itemEnabled

        WText {
            width: parent.width
            text: root.displayName
            textColorSetName: "label-primary-text"
        }
        WText {
            objectName: "ancLevelText"
            width: parent.width
            visible: root.variant === 640 && root.displaySubtitle !== ""
            text: root.levelText(stepSlider.value)
            textColorSetName: "label-secondary-text"
        }
        WText {
            width: parent.width
            visible: root.variant === 470 && text !== ""
            text: root.displaySubtitle
            textColorSetName: "label-secondary-text"
            wrapMode: Text.Wrap
        }
        FlSlider {
            id: stepSlider
            objectName: "ancSlider"
            width: parent.width
            height: 32
            visible: root.variant === 640 || root.variant === 470
            from: root.minValue
            to: root.maxValue
            stepSize: root.variant === 640 ? root.sixth : root.model.valueStepSize
            snapMode: FlSlider.SnapOnRelease
            value: root.value
            Accessible.name: root.accessibleTitle
            onPressedChanged: if (!pressed) root.send(value)
            Keys.onLeftPressed: {
                var next = Math.max(from, value - stepSize)
                if (next !== value) { value = next; root.send(next) }
            }
            Keys.onRightPressed: {
                var next = Math.min(to, value + stepSize)
                if (next !== value) { value = next; root.send(next) }
            }
        }
        Item {
            width: parent.width
            height: visible ? 16 : 0
            visible: root.variant === 640
            WText { anchors.left: parent.left; text: qsTr("ANC"); font: FontConstants.bodySecondary }
            WText { anchors.horizontalCenter: parent.horizontalCenter; text: qsTr("Neutral"); font: FontConstants.bodySecondary }
            WText {
                anchors.right: parent.right
                text: root.ownVoice ? qsTr("Own voice") : qsTr("Transparent")
                font: FontConstants.bodySecondary
            }
        }
        Item {
            width: parent.width
            height: visible ? 16 : 0
            visible: root.variant === 470
            Repeater {
                model: root.variant === 470 && root.model.valueStepSize > 0
                       ? Math.floor((root.maxValue - root.minValue) / root.model.valueStepSize) + 1 : 0
                WText {
                    x: (parent.width - width) * (count > 1 ? index / (count - 1) : 0)
                    readonly property int count: Math.floor((root.maxValue - root.minValue) / root.model.valueStepSize) + 1
                    text: index === 0 ? qsTr("Off") : String(index * root.model.valueStepSize)
                    font: FontConstants.bodySecondary
                }
            }
        }
        Row {
            id: buttons
            objectName: "ancButtons"
            visible: root.variant === 610
            spacing: 8
            activeFocusOnTab: visible
            readonly property int selected: root.value < 4 ? 0 : (root.value === 4 ? 1 : 2)
            readonly property var sends: [1, 4, 7]
            Keys.onLeftPressed: root.send(sends[(selected + 2) % 3])
            Keys.onRightPressed: root.send(sends[(selected + 1) % 3])

            Repeater {
                model: [qsTr("Noise Cancellation"), qsTr("Neutral"), root.ownVoice ? qsTr("Own voice") : qsTr("Transparency")]
                Rectangle {
                    objectName: "ancButton" + index
                    readonly property bool selected: buttons.selected === index
                    width: label.implicitWidth + 24
                    height: 32
                    radius: 16
                    color: App.getColorSet(selected ? "sound-mode-Optimal-background" : "sound-mode-inactive-background",
                                           App.themeMode).normal
                    Accessible.role: Accessible.Button
                    Accessible.name: modelData
                    WText {
                        id: label
                        anchors.centerIn: parent
                        text: modelData
                        textColorSetName: parent.selected ? "sound-mode-Optimal-text" : "sound-mode-inactive-text"
                    }
                    MouseArea {
                        anchors.fill: parent
                        onClicked: root.send(buttons.sends[index])
                    }
                }
            }
        }
        WText {
            objectName: "ancButtonText"
            width: parent.width
            visible: root.variant === 610 && text !== ""
            text: buttons.selected === 0 ? qsTr("Cancel outside noise.")
                  : buttons.selected === 2 ? (root.ownVoice ? qsTr("Own Voice is a voice-optimized version of Transparency when you are in a call.")
                                                           : qsTr("Let outside sound in."))
                  : ""
            textColorSetName: "label-secondary-text"
            wrapMode: Text.Wrap
        }
    }
}
