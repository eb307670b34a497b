import QtQuick

// A row that opens and closes: its state lives in the list's expanded-status map under its
// session name, so it survives the row being reused.
WExpandableListViewItem {
    id: root

    property var listView: null
    property string sessionName: ""
    readonly property bool expanded: !!listView && !!listView.expandedStatusList
                                     && listView.expandedStatusList[sessionName] === true

    function doExpand() {
        if (listView)
            listView.setExpanded(sessionName, !expanded)
    }
}
