import QtQuick
import QtQuick.Templates as T
import Perivox 1.0

T.MenuSeparator {
    id: root

    property string themeType: App.themeMode
    readonly property var lineColorSet: App.getColorSet("separator-primary", themeType)

    implicitWidth: implicitContentWidth + leftPadding + rightPadding
    implicitHeight: implicitContentHeight + topPadding + bottomPadding
    leftPadding: 12
    rightPadding: 12
    topPadding: 2
    bottomPadding: 2

    contentItem: Rectangle {
        implicitHeight: 1
        color: root.lineColorSet.isValid ? root.lineColorSet.normal : "transparent"
    }
}
