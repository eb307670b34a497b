import QtQuick
import QtQuick.Window
import Faceloom 1.0
import Perivox 1.0

// The frame of the program's message boxes: title bar over a body 40 pixels narrower. Escape and
// the title bar's close button close the window without a button signal.
WRectangle {
    id: root

    property string titleText: ""
    default property alias body: bodyHolder.data

    width: 400
    height: column.implicitHeight + 20
    backgroundColorSetName: "modal-primary-background"
    LayoutMirroring.enabled: Qt.application.layoutDirection === Qt.RightToLeft
    LayoutMirroring.childrenInherit: true
    Accessible.role: Accessible.Dialog
    Accessible.name: titleText
    focus: true

    Keys.onEscapePressed: root.Window.window.close()
    Component.onCompleted: forceActiveFocus(Qt.PopupFocusReason)

    Column {
        id: column
        width: root.width
        spacing: 16

        CommonTitleBar {
            width: column.width
            titleText: root.titleText
        }

        Item {
            id: bodyHolder
            width: column.width - 40
            height: childrenRect.height
            anchors.horizontalCenter: parent.horizontalCenter
        }
    }
}
