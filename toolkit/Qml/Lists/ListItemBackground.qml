import QtQuick
import QtQuick.Controls.Basic

Control {
    id: root

    implicitWidth: 100
    implicitHeight: 100
    hoverEnabled: true
    Accessible.role: Accessible.ListItem

    background: WFrame {
        backgroundColorSetName: "listItem-primary"
        borderColorSetName: ""
        controlsTarget: root
    }
}
