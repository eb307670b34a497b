import QtQuick
import QtQuick.Layouts
import Perivox 1.0

// One shortcut row: its title, the key sequence, and optional "more", "add" and "global" parts.
WRectangle {
    id: root

    required property string title
    required property string keySequence
    property bool moreVisible: false
    property bool moreEnabled: true
    property string moreText: ""
    property bool addVisible: false
    property bool addEnabled: true
    property string addText: ""
    property bool globalVisible: false
    property bool globalEnabled: true
    property string globalText: ""
    readonly property alias shortcutLabel: shortcutLabel

    signal moreClicked()
    signal addClicked()
    signal globalClicked()

    backgroundColorSetName: "listitem-background"
    implicitHeight: 40
    Accessible.role: Accessible.ListItem
    Accessible.name: title + ", " + keySequence

    RowLayout {
        anchors.fill: parent
        anchors.leftMargin: 12
        anchors.rightMargin: 12
        spacing: 8

        WText {
            Layout.fillWidth: true
            text: root.title
            elide: Text.ElideRight
            leftPadding: 0
        }

        FlShortcutsLabel {
            id: shortcutLabel
            labelText: root.keySequence
            isReadOnly: true
        }

        WHyperlink {
            visible: root.globalVisible
            enabled: root.globalEnabled
            text: root.globalText
            onClicked: root.globalClicked()
        }

        WHyperlink {
            visible: root.addVisible
            enabled: root.addEnabled
            text: root.addText
            onClicked: root.addClicked()
        }

        WHyperlink {
            visible: root.moreVisible
            enabled: root.moreEnabled
            text: root.moreText
            onClicked: root.moreClicked()
        }
    }
}
