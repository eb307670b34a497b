import QtQuick
import QtQuick.Templates as T

T.MenuSeparator {
    implicitWidth: implicitContentWidth + leftPadding + rightPadding
    implicitHeight: implicitContentHeight + topPadding + bottomPadding
    topPadding: 4
    bottomPadding: 4
    leftPadding: 3
    rightPadding: 3

    contentItem: WSeparator {
        width: parent ? parent.width : 0
    }
}
