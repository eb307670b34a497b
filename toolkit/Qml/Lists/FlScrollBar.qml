import QtQuick
import QtQuick.Templates as T
import Perivox 1.0
import "ThemeUtils.js" as ThemeUtils

// The current scroll bar: a 16-pixel track, a rounded thumb, and optional arrow buttons at both
// ends that page like a press on the track.
T.ScrollBar {
    id: root

    property bool arrowVisible: true
    // How long a press is held before paging repeats, and the repeat period.
    property alias repeatInterval: pager.repeatInterval
    property string themeType: App.themeMode
    readonly property bool shown: policy === T.ScrollBar.AlwaysOn || (size < 1 && policy !== T.ScrollBar.AlwaysOff)
    readonly property int arrowLength: arrowVisible ? 16 : 0
    readonly property var trackColorSet: App.getColorSet("scrollbar-track-background", themeType)
    readonly property var thumbColorSet: App.getColorSet("scrollbar-thumb-background", themeType)
    readonly property bool arrowHovered: firstArrow.hovered || lastArrow.hovered
    readonly property alias pager: pager
    readonly property alias firstArrow: firstArrow
    readonly property alias lastArrow: lastArrow
    readonly property alias thumb: thumb

    implicitWidth: horizontal ? 100 : 16
    implicitHeight: horizontal ? 16 : 100
    visible: shown
    minimumSize: 0.1
    padding: 0
    topPadding: vertical ? arrowLength : 0
    bottomPadding: vertical ? arrowLength : 0
    leftPadding: horizontal ? arrowLength : 0
    rightPadding: horizontal ? arrowLength : 0
    topInset: vertical ? arrowLength : 0
    bottomInset: vertical ? arrowLength : 0
    leftInset: horizontal ? arrowLength : 0
    rightInset: horizontal ? arrowLength : 0

    background: Rectangle {
        radius: root.arrowVisible ? 0 : 8
        color: ThemeUtils.getColor(root, root.trackColorSet)
    }

    contentItem: Item {
        implicitWidth: 16
        implicitHeight: 16

        Rectangle {
            id: thumb
            anchors.fill: parent
            anchors.margins: 4
            radius: 8
            color: root.arrowHovered && root.thumbColorSet.isValid ? root.thumbColorSet.normal
                                                                   : ThemeUtils.getColor(root, root.thumbColorSet)
        }
    }

    ScrollBarPager {
        id: pager
        bar: root
    }

    FlScrollBarArrow {
        id: firstArrow
        bar: root
        iconName: root.horizontal ? "arrow-left-bold" : "arrow-up-bold"
        onPressed: pager.start(-1, 0)
    }

    FlScrollBarArrow {
        id: lastArrow
        bar: root
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        iconName: root.horizontal ? "arrow-right-bold" : "arrow-down-bold"
        onPressed: pager.start(1, 1)
    }
}
