import QtQuick
import QtQuick.Templates as T
import Faceloom 1.0
import Perivox 1.0

// A balloon menu of FlMenuItem rows: up to `maxListItemSize` rows show, the rest scroll.
T.Control {
    id: root

    property var model: null
    property int arrowSize: 12
    property int arrowAnchor: WBalloon.Left
    property int arrowAlignment: WBalloon.CenterAlignment
    property int maxListItemSize: 9
    property int rowHeight: 40
    property string themeType: App.themeMode
    readonly property bool arrowAtSide: arrowAnchor === WBalloon.Left || arrowAnchor === WBalloon.Right
    readonly property bool scrolls: list.count > maxListItemSize
    readonly property var backgroundColorSet: App.getColorSet("menulistbackground-primary-background", themeType)
    readonly property var borderColorSet: App.getColorSet("menulistbackground-primary-border", themeType)
    readonly property alias list: list
    readonly property alias scrollBar: scrollBar

    signal selectItem(int rowIdx)

    width: 284 + (arrowAtSide ? arrowSize : 0)
    height: topPadding + bottomPadding + rowHeight * Math.min(list.count, maxListItemSize)
    topPadding: arrowAnchor === WBalloon.Top ? 20 : 8
    bottomPadding: 8
    leftPadding: arrowAnchor === WBalloon.Left ? 20 : 8
    rightPadding: 4

    background: WBalloon {
        arrowSize: root.arrowSize
        arrowAnchor: root.arrowAnchor
        arrowAlignment: root.arrowAlignment
        radius: 12
        backgroundColor: root.backgroundColorSet.isValid ? root.backgroundColorSet.normal : "transparent"
        borderColor: root.borderColorSet.isValid ? root.borderColorSet.normal : "transparent"
    }

    contentItem: ListView {
        id: list
        model: root.model
        clip: true
        focus: true
        boundsBehavior: Flickable.StopAtBounds
        keyNavigationEnabled: true
        T.ScrollBar.vertical: FlScrollBar {
            id: scrollBar
            arrowVisible: false
        }

        delegate: Loader {
            id: row
            required property int index
            required property var model
            width: ListView.view.width
            height: root.rowHeight
            source: "FlMenuItem.qml"
            onLoaded: {
                item.rowIndex = Qt.binding(function() { return row.index })
                item.rowModel = Qt.binding(function() { return row.model })
                item.listScrolls = Qt.binding(function() { return root.scrolls })
                item.isCurrent = Qt.binding(function() { return row.ListView.isCurrentItem })
                item.selectItem.connect(root.selectItem)
            }
        }
    }

    Component.onCompleted: list.forceActiveFocus()
}
