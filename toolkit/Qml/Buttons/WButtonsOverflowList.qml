import QtQuick
import Faceloom 1.0
import Perivox 1.0

// A balloon list of the action buttons that did not fit. Each model entry names its `actionType`,
// `iconName` and `text`.
WToolTip {
    id: root

    property var model: []
    property int delegateHeight: 40
    property int listWidth: 175
    property bool clickAndClose: true
    property int selectIndex: -1
    readonly property alias list: list

    signal clicked(int actionType, var button)
    signal tabPressed()
    signal backtabPressed()

    function showPopup(globalPoint) {
        show("", globalPoint)
        list.currentIndex = selectIndex
        if (selectIndex >= 0 && list.currentItem)
            list.currentItem.forceActiveFocus(Qt.TabFocusReason)
    }

    function entry(modelEntry, name) {
        return modelEntry && modelEntry[name] !== undefined ? modelEntry[name] : ""
    }

    width: listWidth
    padding: 1
    topPadding: 1 + (arrowAnchor === WBalloon.Top ? arrowSize : 0)
    bottomPadding: 1 + (arrowAnchor === WBalloon.Bottom ? arrowSize : 0)
    implicitHeight: list.contentHeight + topPadding + bottomPadding

    contentItem: ListView {
        id: list
        implicitHeight: contentHeight
        spacing: 1
        interactive: false
        model: root.model
        keyNavigationEnabled: true

        delegate: WSvgButton {
            id: button
            required property var modelData
            required property int index
            width: ListView.view.width
            height: root.delegateHeight
            radius: 0
            horizontalAlignment: Text.AlignLeft
            backgroundColorSetName: "listItem-primary"
            iconName: root.entry(modelData, "iconName")
            text: root.entry(modelData, "text")
            onClicked: {
                root.clicked(root.entry(modelData, "actionType"), button)
                if (root.clickAndClose)
                    root.close()
            }
            Keys.onTabPressed: root.tabPressed()
            Keys.onBacktabPressed: root.backtabPressed()
        }
    }
}
