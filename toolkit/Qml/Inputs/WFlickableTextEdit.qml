import QtQuick
import QtQuick.Templates as T

// A WTextEdit that scrolls vertically to keep the cursor in view, with a scroll bar while its text
// is taller than it.
Flickable {
    id: root

    property alias text: edit.text
    readonly property alias textEdit: edit

    function ensureVisible(r) {
        if (contentY >= r.y)
            contentY = r.y
        else if (contentY + height <= r.y + r.height)
            contentY = r.y + r.height - height
    }

    contentWidth: width
    contentHeight: edit.implicitHeight
    flickableDirection: Flickable.VerticalFlick
    boundsBehavior: Flickable.StopAtBounds
    clip: true
    T.ScrollBar.vertical: DScrollBar {
        policy: root.contentHeight > root.height ? T.ScrollBar.AlwaysOn : T.ScrollBar.AlwaysOff
    }

    WTextEdit {
        id: edit
        width: root.width
        wrapMode: TextEdit.Wrap
        onCursorRectangleChanged: root.ensureVisible(cursorRectangle)
    }
}
