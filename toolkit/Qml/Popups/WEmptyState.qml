import QtQuick
import Perivox 1.0

// What an empty list shows: a picture, a header and a subtitle, centred in a bordered frame.
WFrame {
    id: root

    property string header: ""
    property string imageName: ""
    property string subtitle: ""
    property size imageSize: Qt.size(100, 100)
    readonly property alias image: image

    borderColorSetName: "legacy-separator-primary"
    backgroundColorSetName: "background-primary"
    Accessible.role: Accessible.StaticText
    Accessible.name: subtitle === "" ? header : header + ", " + subtitle

    Column {
        anchors.centerIn: parent
        width: parent.width - 24
        spacing: 8

        WSvgImage {
            id: image
            anchors.horizontalCenter: parent.horizontalCenter
            svgName: root.imageName
            width: root.imageSize.width
            height: root.imageSize.height
        }

        WText {
            width: parent.width
            visible: text !== ""
            text: root.header
            font: FontConstants.bodyPrimaryBold
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.WordWrap
        }

        WText {
            width: parent.width
            visible: text !== ""
            text: root.subtitle
            textColorSetName: "text-secondary"
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.WordWrap
        }
    }
}
