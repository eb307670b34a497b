import QtQuick
import Perivox 1.0

// A search input of at most 64 characters with a clear button that shows while there is text and
// the field has focus. Tab from the input reaches the clear button only while it shows.
FocusScope {
    id: root

    property int borderRadius: 8
    property string borderColorSetName: "textinput-border"
    property alias searchText: input.text
    property alias placeholderText: input.placeholderText
    property string searchFieldAccText: input.placeholderText
    readonly property alias textField: input
    readonly property alias cancelButton: cancelButton
    readonly property bool hovered: hover.hovered && !activeFocus

    signal tabOnCancelButton()

    implicitWidth: 200
    implicitHeight: 28

    HoverHandler {
        id: hover
    }

    WFrame {
        anchors.fill: parent
        radius: root.borderRadius
        borderColorSetName: root.borderColorSetName
        backgroundColorSetName: "textinput-background"
    }

    Row {
        anchors.fill: parent
        spacing: 4

        WSvgIcon {
            anchors.verticalCenter: parent.verticalCenter
            x: 5
            width: 12
            height: 12
            svgName: "search-bold"
            svgColorSetName: "textinput-text"
        }

        WTextField {
            id: input
            anchors.verticalCenter: parent.verticalCenter
            width: parent.width - 12 - 4 - (cancelButton.visible ? cancelButton.width + 12 + 4 : 0) - 10
            height: 24
            focus: true
            maximumLength: 64
            Accessible.name: root.searchFieldAccText
            borderColorSetName: ""
            backgroundColorSetName: ""
            leftPadding: 4
            rightPadding: 4
            Keys.onTabPressed: (event) => {
                if (cancelButton.visible)
                    cancelButton.forceActiveFocus(Qt.TabFocusReason)
                else
                    event.accepted = false
            }
        }

        WSvgIconButton {
            id: cancelButton
            anchors.verticalCenter: parent.verticalCenter
            width: 12
            height: 12
            visible: input.length > 0 && root.activeFocus
            iconName: "cancel-bold"
            iconColorSetName: "text-secondary"
            backgroundColorSetName: ""
            borderColorSetName: ""
            borderWidth: 0
            Accessible.name: qsTr("Clear Input")
            onClicked: {
                input.clear()
                input.forceActiveFocus()
            }
            Keys.onBacktabPressed: input.forceActiveFocus(Qt.BacktabFocusReason)
            Keys.onTabPressed: root.tabOnCancelButton()
        }
    }
}
