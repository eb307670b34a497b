import QtQuick
import Perivox 1.0

// A small status icon. Its colour is looked up when the type is set, not on later theme changes.
WSvgIcon {
    id: root

    enum IndicatorType {
        Unread, Mention, AllMention, NewlyAdded, ErrorAlert, Recording, Warning, WarningAlert, Success,
        Error, Info, Muted, Alert, OutgoingCall, Blocked, Draft, Disconnect, PopOut
    }

    property int indicatorType: FlIndicatorBadge.Unread
    property bool isSelected: false
    property string colorToken: ""

    // [icon, colour token]; an empty token means the label colour of the selection state.
    readonly property var table: [
        ["unread-bold", "badge-notification-indicator"],
        ["mention-bold", "badge-notification-indicator"],
        ["announcement-regular", "badge-notification-indicator"],
        ["enter-room-bold", "badge-notification-indicator"],
        ["priority-badge-filled", "badge-error-alert"],
        ["record-filled", "badge-recording-indicator"],
        ["warning-badge-filled", "badge-warning-indicator"],
        ["warning-badge-filled", "badge-warning-icon"],
        ["check-circle-badge-filled", "badge-success-indicator"],
        ["error-legacy-badge-filled", "badge-error-indicator"],
        ["info-badge-filled", "badge-background"],
        ["alert-muted-bold", ""],
        ["alert-bold", ""],
        ["call-outgoing-bold", ""],
        ["blocked-bold", ""],
        ["draft-indicator-bold", ""],
        ["", ""],
        ["", ""]
    ]

    function update() {
        var row = indicatorType >= 0 && indicatorType < table.length ? table[indicatorType] : ["", ""]
        colorToken = row[1] !== "" ? row[1] : (isSelected ? "label-primary-text" : "label-secondary-text")
        var colorSet = App.getColorSet(colorToken, App.themeMode)
        svgColor = colorSet.isValid ? colorSet.normal : "transparent"
        svgName = row[0]
    }

    width: 14
    height: 14
    onIndicatorTypeChanged: update()
    onIsSelectedChanged: update()
    Component.onCompleted: update()
}
