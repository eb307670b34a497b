import QtQuick
import QtQuick.Templates as T

// A scroll view with FlScrollBars shown as needed on the far side (the left one in right-to-left
// layouts), without arrows.
T.ScrollView {
    id: root

    implicitWidth: Math.max(implicitBackgroundWidth + leftInset + rightInset, contentWidth + leftPadding + rightPadding)
    implicitHeight: Math.max(implicitBackgroundHeight + topInset + bottomInset, contentHeight + topPadding + bottomPadding)

    T.ScrollBar.vertical: FlScrollBar {
        parent: root
        arrowVisible: false
        x: root.mirrored ? 0 : root.width - width
        y: root.topPadding
        height: root.availableHeight
        active: root.T.ScrollBar.horizontal.active
    }

    T.ScrollBar.horizontal: FlScrollBar {
        parent: root
        arrowVisible: false
        x: root.leftPadding
        y: root.height - height
        width: root.availableWidth
        active: root.T.ScrollBar.vertical.active
    }
}
