import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Window
import Faceloom 1.0
import Perivox 1.0

// The actions of the chosen preset under the "more" button; a click reports one and closes.
Rectangle {
    id: root

    property AccCameraPresetOptionsController controller: null
    readonly property int arrowSize: 18
    readonly property alias list: list

    function closeWindow() {
        if (root.Window.window)
            root.Window.window.close()
    }

    width: 236
    height: arrowSize + 166
    color: "transparent"
    LayoutMirroring.enabled: Qt.application.layoutDirection === Qt.RightToLeft
    LayoutMirroring.childrenInherit: true

    Canvas {
        id: balloon
        anchors.fill: parent
        property color fill: App.getColorSet("combobox-background", App.themeMode).normal
        property color stroke: App.getColorSet("combobox-border", App.themeMode).normal
        onFillChanged: requestPaint()
        onPaint: {
            const ctx = getContext("2d")
            const a = root.arrowSize, r = 12, w = width - 1, h = height - 1, cx = width / 2
            ctx.reset()
            ctx.beginPath()
            ctx.moveTo(r, a)
            ctx.lineTo(cx - a, a)
            ctx.lineTo(cx, 0.5)
            ctx.lineTo(cx + a, a)
            ctx.lineTo(w - r, a)
            ctx.arcTo(w, a, w, a + r, r)
            ctx.lineTo(w, h - r)
            ctx.arcTo(w, h, w - r, h, r)
            ctx.lineTo(r, h)
            ctx.arcTo(0.5, h, 0.5, h - r, r)
            ctx.lineTo(0.5, a + r)
            ctx.arcTo(0.5, a, r, a, r)
            ctx.closePath()
            ctx.fillStyle = fill
            ctx.strokeStyle = stroke
            ctx.fill()
            ctx.stroke()
        }
    }

    Column {
        x: 8
        y: 8 + root.arrowSize
        width: parent.width - 16

        Text {
            objectName: "presetHeader"
            width: parent.width
            height: 32
            leftPadding: 12
            verticalAlignment: Text.AlignVCenter
            text: qsTr("Preset: ") + (root.controller ? root.controller.presetName : "")
            elide: Text.ElideRight
            font: FontConstants.bodyPrimary
            color: App.getColorSet("combobox-text", App.themeMode).normal
            Accessible.role: Accessible.StaticText
            Accessible.name: text
        }
        ListView {
            id: list
            objectName: "presetActions"
            width: parent.width
            height: 120
            focus: true
            interactive: false
            model: root.controller ? root.controller.model : null
            Accessible.name: qsTr("Camera Preset")
            Keys.onEscapePressed: root.closeWindow()
            delegate: AccCameraPresetDelegate {
                onClicked: {
                    const action = actionType
                    if (root.controller)
                        root.controller.actionInvoked(action)
                    root.closeWindow()
                }
            }
        }
    }

    Component.onCompleted: list.forceActiveFocus()
    Keys.onEscapePressed: closeWindow()
}
