import QtQuick
import QtQuick.Controls
import Qt.labs.qmlmodels
import Faceloom 1.0
import Perivox 1.0
import "qrc:/Qml"

// The right column of an opened accessory: the chosen group's title, its settings list (as tabs or
// sections of rows) and its reset button.
Rectangle {
    id: root

    property AccContentController controller: AccContentController {}
    readonly property alias settingsList: settingsList
    readonly property alias tabBar: tabBar
    readonly property alias resetButton: resetButton
    readonly property alias cameraPreview: cameraPreview
    readonly property alias deviceInfoView: deviceInfoView

    width: 532
    height: 342
    radius: 12
    color: App.getColorSet("modal-primary-background", App.themeMode).normal
    Accessible.role: Accessible.Grouping
    Accessible.name: controller ? controller.contentListTitle : ""
    Accessible.description: controller ? controller.contentListSubtitle : ""

    Column {
        id: column
        anchors.fill: parent
        anchors.bottomMargin: resetButton.visible ? resetButton.height + 32 : 0
        spacing: 0

        WText {
            id: titleText
            objectName: "contentTitle"
            width: parent.width
            topPadding: 20
            leftPadding: 20
            rightPadding: 20
            text: root.controller ? root.controller.contentListTitle : ""
            textColorSetName: "text-primary"
            font: FontConstants.header
            elide: Text.ElideRight
        }
        WText {
            id: subtitleText
            objectName: "contentSubtitle"
            width: parent.width
            topPadding: 12
            leftPadding: 20
            rightPadding: 20
            visible: text !== ""
            text: root.controller ? root.controller.contentListSubtitle : ""
            textColorSetName: "text-secondary"
            wrapMode: Text.Wrap
        }
        Item {
            id: previewArea
            x: 20
            width: parent.width - 40
            height: visible ? Math.min(width * 9 / 16, column.height * 2 / 3) + 10 : 0
            visible: cameraPreview.active && root.controller.curContentType !== AccCommonEnum.DeviceInfo
            Loader {
                id: cameraPreview
                objectName: "cameraPreview"
                anchors.fill: parent
                anchors.topMargin: 10
                active: root.controller ? root.controller.showVideoPreview : false
                sourceComponent: AccCameraPreview { controller: root.controller }
            }
        }
        Item {
            id: content
            width: parent.width
            height: column.height - titleText.height - (subtitleText.visible ? subtitleText.height : 0)
                    - previewArea.height
            visible: root.controller && root.controller.curContentType === AccCommonEnum.Settings

            FlTabBar {
                id: tabBar
                objectName: "subgroupTabs"
                anchors.left: parent.left
                anchors.right: parent.right
                anchors.leftMargin: 20
                anchors.rightMargin: 20
                anchors.top: parent.top
                anchors.topMargin: 12
                height: visible ? 28 : 0
                visible: root.controller ? root.controller.useTabbedSubgroups : false
                background: Rectangle {
                    radius: 14
                    color: App.getColorSet("hv-general-list-background", App.themeMode).normal
                }
                onCurrentIndexChanged: {
                    if (currentItem && root.controller)
                        root.controller.setSelectedSubgroup(currentItem.text)
                }
                Keys.onLeftPressed: currentIndex = Math.max(0, currentIndex - 1)
                Keys.onRightPressed: currentIndex = Math.min(count - 1, currentIndex + 1)
                Keys.onTabPressed: settingsList.forceActiveFocus(Qt.TabFocusReason)

                Repeater {
                    model: root.controller ? root.controller.subgroupTabs : []
                    FlTabItem {
                        objectName: "subgroupTab" + index
                        text: modelData.value
                        onActiveFocusChanged: {
                            if (activeFocus && tabBar.currentItem !== this && tabBar.currentItem)
                                tabBar.currentItem.forceActiveFocus()
                        }
                    }
                }
            }

            ListView {
                id: settingsList
                objectName: "settingsList"
                anchors.top: tabBar.visible ? tabBar.bottom : parent.top
                anchors.topMargin: tabBar.visible ? 24 : 16
                anchors.bottom: parent.bottom
                anchors.left: parent.left
                anchors.right: parent.right
                anchors.leftMargin: 20
                anchors.rightMargin: 4
                clip: true
                spacing: 16
                model: root.controller ? root.controller.contentListModel : null
                section.property: root.controller && root.controller.useSectionedSubgroups ? "displaySubgroup" : ""
                section.criteria: ViewSection.FullString
                section.delegate: WText {
                    width: settingsList.width
                    text: section
                    font: FontConstants.header
                    textColorSetName: "text-primary"
                }
                ScrollBar.vertical: ScrollBar {
                    policy: settingsList.contentHeight > settingsList.height ? ScrollBar.AlwaysOn : ScrollBar.AlwaysOff
                }

                readonly property int itemWidth: width - 20
                readonly property bool privateMode: root.controller ? root.controller.privacyEnabled : false
                readonly property var autoDisabledSettings: root.controller ? root.controller.autoDisabledSettings : []
                readonly property var helpText: root.controller ? root.controller.helpText : ({})

                // Rows of other kinds ("label", "icon", ...) get no delegate and are not drawn.
                delegate: DelegateChooser {
                    role: "type"
                    DelegateChoice {
                        roleValue: "sliderAuto"
                        AccDelegateToggleSlider { controller: root.controller; listView: settingsList }
                    }
                    DelegateChoice {
                        roleValue: "sliderZoom"
                        AccDelegateSliderZoom { controller: root.controller; listView: settingsList }
                    }
                    DelegateChoice {
                        roleValue: "gridSelector"
                        AccDelegateGridSelector { controller: root.controller; listView: settingsList }
                    }
                    DelegateChoice {
                        roleValue: "gridDropdown"
                        AccDelegateGridDropdown { controller: root.controller; listView: settingsList }
                    }
                    DelegateChoice {
                        roleValue: "switch"
                        AccDelegateToggle { controller: root.controller; listView: settingsList }
                    }
                    DelegateChoice {
                        roleValue: "slider"
                        AccDelegateSlider { controller: root.controller; listView: settingsList }
                    }
                    DelegateChoice {
                        roleValue: "sliderANC"
                        AccDelegateSliderANC { controller: root.controller; listView: settingsList }
                    }
                    DelegateChoice {
                        roleValue: "dropdown"
                        AccDelegateComboBox { controller: root.controller; listView: settingsList }
                    }
                    DelegateChoice {
                        roleValue: "dropdownAuto"
                        AccDelegateToggleComboBox { controller: root.controller; listView: settingsList }
                    }
                    DelegateChoice {
                        roleValue: "advancedCameraControl"
                        AccDelegateAdvancedCameraControls { controller: root.controller; listView: settingsList }
                    }
                    DelegateChoice {
                        roleValue: "imagePresets"
                        AccDelegateImagePresets { controller: root.controller; listView: settingsList }
                    }
                    DelegateChoice {
                        roleValue: "btConnection"
                        AccDelegateBtConnection { controller: root.controller; listView: settingsList }
                    }
                    DelegateChoice {
                        roleValue: "btHistory"
                        AccDelegateBtHistory { controller: root.controller; listView: settingsList }
                    }
                }
            }
        }
        // The camera's Microphone and Media pages, in the place of the settings list.
        Item {
            x: 20
            width: parent.width - 40
            height: cameraPage.height + 16
            visible: cameraPage.active
            Loader {
                id: cameraPage
                objectName: "cameraPage"
                y: 16
                width: parent.width
                active: root.controller ? (root.controller.curContentType === AccCommonEnum.Microphone
                                           || root.controller.curContentType === AccCommonEnum.Media) : false
                sourceComponent: root.controller && root.controller.curContentType === AccCommonEnum.Media
                                 ? mediaPage : microphonePage
            }
        }
    }

    Component {
        id: microphonePage
        AccCameraMicrophoneView { controller: root.controller }
    }
    Component {
        id: mediaPage
        AccCameraMediaView { controller: root.controller }
    }

    ScrollView {
        id: deviceInfoScroll
        objectName: "deviceInfoScroll"
        anchors.fill: column
        anchors.topMargin: titleText.height + (subtitleText.visible ? subtitleText.height : 0) + 16
        visible: root.controller && root.controller.curContentType === AccCommonEnum.DeviceInfo
        padding: 20
        topPadding: 0
        contentWidth: availableWidth
        ScrollBar.vertical.policy: hovered && contentHeight > availableHeight ? ScrollBar.AlwaysOn : ScrollBar.AlwaysOff

        AccDeviceInfoView {
            id: deviceInfoView
            width: deviceInfoScroll.availableWidth
            controller: root.controller
        }
    }

    FlPillButton {
        id: resetButton
        objectName: "resetButton"
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        anchors.margins: 16
        height: 32
        buttonStyle: FlButtonStyle.Secondary
        buttonSize: FlButtonSize.S
        visible: root.controller ? root.controller.curResetType !== AccCommonEnum.None : false
        text: {
            if (!root.controller)
                return ""
            switch (root.controller.curResetType) {
            case AccCommonEnum.FactoryReset:
                return qsTr("Factory Reset")
            case AccCommonEnum.ResetAll:
            case AccCommonEnum.ResetAllRebootRequired:
                return qsTr("Reset all settings")
            default:
                return qsTr("Reset")
            }
        }
        onClicked: root.controller.resetButtonClicked()
    }
}
