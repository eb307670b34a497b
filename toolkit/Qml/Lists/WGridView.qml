import QtQuick
import QtQuick.Templates as T

// A grid with the older scroll bar, shown while the content is taller than the grid.
GridView {
    id: root

    readonly property alias scrollBar: scrollBar
    readonly property bool isScrolling: moving || scrollBar.active

    clip: true
    boundsBehavior: Flickable.StopAtBounds
    T.ScrollBar.vertical: DScrollBar {
        id: scrollBar
        policy: root.contentHeight > root.height ? T.ScrollBar.AlwaysOn : T.ScrollBar.AlwaysOff
    }
}
