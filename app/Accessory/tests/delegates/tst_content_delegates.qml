import QtQuick
import QtTest
import PerivoxTesting 1.0
import Faceloom 1.0
import Perivox 1.0
import ContentTest 1.0
import "qrc:/Qml"

// The settings rows as the content pane draws them (rows made by the real controller's list
// filling), driven by mouse and keys; what leaves is what the controller sends.
TestCase {
    id: testCase
    name: "ContentDelegates"
    when: windowShown
    width: 560
    height: 900
    visible: true

    Component {
        id: smallPartsComponent
        Column {
            property alias notice: notice
            property alias readonlyText: readonlyText
            property alias combo: combo
            width: 300
            AccNotification { id: notice; width: 300; iconName: "info-circle-filled" }
            AccSelectCopyReadonlyText { id: readonlyText; width: 300; contentText: "SN-0042-XYZ" }
            AccComboBox { id: combo; model: [{"text": "One", "value": 1}, {"text": "Two", "value": 2}] }
        }
    }

    Component {
        id: viewComponent
        AccContentView { width: 532; height: 880 }
    }

    function init() {
        App.animationsOff = true
        ContentProbe.clear()
    }

    function showRows(rows, serial) {
        const view = createTemporaryObject(viewComponent, testCase)
        verify(view)
        ContentProbe.watch(view.controller)
        ContentProbe.setDevice(view.controller, serial || "HS1", 2)
        ContentProbe.showGroup(view.controller, "Audio", rows)
        waitForRendering(view)
        return view
    }

    function row(view, key) {
        const list = view.settingsList
        for (let i = 0; i < list.count; ++i) {
            const item = list.itemAtIndex(i)
            if (item && item.settingKey === key)
                return item
        }
        return null
    }

    function child(item, name) {
        if (!item)
            return null
        if (item.objectName === name)
            return item
        const kids = item.children
        for (let i = 0; i < kids.length; ++i) {
            const found = child(kids[i], name)
            if (found)
                return found
        }
        return null
    }

    function test_switch_rows_data() {
        return [
            {tag: "reboot switch stays and asks", attributes: [0], checkedAfter: true, sent: [],
             confirmations: ["Varen 462|General.Sidetone|"]},
            {tag: "plain switch flips and sends", attributes: [], checkedAfter: false,
             sent: ["General.Sidetone=false/boolean/final"], confirmations: []},
        ]
    }

    function test_switch_rows(data) {
        const view = showRows([{key: "General.Sidetone", displayType: "switch", value: "true", valueTypeCode: 2,
                                attributes: data.attributes}])
        const toggle = child(row(view, "General.Sidetone"), "toggleSwitch")
        verify(toggle)
        compare(toggle.aChecked, true)
        mouseClick(toggle)
        compare(toggle.aChecked, data.checkedAfter)
        compare(ContentProbe.sent, data.sent)
        compare(ContentProbe.confirmations, data.confirmations)
    }

    // The click flips the switch at once; every later change of the row's value (the accessory's
    // confirmation, then its own change) sets it again, and a screen reader hears what it shows.
    function test_switch_follows_the_rows_value_after_a_click() {
        const rowOf = function(value) {
            return [{key: "General.Sidetone", displayType: "switch", value: value, valueTypeCode: 2}]
        }
        const view = showRows(rowOf("true"))
        const toggle = child(row(view, "General.Sidetone"), "toggleSwitch")
        verify(toggle)
        mouseClick(toggle)
        compare(toggle.aChecked, false)
        ContentProbe.showGroup(view.controller, "Audio", rowOf("false"))
        ContentProbe.showGroup(view.controller, "Audio", rowOf("true"))
        compare(child(row(view, "General.Sidetone"), "toggleSwitch"), toggle, "the row was updated in place")
        compare(toggle.aChecked, true)
        compare(toggle.checked, true)
        ContentProbe.showGroup(view.controller, "Audio", rowOf("false"))
        compare(toggle.aChecked, false)
        compare(toggle.checked, false)
    }

    // A click flips a switch at once; the row's next report sets it to what the accessory holds,
    // also when that report repeats the value from before the click (the answer to the click
    // merged with a later change the accessory made on its own, or a write that failed).
    function test_a_report_repeating_the_old_value_moves_a_clicked_switch_back_data() {
        return [
            {tag: "switch", name: "toggleSwitch",
             row: {key: "General.Sidetone", displayType: "switch", value: "false", valueTypeCode: 2}},
            {tag: "automatic slider", name: "autoSwitch",
             row: {key: "Camera.Focus", displayType: "slider", value: "30", min: 0, max: 100, autoValue: "false"}},
            {tag: "automatic drop-down", name: "autoSwitch",
             row: {key: "Camera.Balance", displayType: "dropdown", value: "A", valueTypeCode: 3,
                   possibleValues: ["A", "B"], autoValue: "false"}},
        ]
    }

    function test_a_report_repeating_the_old_value_moves_a_clicked_switch_back(data) {
        const view = showRows([data.row])
        const toggle = child(row(view, data.row.key), data.name)
        verify(toggle)
        mouseClick(toggle)
        compare(toggle.aChecked, true)
        compare(toggle.checked, true)
        ContentProbe.showGroup(view.controller, "Audio", [data.row])
        compare(child(row(view, data.row.key), data.name), toggle, "the row was updated in place")
        compare(toggle.aChecked, false)
        compare(toggle.checked, false)
    }

    function test_automatic_switch_follows_the_rows_auto_after_a_click_data() {
        return [
            {tag: "slider", row: {key: "Camera.Focus", displayType: "slider", value: "30", min: 0, max: 100}},
            {tag: "drop-down", row: {key: "Camera.Balance", displayType: "dropdown", value: "A", valueTypeCode: 3,
                                     possibleValues: ["A", "B"]}},
        ]
    }

    function test_automatic_switch_follows_the_rows_auto_after_a_click(data) {
        const rowOf = function(auto) {
            const made = Object.assign({}, data.row)
            made.autoValue = auto
            return [made]
        }
        const view = showRows(rowOf("false"))
        const autoSwitch = child(row(view, data.row.key), "autoSwitch")
        verify(autoSwitch)
        mouseClick(autoSwitch)
        compare(autoSwitch.aChecked, true)
        ContentProbe.showGroup(view.controller, "Audio", rowOf("true"))
        ContentProbe.showGroup(view.controller, "Audio", rowOf("false"))
        compare(child(row(view, data.row.key), "autoSwitch"), autoSwitch, "the row was updated in place")
        compare(autoSwitch.aChecked, false)
        compare(autoSwitch.checked, false)
    }

    function test_noise_control_640_texts_data() {
        return [
            {tag: "0", value: 0, text: "Active Noise Cancellation: High"},
            {tag: "20", value: 20, text: "Active Noise Cancellation: Medium"},
            {tag: "40", value: 40, text: "Active Noise Cancellation: Low"},
            {tag: "50", value: 50, text: "Transparency: High"},
            {tag: "60", value: 60, text: "Active Noise Cancellation: Off"},
            {tag: "80", value: 80, text: "Transparency: Low"},
            {tag: "100", value: 100, text: "Transparency: Medium"},
            {tag: "120", value: 120, text: "Transparency: High"},
        ]
    }

    function test_noise_control_640_texts(data) {
        const view = showRows([{key: "Audio.Surrounding", displayType: "slider", value: String(data.value),
                                min: 0, max: 120, step: 20, displaySubtitle: "Level"}])
        const anc = row(view, "Audio.Surrounding")
        compare(child(anc, "ancLevelText").text, data.text)
    }

    function test_noise_control_640_sends_a_step_per_arrow_key() {
        const view = showRows([{key: "Audio.Surrounding", displayType: "slider", value: "40", min: 0, max: 120,
                                step: 20, displaySubtitle: "Level"}])
        const slider = child(row(view, "Audio.Surrounding"), "ancSlider")
        slider.forceActiveFocus()
        keyClick(Qt.Key_Right)
        compare(ContentProbe.sent, ["Audio.Surrounding=60/integer/final"])
    }

    function test_noise_control_610_buttons() {
        const view = showRows([{key: "Audio.Surrounding.ravor", displayType: "slider", value: "5", min: 1, max: 7,
                                mode: 1}])
        const anc = row(view, "Audio.Surrounding.ravor")
        verify(child(anc, "ancButton2").selected)
        compare(child(anc, "ancButtonText").text,
                "Own Voice is a voice-optimized version of Transparency when you are in a call.")
        mouseClick(child(anc, "ancButton1"))
        compare(ContentProbe.sent, ["Audio.Surrounding.ravor=4/integer/final"])
        ContentProbe.clear()
        child(anc, "ancButtons").forceActiveFocus()
        keyClick(Qt.Key_Right) // from the third, wrapping to the first
        compare(ContentProbe.sent, ["Audio.Surrounding.ravor=1/integer/final"])
    }

    function test_language_drop_down_snaps_back_and_asks() {
        const view = showRows([{key: "Audible.General.Language", displayType: "dropdown", value: "en-US",
                                valueTypeCode: 3, displayName: "Language", possibleValues: ["en-US", "fr-FR"]}])
        const box = child(row(view, "Audible.General.Language"), "comboBox")
        compare(box.currentIndex, 0)
        box.forceActiveFocus()
        box.popup.open()
        tryVerify(function() { return box.popup.opened })
        keyClick(Qt.Key_Down)
        keyClick(Qt.Key_Return)
        tryVerify(function() { return !box.popup.visible })
        compare(box.currentIndex, 0)
        compare(ContentProbe.sent, [])
        compare(ContentProbe.confirmations.length, 1)
        verify(ContentProbe.confirmations[0].startsWith("Language|fr-FR|"))
    }

    function test_automatic_drop_down_with_an_unknown_value() {
        const view = showRows([{key: "Camera.Exposure", displayType: "dropdown", value: "9", autoValue: "true",
                                possibleValues: ["1", "2"]}])
        const auto = row(view, "Camera.Exposure")
        const box = child(auto, "comboBox")
        compare(box.currentIndex, 0)
        compare(box.displayText, "Automatic")
        verify(!box.enabled)
        mouseClick(child(auto, "autoSwitch"))
        compare(ContentProbe.sent, ["Camera.Exposure=1/integer/auto off/final"])
    }

    function test_bluetooth_rows() {
        const view = showRows([
            {key: "Bluetooth.Connection.StartPair", displayType: "button", value: "Pairing", valueTypeCode: 3},
            {key: "Bluetooth.History.Connect", displayType: "button", value: "Buds", valueTypeCode: 3,
             possibleValues: ["Desk headset", "Buds"]}])
        const link = row(view, "Bluetooth.Connection.StartPair")
        compare(child(link, "linkButton").text, "Pairing...")
        verify(!child(link, "linkButton").enabled)
        compare(child(link, "linkName").text, "Ready to connect")
        const history = row(view, "Bluetooth.History.Connect")
        compare(child(history, "connectButton1").text, "Connecting...")
        verify(!child(history, "connectButton1").enabled)
        compare(child(history, "connectButton0").text, "Connect")
        mouseClick(child(history, "connectButton0"))
        mouseClick(child(history, "forgetButton1"))
        compare(ContentProbe.sent, ["Bluetooth.History.Connect=Desk headset/string/final",
                                    "Bluetooth.History.Forget=Buds/string/final"])
    }

    function imageRows(contrast) {
        return [{key: "Image.Contrast", displayType: "slider", value: String(contrast), min: 0, max: 255},
                {key: "Image.Saturation", displayType: "slider", value: "90", min: 0, max: 255},
                {key: "Image.Brightness", displayType: "slider", value: "100", min: 0, max: 255},
                {key: "Image.Sharpness", displayType: "slider", value: "128", min: 0, max: 255}]
    }

    function test_image_presets_from_custom_to_natural_send_only_changed_sliders() {
        ContentProbe.store("CAM1-customImageIndex", "2")
        ContentProbe.store("CAM1-customImageContrast", "128")
        ContentProbe.store("CAM1-customImageSaturation", "90")
        ContentProbe.store("CAM1-customImageBrightness", "100")
        ContentProbe.store("CAM1-customImageSharpness", "128")
        const view = showRows(imageRows(128), "CAM1")
        const presets = row(view, "Image.Settings.Presets")
        verify(presets)
        const box = child(presets, "presetBox")
        compare(box.currentIndex, 2)
        compare(ContentProbe.sent, [], "Custom with the stored values moves nothing")
        ContentProbe.clear()
        box.forceActiveFocus()
        box.popup.open()
        tryVerify(function() { return box.popup.opened })
        keyClick(Qt.Key_Home)
        keyClick(Qt.Key_Return)
        tryVerify(function() { return !box.popup.visible })
        compare(box.currentIndex, 0)
        compare(ContentProbe.sent, ["Image.Saturation=128/integer/final", "Image.Brightness=130/integer/final"])
        compare(ContentProbe.stored("CAM1-customImageIndex"), "0")
        compare(ContentProbe.stored("CAM1-customImageSaturation"), "90", "presets keep the user's values")
        ContentProbe.store("CAM1-customImageIndex", "")
    }

    function test_a_drag_sends_changing_values_then_a_final_one() {
        const view = showRows([{key: "Audio.Volume", displayType: "slider", value: "0", min: 0, max: 100}])
        const slider = child(row(view, "Audio.Volume"), "slider")
        verify(slider)
        const y = slider.height / 2
        mousePress(slider, slider.leftPadding + 2, y)
        mouseMove(slider, slider.width * 0.3, y)
        mouseMove(slider, slider.width * 0.6, y)
        mouseRelease(slider, slider.width * 0.6, y)
        const sent = ContentProbe.sent
        verify(sent.length >= 3, sent)
        for (let i = 0; i < sent.length - 1; ++i)
            verify(sent[i].endsWith("/still"), sent[i])
        verify(sent[sent.length - 1].endsWith("/final"))
        compare(sent[sent.length - 1].split("/")[0], sent[sent.length - 2].split("/")[0])
    }

    function test_arrow_keys_send_the_rested_value_once_data() {
        return [
            {tag: "slider", row: {key: "Audio.Volume", displayType: "slider", value: "40", min: 0, max: 100},
             sent: "Audio.Volume=43/integer/final"},
            {tag: "sliderAuto", row: {key: "Camera.Focus", displayType: "slider", value: "40", autoValue: "false",
                                      min: 0, max: 100},
             sent: "Camera.Focus=43/integer/auto off/final"},
            {tag: "sliderZoom", row: {key: "Camera.Zoom", displayType: "slider", value: "140", min: 100, max: 500},
             sent: "Camera.Zoom=143/integer/final"},
        ]
    }

    function test_arrow_keys_send_the_rested_value_once(data) {
        const view = showRows([data.row])
        const slider = child(row(view, data.row.key), "slider")
        verify(slider)
        compare(slider.stepSize, 1)
        slider.forceActiveFocus()
        keyClick(Qt.Key_Right)
        keyClick(Qt.Key_Right)
        keyClick(Qt.Key_Left)
        keyClick(Qt.Key_Right)
        keyClick(Qt.Key_Right)
        compare(ContentProbe.sent, [], "nothing while the keys move it")
        tryVerify(function() { return !slider.sendPending })
        compare(ContentProbe.sent, [data.sent])
    }

    function test_a_slider_reads_its_share_of_a_range_below_zero() {
        const view = showRows([{key: "Audio.Balance", displayType: "slider", value: "0", min: -10, max: 10}])
        const slider = child(row(view, "Audio.Balance"), "slider")
        compare(slider.Accessible.description, "50 percent")
        const y = slider.height / 2
        mousePress(slider, slider.width - slider.rightPadding - 1, y)
        mouseRelease(slider, slider.width - slider.rightPadding - 1, y)
        compare(App.lastAnnouncement, "100 percent")
    }

    function test_pictures_of_a_tabbed_headset_page_and_a_camera_image_group() {
        // The program's own texts by their ids, as the view model names these settings.
        const headset = showRows([
            {key: "Audible.General.Power.On", displayType: "switch", value: "true", sectionName: "General",
             sectionTextId: 266, textId: 268},
            {key: "Audible.General.Language", displayType: "dropdown", value: "en-US", sectionName: "General",
             sectionTextId: 266, textId: 276, possibleValues: ["en-US", "fr-FR"], attributes: [3]},
            {key: "Audible.Calls.Reject", displayType: "switch", value: "true", sectionName: "Calls",
             sectionTextId: 277, textId: 280}])
        verify(headset.tabBar.visible)
        compare(headset.tabBar.count, 2)
        compare(Screenshots.save(headset, "acc_content_headset_tabs"), "")

        const imageTextIds = {"Image.Contrast": 129, "Image.Saturation": 131, "Image.Brightness": 128,
                              "Image.Sharpness": 130}
        const camera = showRows(imageRows(150).map(r => Object.assign({textId: imageTextIds[r.key]}, r)), "CAM2")
        compare(Screenshots.save(camera, "acc_content_camera_image"), "")
    }

    function test_automatic_slider_sends_its_switch_state_and_rests_while_automatic() {
        const view = showRows([{key: "Camera.Focus", displayType: "slider", value: "30", autoValue: "false",
                                min: 0, max: 100}])
        const auto = row(view, "Camera.Focus")
        verify(child(auto, "slider").enabled)
        mouseClick(child(auto, "autoSwitch"))
        compare(ContentProbe.sent, ["Camera.Focus=30/integer/auto on/final"])
        verify(!child(auto, "slider").enabled)
    }

    function test_zoom_alone_is_a_zoom_slider() {
        const view = showRows([{key: "Camera.Zoom", displayType: "slider", value: "100", min: 100, max: 500}])
        const zoom = row(view, "Camera.Zoom")
        verify(zoom)
        compare(child(zoom, "slider").value, 100)
    }

    function test_sound_mode_grid_sends_the_option_and_arrows_wrap() {
        const view = showRows([{key: "Audio.Sound.Modes", displayType: "dropdown", value: "A", valueTypeCode: 3,
                                possibleValues: ["A", "B", "C", "D"]}])
        const grid = row(view, "Audio.Sound.Modes")
        verify(child(grid, "modeButton0").selected)
        mouseClick(child(grid, "modeButton2"))
        child(grid, "modeGrid").forceActiveFocus()
        keyClick(Qt.Key_Left) // from the first, wrapping to the last
        keyClick(Qt.Key_Up)
        compare(ContentProbe.sent, ["Audio.Sound.Modes=C/string/final", "Audio.Sound.Modes=D/string/final",
                                    "Audio.Sound.Modes=B/string/final"])
    }

    function test_small_shared_parts() {
        const parts = createTemporaryObject(smallPartsComponent, testCase)
        parts.notice.notificationText = "Short"
        const shortHeight = parts.notice.height
        verify(shortHeight >= 32)
        parts.notice.notificationText = "A notice long enough to need more than one line in a box of this width, "
                                        + "and then some more words so that it would take three lines or four."
        compare(child(parts.notice, "notificationText").lineCount, 2)
        verify(parts.notice.height > shortHeight)

        const field = parts.readonlyText
        field.forceActiveFocus()
        field.selectAll()
        keySequence(StandardKey.Copy)
        compare(field.selectedText, "")
        field.text = "changed"
        field.editingFinished()
        compare(field.text, "SN-0042-XYZ")
        keyClick(Qt.Key_Escape)
        verify(!field.activeFocus)

        parts.combo.currentIndex = 1
        compare(parts.combo.displayText, "Two")
        parts.combo.modified = true
        compare(parts.combo.displayText, "Two*")
    }

    function test_tabs_choose_the_rows_shown_and_arrows_stay_at_the_ends() {
        const view = showRows([
            {key: "Audible.Calls.Tone", displayType: "switch", value: "true", sectionName: "Calls", sectionTitle: "Calls"},
            {key: "Audible.General.Volume", displayType: "slider", value: "40", sectionName: "General", sectionTitle: "General"}])
        compare(view.tabBar.count, 2)
        compare(view.tabBar.itemAt(0).text, "General")
        verify(row(view, "Audible.General.Volume"))
        verify(!row(view, "Audible.Calls.Tone"))
        mouseClick(view.tabBar.itemAt(1))
        tryVerify(function() { return row(view, "Audible.Calls.Tone") !== null })
        verify(!row(view, "Audible.General.Volume"))
        view.tabBar.forceActiveFocus()
        keyClick(Qt.Key_Right)
        compare(view.tabBar.currentIndex, 1)
        keyClick(Qt.Key_Left)
        compare(view.tabBar.currentIndex, 0)
        tryVerify(function() { return row(view, "Audible.General.Volume") !== null })
    }
}
