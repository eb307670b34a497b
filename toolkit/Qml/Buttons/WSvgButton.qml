import QtQuick
import Perivox 1.0

// An icon beside a text on a pill. Its border stays as set under keyboard focus.
WButton {
    id: root

    property string iconName: ""
    property string iconColorSetName: "buttonText-secondary"
    property int iconWidth: 12
    property int iconHeight: 12
    property bool showSvgIconOriginalColor: false
    readonly property alias iconItem: icon

    radius: height / 2
    horizontalAlignment: Text.AlignHCenter
    tooltip: text
    LayoutMirroring.enabled: Qt.application.layoutDirection === Qt.RightToLeft
    LayoutMirroring.childrenInherit: true

    background: WFrame {
        controlsTarget: root
        themeType: root.themeType
        radius: root.radius
        backgroundColorSetName: root.backgroundColorSetName
        borderColorSetName: root.borderColorSetName
        borderWidth: root.borderWidth
    }

    contentItem: Item {
        implicitWidth: row.implicitWidth
        implicitHeight: Math.max(icon.height, label.implicitHeight)

        Row {
            id: row
            anchors.centerIn: parent
            spacing: 6

            WSvgIcon {
                id: icon
                anchors.verticalCenter: parent.verticalCenter
                visible: root.iconName !== ""
                width: root.iconWidth
                height: root.iconHeight
                controlsTarget: root
                svgName: root.iconName
                svgColorSetName: root.iconColorSetName
                themeType: root.themeType
                // Untinted: the icon file as drawn.
                source: svgName === "" ? ""
                        : root.showSvgIconOriginalColor ? "qrc:/Resources/" + svgName + ".svg"
                        : "image://svg/" + iconColor + "/" + svgName
            }

            WText {
                id: label
                anchors.verticalCenter: parent.verticalCenter
                visible: root.text !== ""
                text: root.text
                font: root.font
                controlsTarget: root
                themeType: root.themeType
                textColorSetName: root.textColorSetName
                leftPadding: 0
                rightPadding: 0
            }
        }
    }
}
