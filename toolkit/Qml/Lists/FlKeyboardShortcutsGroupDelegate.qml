import QtQuick
import Perivox 1.0

// A titled group of shortcut rows that opens and closes on its header.
Item {
    id: root

    required property string title
    required property bool collapsed
    required property var items
    readonly property alias header: header
    readonly property alias rows: rows

    signal toggled()

    implicitWidth: 400
    implicitHeight: column.implicitHeight

    Column {
        id: column
        width: root.width

        WButton {
            id: header
            width: parent.width
            height: 32
            text: root.title
            backgroundColorSetName: "listitem-background"
            textColorSetName: "label-primary-text"
            Accessible.name: root.title
            onClicked: root.toggled()
        }

        Repeater {
            id: rows
            model: root.collapsed ? [] : root.items

            FlKeyboardShortcutsItemDelegate {
                required property var modelData
                width: column.width
                title: modelData.title !== undefined ? modelData.title : ""
                keySequence: modelData.keySequence !== undefined ? modelData.keySequence : ""
            }
        }
    }
}
