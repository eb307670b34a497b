import QtQuick
import QtQuick.Controls.Basic
import Faceloom 1.0

// Up to three pill buttons: OK, an optional middle one, and Cancel. OK takes the focus first.
DialogButtonBox {
    id: root

    property string okText: qsTr("Ok")
    property string middleText: qsTr("Middle")
    property string cancelText: qsTr("Cancel")
    property bool okVisible: true
    property bool middleVisible: false
    property bool cancelVisible: true
    property string okBackgroundColorSetName: "button-primary"
    property string okTextColorSetName: "buttonText-primary"
    property string middleBackgroundColorSetName: "button-secondary-background"
    property string middleTextColorSetName: "button-secondary-text"
    property string middleBorderColorSetName: "button-secondary-border"
    property string cancelBackgroundColorSetName: "button-secondary-background"
    property string cancelTextColorSetName: "button-secondary-text"
    property string cancelBorderColorSetName: "button-secondary-border"
    property font okFont: FontConstants.bodyPrimary
    property font middleFont: FontConstants.bodyPrimary
    property font cancelFont: FontConstants.bodyPrimary
    readonly property alias okButton: okButton
    readonly property alias middleButton: middleButton
    readonly property alias cancelButton: cancelButton

    signal middleClicked()

    spacing: 8
    background: null

    WPillButton {
        id: okButton
        text: root.okText
        visible: root.okVisible
        focus: true
        font: root.okFont
        backgroundColorSetName: root.okBackgroundColorSetName
        textColorSetName: root.okTextColorSetName
        DialogButtonBox.buttonRole: DialogButtonBox.AcceptRole
    }

    WPillButton {
        id: middleButton
        text: root.middleText
        visible: root.middleVisible
        font: root.middleFont
        backgroundColorSetName: root.middleBackgroundColorSetName
        textColorSetName: root.middleTextColorSetName
        borderColorSetName: root.middleBorderColorSetName
        DialogButtonBox.buttonRole: DialogButtonBox.ActionRole
        onClicked: root.middleClicked()
    }

    WPillButton {
        id: cancelButton
        text: root.cancelText
        visible: root.cancelVisible
        font: root.cancelFont
        backgroundColorSetName: root.cancelBackgroundColorSetName
        textColorSetName: root.cancelTextColorSetName
        borderColorSetName: root.cancelBorderColorSetName
        DialogButtonBox.buttonRole: DialogButtonBox.RejectRole
    }

    Component.onCompleted: {
        if (okVisible)
            okButton.forceActiveFocus()
    }
}
