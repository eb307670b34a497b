import QtQuick
import Faceloom 1.0

// The smallest pill button: the component writes style, size, theme type and its state into the
// attached data and draws what comes back.
Item {
    id: button
    property int buttonStyle: FlButtonStyle.None
    property int buttonSize: FlButtonSize.None
    property string themeType: ""
    property bool checked: false
    property bool hovered: false
    property bool pressed: false
    readonly property color backgroundColor: FlPillButtonData.backgroundColorData.color
    readonly property color textColor: FlPillButtonData.textColorData.color
    readonly property color borderColor: FlPillButtonData.borderColorData.color

    FlPillButtonData.style: buttonStyle
    FlPillButtonData.size: buttonSize
    FlPillButtonData.themeType: themeType
    FlPillButtonData.eventData: FlEventData {
        enabled: button.enabled
        hovered: button.hovered
        activeFocus: button.activeFocus
        checked: button.checked
        pressed: button.pressed
    }
    implicitHeight: FlPillButtonData.height
}
