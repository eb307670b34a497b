import QtQuick
import Faceloom 1.0
import Perivox 1.0

// The camera microphone's page: its input level as bars and its volume.
Column {
    id: root

    property AccContentController controller: null
    readonly property alias levelBars: levelBars
    readonly property alias volumeSlider: volumeSlider
    // The slider sends changes from keys only after it was released once.
    property bool released: false

    spacing: 16

    function sendVolume(value) {
        if (!controller)
            return
        controller.setCameraMicVolume(Math.round(value))
        App.updateAccessibility(volumeSlider, qsTr("%1 percent").arg(Math.round(value)))
    }

    Row {
        width: root.width
        height: 32
        WText {
            width: 120
            anchors.verticalCenter: parent.verticalCenter
            leftPadding: 20
            text: qsTr("Input level")
            textColorSetName: "text-secondary"
            maximumLineCount: 1
            elide: Text.ElideRight
        }
        Row {
            id: levelBars
            objectName: "levelBars"
            readonly property int barsWidth: root.width - 120 - 20
            readonly property int barCount: Math.floor(barsWidth / 18) < 0 ? 20 : Math.floor(barsWidth / 18)
            readonly property int litBars: Math.min(barCount, root.controller ? Math.floor(root.controller.cameraMicLevel) : 0)
            anchors.verticalCenter: parent.verticalCenter
            spacing: 16
            Repeater {
                model: levelBars.barCount
                Rectangle {
                    width: 2
                    height: 8
                    color: App.getColorSet(index < levelBars.litBars ? "hv-slider-full" : "hv-slider-empty",
                                           App.themeMode).normal
                }
            }
        }
    }

    Row {
        width: root.width
        height: 32
        WText {
            width: 120
            anchors.verticalCenter: parent.verticalCenter
            leftPadding: 20
            text: qsTr("Volume")
            textColorSetName: "text-secondary"
            maximumLineCount: 1
            elide: Text.ElideRight
        }
        FlSlider {
            id: volumeSlider
            objectName: "volumeSlider"
            width: root.width - 120 - 20
            height: 32
            from: 0
            to: 100
            stepSize: 1
            snapMode: FlSlider.SnapOnRelease
            value: root.controller ? root.controller.cameraMicVolume : 0
            Accessible.name: qsTr("Volume Level")
            Accessible.description: qsTr("%1 percent").arg(Math.round(value))
            onPressedChanged: {
                if (!pressed) {
                    root.released = true
                    root.sendVolume(value)
                }
            }
            onValueChanged: {
                if (root.released && !pressed)
                    root.sendVolume(value)
            }
        }
    }
}
