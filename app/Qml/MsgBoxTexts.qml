import QtQuick
import Faceloom 1.0
import Perivox 1.0

// The caption and description of a message box; an empty text takes no line.
Column {
    id: root

    property string caption: ""
    property string description: ""

    spacing: 4

    WText {
        objectName: "captionText"
        width: root.width
        visible: text !== ""
        text: root.caption
        font: FontConstants.bodyPrimaryBold
        textColorSetName: "label-primary-text"
        wrapMode: Text.Wrap
    }
    WText {
        objectName: "descriptionText"
        width: root.width
        visible: text !== ""
        text: root.description
        font: FontConstants.bodySecondary
        textColorSetName: "label-secondary-text"
        wrapMode: Text.Wrap
    }
}
