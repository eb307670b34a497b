import QtQuick
import Faceloom 1.0

// A text link without background.
WButton {
    id: root

    property bool changeCursor: true

    backgroundColorSetName: ""
    textColorSetName: "button-hyperlink-text"
    font: FontConstants.bodySecondary

    HoverHandler {
        cursorShape: root.changeCursor ? Qt.PointingHandCursor : Qt.ArrowCursor
    }
}
