import QtQuick
import Perivox 1.0

// A small status icon. Its colour is looked up when the type is set, not on later theme changes.
WSvgIcon {
    id: root

    // An Image already has an enumerator named Error (3), which a type's own enumerator of that name
    // cannot shadow; the type's Error takes that value so that FlIndicatorBadge.Error means it.
    enum IndicatorType {
        Unread = 0, Mention = 1, AllMention = 2, Error = 3, NewlyAdded = 4, ErrorAlert = 5, Recording = 6,
        Warning = 7, WarningAlert = 8, Success = 9, Info = 10, Muted = 11, Alert = 12, OutgoingCall = 13,
        Blocked = 14, Draft = 15, Disconnect = 16, PopOut = 17
    }

    property int indicatorType: FlIndicatorBadge.Unread
    property bool isSelected: false
    property string colorToken: ""

    // Type to [icon, colour token]; an empty token means the label colour of the selection state.
    function row(type) {
        switch (type) {
        case FlIndicatorBadge.Unread: return ["unread-bold", "badge-notification-indicator"]
        case FlIndicatorBadge.Mention: return ["mention-bold", "badge-notification-indicator"]
        case FlIndicatorBadge.AllMention: return ["announcement-regular", "badge-notification-indicator"]
        case FlIndicatorBadge.NewlyAdded: return ["enter-room-bold", "badge-notification-indicator"]
        case FlIndicatorBadge.ErrorAlert: return ["priority-badge-filled", "badge-error-alert"]
        case FlIndicatorBadge.Recording: return ["record-filled", "badge-recording-indicator"]
        case FlIndicatorBadge.Warning: return ["warning-badge-filled", "badge-warning-indicator"]
        case FlIndicatorBadge.WarningAlert: return ["warning-badge-filled", "badge-warning-icon"]
        case FlIndicatorBadge.Success: return ["check-circle-badge-filled", "badge-success-indicator"]
        case FlIndicatorBadge.Error: return ["error-legacy-badge-filled", "badge-error-indicator"]
        case FlIndicatorBadge.Info: return ["info-badge-filled", "badge-background"]
        case FlIndicatorBadge.Muted: return ["alert-muted-bold", ""]
        case FlIndicatorBadge.Alert: return ["alert-bold", ""]
        case FlIndicatorBadge.OutgoingCall: return ["call-outgoing-bold", ""]
        case FlIndicatorBadge.Blocked: return ["blocked-bold", ""]
        case FlIndicatorBadge.Draft: return ["draft-indicator-bold", ""]
        default: return ["", ""]
        }
    }

    function update() {
        var entry = row(indicatorType)
        colorToken = entry[1] !== "" ? entry[1] : (isSelected ? "label-primary-text" : "label-secondary-text")
        var colorSet = App.getColorSet(colorToken, App.themeMode)
        svgColor = colorSet.isValid ? colorSet.normal : "transparent"
        svgName = entry[0]
    }

    width: 14
    height: 14
    onIndicatorTypeChanged: update()
    onIsSelectedChanged: update()
    Component.onCompleted: update()
}
