import QtQuick
import Faceloom 1.0

// A round dial-pad key: a digit over its letters.
WButton {
    id: root

    property int diameter: 52
    property string primary: ""
    property string secondary: ""

    width: diameter
    height: diameter
    radius: diameter / 2
    leftPadding: 0
    rightPadding: 0
    backgroundColorSetName: "button-secondary-background"
    text: primary
    Accessible.name: secondary === "" ? primary : primary + " " + secondary

    contentItem: Item {
        Column {
            anchors.centerIn: parent

            WText {
                anchors.horizontalCenter: parent.horizontalCenter
                text: root.primary
                font: FontConstants.title
                controlsTarget: root
                textColorSetName: "button-dialpad-special-text-number"
                leftPadding: 0
                rightPadding: 0
            }

            WText {
                anchors.horizontalCenter: parent.horizontalCenter
                visible: root.secondary !== ""
                text: root.secondary
                font: FontConstants.bodySecondary
                controlsTarget: root
                textColorSetName: "button-dialpad-special-text-characters"
                leftPadding: 0
                rightPadding: 0
            }
        }
    }
}
