import QtQuick
import QtQuick.Layouts
import QtQuick.Templates as T

// A list whose rows may collapse to zero height. Up and Down (while `arrowKeyEnabled`) skip the
// collapsed rows, and the view keeps the current row in view as rows open and close. It keeps the
// expanded state of named sessions for its delegates.
RowLayout {
    id: root

    property alias model: list.model
    property alias delegate: list.delegate
    property alias currentIndex: list.currentIndex
    property bool arrowKeyEnabled: false
    property bool scrollable: true
    property string expandedSessionName: ""
    // Session name to expanded flag.
    property var expandedStatusList: ({})
    property bool isMultiCollapsed: false
    readonly property bool isScrolling: helper.isScrolling || scrollBar.active
    readonly property alias listView: list
    readonly property alias scrollBar: scrollBar

    function positionViewAtCurrentIndex() {
        if (list.currentIndex >= 0)
            list.positionViewAtIndex(list.currentIndex, ListView.Contain)
    }

    function setExpanded(sessionName, expanded) {
        var status = Object.assign({}, expandedStatusList)
        status[sessionName] = expanded
        expandedStatusList = status
    }

    // The next row in the direction that has a height, or -1.
    function nextOpenRow(from, forward) {
        for (var i = from + (forward ? 1 : -1); i >= 0 && i < list.count; i += forward ? 1 : -1) {
            var row = list.itemAtIndex(i)
            if (!row) {
                list.positionViewAtIndex(i, ListView.Contain)
                row = list.itemAtIndex(i)
            }
            if (row && row.height > 0)
                return i
        }
        return -1
    }

    function step(forward) {
        if (!arrowKeyEnabled)
            return
        var next = nextOpenRow(list.currentIndex, forward)
        if (next >= 0)
            list.currentIndex = next
    }

    spacing: 0

    ListView {
        id: list
        Layout.fillWidth: true
        Layout.fillHeight: true
        clip: true
        interactive: false
        highlightFollowsCurrentItem: false
        keyNavigationEnabled: false
        T.ScrollBar.vertical: scrollBar
        Keys.onUpPressed: root.step(false)
        Keys.onDownPressed: root.step(true)
        onCurrentIndexChanged: root.positionViewAtCurrentIndex()
        onContentHeightChanged: root.positionViewAtCurrentIndex()

        WScrollHelper {
            id: helper
            flickable: list
            enabled: root.scrollable
        }
    }

    DScrollBar {
        id: scrollBar
        Layout.fillHeight: true
        policy: list.contentHeight > list.height ? T.ScrollBar.AlwaysOn : T.ScrollBar.AlwaysOff
    }
}
