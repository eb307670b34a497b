import QtQuick
import Faceloom 1.0
import Perivox 1.0

// A message box button: primary or secondary colours, hidden while it has no text.
WButton {
    property bool primary: true

    visible: text !== ""
    height: 32
    radius: 16
    horizontalAlignment: Text.AlignHCenter
    backgroundColorSetName: primary ? "button-primary-background" : "button-secondary-background"
    textColorSetName: primary ? "button-primary-text" : "button-secondary-text"
    borderColorSetName: primary ? "button-primary-border" : "button-secondary-border"
}
