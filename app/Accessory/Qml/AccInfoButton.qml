import QtQuick
import Faceloom 1.0
import Perivox 1.0
import "qrc:/Qml"

// A button of the information page: 32 high, fully rounded, in the primary or secondary colours,
// with an optional icon left of its text.
IconButton {
    property bool primary: false

    height: 32
    radius: 16
    horizontalAlignment: Text.AlignHCenter
    backgroundColorSetName: primary ? "button-primary-background" : "button-secondary-background"
    textColorSetName: primary ? "button-primary-text" : "button-secondary-text"
    borderColorSetName: primary ? "button-primary-border" : "button-secondary-border"
}
