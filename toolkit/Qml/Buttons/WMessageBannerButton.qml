import QtQuick

// The action button of message banners: text before a small icon.
WSvgButton {
    iconWidth: 12
    iconHeight: 8
    iconColorSetName: "buttonText-primary"
    backgroundColorSetName: "button-primary"
    leftPadding: 16
    rightPadding: 16
    height: 30
    LayoutMirroring.enabled: Qt.application.layoutDirection !== Qt.RightToLeft
}
