import QtQuick
import Faceloom 1.0

// One line of `originalText`, elided to `maximumWidth`; the whole text is its accessible name and,
// while elided, its tooltip.
WTextEdit {
    id: root

    property string originalText: ""
    property real maximumWidth: 200
    property int elideMode: Qt.ElideRight
    readonly property bool isElided: metrics.elidedText !== originalText

    text: metrics.elidedText
    Accessible.name: originalText

    TextMetrics {
        id: metrics
        font: root.font
        text: root.originalText
        elide: root.elideMode
        elideWidth: root.maximumWidth
    }

    HoverHandler {
        onHoveredChanged: {
            if (root.isElided)
                ToolTipUtils.tooltip(hovered, root.originalText, root)
        }
    }
}
