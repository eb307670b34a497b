import QtQuick
import Faceloom 1.0

Item {
    id: button
    property int buttonStyle: FlButtonStyle.None
    property int buttonSize: FlButtonSize.None
    property bool hovered: false
    readonly property color backgroundColor: FlRoundButtonData.backgroundColorData.color

    FlRoundButtonData.style: buttonStyle
    FlRoundButtonData.size: buttonSize
    FlRoundButtonData.eventData: FlEventData {
        enabled: button.enabled
        hovered: button.hovered
    }
    implicitWidth: FlRoundButtonData.width
    implicitHeight: FlRoundButtonData.height
}
