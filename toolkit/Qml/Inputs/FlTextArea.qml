import QtQuick
import QtQuick.Templates as T
import Perivox 1.0

// A text area with a clear button, and a footer of menu actions and a "length/limit" counter. The
// footer shows when there are actions or a limit.
T.Control {
    id: root

    property alias text: input.text
    property alias placeholderText: input.placeholderText
    property alias maxCharacters: input.maxCharacters
    property var menuModel: null
    readonly property alias textArea: input
    readonly property alias clearButton: clearButton
    readonly property alias footer: footer
    readonly property alias counter: counter

    implicitWidth: 300
    implicitHeight: column.implicitHeight
    padding: 0

    contentItem: Column {
        id: column

        Item {
            width: root.width
            height: input.implicitHeight

            FlTextAreaBase {
                id: input
                width: parent.width
                rightPadding: clearButton.visible ? 12 + clearButton.width + 8 : 12
                font: FontConstants.bodyPrimary
            }

            FlToolButton {
                id: clearButton
                anchors.top: parent.top
                anchors.right: parent.right
                anchors.topMargin: 8
                anchors.rightMargin: 12
                visible: input.length > 0
                iconName: "cancel-bold"
                Accessible.name: qsTr("Clear text input")
                onClicked: input.reset()
            }
        }

        Item {
            id: footer
            width: root.width
            height: visible ? 24 + 10 + 8 : 0
            visible: !!root.menuModel || root.maxCharacters !== -1

            Row {
                x: 12
                y: 10
                height: 24
                spacing: 10

                Repeater {
                    model: root.menuModel
                }

                WText {
                    id: counter
                    anchors.verticalCenter: parent.verticalCenter
                    visible: root.maxCharacters !== -1
                    text: "%1/%2".arg(input.length).arg(root.maxCharacters)
                    textColorSetName: "textinput-placeholder-text"
                    leftPadding: 0
                    rightPadding: 0
                }
            }
        }
    }
}
