import QtQuick
import QtTest
import PerivoxTesting 1.0
import Faceloom 1.0
import Perivox 1.0
import AccNavTest 1.0
import "qrc:/Qml"

// The navigation pane over the recording view model: keys and clicks move the current group, and a
// picture of the pane for a camera.
TestCase {
    id: testCase
    name: "AccNavPane"
    when: windowShown
    width: 400
    height: 700
    visible: true

    Component {
        id: paneComponent
        AccNavPaneView {}
    }

    function createPane(serial) {
        const pane = createTemporaryObject(paneComponent, testCase)
        verify(pane)
        pane.controller.selectAccessory(serial)
        return pane
    }

    function init() {
        App.animationsOff = true
        AccNavProbe.clearCalls()
    }

    function test_arrow_keys_move_the_current_group_within_the_list() {
        const pane = createPane("CAM1")
        // Camera, Image, Microphone, Media and the camera information.
        compare(pane.navList.count, 5)
        compare(pane.controller.navListIndex, 0)
        tryVerify(function() { return pane.navList.activeFocus })

        keyClick(Qt.Key_Down)
        compare(pane.controller.navListIndex, 1)
        for (let i = 0; i < 6; ++i)
            keyClick(Qt.Key_Down)
        compare(pane.controller.navListIndex, 4)
        keyClick(Qt.Key_Up)
        compare(pane.controller.navListIndex, 3)
    }

    function test_the_list_follows_the_controller_and_a_click() {
        const pane = createPane("CAM1")
        pane.controller.navListIndex = 2
        compare(pane.navList.currentIndex, 2)
        const row = pane.navList.itemAtIndex(1)
        verify(row)
        mouseClick(row)
        compare(pane.controller.navListIndex, 1)
    }

    function test_list_and_controller_agree_after_the_groups_change() {
        const pane = createPane("HS1")
        // Audio, General and the headset information.
        compare(pane.navList.count, 3)
        tryVerify(function() { return pane.navList.activeFocus })
        keyClick(Qt.Key_Down)
        compare(pane.controller.navListIndex, 1)

        AccNavProbe.settingsReady(pane.controller, "HS1", ["Bluetooth", "Audio", "General"])
        compare(pane.navList.count, 4)
        compare(pane.controller.navListIndex, 2)
        compare(pane.navList.currentIndex, 2)

        AccNavProbe.settingsReady(pane.controller, "HS1", ["Audio"])
        compare(pane.navList.count, 2)
        verify(pane.controller.navListIndex >= 0 && pane.controller.navListIndex < 2)
        compare(pane.navList.currentIndex, pane.controller.navListIndex)
    }

    function test_the_information_row_carries_the_upgrade_badge() {
        const pane = createPane("CAM1")
        const last = pane.navList.itemAtIndex(4)
        const first = pane.navList.itemAtIndex(0)
        verify(findChild(last, "badge").visible)
        verify(!findChild(first, "badge").visible)
    }

    function test_only_a_renamable_accessory_shows_the_edit_button() {
        const data = [
            { serial: "CAM1", editable: false, name: "Vistora 4K" },
            { serial: "HS1", editable: true, name: "Desk headset" },
        ]
        for (const row of data) {
            const pane = createPane(row.serial)
            compare(pane.editButton.visible, row.editable, row.serial)
            compare(pane.modelText.text, row.name, row.serial)
        }
    }

    function test_a_camera_pane_picture_is_saved() {
        const pane = createPane("CAM1")
        waitForRendering(pane)
        const image = grabImage(pane)
        compare(image.width, 216)
        compare(image.height, 644)
        compare(Screenshots.save(pane, "acc_nav_pane_camera"), "")
    }
}
