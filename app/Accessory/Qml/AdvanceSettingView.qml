import QtQuick
import Faceloom 1.0
import Perivox 1.0
import "qrc:/Qml"

// The page of an opened accessory: the navigation pane on the left, the content pane filling the
// rest. Each pane hands its controller to the page's controller once it is complete.
Rectangle {
    id: root

    property AdvanceSettingController controller: AdvanceSettingController {}
    readonly property alias navPane: navPane
    readonly property alias contentPane: contentPane

    objectName: "advanceSettingView"
    color: App.getColorSet("modal-secondary-background", App.themeMode).normal
    Accessible.role: Accessible.Window
    Accessible.name: qsTr("Advanced Settings")

    Row {
        anchors.fill: parent
        spacing: 0

        AccNavPaneView {
            id: navPane
            objectName: "accNavPane"
            width: 216
            height: parent.height
            Component.onCompleted: root.controller.setAccNavController(navPane.controller)
        }
        AccContentView {
            id: contentPane
            objectName: "accContentPane"
            width: parent.width - navPane.width
            height: parent.height
            Component.onCompleted: root.controller.setAccContentController(contentPane.controller)
        }
    }
}
