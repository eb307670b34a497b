import QtQuick
import Faceloom 1.0
import Perivox 1.0

// The multi-device upgrade window: pick the accessories, start their update, follow each one.
// It grows with its rows; the window manager keeps it centred.
WRectangle {
    id: root

    property AccMultiUpgViewController controller: null

    width: 400
    // The window sizes itself to the root and sizes the root to itself, which would end a plain
    // binding at the first resize: the content's height is handed on whenever it changes.
    implicitHeight: column.implicitHeight
    height: implicitHeight
    onImplicitHeightChanged: height = implicitHeight
    backgroundColorSetName: "modal-primary-background"
    LayoutMirroring.enabled: Qt.application.layoutDirection === Qt.RightToLeft
    LayoutMirroring.childrenInherit: true
    Accessible.role: Accessible.Dialog
    Accessible.name: controller ? controller.windowTitleText : ""

    Column {
        id: column
        width: root.width
        spacing: 16
        bottomPadding: 16

        CommonTitleBar {
            width: column.width
            titleText: root.controller ? root.controller.windowTitleText : ""
        }

        AccMultiUpgBody {
            width: 360
            anchors.horizontalCenter: parent.horizontalCenter
            controller: root.controller
        }
    }
}
