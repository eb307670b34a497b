import QtQuick
import Faceloom 1.0

// Rich text with links: a pointing hand over a link (everywhere while a tooltip is set), and the
// tooltip while hovered.
WTextEdit {
    id: root

    property string tooltip: ""
    readonly property bool pointing: hoveredLink !== "" || tooltip !== ""

    textFormat: TextEdit.RichText

    HoverHandler {
        id: hover
        cursorShape: root.pointing ? Qt.PointingHandCursor : Qt.IBeamCursor
        onHoveredChanged: {
            if (root.tooltip !== "")
                ToolTipUtils.tooltip(hovered, root.tooltip, root)
        }
    }
}
