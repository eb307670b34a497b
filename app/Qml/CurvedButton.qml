import QtQuick
import QtQuick.Templates as T
import Faceloom 1.0
import Perivox 1.0
import "ButtonKeys.js" as ButtonKeys

// A text button drawn as a CurvedRectangle, with a focus outline while focused by keyboard. Space,
// Enter and Return click on their real release, once however long they are held.
T.Button {
    id: root

    property var cornersRadius: [12, 12, 12, 12]
    property string backgroundColorSetName: "button-secondary-background"
    property string borderColorSetName: "button-secondary-border"
    property string textColorSetName: "button-secondary-text"
    property string focusColorSetName: "global-focus-outline"

    implicitWidth: implicitContentWidth + leftPadding + rightPadding
    implicitHeight: 32
    leftPadding: 12
    rightPadding: 12
    focusPolicy: FlQt.TabFocus
    font: FontConstants.bodyPrimary
    Accessible.role: Accessible.Button
    Accessible.name: text

    Keys.onSpacePressed: (event) => { event.accepted = true }
    Keys.onReleased: (event) => ButtonKeys.handleRelease(event, root.clicked)

    background: CurvedRectangle {
        cornersRadius: root.cornersRadius
        controlsTarget: root
        gradientStartColorSetName: root.backgroundColorSetName
        gradientEndColorSetName: root.backgroundColorSetName
        borderColorSetName: root.visualFocus ? root.focusColorSetName : root.borderColorSetName
        borderWidth: root.visualFocus ? 2 : 1
    }

    contentItem: WText {
        text: root.text
        font: root.font
        controlsTarget: root
        textColorSetName: root.textColorSetName
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
        elide: Text.ElideRight
    }
}
