import QtQuick
import Faceloom 1.0

// The interaction state of a styled button, as its attached button data reads it.
FlEventData {
    property Item button: null

    enabled: button ? button.enabled : true
    hovered: button ? button.hovered : false
    activeFocus: button ? button.activeFocus : false
    checked: button ? button.checked : false
    pressed: button ? button.pressed : false
}
