import QtQuick

// A named row of an expandable list.
WExpandableListViewItem {
    property int delegateHeight: 30
    property string sessionName: ""

    height: delegateHeight
}
