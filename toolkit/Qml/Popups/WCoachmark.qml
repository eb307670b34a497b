import QtQuick
import QtQuick.Templates as T
import Faceloom 1.0
import Perivox 1.0
import "ThemeUtils.js" as ThemeUtils

// A teaching popup. It stays until the user presses outside it or closes it with its button.
WToolTip {
    id: root

    property string titleText: ""
    property string bodyText: ""
    property string titleTextColorSetName: "button-primary-text"
    property string bodyTextColorSetName: "button-primary-text"
    property Item nextFocusItem: null
    property Item prevFocusItem: null
    property bool acquireFocusWhenShown: true
    property bool closedByKey: false
    readonly property alias closeButton: closeButton

    signal manualClosed()

    function closePopup(byKey) {
        closedByKey = byKey
        close()
        manualClosed()
    }

    backgroundColorSetName: "coachmarkteaching-background"
    borderColorSetName: "coachmarkteaching-background"
    padding: 12
    topPadding: 12 + (arrowAnchor === WBalloon.Top ? arrowSize : 0)
    bottomPadding: 12 + (arrowAnchor === WBalloon.Bottom ? arrowSize : 0)
    leftPadding: 12 + (arrowAnchor === WBalloon.Left ? arrowSize : 0)
    rightPadding: 12 + (arrowAnchor === WBalloon.Right ? arrowSize : 0)
    width: 300
    closePolicy: T.Popup.CloseOnPressOutside
    text: titleText

    onOpened: {
        closedByKey = false
        if (acquireFocusWhenShown)
            closeButton.forceActiveFocus(Qt.TabFocusReason)
    }

    contentItem: Item {
        implicitHeight: Math.max(texts.implicitHeight, closeButton.height)
        Accessible.role: Accessible.Dialog
        Accessible.name: root.titleText + " " + root.bodyText + " " + qsTr("Popup.")

        Column {
            id: texts
            anchors.left: parent.left
            anchors.right: closeButton.left
            anchors.rightMargin: 8
            spacing: 8

            Text {
                width: parent.width
                visible: root.titleText !== ""
                text: root.titleText
                font: FontConstants.header
                wrapMode: Text.WordWrap
                color: ThemeUtils.getColor(null, App.getColorSet(root.titleTextColorSetName, root.themeType))
            }

            Text {
                width: parent.width
                visible: root.bodyText !== ""
                text: root.bodyText
                font: FontConstants.bodyPrimary
                wrapMode: Text.WordWrap
                color: ThemeUtils.getColor(null, App.getColorSet(root.bodyTextColorSetName, root.themeType))
            }
        }

        WSvgIconButton {
            id: closeButton
            anchors.right: parent.right
            anchors.top: parent.top
            width: 20
            height: 20
            iconName: "cancel-bold"
            iconColorSetName: root.titleTextColorSetName
            backgroundColorSetName: ""
            tooltip: qsTr("close")
            Accessible.name: qsTr("close")
            // A key release reports triggered(true) just before clicked().
            property bool byKey: false
            onTriggered: (viaKey) => { byKey = viaKey }
            onClicked: {
                var viaKey = byKey
                byKey = false
                root.closePopup(viaKey)
            }
            KeyNavigation.tab: root.nextFocusItem
            KeyNavigation.backtab: root.prevFocusItem
        }
    }
}
