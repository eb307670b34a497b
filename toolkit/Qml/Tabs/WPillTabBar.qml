import QtQuick
import Faceloom 1.0
import Perivox 1.0
import "ThemeUtils.js" as ThemeUtils

// A row of icon buttons on half pills. With more than `maxVisibleActions` + 1 actions, the first
// `maxVisibleActions` show and the rest sit behind an overflow button. Left and Right move the
// selection through the buttons and the overflow button, wrapping at both ends.
FocusScope {
    id: root

    required property var actionsModel
    property int maxVisibleActions: 3
    required property Item overflowListConstraintItem
    property int tabWidth: 32
    property int tabHeight: 20
    property bool isRightToLeft: Qt.application.layoutDirection === Qt.RightToLeft
    property string overflowIconName: "more-bold"
    // The selected button; the overflow button is the last index while it shows.
    property int selectedIndex: 0
    readonly property int actionCount: actionsModel ? (actionsModel.length !== undefined ? actionsModel.length : actionsModel.count) : 0
    readonly property bool hasOverflow: actionCount > maxVisibleActions + 1
    readonly property int visibleCount: hasOverflow ? maxVisibleActions : actionCount
    readonly property int buttonCount: visibleCount + (hasOverflow ? 1 : 0)
    readonly property alias buttons: buttons
    readonly property alias overflowButton: overflowButton
    readonly property alias overflowList: overflowList

    signal escapePressed()
    signal clicked(int actionType, var button)

    function action(index) {
        if (!actionsModel || index < 0 || index >= actionCount)
            return null
        return actionsModel.length !== undefined ? actionsModel[index] : actionsModel.get(index)
    }

    function field(entry, name, fallback) {
        return entry && entry[name] !== undefined ? entry[name] : fallback
    }

    function overflowActions() {
        var rest = []
        for (var i = visibleCount; i < actionCount; ++i) {
            var entry = action(i)
            rest.push({actionType: field(entry, "actionType", i), iconName: field(entry, "svgName", ""), text: field(entry, "tooltip", "")})
        }
        return rest
    }

    function buttonAt(index) {
        return index === visibleCount && hasOverflow ? overflowButton : buttons.itemAt(index)
    }

    function select(index) {
        if (buttonCount === 0)
            return
        selectedIndex = (index + buttonCount) % buttonCount
        var button = buttonAt(selectedIndex)
        if (button)
            button.forceActiveFocus(Qt.TabFocusReason)
    }

    function openOverflow() {
        overflowList.model = overflowActions()
        var point = overflowButton.mapToGlobal(overflowButton.width / 2, overflowButton.height)
        overflowList.showPopup(point)
    }

    implicitWidth: row.implicitWidth
    implicitHeight: tabHeight
    Accessible.role: Accessible.List
    Accessible.name: qsTr("Entering message actions, use the left and right arrows to navigate, ")

    Keys.onLeftPressed: select(selectedIndex + (isRightToLeft ? 1 : -1))
    Keys.onRightPressed: select(selectedIndex + (isRightToLeft ? -1 : 1))
    Keys.onEscapePressed: escapePressed()

    Row {
        id: row
        LayoutMirroring.enabled: root.isRightToLeft
        LayoutMirroring.childrenInherit: true

        Repeater {
            id: buttons
            model: root.visibleCount

            WPillTabButton {
                id: pillButton
                required property int index
                readonly property var entry: root.action(index)
                width: root.tabWidth
                height: root.tabHeight
                iconName: root.field(entry, "svgName", "")
                checked: root.field(entry, "isChecked", false)
                enabled: root.field(entry, "enabled", true)
                tooltip: root.field(entry, "tooltip", "")
                roundEdge: index === 0 ? (root.isRightToLeft ? WHalfPill.Right : WHalfPill.Left)
                           : index === root.visibleCount - 1 && !root.hasOverflow ? (root.isRightToLeft ? WHalfPill.Left : WHalfPill.Right)
                           : WHalfPill.None
                onClicked: {
                    root.selectedIndex = index
                    root.clicked(root.field(entry, "actionType", index), pillButton)
                }
            }
        }

        WPillTabButton {
            id: overflowButton
            width: root.tabWidth
            height: root.tabHeight
            visible: root.hasOverflow
            iconName: root.overflowIconName
            roundEdge: root.isRightToLeft ? WHalfPill.Left : WHalfPill.Right
            onClicked: {
                root.selectedIndex = root.visibleCount
                root.openOverflow()
            }
        }
    }

    WButtonsOverflowList {
        id: overflowList
        parent: root.overflowListConstraintItem
        onClicked: (actionType, button) => root.clicked(actionType, button)
    }
}
