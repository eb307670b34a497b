import QtQuick
import Faceloom 1.0
import Perivox 1.0

// The toolkit's hyperlink button with an optional icon after its text.
FlHyperlinkButton {
    id: root

    property string svgName: ""

    height: 24
    rightPadding: svgName === "" ? 0 : 18

    WSvgIcon {
        objectName: "hyperlinkIcon"
        visible: root.svgName !== ""
        anchors.right: parent.right
        anchors.verticalCenter: parent.verticalCenter
        width: 14
        height: 14
        svgName: root.svgName
        svgColorSetName: root.textColorSetName
    }
}
