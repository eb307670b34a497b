import QtQuick
import QtQuick.Templates as T

// A split view whose handle is a separator line.
T.SplitView {
    id: root

    implicitWidth: Math.max(implicitBackgroundWidth + leftInset + rightInset, implicitContentWidth + leftPadding + rightPadding)
    implicitHeight: Math.max(implicitBackgroundHeight + topInset + bottomInset, implicitContentHeight + topPadding + bottomPadding)

    handle: WSeparator {
        implicitWidth: root.orientation === Qt.Horizontal ? 1 : root.width
        implicitHeight: root.orientation === Qt.Horizontal ? root.height : 1
    }
}
