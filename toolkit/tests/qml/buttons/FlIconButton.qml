import QtQuick
import Faceloom 1.0

Item {
    id: button
    property int buttonType: FlButtonType.None
    property bool checked: false
    property bool hovered: false
    readonly property string icon: FlIconButtonData.iconData.icon
    readonly property color iconColor: FlIconButtonData.textColorData.color

    FlIconButtonData.type: buttonType
    FlIconButtonData.eventData: FlEventData {
        enabled: button.enabled
        hovered: button.hovered
        checked: button.checked
    }
    implicitWidth: FlIconButtonData.buttonSize.width
}
