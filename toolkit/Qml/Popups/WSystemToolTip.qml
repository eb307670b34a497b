import QtQuick
import Faceloom 1.0

// A hover area over its parent that shows `text` as a tooltip; clicks and drags pass through.
MouseArea {
    id: root

    property string text: ""
    // Whether the tooltip is wanted at all, e.g. only while the parent's text is cut off.
    property bool showWhen: true
    readonly property bool showing: containsMouse && showWhen && text !== ""

    anchors.fill: parent
    acceptedButtons: FlQt.NoButton
    hoverEnabled: true
    propagateComposedEvents: true

    onShowingChanged: ToolTipUtils.tooltip(showing, text, root)
    Component.onDestruction: {
        if (showing)
            ToolTipUtils.hideTooltip()
    }
}
