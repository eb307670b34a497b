import QtQuick
import QtQuick.Layouts
import Faceloom 1.0
import Perivox 1.0

// Shows a keyboard shortcut and, in edit mode, records the next one pressed. The border says
// whether the recorded shortcut is available.
RowLayout {
    id: root

    property string labelText: ""
    property string placeholderText: ""
    property bool isSelected: false
    property bool isInEditMode: false
    property bool isAvailable: false
    property bool isUnavailable: false
    property bool isChecking: false
    property bool isReadOnly: false
    property string themeType: App.themeMode
    readonly property bool showsPlaceholder: labelText === ""
    readonly property var labelColorSet: App.getColorSet("label-primary-text", themeType)
    readonly property var successColorSet: App.getColorSet("label-success-text", themeType)
    readonly property var errorColorSet: App.getColorSet("label-error-text", themeType)
    readonly property var borderColorSet: App.getColorSet("textinput-border", themeType)
    readonly property color borderColor: {
        if (isAvailable)
            return successColorSet.isValid ? successColorSet.normal : "transparent"
        if (isUnavailable)
            return errorColorSet.isValid ? errorColorSet.normal : "transparent"
        if (!borderColorSet.isValid)
            return "transparent"
        return isSelected || isInEditMode ? borderColorSet.checked : borderColorSet.normal
    }
    readonly property alias box: box
    readonly property alias label: label
    readonly property alias indicator: indicator

    signal sequenceRecorded(string sequence)

    spacing: 4
    onIsInEditModeChanged: {
        if (isInEditMode)
            box.forceActiveFocus()
    }

    Rectangle {
        id: box
        Layout.preferredHeight: 28
        Layout.preferredWidth: label.implicitWidth + 16 + 6
        radius: 8
        color: "transparent"
        border.width: 1
        border.color: root.borderColor
        activeFocusOnTab: !root.isReadOnly
        Accessible.role: Accessible.StaticText
        Accessible.name: label.text

        Keys.onPressed: (event) => {
            if (!root.isInEditMode || root.isReadOnly)
                return
            var sequence = Utils.getKeySequence(event.modifiers, event.key)
            event.accepted = true
            if (sequence === "")
                return
            root.labelText = sequence
            root.sequenceRecorded(sequence)
        }

        Rectangle {
            anchors.fill: parent
            anchors.margins: 3
            radius: 4
            color: "transparent"

            Text {
                id: label
                anchors.centerIn: parent
                leftPadding: 8
                rightPadding: 8
                text: root.showsPlaceholder ? root.placeholderText : root.labelText
                font: FontConstants.bodySecondary
                color: !root.labelColorSet.isValid ? "transparent"
                       : root.showsPlaceholder ? root.labelColorSet.disabled : root.labelColorSet.normal
            }
        }
    }

    FlIndicatorBadge {
        id: indicator
        Layout.alignment: Qt.AlignVCenter
        width: 14
        height: 14
        visible: root.isAvailable || root.isUnavailable
        indicatorType: root.isUnavailable ? FlIndicatorBadge.Error : FlIndicatorBadge.Success
    }
}
