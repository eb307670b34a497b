import QtQuick
import Faceloom 1.0
import Perivox 1.0

// The zoom slider between a zoom-out and a zoom-in icon, in a rounded frame.
AccDelegateBase {
    id: root

    control: accSlider.slider

    Column {
        width: parent.width
        spacing: 4

        WText {
            text: root.displayName
            textColorSetName: "label-primary-text"
        }
        Rectangle {
            width: parent.width
            height: 48
            radius: 8
            color: App.getColorSet("hv-general-list-background", App.themeMode).normal

            FlSvgResource {
                id: zoomOut
                anchors.left: parent.left
                anchors.leftMargin: 12
                anchors.verticalCenter: parent.verticalCenter
                width: 16
                height: 16
                svgName: "zoom-out-bold"
            }
            AccSlider {
                id: accSlider
                anchors.left: zoomOut.right
                anchors.right: zoomIn.left
                anchors.margins: 8
                anchors.verticalCenter: parent.verticalCenter
                controller: root.controller
                settingKey: root.settingKey
                minValue: root.model.minValue
                maxValue: root.model.maxValue
                stepSize: root.model.valueStepSize
                currentValue: root.currentValue
                valueType: root.valueType
            }
            FlSvgResource {
                id: zoomIn
                anchors.right: parent.right
                anchors.rightMargin: 12
                anchors.verticalCenter: parent.verticalCenter
                width: 16
                height: 16
                svgName: "zoom-in-bold"
            }
        }
    }
}
