import QtQuick
import Faceloom 1.0
import "TextWrap.js" as TextWrap

// `originalText` wrapped into at most `maximumLineCount` lines of `maximumWidth`, with only the last
// line elided. Copying takes the whole original text unless part of it is selected.
WTextEdit {
    id: root

    property string originalText: ""
    property real maximumWidth: 200
    property int maximumLineCount: 2
    property bool fixedHeight: false
    property bool showCaretOnActiveFocus: false
    readonly property var lines: TextWrap.wrap(originalText, maximumWidth, maximumLineCount, metrics)
    readonly property real preferredHeight: metrics.lineSpacing * (fixedHeight ? maximumLineCount : Math.max(1, lines.length))
    readonly property alias menu: menu

    function copy() {
        var whole = selectedText === "" || selectedText.length === length
        Utils.copyRichText(whole ? originalText : selectedText)
    }

    text: lines.join("\n")
    textFormat: TextEdit.PlainText
    wrapMode: TextEdit.NoWrap
    cursorVisible: activeFocus && showCaretOnActiveFocus
    Accessible.name: originalText

    Keys.onPressed: (event) => {
        if (event.matches(StandardKey.Copy)) {
            copy()
            event.accepted = true
        }
    }

    FontMetrics {
        id: metrics
        font: root.font
    }

    TapHandler {
        acceptedButtons: Qt.RightButton
        onTapped: (eventPoint) => {
            if (root.selectedText === "")
                root.selectAll()
            menu.popup()
        }
    }

    WMenu {
        id: menu
        WMenuItem {
            text: qsTr("Copy")
            onTriggered: root.copy()
        }
        onClosed: {
            root.deselect()
            root.forceActiveFocus()
        }
    }
}
