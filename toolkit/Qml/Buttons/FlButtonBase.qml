import QtQuick
import QtQuick.Templates as T
import "ButtonKeys.js" as ButtonKeys

// The base of every styled button. Keys act on release, so holding Space does not repeat the
// action; an auto-repeated release is the key still held down.
T.Button {
    id: root

    implicitWidth: Math.max(implicitBackgroundWidth + leftInset + rightInset,
                            implicitContentWidth + leftPadding + rightPadding)
    implicitHeight: Math.max(implicitBackgroundHeight + topInset + bottomInset,
                             implicitContentHeight + topPadding + bottomPadding)
    padding: 6
    horizontalPadding: 8
    spacing: 6
    focusPolicy: Qt.TabFocus
    Accessible.role: Accessible.Button
    Accessible.name: text

    function activateByKey() {
        if (checkable) {
            toggle()
            toggled()
        } else {
            clicked()
        }
    }

    Keys.onSpacePressed: (event) => { event.accepted = true }
    Keys.onReleased: (event) => ButtonKeys.handleRelease(event, root.activateByKey)
}
