import QtQuick

// The input of FlTextArea: rich text that wraps, with the clipboard menu on a right click.
// `maxCharacters` limits the plain-text length; -1 is no limit.
WTextArea {
    id: root

    property int maxCharacters: -1
    readonly property alias clipboardMenu: clipboardMenu

    function reset() {
        clear()
        forceActiveFocus()
    }

    textFormat: TextEdit.RichText
    wrapMode: TextEdit.Wrap
    persistentSelection: true
    onReleased: (event) => {
        if (event.button === Qt.RightButton)
            clipboardMenu.popup()
    }
    // A text area has no length limit of its own: what goes past the limit is taken back off.
    onLengthChanged: {
        if (maxCharacters >= 0 && length > maxCharacters)
            remove(maxCharacters, length)
    }

    FlClipboardMenu {
        id: clipboardMenu
        editor: root
    }
}
