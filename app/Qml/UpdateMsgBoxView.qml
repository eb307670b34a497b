import QtQuick
import QtQuick.Controls
import Faceloom 1.0
import Perivox 1.0

// The application update's box: the progress layout while showInprogress, else the plain body.
MsgBoxFrame {
    id: root

    property UpdateMsgBoxController controller: null

    titleText: controller ? controller.titleText : ""

    Loader {
        objectName: "bodyLoader"
        width: parent.width
        sourceComponent: root.controller && root.controller.showInprogress ? progressBody : plainBody
    }

    Component {
        id: plainBody
        CommonMsgBoxBody {
            controller: root.controller
        }
    }

    Component {
        id: progressBody
        Column {
            objectName: "progressBody"
            spacing: 20

            Item {
                width: 1
                height: 1
            }
            MsgBoxTexts {
                width: parent.width
                caption: root.controller ? root.controller.contentCaptionText : ""
            }
            ProgressBar {
                objectName: "progressBar"
                width: parent.width
                height: 6
                indeterminate: true
                background: WRectangle {
                    implicitHeight: 6
                    radius: 2
                    backgroundColorSetName: "spinner-progress-track"
                }
                // A third of the track runs across it while the length of the work is unknown.
                contentItem: Item {
                    clip: true
                    Rectangle {
                        width: parent.width / 3
                        height: parent.height
                        radius: 2
                        color: App.getColorSet("spinner-progress-cursor", App.themeMode).normal
                        NumberAnimation on x {
                            from: -parent.width / 3
                            to: parent.width
                            duration: 1200
                            loops: Animation.Infinite
                            running: parent.visible
                        }
                    }
                }
            }
            MsgBoxTexts {
                width: parent.width
                description: root.controller ? root.controller.contentDescriptionText : ""
            }
            MsgBoxButton {
                objectName: "secondaryButton"
                anchors.right: parent.right
                primary: false
                text: root.controller ? root.controller.secondaryBtnText : ""
                onClicked: root.controller.secondaryButtonClicked()
            }
        }
    }
}
