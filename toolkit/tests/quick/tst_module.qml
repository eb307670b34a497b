import QtQuick
import QtTest
import Faceloom 1.0
import Perivox 1.0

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
}
