import QtQuick
import QtQuick.Templates as T

// The input of FlTextField: no background of its own, and the clipboard menu on a right click.
T.TextField {
    id: root

    readonly property alias clipboardMenu: clipboardMenu

    function reset() {
        clear()
        forceActiveFocus()
    }

    implicitWidth: contentWidth + leftPadding + rightPadding
    implicitHeight: contentHeight + topPadding + bottomPadding
    verticalAlignment: TextInput.AlignVCenter
    selectByMouse: true
    hoverEnabled: true
    persistentSelection: true
    background: null
    onReleased: (event) => {
        if (event.button === Qt.RightButton)
            clipboardMenu.popup()
    }

    Text {
        x: root.leftPadding
        y: root.topPadding
        width: root.width - root.leftPadding - root.rightPadding
        height: root.height - root.topPadding - root.bottomPadding
        visible: !root.length && !root.preeditText
        text: root.placeholderText
        font: root.font
        color: root.placeholderTextColor
        verticalAlignment: root.verticalAlignment
        elide: Text.ElideRight
    }

    FlClipboardMenu {
        id: clipboardMenu
        editor: root
    }
}
