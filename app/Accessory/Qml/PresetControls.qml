import QtQuick
import QtQuick.Controls.Basic
import Faceloom 1.0
import Perivox 1.0

// The camera position presets of the shown device: a drop-down with a reset entry, the options
// of the chosen preset, notifications and the add and reset buttons.
Column {
    id: root

    property int zoomValue: -1
    property int panValue: -1
    property int tiltValue: -1
    property string connectedDeviceId: ""
    property int notificationDuration: 3000
    readonly property alias presetController: controller
    readonly property alias comboBox: combo
    readonly property alias moreButton: moreButton
    readonly property alias addButton: addButton
    readonly property alias resetButton: resetButton
    readonly property alias activeNotification: activeNotification
    readonly property alias removedNotification: removedNotification
    readonly property alias maxNotification: maxNotification
    readonly property int entryCount: controller.presetsModel.length

    signal presetSelected(int zoom, int pan, int tilt)
    signal resetPosition()

    spacing: 12

    AccCameraPresetController {
        id: controller
        currentZoom: root.zoomValue
        currentPan: root.panValue
        currentTilt: root.tiltValue
        connectedDeviceId: root.connectedDeviceId
        onRefreshSelectedPreset: function(name) {
            if (name !== "")
                controller.currentName = name
            root.chooseShownEntry()
        }
        onPresetRemoved: root.notify(removedNotification)
    }

    // The reset entry is never shown as chosen.
    function chooseShownEntry() {
        let index = -1
        if (controller.currentName !== "") {
            const found = combo.find(controller.currentName)
            if (found !== -1 && found !== combo.count - 1)
                index = found
        }
        combo.currentIndex = index
    }

    function notify(notification) {
        notificationTimer.stop()
        if (notificationTimer.shown)
            notificationTimer.shown.visible = false
        notification.visible = true
        notificationTimer.shown = notification
        notificationTimer.start()
    }

    Timer {
        id: notificationTimer
        property Item shown: null
        interval: root.notificationDuration
        onTriggered: {
            if (shown)
                shown.visible = false
            shown = null
        }
    }

    Row {
        width: root.width
        height: 22
        spacing: 4
        WText {
            width: Math.min(implicitWidth, parent.width - info.width - 4)
            anchors.verticalCenter: parent.verticalCenter
            text: controller.cameraPositionPresetsHeader
            elide: Text.ElideRight
            maximumLineCount: 1
        }
        FlSvgResource {
            id: info
            width: 16
            height: 16
            anchors.verticalCenter: parent.verticalCenter
            svgName: "info-circle-filled"
            HoverHandler { id: infoHover }
            ToolTip.text: controller.presetsTooltip
            ToolTip.visible: infoHover.hovered
            ToolTip.delay: 500
            ToolTip.timeout: 5000
        }
    }

    Row {
        width: root.width
        spacing: 8
        visible: root.entryCount > 0

        AccComboBox {
            id: combo
            objectName: "presetComboBox"
            width: parent.width - moreButton.width - 8
            height: 32
            model: controller.presetsModel
            currentIndex: -2
            readonly property var shownValue: currentIndex >= 0 && currentValue ? currentValue : [-1, -1, -1]
            modified: root.zoomValue !== shownValue[0] || root.panValue !== shownValue[1]
                      || root.tiltValue !== shownValue[2]
            displayText: (currentIndex < 0 ? controller.dropdownPlaceholderText : currentText) + (modified ? "*" : "")
            Accessible.name: controller.cameraPositionPresetsHeader + ", " + displayText
            onActivated: function(index) {
                controller.currentName = combo.textAt(index)
                if (combo.currentIndex === -1) {
                    root.resetPosition()
                } else {
                    const value = combo.valueAt(combo.currentIndex)
                    root.presetSelected(value[0], value[1], value[2])
                }
            }
        }
        WButton {
            id: moreButton
            objectName: "presetMoreButton"
            width: 32
            height: 32
            radius: 16
            enabled: combo.currentIndex !== -1
            Accessible.name: qsTr("More")
            WSvgIcon {
                anchors.centerIn: parent
                width: 16
                height: 16
                svgName: "more-bold"
                svgColorSetName: "button-secondary-active-text"
            }
            onClicked: {
                const bottomCentre = mapToGlobal(width / 2, height)
                controller.openOptionsMenu(Qt.point(Math.round(bottomCentre.x), Math.round(bottomCentre.y)))
            }
        }
    }

    AccNotification {
        id: removedNotification
        objectName: "presetRemovedNotification"
        width: root.width
        visible: false
        iconName: "check-circle-badge-filled"
        textColorSetName: "alertText-default"
        notificationText: controller.presetRemovedNotification
    }
    AccNotification {
        id: activeNotification
        objectName: "presetActiveNotification"
        width: root.width
        visible: false
        iconName: "check-circle-badge-filled"
        textColorSetName: "alertText-default"
        notificationText: controller.presetIsActiveNotification
    }
    AccNotification {
        id: maxNotification
        objectName: "maxPresetsNotification"
        width: root.width
        visible: root.entryCount === 4
        iconName: "warning-badge-filled"
        textColorSetName: "alertText-warning"
        notificationText: controller.maxPresetsNotification
    }
    FlPillButton {
        id: addButton
        objectName: "addPresetButton"
        height: 32
        visible: root.entryCount < 4
        buttonStyle: FlButtonStyle.Secondary
        buttonSize: FlButtonSize.S
        text: controller.addPresetButtonText
        onClicked: controller.addPreset(root.zoomValue, root.panValue, root.tiltValue)
    }
    FlPillButton {
        id: resetButton
        objectName: "resetPositionButton"
        height: 32
        visible: root.entryCount === 0
        enabled: root.zoomValue !== 100
        buttonStyle: FlButtonStyle.Secondary
        buttonSize: FlButtonSize.S
        text: controller.resetPositionButtonText
        onClicked: root.resetPosition()
    }

    onPresetSelected: notify(activeNotification)
    Component.onCompleted: chooseShownEntry()
}
