import QtQuick
import QtQuick.Controls
import Faceloom 1.0
import Perivox 1.0

// One home card: the accessory half and, for a headset on a USB adapter, the adapter half. The
// roles of the card model are read as context properties of the delegate.
FocusScope {
    id: card

    property var controller: null
    // Clicking either half opens the advanced settings view of that half's accessory.
    signal opened(string serial)

    readonly property color primaryText: App.getColorSet("text-primary", App.themeMode).normal
    readonly property color secondaryText: App.getColorSet("text-secondary", App.themeMode).normal

    objectName: "card_" + accSerial
    activeFocusOnTab: true

    Rectangle {
        anchors.fill: parent
        radius: 8
        color: App.getColorSet("modal-primary-background", App.themeMode).normal
        border.color: App.getColorSet(card.activeFocus ? "global-focus-outline" : "modal-primary-border", App.themeMode).normal
        border.width: card.activeFocus ? 2 : 1
    }

    MouseArea {
        id: accArea
        objectName: "accArea"
        width: hasAdapter ? parent.width / 2 : parent.width
        height: parent.height
        hoverEnabled: true
        onClicked: card.opened(accSerial)
        // A screen reader reads each half of the card as a button named after its accessory.
        Accessible.role: Accessible.Button
        Accessible.name: accDisplayName
        Accessible.description: accConnectionDescription
        Accessible.onPressAction: card.opened(accSerial)
    }

    Column {
        id: accHalf

        x: 16
        y: 16
        width: (hasAdapter ? card.width / 2 : card.width) - 32
        spacing: 6

        Image {
            anchors.horizontalCenter: parent.horizontalCenter
            width: 230
            height: 230
            sourceSize: Qt.size(width, height)
            fillMode: Image.PreserveAspectFit
            source: accImageSource
        }
        Text {
            objectName: "accName"
            width: parent.width
            text: accDisplayName
            color: card.primaryText
            font: FontConstants.bodyPrimaryBold
            wrapMode: Text.Wrap
            maximumLineCount: 2
            elide: Text.ElideRight
        }
        Row {
            objectName: "singleLine"
            spacing: 4
            visible: accConnectionIcon !== ""
            WSvgIcon {
                height: 16
                width: 16
                svgName: accConnectionIcon
                svgColorSetName: accConnectionColor
            }
            Text {
                objectName: "singleLineText"
                color: card.secondaryText
                font: FontConstants.bodySecondary
                text: accArea.containsMouse && accConnectionBatteryPercentage !== ""
                      ? accConnectionBatteryPercentage : accConnectionDescription
            }
        }
        Row {
            objectName: "sidesLine"
            spacing: 4
            visible: accLConnectionIcon !== "" || accRConnectionIcon !== ""
            Text { text: "L"; color: card.secondaryText; font: FontConstants.bodySecondary }
            WSvgIcon { height: 16; width: 16; svgName: accLConnectionIcon; svgColorSetName: accLConnectionColor }
            Text {
                color: card.secondaryText
                font: FontConstants.bodySecondary
                text: (accArea.containsMouse && accLConnectionBatteryPercentage !== "") || accLConnectionDescription === ""
                      ? accLConnectionBatteryPercentage : accLConnectionDescription
            }
            Text { text: "R"; color: card.secondaryText; font: FontConstants.bodySecondary }
            WSvgIcon { height: 16; width: 16; svgName: accRConnectionIcon; svgColorSetName: accRConnectionColor }
            Text {
                color: card.secondaryText
                font: FontConstants.bodySecondary
                text: (accArea.containsMouse && accRConnectionBatteryPercentage !== "") || accRConnectionDescription === ""
                      ? accRConnectionBatteryPercentage : accRConnectionDescription
            }
        }
        Text {
            objectName: "accFirmware"
            width: parent.width
            wrapMode: Text.Wrap
            visible: !accUpgBtnVisible && !pairButton.visible
            text: accFirmwareDescription
            color: card.secondaryText
            font: FontConstants.bodySecondary
        }
        FlPillButton {
            id: pairButton
            buttonStyle: FlButtonStyle.Primary
            buttonSize: FlButtonSize.M
            objectName: "startPairButton"
            visible: startPairBtnVisible && !accUpgBtnVisible
            enabled: startPairBtnEnabled
            text: enabled ? qsTr("Start pair") : qsTr("Pairing...")
            onClicked: card.controller.startPairButtonClicked(accSerial)
        }
        FlPillButton {
            objectName: "accUpgradeButton"
            buttonStyle: FlButtonStyle.Primary
            buttonSize: FlButtonSize.M
            visible: accUpgBtnVisible
            enabled: accUpgBtnEnabled
            text: qsTr("Update firmware")
            ToolTip.visible: !enabled && hovered && accUpgBtnToolTip !== ""
            ToolTip.text: accUpgBtnToolTip
            onClicked: card.controller.startUpgradeButtonClicked(accSerial)
        }
    }

    Rectangle {
        objectName: "adapterSeparator"
        visible: hasAdapter
        x: card.width / 2
        y: 16
        width: 1
        height: card.height - 32
        color: App.getColorSet("separator-secondary", App.themeMode).normal
        WSvgIcon {
            anchors.centerIn: parent
            width: 20
            height: 20
            svgName: "adapter-paired-indicator"
        }
    }

    MouseArea {
        objectName: "adpArea"
        visible: hasAdapter
        x: card.width / 2
        width: card.width / 2
        height: card.height
        onClicked: card.opened(adpSerial)
        Accessible.role: Accessible.Button
        Accessible.name: adpDisplayName
        Accessible.description: adpConnectionDescription
        Accessible.onPressAction: card.opened(adpSerial)
    }

    Column {
        objectName: "adapterHalf"
        visible: hasAdapter
        x: card.width / 2 + 16
        y: 16
        width: card.width / 2 - 32
        spacing: 6

        Image {
            anchors.horizontalCenter: parent.horizontalCenter
            width: 230
            height: 230
            sourceSize: Qt.size(width, height)
            fillMode: Image.PreserveAspectFit
            source: adpImageSource
        }
        Text {
            width: parent.width
            text: adpDisplayName
            color: card.primaryText
            font: FontConstants.bodyPrimaryBold
            elide: Text.ElideRight
        }
        Text {
            width: parent.width
            visible: !adpUpgBtnVisible
            text: adpConnectionDescription
            color: card.secondaryText
            font: FontConstants.bodySecondary
            elide: Text.ElideRight
        }
        Text {
            width: parent.width
            wrapMode: Text.Wrap
            text: adpFirmwareDescription
            color: card.secondaryText
            font: FontConstants.bodySecondary
        }
        FlPillButton {
            objectName: "adpUpgradeButton"
            buttonStyle: FlButtonStyle.Primary
            buttonSize: FlButtonSize.M
            visible: adpUpgBtnVisible
            enabled: adpUpgBtnEnabled
            text: qsTr("Update firmware")
            onClicked: card.controller.startUpgradeButtonClicked(adpSerial)
        }
    }
}
