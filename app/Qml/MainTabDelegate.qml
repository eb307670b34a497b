import QtQuick
import QtQuick.Templates as T
import Faceloom 1.0
import Perivox 1.0

// One row of the tab column: its icon (the filled one while selected) and title.
T.AbstractButton {
    id: root

    property bool selected: false
    property string iconName: ""
    property string selectedIconName: ""
    property int rowNumber: 0
    property int rowCount: 0

    height: 40
    focusPolicy: Qt.TabFocus
    Accessible.role: Accessible.PageTab
    Accessible.name: text
    Accessible.description: qsTr("%1 of %2, to active press space bar").arg(rowNumber).arg(rowCount)

    background: WRectangle {
        radius: root.height / 2
        backgroundColorSetName: root.selected ? "tab-active-background"
                                              : App.adminModeEnabled ? "admin-tab-button-background"
                                                                     : "tab-inactive-background"
    }

    contentItem: Item {
        WSvgIcon {
            id: icon
            objectName: "tabIcon"
            x: 12
            anchors.verticalCenter: parent.verticalCenter
            width: 16
            height: 16
            svgName: root.selected ? root.selectedIconName : root.iconName
            svgColorSetName: root.selected ? "tab-active-text" : "tab-inactive-text"
        }
        WText {
            anchors.left: icon.right
            anchors.leftMargin: 8
            anchors.right: parent.right
            anchors.verticalCenter: parent.verticalCenter
            text: root.text
            textColorSetName: root.selected ? "tab-active-text" : "tab-inactive-text"
            elide: Text.ElideRight
        }
    }
}
