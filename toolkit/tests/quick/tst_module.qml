import QtQuick
import QtTest
import Faceloom 1.0
import Perivox 1.0
import PerivoxTesting 1.0

// The harness gives QML tests the application, the toolkit module and the "svg" icons.
TestCase {
    name: "Harness"
    when: windowShown

    Image {
        id: icon
        source: "image://svg/red/flag-bold"
        sourceSize: Qt.size(16, 16)
    }

    WMovieProvider {
        id: provider
    }

    function test_application() {
        compare(App.themeMode, "default")
        verify(!App.animationsDisabled())
        verify(App.getColorSet("listItem-primary", App.themeMode).isValid)
    }

    function test_toolkitModule() {
        compare(FontConstants.bodyPrimary.pixelSize, 16)
        compare(UiConstants.ScrollbarSize, 16)
        compare(Utils.getKeySequence(Qt.ControlModifier, Qt.Key_Print), "Ctrl + PrtScn")
        compare(FlButtonStyle.Primary, FlButtonStyle.Primary)
        compare(provider.stackIndex, 0)
    }

    function test_svgIcons() {
        tryCompare(icon, "status", Image.Ready)
        compare(icon.sourceSize.width, 16)
    }

    Component {
        id: sceneComponent
        Item {
            readonly property alias picture: picture
            readonly property alias label: label
            width: 80
            height: 20
            Image {
                id: picture
                width: 16
                height: 16
                sourceSize: Qt.size(16, 16)
                asynchronous: true
            }
            Text {
                id: label
                x: 20
                color: "black"
            }
        }
    }

    // The pictures of the program's views: taken once every image is in, refused while an image
    // failed or a text shows a stand-in loader's text id.
    function test_screenshotsWaitForPicturesAndRefuseTextIds() {
        // On the window itself: the test case is not drawn.
        const scene = createTemporaryObject(sceneComponent, Window.contentItem)
        verify(scene.label.visible)
        scene.picture.source = "image://svg/red/flag-bold"
        compare(Screenshots.save(scene, "toolkit_harness_scene"), "")
        compare(scene.picture.status, Image.Ready)
        compare(App.themeMode, "default")

        scene.label.text = "#443"
        const refused = Screenshots.save(scene, "toolkit_harness_scene")
        verify(refused.indexOf("text id shown: #443") >= 0, refused)
        scene.label.text = "Ready to install"
        scene.picture.source = "qrc:/no/such/picture.png"
        verify(Screenshots.save(scene, "toolkit_harness_scene").indexOf("failed qrc:/no/such/picture.png") >= 0)
        scene.visible = false
        compare(Screenshots.save(scene, "toolkit_harness_scene"), "toolkit_harness_scene is not shown")
    }
}
