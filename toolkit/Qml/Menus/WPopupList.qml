import QtQuick
import Faceloom 1.0
import Perivox 1.0
import "ThemeUtils.js" as ThemeUtils

// The balloon list a popup controller shows: an optional header and up to `maxVisibleItems` rows
// of the controller's model, each row loaded from `delegateSource`.
FocusScope {
    id: root

    property var controller: null
    required property url delegateSource
    property int rowHeight: 48
    property int maxVisibleItems: 5
    property int arrowSize: 12
    property string themeType: App.themeMode
    readonly property var model: controller ? controller.model : null
    readonly property int rowCount: model && model.count !== undefined ? model.count : 0
    readonly property bool hasHeader: !!model && model.header !== undefined && model.header !== ""
    readonly property int headerHeight: hasHeader ? 32 : 0
    readonly property var backgroundColorSet: App.getColorSet("background-primary", themeType)
    readonly property var borderColorSet: App.getColorSet("legacy-separator-primary", themeType)
    readonly property alias balloon: balloon
    readonly property alias list: list

    width: 350
    height: model ? arrowSize + headerHeight + rowHeight * Math.min(rowCount, maxVisibleItems) : 100

    WBalloon {
        id: balloon
        anchors.fill: parent
        arrowSize: root.arrowSize
        arrowAlignment: WBalloon.CenterAlignment
        arrowAnchor: root.controller && root.controller.arrowAnchor !== undefined ? root.controller.arrowAnchor : WBalloon.Bottom
        backgroundColor: root.backgroundColorSet.isValid ? root.backgroundColorSet.normal : "transparent"
        borderColor: root.borderColorSet.isValid ? root.borderColorSet.normal : "transparent"

        WDropShadowRect {}
    }

    Column {
        anchors.fill: parent
        anchors.topMargin: balloon.arrowAnchor === WBalloon.Top ? root.arrowSize : 0
        anchors.bottomMargin: balloon.arrowAnchor === WBalloon.Bottom ? root.arrowSize : 0

        WText {
            id: header
            width: parent.width
            height: root.headerHeight
            visible: root.hasHeader
            text: root.hasHeader ? root.model.header : ""
            font: FontConstants.bodySecondaryBold
            verticalAlignment: Text.AlignVCenter
        }

        ListView {
            id: list
            width: parent.width
            height: root.rowHeight * Math.min(root.rowCount, root.maxVisibleItems)
            clip: true
            focus: true
            model: root.model
            boundsBehavior: Flickable.StopAtBounds

            delegate: Loader {
                required property int index
                required property var model
                width: ListView.view.width
                height: root.rowHeight
                source: root.delegateSource
                onLoaded: {
                    if (typeof item.setupItemConnections === "function")
                        item.setupItemConnections(root.controller, index, model)
                }
            }

            HoverHandler {
                onHoveredChanged: {
                    if (hovered)
                        Utils.cancelHidePopupTimer()
                }
            }
        }
    }
}
