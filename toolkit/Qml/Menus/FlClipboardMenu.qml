import QtQuick

// The right-click menu of the text inputs: cut, copy, paste and select all, each offered only when
// it can do something.
FlContextMenu {
    id: root

    required property Item editor
    readonly property bool hasSelection: editor.selectedText !== ""

    FlContextMenuItem {
        objectName: "cut"
        text: qsTr("Cut")
        enabled: root.hasSelection && !root.editor.readOnly
        onTriggered: root.editor.cut()
    }
    FlContextMenuItem {
        objectName: "copy"
        text: qsTr("Copy")
        enabled: root.hasSelection
        onTriggered: root.editor.copy()
    }
    FlContextMenuItem {
        objectName: "paste"
        text: qsTr("Paste")
        enabled: root.editor.canPaste
        onTriggered: root.editor.paste()
    }
    FlMenuSeparator {}
    FlContextMenuItem {
        objectName: "selectAll"
        text: qsTr("Select all")
        enabled: root.editor.length > 0
        onTriggered: root.editor.selectAll()
    }
}
