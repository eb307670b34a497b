import QtQuick
import Perivox 1.0

// A titled FlTextField with an information line below it that turns into an error line.
Column {
    id: root

    property string titleText: ""
    property alias placeholderText: field.placeholderText
    property alias isPasswordInput: field.isPasswordInput
    property alias searchIconVisible: field.isLeftIconVisible
    property alias showErrorState: field.showErrorState
    property alias accessibleName: field.accessibleName
    property alias text: field.text
    property string infoTest: ""
    readonly property alias textField: field
    readonly property alias infoLabel: info

    width: 300
    spacing: 4

    WText {
        visible: text !== ""
        text: root.titleText
        textColorSetName: "label-primary-text"
        font: FontConstants.bodySecondary
        leftPadding: 12
        rightPadding: 0
    }

    FlTextField {
        id: field
        width: root.width
    }

    Row {
        width: root.width
        spacing: 4
        visible: info.visible

        WSvgIcon {
            width: 16
            height: 16
            visible: root.showErrorState
            svgName: "warning-bold"
            svgColorSetName: "label-error-text"
        }

        WText {
            id: info
            width: root.width - (root.showErrorState ? 20 : 0)
            visible: text !== ""
            text: root.infoTest
            textColorSetName: root.showErrorState ? "label-error-text" : "label-secondary-text"
            leftPadding: root.showErrorState ? 0 : 12
            rightPadding: 0
            wrapMode: Text.WordWrap
        }
    }
}
