import QtQuick
import QtTest
import PerivoxTesting 1.0
import Faceloom 1.0
import Perivox 1.0
import PresetTest 1.0
import "qrc:/Qml"

// The camera-control row as the content pane draws it, over the real controller and the real
// preset store; settle and notification times are shortened, and "nothing more" is read after the
// timers have stopped.
TestCase {
    id: testCase
    name: "CameraControl"
    when: windowShown
    width: 640
    height: 900
    visible: true

    readonly property string serial: "CAM-7"
    readonly property int settle: 40

    Component {
        id: viewComponent
        // A camera's pane shows the preview above the list: tall enough for both.
        AccContentView { width: 620; height: 880 }
    }
    Component {
        id: spyComponent
        SignalSpy {}
    }

    function init() {
        App.animationsOff = true
        PresetProbe.clear()
    }

    function preset(name, zoom, pan, tilt) {
        return name + ":Camera.Zoom," + zoom + ",integer|Camera.Pan," + pan + ",integer|Camera.Tilt," + tilt + ",integer"
    }

    // zoom, pan, tilt: [value, min, max, step]
    function showRow(zoom, pan, tilt, storedPresets, defaultName) {
        if (storedPresets !== undefined)
            PresetProbe.store(serial + "-presets", storedPresets.join("\n"))
        if (defaultName !== undefined)
            PresetProbe.store(serial + "-default-camera-preset-name", defaultName)
        const view = createTemporaryObject(viewComponent, testCase)
        verify(view)
        PresetProbe.watch(view.controller)
        PresetProbe.setCamera(view.controller, serial)
        PresetProbe.showCameraControl(view.controller, zoom, pan, tilt)
        let row = null
        tryVerify(function() { row = findRow(view); return row !== null })
        row.settleInterval = settle
        row.presetNotificationDuration = settle
        waitForRendering(view)
        return { view: view, row: row }
    }

    function findRow(view) {
        const list = view.settingsList
        for (let i = 0; i < list.count; ++i) {
            const item = list.itemAtIndex(i)
            if (item && item.pad !== undefined)
                return item
        }
        return null
    }

    function padState(row) {
        return [row.pad.tiltUpEnabled, row.pad.tiltDownEnabled, row.pad.panLeftEnabled, row.pad.panRightEnabled]
    }

    function drain(row) {
        tryVerify(function() { return !row.zoomTimer.running && !row.panTimer.running && !row.tiltTimer.running })
    }

    function test_enabling_from_minimum_zoom_data() {
        return [
            { tag: "middle", pan: 50, tilt: 50, after: [true, true, true, true] },
            { tag: "pan at max, tilt at min", pan: 100, tilt: 0, after: [false, true, false, true] },
            { tag: "pan at min, tilt at max", pan: 0, tilt: 100, after: [true, false, true, false] },
        ]
    }
    function test_enabling_from_minimum_zoom(data) {
        const shown = showRow([100, 100, 500, 10], [data.pan, 0, 100, 5], [data.tilt, 0, 100, 5])
        const row = shown.row
        compare(padState(row), [false, false, false, false])
        verify(!row.rocker.zoomOutEnabled)
        verify(row.rocker.zoomInEnabled)
        mouseClick(row.rocker.zoomInButton)
        compare(row.zoomCurrentValue, 110)
        compare(padState(row), data.after)
        verify(row.rocker.zoomOutEnabled)
    }

    function test_a_step_stays_inside_the_bounds_and_zoom_step_zero_is_fifteen() {
        const row = showRow([100, 100, 500, 0], [50, 0, 100, 5], [1, 0, 100, 5]).row
        mouseClick(row.rocker.zoomInButton)
        compare(row.zoomCurrentValue, 115)
        mouseClick(row.pad.upButton)
        compare(row.tiltCurrentValue, 0)
        verify(!row.pad.tiltUpEnabled)
        compare(PresetProbe.sent, ["Camera.Zoom=115/still", "Camera.Tilt=0/still"])
        drain(row)
        compare(PresetProbe.sent, ["Camera.Zoom=115/still", "Camera.Tilt=0/still", "Camera.Zoom=115/final",
                                   "Camera.Tilt=0/final"])
    }

    function test_quick_clicks_send_changing_values_then_one_final() {
        const row = showRow([200, 100, 500, 10], [50, 0, 100, 5], [50, 0, 100, 5]).row
        mouseClick(row.pad.leftButton)
        mouseClick(row.pad.leftButton)
        mouseClick(row.pad.leftButton)
        compare(PresetProbe.sent, ["Camera.Pan=55/still", "Camera.Pan=60/still", "Camera.Pan=65/still"])
        drain(row)
        compare(PresetProbe.sent, ["Camera.Pan=55/still", "Camera.Pan=60/still", "Camera.Pan=65/still",
                                   "Camera.Pan=65/final"])
    }

    function test_a_chosen_preset_stops_the_timers_and_sends_one_batch() {
        const row = showRow([200, 100, 500, 10], [50, 0, 100, 5], [50, 0, 100, 5],
                            [preset("Office", 120, 40, 60), preset("Desk", 300, 10, 20)]).row
        mouseClick(row.pad.leftButton)
        verify(row.panTimer.running)
        const combo = row.presets.comboBox
        combo.currentIndex = 1
        combo.activated(1)
        verify(!row.panTimer.running)
        compare(PresetProbe.sent, ["Camera.Pan=55/still", "batch Camera.Zoom=300,Camera.Pan=10,Camera.Tilt=20"])
        compare([row.zoomCurrentValue, row.panCurrentValue, row.tiltCurrentValue], [300, 10, 20])
        compare(PresetProbe.stored(serial + "-default-camera-preset-name"), "Desk")
        verify(row.presets.activeNotification.visible)
        compare(combo.displayText, "Desk")
        drain(row)
        compare(PresetProbe.sent.length, 2)
    }

    function test_reset_position_sends_the_three_keys_and_keeps_the_values() {
        const row = showRow([200, 100, 500, 10], [50, 0, 100, 5], [50, 0, 100, 5]).row
        verify(row.presets.resetButton.visible)
        verify(row.presets.addButton.visible)
        mouseClick(row.presets.resetButton)
        compare(PresetProbe.sent, ["reset Camera.Zoom,Camera.Pan,Camera.Tilt"])
        compare([row.zoomCurrentValue, row.panCurrentValue, row.tiltCurrentValue], [200, 50, 50])
    }

    function test_reset_position_is_disabled_at_zoom_100() {
        const row = showRow([100, 100, 500, 10], [50, 0, 100, 5], [50, 0, 100, 5]).row
        verify(!row.presets.resetButton.enabled)
    }

    function test_content_reset_empties_the_drop_down_and_the_store() {
        const shown = showRow([200, 100, 500, 10], [50, 0, 100, 5], [50, 0, 100, 5],
                              [preset("Office", 120, 40, 60)], "Office")
        const presets = shown.row.presets
        compare(presets.entryCount, 2)
        shown.view.controller.resetCameraPreset()
        compare(presets.entryCount, 0)
        compare(PresetProbe.stored(serial + "-presets"), "")
        compare(presets.presetController.currentName, "Office")
    }

    function test_placeholder_is_marked_when_the_position_is_not_a_chosen_one() {
        const presets = showRow([200, 100, 500, 10], [50, 0, 100, 5], [50, 0, 100, 5],
                                [preset("Office", 120, 40, 60)]).row.presets
        compare(presets.comboBox.currentIndex, -1)
        compare(presets.comboBox.displayText, presets.presetController.dropdownPlaceholderText + "*")
        verify(!presets.moreButton.enabled)
    }

    function test_three_presets_show_the_warning_and_hide_add() {
        const presets = showRow([200, 100, 500, 10], [50, 0, 100, 5], [50, 0, 100, 5],
                                [preset("A", 1, 1, 1), preset("B", 2, 2, 2), preset("C", 3, 3, 3)]).row.presets
        compare(presets.entryCount, 4)
        verify(presets.maxNotification.visible)
        verify(!presets.addButton.visible)
    }

    function test_add_preset_typed_through_keys_stores_a_unique_name() {
        const row = showRow([200, 100, 500, 10], [50, 0, 100, 5], [50, 0, 100, 5],
                            [preset("Office", 120, 40, 60)]).row
        mouseClick(row.presets.addButton)
        let dialog = null
        tryVerify(function() { dialog = PresetProbe.dialogRoot(); return dialog !== null && dialog.nameField.activeFocus })
        const window = PresetProbe.dialogWindow()
        verify(!dialog.saveButton.enabled)
        PresetProbe.typeInto(window, "Office")
        compare(dialog.nameField.text, "Office")
        PresetProbe.keyInto(window, Qt.Key_Return)
        compare(PresetProbe.stored(serial + "-presets"),
                [preset("Office", 120, 40, 60), preset("Office 1", 200, 50, 50)].join("\n"))
        compare(row.presets.presetController.currentName, "Office 1")
        compare(row.presets.comboBox.displayText, "Office 1")
        tryVerify(function() { return PresetProbe.dialogWindow() === null })
    }

    function test_the_name_field_refuses_the_store_separators() {
        const row = showRow([200, 100, 500, 10], [50, 0, 100, 5], [50, 0, 100, 5], [])
                    .row
        mouseClick(row.presets.addButton)
        let dialog = null
        tryVerify(function() { dialog = PresetProbe.dialogRoot(); return dialog !== null && dialog.nameField.activeFocus })
        PresetProbe.typeInto(PresetProbe.dialogWindow(), "a:b|c,d")
        compare(dialog.nameField.text, "abcd")
        PresetProbe.keyInto(PresetProbe.dialogWindow(), Qt.Key_Escape)
        tryVerify(function() { return PresetProbe.dialogWindow() === null })
        compare(PresetProbe.stored(serial + "-presets"), "")
    }

    function openPopup(presets) {
        verify(presets.moreButton.enabled)
        mouseClick(presets.moreButton)
        let popup = null
        tryVerify(function() { popup = PresetProbe.popupRoot(); return popup !== null })
        verify(PresetProbe.popupIsFramelessPopup())
        return popup
    }

    // On every screen there is, the options popup opens on the screen of the More button that
    // opened it and wholly inside that screen, also with the button just above the screen's
    // bottom-right corner, where the popup hanging below it would stick out.
    function test_the_popup_opens_wholly_on_the_screen_of_its_button() {
        for (let i = 0; i < PresetProbe.screenCount(); ++i) {
            const shown = showRow([200, 100, 500, 10], [50, 0, 100, 5], [50, 0, 100, 5],
                                  [preset("Office", 120, 40, 60)], "Office")
            const presets = shown.row.presets
            const area = PresetProbe.screenArea(i)
            const button = presets.moreButton.mapToItem(null, 0, 0)
            PresetProbe.moveWindowOf(presets, area.x + area.width - Math.ceil(button.x) - presets.moreButton.width,
                                     area.y + area.height - Math.ceil(button.y) - presets.moreButton.height - 4)
            tryVerify(function() {
                const global = presets.moreButton.mapToGlobal(0, 0)
                return global.x >= area.x && global.x < area.x + area.width
            })
            const popup = openPopup(presets)
            compare(PresetProbe.popupScreen(), i, "the popup's screen")
            const frame = PresetProbe.popupFrame()
            verify(frame.width > 0 && frame.height > 0)
            verify(frame.x >= area.x && frame.y >= area.y && frame.x + frame.width <= area.x + area.width
                   && frame.y + frame.height <= area.y + area.height,
                   "popup at " + frame.x + "," + frame.y + " " + frame.width + "x" + frame.height + " on screen " + i)
            tryVerify(function() { return popup.list.activeFocus })
            PresetProbe.keyInto(PresetProbe.popupWindow(), Qt.Key_Escape)
            tryVerify(function() { return PresetProbe.popupWindow() === null })
            shown.view.destroy()
        }
    }

    function test_escape_in_the_popup_emits_nothing() {
        const presets = showRow([200, 100, 500, 10], [50, 0, 100, 5], [50, 0, 100, 5],
                                [preset("Office", 120, 40, 60)], "Office").row.presets
        const removed = createTemporaryObject(spyComponent, testCase,
                                              { target: presets.presetController, signalName: "presetRemoved" })
        const popup = openPopup(presets)
        compare(popup.list.count, 3)
        tryVerify(function() { return popup.list.activeFocus })
        PresetProbe.keyInto(PresetProbe.popupWindow(), Qt.Key_Escape)
        tryVerify(function() { return PresetProbe.popupWindow() === null })
        compare(removed.count, 0)
        compare(PresetProbe.dialogWindow(), null)
        compare(PresetProbe.stored(serial + "-presets"), preset("Office", 120, 40, 60))
    }

    function test_remove_from_the_popup_shows_its_notification() {
        const presets = showRow([200, 100, 500, 10], [50, 0, 100, 5], [50, 0, 100, 5],
                                [preset("Office", 120, 40, 60), preset("Desk", 1, 2, 3)], "Office").row.presets
        const popup = openPopup(presets)
        let removeRow = null
        tryVerify(function() { removeRow = popup.list.itemAtIndex(2); return removeRow !== null })
        compare(removeRow.actionType, 2)
        mouseClick(removeRow)
        tryVerify(function() { return PresetProbe.popupWindow() === null })
        verify(presets.removedNotification.visible)
        compare(PresetProbe.stored(serial + "-presets"), preset("Desk", 1, 2, 3))
        compare(PresetProbe.stored(serial + "-default-camera-preset-name"), "")
        compare(presets.comboBox.currentIndex, -1)
        tryVerify(function() { return !presets.removedNotification.visible })
    }

    function test_edit_name_opens_the_dialog_with_the_name_and_an_unchanged_save_adds_a_suffix() {
        const presets = showRow([200, 100, 500, 10], [50, 0, 100, 5], [50, 0, 100, 5],
                                [preset("Office", 120, 40, 60)], "Office").row.presets
        const popup = openPopup(presets)
        let editRow = null
        tryVerify(function() { editRow = popup.list.itemAtIndex(0); return editRow !== null })
        mouseClick(editRow)
        let dialog = null
        tryVerify(function() { dialog = PresetProbe.dialogRoot(); return dialog !== null && dialog.nameField.activeFocus })
        compare(dialog.nameField.text, "Office")
        verify(dialog.saveButton.enabled)
        PresetProbe.keyInto(PresetProbe.dialogWindow(), Qt.Key_Enter)
        compare(PresetProbe.stored(serial + "-presets"), preset("Office 1", 120, 40, 60))
        compare(presets.comboBox.displayText, "Office 1*")
        compare(PresetProbe.stored(serial + "-default-camera-preset-name"), "Office 1")
    }

    function test_return_in_an_empty_field_saves_an_empty_name() {
        const row = showRow([200, 100, 500, 10], [50, 0, 100, 5], [50, 0, 100, 5], []).row
        mouseClick(row.presets.addButton)
        let dialog = null
        tryVerify(function() { dialog = PresetProbe.dialogRoot(); return dialog !== null && dialog.nameField.activeFocus })
        compare(dialog.nameField.placeholderText, dialog.controller.placeholderText)
        PresetProbe.keyInto(PresetProbe.dialogWindow(), Qt.Key_Return)
        compare(PresetProbe.stored(serial + "-presets"), preset("", 200, 50, 50))
    }

    function test_the_row_going_away_closes_its_open_popup() {
        const shown = showRow([200, 100, 500, 10], [50, 0, 100, 5], [50, 0, 100, 5],
                              [preset("Office", 120, 40, 60)], "Office")
        openPopup(shown.row.presets)
        shown.view.destroy()
        tryVerify(function() { return PresetProbe.popupWindow() === null })
    }

    function test_picture_of_the_row_with_two_presets_and_its_options() {
        const row = showRow([200, 100, 500, 10], [50, 0, 100, 5], [50, 0, 100, 5],
                            [preset("Office", 200, 50, 50), preset("Desk", 300, 10, 20)], "Office").row
        const popup = openPopup(row.presets)
        waitForRendering(popup)
        compare(Screenshots.save(row, "acc_camera_control_presets"), "")
        compare(PresetProbe.screenshotOfWindow(PresetProbe.popupWindow(), "acc_camera_preset_options_popup"), "")
        PresetProbe.keyInto(PresetProbe.popupWindow(), Qt.Key_Escape)
        tryVerify(function() { return PresetProbe.popupWindow() === null })
    }
}
