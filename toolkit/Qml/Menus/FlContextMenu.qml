import QtQuick
import QtQuick.Templates as T
import Perivox 1.0
import "ThemeUtils.js" as ThemeUtils

// The right-click menu of the current design: square, with a soft shadow.
T.Menu {
    id: root

    property string themeType: App.themeMode
    readonly property var backgroundColorSet: App.getColorSet("menulistbackground-secondary-background", themeType)
    readonly property var shadowColorSet: App.getColorSet("menulistbackground-tertiary-border", themeType)

    implicitWidth: Math.max(240, implicitContentWidth + leftPadding + rightPadding)
    implicitHeight: Math.max(40, implicitContentHeight + topPadding + bottomPadding)
    padding: 6
    delegate: FlContextMenuItem {}

    contentItem: ListView {
        implicitHeight: contentHeight
        model: root.contentModel
        interactive: false
        currentIndex: root.currentIndex
    }

    background: Item {
        Rectangle {
            x: 0
            y: 2
            width: parent.width
            height: parent.height
            color: root.shadowColorSet.isValid ? root.shadowColorSet.normal : "transparent"
            opacity: 0.5
        }

        Rectangle {
            anchors.fill: parent
            color: ThemeUtils.getColor(null, root.backgroundColorSet)
        }
    }
}
