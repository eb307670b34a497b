import QtQuick
import Perivox 1.0
import QtQuick.Controls.Basic
import Faceloom 1.0

// Two halves of one pill: zoom in above, zoom out below. Held down each repeats.
Column {
    id: root

    property bool zoomInEnabled: false
    property bool zoomOutEnabled: false
    readonly property alias zoomInButton: inButton
    readonly property alias zoomOutButton: outButton

    signal zoomIn(bool pressed)
    signal zoomOut(bool pressed)

    spacing: 0
    Accessible.role: Accessible.Grouping
    Accessible.name: qsTr("Zoom in and out Button")

    component Half: Button {
        id: half
        property string iconName: ""
        property bool upper: true
        signal moved(bool pressed)
        width: 30
        height: 90
        y: upper ? 0 : -30
        autoRepeat: true
        focusPolicy: Qt.StrongFocus
        opacity: enabled ? 1 : 0.55
        onPressed: moved(true)
        onReleased: moved(false)
        background: Rectangle {
            radius: 15
            color: App.getColorSet("button-secondary-active-background", App.themeMode).normal
            border.width: half.activeFocus ? 2 : 0
            border.color: App.getColorSet("hv-rectButton-border", App.themeMode).focused
        }
        contentItem: Item {
            WSvgIcon {
                width: 14
                height: 14
                anchors.horizontalCenter: parent.horizontalCenter
                y: half.upper ? 8 : parent.height - height - 8
                svgName: half.iconName
                svgColorSetName: "button-secondary-active-text"
            }
        }
    }

    Item {
        width: 30; height: 60; clip: true
        Half {
            id: inButton
            objectName: "zoomInButton"
            iconName: "plus-bold"
            upper: true
            enabled: root.zoomInEnabled
            ToolTip.text: qsTr("Zoom in")
            ToolTip.visible: hovered
            Accessible.name: ToolTip.text
            onMoved: function(pressed) { root.zoomIn(pressed) }
        }
    }
    Item {
        width: 30; height: 60; clip: true
        Half {
            id: outButton
            objectName: "zoomOutButton"
            iconName: "minus-bold"
            upper: false
            enabled: root.zoomOutEnabled
            ToolTip.text: qsTr("Zoom out")
            ToolTip.visible: hovered
            Accessible.name: ToolTip.text
            onMoved: function(pressed) { root.zoomOut(pressed) }
        }
    }
}
