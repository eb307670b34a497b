import QtQuick
import Perivox 1.0
import QtQuick.Controls.Basic
import Faceloom 1.0

// One quarter of the pad. Reports press and release, by pointer and by Return, Enter and Space;
// held down it repeats, each repetition a release and a press.
Button {
    id: root

    signal moved(bool pressed)
    property string tip: ""

    width: 60
    height: 60
    padding: 0
    autoRepeat: true
    focusPolicy: Qt.StrongFocus
    transformOrigin: Item.TopLeft
    opacity: enabled ? 1 : 0.55
    Accessible.name: tip
    ToolTip.text: tip
    ToolTip.visible: hovered && tip !== ""
    containmentMask: shape

    background: DPadButtonDelegate {
        id: shape
        radius: 60
        ringWidth: 30
        fillColor: App.getColorSet("button-secondary-active-background", App.themeMode).normal
        arrowColor: App.getColorSet("button-secondary-active-text", App.themeMode).normal
    }
    contentItem: Item {}

    onPressed: moved(true)
    onReleased: moved(false)
    Keys.onPressed: function(event) {
        if ((event.key === Qt.Key_Return || event.key === Qt.Key_Enter) && !event.isAutoRepeat) {
            event.accepted = true
            root.moved(true)
        }
    }
    Keys.onReleased: function(event) {
        if ((event.key === Qt.Key_Return || event.key === Qt.Key_Enter) && !event.isAutoRepeat) {
            event.accepted = true
            root.moved(false)
        }
    }
}
