import QtQuick
import Perivox 1.0
import "ThemeUtils.js" as ThemeUtils

// The bar beside a meeting: filled once accepted, striped while tentative.
Rectangle {
    id: root

    enum MarkerType { Inactive, InactiveTentative, Accepted, AcceptedTentative }

    property int markerType: FlMeetingMarker.Inactive
    property string themeType: App.themeMode
    readonly property bool tentative: markerType === FlMeetingMarker.InactiveTentative || markerType === FlMeetingMarker.AcceptedTentative
    readonly property string colorSetName: markerType === FlMeetingMarker.Accepted || markerType === FlMeetingMarker.AcceptedTentative
                                           ? "button-join-fill-background" : "button-secondary-active-background"
    readonly property color markerColor: ThemeUtils.getColor(null, App.getColorSet(colorSetName, themeType))

    width: 4
    height: 78
    radius: 4
    clip: true
    color: tentative ? "transparent" : markerColor
    border.width: tentative ? 1 : 0
    border.color: markerColor

    Column {
        visible: root.tentative
        anchors.fill: parent
        spacing: 3

        Repeater {
            model: Math.ceil(root.height / 6)

            Rectangle {
                width: root.width
                height: 3
                color: root.markerColor
            }
        }
    }
}
