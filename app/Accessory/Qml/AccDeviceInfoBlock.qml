import QtQuick
import Faceloom 1.0
import Perivox 1.0

// The facts of the selected accessory, label beside value, with its firmware-update state and the
// buttons that update it from the cloud or from a file.
Column {
    id: root

    property AccContentController controller: null
    property var deviceMap: ({})

    readonly property string serial: textOf("serial")
    readonly property real labelWidth: width / 4
    readonly property real valueWidth: width - labelWidth

    function textOf(key) {
        const value = deviceMap ? deviceMap[key] : undefined
        return value === undefined || value === null ? "" : String(value)
    }
    function flag(key) {
        return deviceMap ? deviceMap[key] === true : false
    }

    spacing: 8

    component InfoRow: Row {
        property string label: ""
        property string value: ""
        property string valueName: ""

        width: root.width
        height: 22
        WText {
            leftPadding: 0
            rightPadding: 0
            width: root.labelWidth
            height: parent.height
            verticalAlignment: Text.AlignVCenter
            text: parent.label
            textColorSetName: "text-primary"
            elide: Text.ElideRight
        }
        AccSelectCopyReadonlyText {
            objectName: parent.valueName
            width: root.valueWidth
            contentText: parent.value
            color: App.getColorSet("text-secondary", App.themeMode).normal
        }
    }

    // One battery figure: the icon and a text in the colour of its level; the percentage while the
    // pointer is over the row (when one is known) or when no hours are known.
    component BatteryFigure: Row {
        property string side: ""
        property string icon: ""
        property string colorSet: ""
        property string hours: ""
        property string percentage: ""
        property bool hovered: false

        visible: icon !== ""
        spacing: 4
        height: 22
        WText {
            leftPadding: 0
            rightPadding: 0
            visible: parent.side !== ""
            height: parent.height
            verticalAlignment: Text.AlignVCenter
            text: parent.side
            font: FontConstants.bodyPrimaryBold
            textColorSetName: parent.colorSet
        }
        WSvgIcon {
            anchors.verticalCenter: parent.verticalCenter
            width: 18
            height: 18
            svgName: parent.icon
            svgColorSetName: parent.colorSet
        }
        WText {
            leftPadding: 0
            rightPadding: 0
            objectName: "batteryText" + parent.side
            height: parent.height
            verticalAlignment: Text.AlignVCenter
            text: (parent.hovered && parent.percentage !== "") || parent.hours === "" ? parent.percentage
                                                                                     : parent.hours
            textColorSetName: parent.colorSet
        }
    }

    InfoRow { label: root.controller ? root.controller.infoName : ""; value: root.textOf("name"); valueName: "infoNameValue" }
    InfoRow { label: root.controller ? root.controller.infoModel : ""; value: root.textOf("model"); valueName: "infoModelValue" }
    InfoRow { label: root.controller ? root.controller.infoSerial : ""; value: root.serial; valueName: "infoSerialValue" }
    InfoRow {
        objectName: "connectionRow"
        visible: value !== ""
        label: root.controller ? root.controller.infoConnection : ""
        value: root.textOf("connectionStatus")
        valueName: "infoConnectionValue"
    }

    Item {
        id: batteryRow
        objectName: "batteryRow"
        width: root.width
        height: 22
        visible: root.textOf("batteryIcon") !== "" || root.textOf("batteryIconL") !== ""
                 || root.textOf("batteryIconR") !== ""

        Row {
            anchors.fill: parent
            WText {
                leftPadding: 0
                rightPadding: 0
                width: root.labelWidth
                height: parent.height
                verticalAlignment: Text.AlignVCenter
                text: root.controller ? root.controller.infoBattery : ""
                textColorSetName: "text-primary"
                elide: Text.ElideRight
            }
            Row {
                spacing: 12
                BatteryFigure {
                    icon: root.textOf("batteryIcon")
                    colorSet: root.textOf("batteryIconColor")
                    hours: root.textOf("batteryHours")
                    percentage: root.textOf("batteryPercentage")
                    hovered: batteryHover.containsMouse
                }
                BatteryFigure {
                    side: "L"
                    icon: root.textOf("batteryIconL")
                    colorSet: root.textOf("batteryIconColorL")
                    hours: root.textOf("batteryHoursL")
                    percentage: root.textOf("batteryPercentageL")
                    hovered: batteryHover.containsMouse
                }
                BatteryFigure {
                    side: "R"
                    icon: root.textOf("batteryIconR")
                    colorSet: root.textOf("batteryIconColorR")
                    hours: root.textOf("batteryHoursR")
                    percentage: root.textOf("batteryPercentageR")
                    hovered: batteryHover.containsMouse
                }
            }
        }
        MouseArea {
            id: batteryHover
            anchors.fill: parent
            hoverEnabled: true
            acceptedButtons: Qt.NoButton
        }
    }

    InfoRow {
        visible: value !== ""
        label: root.controller ? root.controller.infoLanguage : ""
        value: root.textOf("language")
        valueName: "infoLanguageValue"
    }
    InfoRow {
        objectName: "channelRow"
        visible: value !== ""
        label: qsTr("Channel: ")
        value: root.textOf("channel")
        valueName: "infoChannelValue"
    }
    InfoRow { label: root.controller ? root.controller.infoFirmware : ""; value: root.textOf("version"); valueName: "infoFirmwareValue" }

    WText {
        leftPadding: 0
        rightPadding: 0
        objectName: "upgStatusText"
        x: root.labelWidth
        width: root.valueWidth
        visible: text !== ""
        text: root.textOf("upgStatusText")
        textColorSetName: root.textOf("upgStatusTextColor")
        wrapMode: Text.Wrap
        maximumLineCount: 2
        elide: Text.ElideRight
    }
    AccInfoButton {
        objectName: "upgradeButton"
        x: root.labelWidth
        primary: true
        visible: root.flag("upgBtnVisible")
        enabled: root.flag("upgBtnEnabled")
        text: root.textOf("upgButtonText") !== "" ? root.textOf("upgButtonText") : qsTr("Start update")
        onClicked: root.controller.startUpgradeButtonClicked(root.serial)
    }
    WText {
        leftPadding: 0
        rightPadding: 0
        objectName: "localUpgStatusText"
        x: root.labelWidth
        width: root.valueWidth
        visible: root.flag("localSelBtnVisible")
        text: root.textOf("localUpgStatusText")
        textColorSetName: root.textOf("localUpgStatusTextColor") !== "" ? root.textOf("localUpgStatusTextColor")
                                                                        : "text-secondary"
        wrapMode: Text.Wrap
        maximumLineCount: 2
        elide: Text.ElideRight
    }
    Row {
        x: root.labelWidth
        spacing: 8
        AccInfoButton {
            objectName: "fileButton"
            readonly property bool loaded: root.flag("localUpgBtnVisible")
            visible: root.flag("localSelBtnVisible")
            enabled: root.flag("localSelBtnEnabled")
            text: loaded ? qsTr("Remove") : qsTr("Select file")
            onClicked: {
                if (loaded)
                    root.controller.removeFileButtonClicked(root.serial)
                else
                    root.controller.selectFileButtonClicked(root.serial)
            }
        }
        AccInfoButton {
            objectName: "localUpgradeButton"
            visible: root.flag("localUpgBtnVisible")
            enabled: root.flag("localUpgBtnEnabled")
            text: qsTr("Start update")
            onClicked: root.controller.upgradeFromLocalButtonClicked(root.serial)
        }
    }
}
