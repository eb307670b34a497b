import QtQuick
import QtQuick.Window
import QtTest
import Faceloom 1.0
import Perivox 1.0
import AccNavTest 1.0
import "qrc:/Qml"

// The rename dialog in a window of its own, typed through keys.
TestCase {
    id: testCase
    name: "AccNavRename"
    when: windowShown
    width: 100
    height: 100
    visible: true

    Component {
        id: controllerComponent
        AccNavController {}
    }

    Component {
        id: dialogWindow
        Window {
            id: window
            property var controller: null
            readonly property alias dialog: view
            width: view.width
            height: view.height
            visible: true
            AccNavRenameAccView {
                id: view
                controller: window.controller
            }
        }
    }

    function openDialog(serial) {
        const controller = createTemporaryObject(controllerComponent, testCase)
        controller.selectAccessory(serial)
        const window = createTemporaryObject(dialogWindow, testCase, { controller: controller })
        window.requestActivate()
        tryVerify(function() { return window.active })
        tryVerify(function() { return window.dialog.nameField.activeFocus })
        return window
    }

    function selectAll() {
        keyClick(Qt.Key_A, Qt.ControlModifier)
    }

    function init() {
        AccNavProbe.clearCalls()
    }

    function test_save_sends_the_typed_name_and_closes() {
        const data = [
            { key: Qt.Key_Return },
            { key: Qt.Key_Enter },
        ]
        for (const row of data) {
            AccNavProbe.clearCalls()
            const window = openDialog("HS1")
            compare(window.dialog.nameField.text, "Desk headset")
            selectAll()
            keyClick("S")
            keyClick("t")
            keyClick("u")
            compare(window.dialog.nameField.text, "Stu")
            keyClick(row.key)
            compare(AccNavProbe.callCount(), 1)
            compare(AccNavProbe.callText(0), "setAccessorySetting HS1 Info.Bluetooth.Name value=Stu/3 final")
            verify(!window.visible)
        }
    }

    function test_an_unchanged_name_sends_nothing() {
        const window = openDialog("HS1")
        keyClick(Qt.Key_Return)
        compare(AccNavProbe.callCount(), 0)
        verify(!window.visible)
    }

    function test_an_empty_field_disables_save_and_escape_cancels() {
        const window = openDialog("HS1")
        selectAll()
        keyClick(Qt.Key_Backspace)
        compare(window.dialog.nameField.text, "")
        verify(!window.dialog.saveButton.enabled)
        keyClick(Qt.Key_Return)
        compare(AccNavProbe.callCount(), 0)
        verify(window.visible)
        keyClick(Qt.Key_Escape)
        compare(AccNavProbe.callCount(), 0)
        verify(!window.visible)
    }

    function test_the_name_is_limited_by_the_accessory() {
        const data = [
            { serial: "EAR1", limit: 28 },
            { serial: "HS1", limit: 24 },
        ]
        for (const row of data) {
            const window = openDialog(row.serial)
            selectAll()
            for (let i = 0; i < 40; ++i)
                keyClick("x")
            compare(window.dialog.nameField.length, row.limit, row.serial)
            compare(findChild(window.dialog, "counter").text, row.limit + "/" + row.limit, row.serial)
            window.close()
        }
    }
}
