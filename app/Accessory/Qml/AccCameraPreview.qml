import QtQuick
import QtMultimedia
import Faceloom 1.0
import Perivox 1.0

// The desk camera's live picture with its overlay (mirror, microphone, pause, record, snapshot,
// media folder), or the shutter notice while the privacy shutter is closed.
FocusScope {
    id: root

    property AccContentController controller: null
    readonly property bool recording: controller ? controller.recorderState !== MediaRecorder.StoppedState : false
    readonly property bool paused: controller ? controller.recorderState === MediaRecorder.PausedState : false
    readonly property bool overlayShown: hover.hovered || mirrorButton.activeFocus || micButton.activeFocus
                                         || pauseButton.activeFocus || recordButton.activeFocus
                                         || snapshotButton.activeFocus || folderButton.activeFocus
    readonly property alias videoOutput: videoOutput
    readonly property alias overlay: overlay
    readonly property alias mirrorButton: mirrorButton
    readonly property alias micButton: micButton
    readonly property alias pauseButton: pauseButton
    readonly property alias recordButton: recordButton
    readonly property alias snapshotButton: snapshotButton
    readonly property alias folderButton: folderButton
    readonly property alias balloon: balloon

    activeFocusOnTab: true
    onActiveFocusChanged: {
        if (activeFocus && !shutter.visible)
            mirrorButton.forceActiveFocus(Qt.TabFocusReason)
    }

    Rectangle {
        id: shutter
        objectName: "shutterNotice"
        anchors.fill: parent
        visible: root.controller ? root.controller.privacyEnabled : false
        radius: 8
        color: App.getColorSet("background-secondary", App.themeMode).normal

        Column {
            anchors.centerIn: parent
            width: Math.max(0, root.width - 172)
            spacing: 15

            WSvgIcon {
                anchors.horizontalCenter: parent.horizontalCenter
                width: 32
                height: 32
                svgName: "camera-muted-filled"
                svgColorSetName: "banner-warning-text"
            }
            WText {
                width: parent.width
                text: root.controller ? root.controller.shutterClosedMessage : ""
                textColorSetName: "banner-warning-text"
                horizontalAlignment: Text.AlignHCenter
                lineHeight: 1.25
                wrapMode: Text.WordWrap
                maximumLineCount: 7
                elide: Text.ElideRight
            }
        }
    }

    Item {
        id: picture
        anchors.fill: parent
        visible: !shutter.visible

        VideoOutput {
            id: videoOutput
            objectName: "cameraVideoOutput"
            anchors.fill: parent
            Component.onCompleted: {
                if (root.controller)
                    root.controller.setOutputVideoSink(videoSink)
            }
        }
        HoverHandler {
            id: hover
        }

        Item {
            id: overlay
            objectName: "cameraOverlay"
            anchors.fill: parent
            opacity: root.overlayShown ? 1 : 0

            Rectangle {
                objectName: "recordDuration"
                x: 18
                y: 15
                width: 64
                height: 32
                radius: 16
                visible: root.recording
                color: App.getColorSet("theme-gradient-secondary-1-background", App.themeMode).normal
                WText {
                    anchors.centerIn: parent
                    text: root.controller ? root.controller.recordDuration : ""
                    textColorSetName: "button-overlay-text"
                }
            }

            AccCameraOverlayButton {
                id: mirrorButton
                objectName: "mirrorButton"
                anchors.right: parent.right
                anchors.rightMargin: 18
                y: 15
                width: 45
                height: 38
                readonly property bool showsMirrored: root.controller ? root.controller.cameraMirrored : false
                iconName: showsMirrored ? "mirror-filled" : "mirror-bold"
                iconColorSetName: showsMirrored ? "button-primary" : "button-overlay-text"
                tooltip: qsTr("Mirror  Camera")
                onClicked: root.controller.setCameraMirrored(!root.controller.cameraMirrored)
            }

            Row {
                anchors.horizontalCenter: parent.horizontalCenter
                anchors.bottom: parent.bottom
                anchors.bottomMargin: 15
                spacing: 8

                AccCameraOverlayButton {
                    id: micButton
                    objectName: "micButton"
                    readonly property bool muted: root.controller ? root.controller.cameraMicMuted : false
                    iconName: muted ? "microphone-muted-bold" : "microphone-bold"
                    iconColorSetName: muted ? "touchbar-toggleMuteAudio-icon" : "button-overlay-text"
                    tooltip: muted ? qsTr("Unmute") : qsTr("Mute")
                    onClicked: root.controller.setCameraMicMuted(!root.controller.cameraMicMuted)
                    Image {
                        objectName: "micLevelIcon"
                        anchors.centerIn: parent
                        width: 20
                        height: 20
                        visible: !micButton.muted && source != ""
                        source: root.controller ? root.controller.cameraMicLevelIcon : ""
                        sourceSize: Qt.size(20, 20)
                    }
                }
                AccCameraOverlayButton {
                    id: pauseButton
                    objectName: "pauseButton"
                    visible: root.recording
                    iconName: root.paused ? "play-regular" : "pause-regular"
                    tooltip: root.paused ? qsTr("Resume recording") : qsTr("Pause recording")
                    onClicked: {
                        if (root.paused)
                            root.controller.continueRecordingMedia()
                        else
                            root.controller.pauseRecordingMedia()
                    }
                }
                AccCameraOverlayButton {
                    id: recordButton
                    objectName: "recordButton"
                    iconSize: 10
                    iconName: root.recording ? "shape-square-filled" : "shape-circle-record"
                    iconColorSetName: "hv-titilebar-recordinglabel-background"
                    tooltip: root.recording ? qsTr("Stop recording") : qsTr("Start recording")
                    onClicked: {
                        if (root.recording)
                            root.controller.stopRecordingMedia()
                        else
                            root.controller.startRecordingMedia()
                    }
                    Rectangle {
                        anchors.centerIn: parent
                        width: 20
                        height: 20
                        radius: 10
                        color: "transparent"
                        border.width: 2
                        border.color: App.getColorSet("button-overlay-text", App.themeMode).normal
                    }
                }
                AccCameraOverlayButton {
                    id: snapshotButton
                    objectName: "snapshotButton"
                    iconName: "screenshot-bold"
                    tooltip: qsTr("Take a snapshot")
                    onClicked: root.controller.captureImage()
                }
                AccCameraOverlayButton {
                    id: folderButton
                    objectName: "folderButton"
                    iconName: "folder-bold"
                    tooltip: qsTr("Locate media folder")
                    onClicked: {
                        balloon.visible = false
                        root.controller.openMediaPath()
                    }
                }
            }
        }
    }

    AccCameraPreviewPopup {
        id: balloon
        objectName: "cameraBalloon"
        z: 2
        x: Math.max(0, Math.min(root.width - width,
                                folderButton.mapToItem(root, folderButton.width / 2, 0).x - width / 2))
        y: folderButton.mapToItem(root, 0, 0).y - height - 4
    }

    Connections {
        target: root.controller
        function onImageCaptureSaved(id, fileName) {
            balloon.popup(qsTr("Check snapshot in the media folder"))
        }
        function onRecorderStateChanged() {
            if (root.controller.recorderState === MediaRecorder.StoppedState)
                balloon.popup(qsTr("Recording stopped.\nYour recording is available in the media folder."))
        }
    }
}
