import QtQuick
import QtQuick.Templates as T

// A tab bar on a frame without border.
T.TabBar {
    id: root

    property alias backgroundColorSetName: frame.backgroundColorSetName
    property alias radius: frame.radius
    property alias borderColorSetName: frame.borderColorSetName
    property alias borderWidth: frame.borderWidth

    implicitWidth: Math.max(implicitBackgroundWidth + leftInset + rightInset, contentWidth + leftPadding + rightPadding)
    implicitHeight: Math.max(implicitBackgroundHeight + topInset + bottomInset, contentHeight + topPadding + bottomPadding)

    contentItem: ListView {
        model: root.contentModel
        currentIndex: root.currentIndex
        spacing: root.spacing
        orientation: ListView.Horizontal
        boundsBehavior: Flickable.StopAtBounds
        flickableDirection: Flickable.AutoFlickIfNeeded
    }

    background: WFrame {
        id: frame
        borderColorSetName: ""
    }
}
