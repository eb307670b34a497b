import QtQuick

// A WLineEdit that scrolls sideways to keep the cursor in view when its text is wider than it.
Flickable {
    id: root

    property alias text: edit.text
    property alias placeholderText: edit.placeholderText
    readonly property alias lineEdit: edit

    signal accepted()

    function ensureVisible(r) {
        if (contentX >= r.x)
            contentX = r.x
        else if (contentX + width <= r.x + r.width)
            contentX = r.x + r.width - width
    }

    implicitHeight: edit.implicitHeight
    contentWidth: Math.max(width, edit.implicitWidth)
    contentHeight: height
    flickableDirection: Flickable.HorizontalFlick
    boundsBehavior: Flickable.StopAtBounds
    clip: true

    WLineEdit {
        id: edit
        width: root.contentWidth
        height: root.height
        onCursorRectangleChanged: root.ensureVisible(cursorRectangle)
        onAccepted: root.accepted()
    }
}
