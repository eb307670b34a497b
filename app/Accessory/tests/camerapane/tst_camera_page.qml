import QtQuick
import QtTest
import PerivoxTesting 1.0
import QtMultimedia
import Faceloom 1.0
import Perivox 1.0
import CameraTest 1.0
import "qrc:/Qml"

// A desk camera's page in real QML over the real controller and a fake camera: the overlay's
// buttons clicked with the mouse, the Microphone and Media pages, and a picture of the page.
TestCase {
    id: testCase
    name: "CameraPage"
    when: windowShown
    width: 560
    height: 720
    visible: true

    Component {
        id: viewComponent
        AccContentView { width: 532; height: 700 }
    }

    function init() {
        App.animationsOff = true
        CameraProbe.reset()
    }

    function cleanup() {
        CameraProbe.reset()
    }

    function cameraView(groupType, title) {
        const view = createTemporaryObject(viewComponent, testCase)
        verify(view)
        CameraProbe.showGroup(view.controller, groupType, title)
        CameraProbe.connectCamera(view.controller)
        tryVerify(() => CameraProbe.cameraReady, 10000, "the fake camera was never opened")
        tryVerify(() => view.cameraPreview.item !== null)
        waitForRendering(view)
        return view
    }

    function test_overlay_buttons_mirror_mute_and_record() {
        const view = cameraView(AccCommonEnum.Settings, "Camera")
        const preview = view.cameraPreview.item
        verify(CameraProbe.cameraActive)
        mouseMove(preview, preview.width / 2, preview.height / 2)
        tryCompare(preview.overlay, "opacity", 1)

        compare(preview.mirrorButton.Accessible.name, "Mirror  Camera")
        mouseClick(preview.mirrorButton)
        verify(view.controller.cameraMirrored)
        verify(CameraProbe.storedMirrored)
        compare(preview.mirrorButton.iconName, "mirror-filled")
        mouseClick(preview.mirrorButton)
        verify(!view.controller.cameraMirrored)
        verify(!CameraProbe.storedMirrored)

        compare(preview.micButton.Accessible.name, "Mute")
        mouseClick(preview.micButton)
        verify(view.controller.cameraMicMuted)
        verify(CameraProbe.storedMuted)
        compare(preview.micButton.Accessible.name, "Unmute")
        compare(preview.micButton.iconName, "microphone-muted-bold")

        verify(!preview.pauseButton.visible)
        compare(preview.recordButton.Accessible.name, "Start recording")
        mouseClick(preview.recordButton)
        compare(view.controller.recorderState, MediaRecorder.RecordingState)
        compare(CameraProbe.recordings, 1)
        verify(preview.pauseButton.visible)
        compare(preview.recordButton.Accessible.name, "Stop recording")
        CameraProbe.reportDuration(61000)
        compare(findChild(preview, "recordDuration").visible, true)
        compare(view.controller.recordDuration, "01:01")

        mouseClick(preview.pauseButton)
        compare(view.controller.recorderState, MediaRecorder.PausedState)
        compare(preview.pauseButton.Accessible.name, "Resume recording")
        mouseClick(preview.pauseButton)
        compare(view.controller.recorderState, MediaRecorder.RecordingState)

        mouseClick(preview.recordButton)
        compare(view.controller.recorderState, MediaRecorder.StoppedState)
        verify(preview.balloon.visible)
        compare(preview.balloon.text, "Recording stopped.\nYour recording is available in the media folder.")

        // A snapshot says where it went; the folder button hides the balloon and opens the folder.
        CameraProbe.interceptFileManager()
        mouseClick(preview.snapshotButton)
        compare(preview.balloon.text, "Check snapshot in the media folder")
        mouseClick(preview.folderButton)
        verify(!preview.balloon.visible)
        compare(CameraProbe.opened.length, 1)
    }

    function test_keyboard_focus_shows_the_overlay_on_the_mirror_button() {
        const view = cameraView(AccCommonEnum.Settings, "Camera")
        const preview = view.cameraPreview.item
        mouseMove(view, 1, view.height - 1)
        preview.forceActiveFocus(Qt.TabFocusReason)
        verify(preview.mirrorButton.activeFocus)
        compare(preview.overlay.opacity, 1)
    }

    function test_closed_shutter_shows_the_notice_instead_of_the_picture() {
        const view = cameraView(AccCommonEnum.Settings, "Camera")
        const preview = view.cameraPreview.item
        const notice = findChild(preview, "shutterNotice")
        verify(!notice.visible)
        CameraProbe.connectCamera(view.controller, true)
        verify(notice.visible)
        verify(!preview.videoOutput.visible)
        verify(CameraProbe.cameraActive) // the camera keeps running behind the shutter
        CameraProbe.connectCamera(view.controller, false)
        verify(!notice.visible)
        verify(preview.videoOutput.visible)
    }

    function test_microphone_and_media_pages() {
        const view = cameraView(AccCommonEnum.Microphone, "Microphone")
        const page = findChild(view, "cameraPage").item
        verify(page.levelBars)
        view.controller.setCameraMicLevel(5.7)
        compare(page.levelBars.litBars, 5)
        compare(page.volumeSlider.value, 100)

        CameraProbe.showGroup(view.controller, AccCommonEnum.Media, "Media")
        const media = findChild(view, "cameraPage").item
        tryVerify(() => media.pathText !== undefined)
        compare(media.pathText.contentText, view.controller.mediaPath)
        CameraProbe.interceptFileManager()
        mouseClick(media.openButton)
        compare(CameraProbe.opened, [view.controller.mediaPath])
    }

    // Qt Quick's software scene graph draws no video: the run under a virtual X server with a GL
    // scene graph takes this picture.
    function test_screenshot_of_the_camera_page_with_a_frame() {
        if (GraphicsInfo.api === GraphicsInfo.Software)
            skip("the video output is drawn only by a GPU scene graph")
        const view = cameraView(AccCommonEnum.Settings, "Camera")
        const preview = view.cameraPreview.item
        mouseMove(preview, preview.width / 2, preview.height / 2)
        CameraProbe.deliverFrame()
        wait(0)
        CameraProbe.deliverFrame()
        waitForRendering(view)
        const image = grabImage(view)
        compare(Screenshots.save(view, "acc_camera_preview"), "")
        // The fake camera's colour bars start orange at the left of the picture.
        const left = image.pixel(40, preview.mapToItem(view, 0, preview.height / 3).y)
        verify(left.r > 0.8 && left.b < 0.3, "no frame in the picture: " + left)
    }
}
