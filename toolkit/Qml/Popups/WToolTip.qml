import QtQuick
import QtQuick.Templates as T
import Faceloom 1.0
import Perivox 1.0
import "ThemeUtils.js" as ThemeUtils

// A balloon tooltip. show() centres it on a global point, above the point while its arrow points
// down and below it otherwise.
T.ToolTip {
    id: root

    property string backgroundColorSetName: "combobox-background"
    property string borderColorSetName: "combobox-border"
    property string textColorSetName: "combobox-text"
    property string themeType: App.themeMode
    property int arrowAnchor: WBalloon.Bottom
    property int arrowAlignment: WBalloon.CenterAlignment
    property int arrowOffset: 0
    property int arrowSize: 10
    property int radius: 5
    property int borderWidth: 1
    property int textPadding: 16
    property real maximumWidth: naturalWidth
    property bool hoverEnabled: false
    readonly property real naturalWidth: metrics.advanceWidth + textPadding
    readonly property bool hovered: hoverEnabled && hover.hovered
    readonly property int fadeDuration: App.animationsDisabled() ? 0 : 300
    readonly property var backgroundColorSet: App.getColorSet(backgroundColorSetName, themeType)
    readonly property var borderColorSet: App.getColorSet(borderColorSetName, themeType)
    readonly property var textColorSet: App.getColorSet(textColorSetName, themeType)
    readonly property alias balloon: balloon

    function show(tipText, globalPoint) {
        text = tipText
        var local = parent ? parent.mapFromGlobal(globalPoint.x, globalPoint.y) : globalPoint
        x = Math.round(local.x - width / 2)
        y = Math.round(arrowAnchor === WBalloon.Bottom ? local.y - height : local.y)
        open()
    }

    width: Math.min(naturalWidth, maximumWidth) + (arrowAnchor === WBalloon.Left || arrowAnchor === WBalloon.Right ? arrowSize : 0)
    font: FontConstants.bodySecondary
    padding: textPadding / 2
    topPadding: textPadding / 2 + (arrowAnchor === WBalloon.Top ? arrowSize : 0)
    bottomPadding: textPadding / 2 + (arrowAnchor === WBalloon.Bottom ? arrowSize : 0)
    leftPadding: textPadding / 2 + (arrowAnchor === WBalloon.Left ? arrowSize : 0)
    rightPadding: textPadding / 2 + (arrowAnchor === WBalloon.Right ? arrowSize : 0)
    implicitHeight: implicitContentHeight + topPadding + bottomPadding
    closePolicy: T.Popup.CloseOnEscape | T.Popup.CloseOnPressOutside | T.Popup.CloseOnReleaseOutside
    delay: 0
    timeout: -1

    TextMetrics {
        id: metrics
        font: root.font
        text: root.text
    }

    enter: Transition {
        NumberAnimation {
            property: "opacity"
            from: 0
            to: 1
            duration: root.fadeDuration
            easing.type: Easing.InOutQuad
        }
    }

    contentItem: Text {
        text: root.text
        font: root.font
        color: ThemeUtils.getColor(null, root.textColorSet)
        wrapMode: Text.WordWrap
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
    }

    background: WBalloon {
        id: balloon
        arrowAnchor: root.arrowAnchor
        arrowAlignment: root.arrowAlignment
        arrowOffset: root.arrowOffset
        arrowSize: root.arrowSize
        radius: root.radius
        borderWidth: root.borderWidth
        backgroundColor: root.backgroundColorSet.isValid ? root.backgroundColorSet.normal : "transparent"
        borderColor: root.borderColorSet.isValid ? root.borderColorSet.normal : "transparent"

        HoverHandler {
            id: hover
        }
    }
}
