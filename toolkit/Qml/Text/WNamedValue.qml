import QtQuick

// "Name: value" on one line; the name takes at most 0.8 of the width. In right-to-left layouts
// the value comes first.
WItem {
    id: root

    property string name: ""
    property string value: ""
    property real maximumWidth: 300
    readonly property bool isRightToLeft: LayoutMirroring.enabled
    readonly property string text: isRightToLeft ? value + " :" + name : name + ": " + value
    readonly property alias nameItem: nameItem
    readonly property alias valueItem: valueItem

    implicitWidth: row.implicitWidth
    implicitHeight: row.implicitHeight
    Accessible.role: Accessible.StaticText
    Accessible.name: text

    Row {
        id: row
        spacing: 2
        LayoutMirroring.enabled: root.isRightToLeft
        LayoutMirroring.childrenInherit: true

        WTextEditElideMultiline {
            id: nameItem
            originalText: root.name + ":"
            maximumWidth: root.maximumWidth * 0.8
            maximumLineCount: 1
            textColorSetName: "text-secondary"
            font: FontConstants.bodySecondary
            activeFocusOnTab: true
            KeyNavigation.tab: valueItem
        }

        WTextEditElideMultiline {
            id: valueItem
            originalText: root.value
            maximumWidth: Math.max(0, root.maximumWidth - nameItem.width - row.spacing)
            maximumLineCount: 1
            textColorSetName: "text-primary"
            font: FontConstants.bodySecondary
            activeFocusOnTab: true
        }
    }
}
