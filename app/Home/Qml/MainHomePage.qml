import QtQuick
import QtQuick.Controls
import Faceloom 1.0
import Perivox 1.0

// The home page: one card per connected accessory in two columns; a double card (headset with its
// adapter) spans both. The advanced settings view opens on the main window's page stack.
Rectangle {
    id: root

    property var controller: null
    // The main window's page stack; the advanced settings view is pushed onto it.
    property var pageStack: null
    readonly property var cardModel: controller ? controller.accessoriesListModel() : null
    readonly property int cardWidth: 262
    readonly property int cardHeight: 360
    readonly property int gap: 16
    property Item rememberedCard: null

    objectName: "mainHomePage"
    width: 2 * cardWidth + gap + 48
    height: 720
    color: "transparent"

    function openAdvancedSettings(card, serial) {
        rememberedCard = card
        if (pageStack) {
            var view = pageStack.push(Qt.resolvedUrl("AdvanceSettingView.qml"))
            if (view && view.controller) {
                controller.setAdvanceSettingController(view.controller)
                view.Component.destruction.connect(function() {
                    if (root.controller)
                        root.controller.setAdvanceSettingController(null)
                    if (root.rememberedCard)
                        root.rememberedCard.forceActiveFocus()
                })
            }
        }
        controller.select(serial)
    }

    Connections {
        target: root.controller
        // The shown accessory went away: its page leaves the stack.
        function onSelectedAccessoryClosed() {
            if (pageStack && pageStack.currentItem && pageStack.currentItem.objectName === "advanceSettingView")
                pageStack.pop()
        }
        function onFocusGained() {
            if (cards.count > 0)
                cards.itemAt(0).forceActiveFocus()
        }
    }

    Column {
        objectName: "emptyState"
        anchors.centerIn: parent
        spacing: 16
        visible: cards.count === 0

        Image {
            anchors.horizontalCenter: parent.horizontalCenter
            width: 320
            height: 180
            sourceSize: Qt.size(width, height)
            fillMode: Image.PreserveAspectFit
            source: "qrc:/Resources/home_page_background.png"
        }
        Text {
            anchors.horizontalCenter: parent.horizontalCenter
            text: qsTr("Connect devices via USB or Bluetooth")
            color: App.getColorSet("text-primary", App.themeMode).normal
            font: FontConstants.bodyPrimary
        }
    }

    Flickable {
        anchors.fill: parent
        contentHeight: flow.height + 48
        clip: true
        visible: cards.count > 0

        Flow {
            id: flow

            x: 24
            y: 24
            width: 2 * root.cardWidth + root.gap
            spacing: root.gap

            Repeater {
                id: cards

                model: root.cardModel

                MainHomeAccAdpDelegate {
                    id: card

                    width: hasAdapter ? 2 * root.cardWidth + root.gap : root.cardWidth
                    height: root.cardHeight
                    controller: root.controller
                    onOpened: function(serial) { root.openAdvancedSettings(card, serial) }
                }
            }
        }
    }
}
