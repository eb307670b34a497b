import QtQuick
import QtQuick.Controls.Basic

Pane {
    id: root

    property alias backgroundColorSetName: frame.backgroundColorSetName
    property alias radius: frame.radius
    property alias borderColorSetName: frame.borderColorSetName
    property alias borderWidth: frame.borderWidth

    background: WFrame {
        id: frame
        borderColorSetName: ""
    }
}
