import QtQuick
import QtQuick.Templates as T
import Faceloom 1.0
import Perivox 1.0
import "ButtonKeys.js" as ButtonKeys

// The general text button of older screens, coloured by token names. Keys act on release (held
// Space does not repeat); a mouse press reports triggered(false) at once.
T.Button {
    id: root

    property string backgroundColorSetName: "button-primary"
    property string borderColorSetName: ""
    property string textColorSetName: "buttonText-primary"
    property string focusColorSetName: "global-focus-outline"
    property string tooltip: ""
    property int horizontalAlignment: Text.AlignLeft
    property int verticalAlignment: Text.AlignVCenter
    property int borderWidth: 1
    property int radius: 0
    property string themeType: App.themeMode
    property alias colour: label.color
    property alias elide: label.elide
    property alias maximumLineCount: label.maximumLineCount
    property alias textFormat: label.textFormat
    property alias wrapMode: label.wrapMode
    property alias toolTipText: label.toolTipText
    readonly property alias label: label
    readonly property alias frame: frame

    signal triggered(bool byKey)

    implicitWidth: Math.max(implicitBackgroundWidth + leftInset + rightInset,
                            implicitContentWidth + leftPadding + rightPadding)
    implicitHeight: Math.max(implicitBackgroundHeight + topInset + bottomInset,
                             implicitContentHeight + topPadding + bottomPadding)
    font: FontConstants.bodyPrimary
    leftPadding: 12
    rightPadding: 12
    focusPolicy: FlQt.TabFocus
    Accessible.role: Accessible.Button
    Accessible.name: tooltip !== "" ? tooltip : text

    function activateByKey() {
        triggered(true)
        clicked()
    }

    // Space is swallowed on press, so only mouse presses reach this.
    onPressed: triggered(false)
    onHoveredChanged: {
        if (tooltip !== "")
            ToolTipUtils.tooltip(hovered, tooltip, root)
    }
    Keys.onSpacePressed: (event) => { event.accepted = true }
    Keys.onReleased: (event) => ButtonKeys.handleRelease(event, root.activateByKey)

    background: WFrame {
        id: frame
        controlsTarget: root
        themeType: root.themeType
        radius: root.radius
        backgroundColorSetName: root.backgroundColorSetName
        borderColorSetName: root.visualFocus ? root.focusColorSetName : root.borderColorSetName
        borderWidth: root.visualFocus ? root.borderWidth + 1 : root.borderWidth
    }

    contentItem: WText {
        id: label
        text: root.text
        font: root.font
        controlsTarget: root
        themeType: root.themeType
        textColorSetName: root.textColorSetName
        horizontalAlignment: root.horizontalAlignment
        verticalAlignment: root.verticalAlignment
        leftPadding: 0
        rightPadding: 0
        elide: Text.ElideRight
        textFormat: elide === Text.ElideNone ? Text.AutoText : Text.PlainText
    }
}
