import QtQuick
import QtTest
import Faceloom 1.0
import Perivox 1.0
import "qrc:/Qml"

// Check boxes, radio buttons, switches, sliders and combo boxes.
TestCase {
    id: testCase
    name: "Selection"
    when: windowShown
    width: 500
    height: 500
    visible: true

    function colorOf(token) {
        return App.getColorSet(token, App.themeMode).normal
    }

    function init() {
        App.themeMode = "default"
        App.animationsOff = true
    }

    Item {
        id: host
        width: 500
        height: 500
    }

    Component { id: spy; SignalSpy {} }

    function spyOn(target, signalName) {
        return createTemporaryObject(spy, testCase, {target: target, signalName: signalName})
    }

    Component { id: flCheckBox; FlCheckBox { text: "Remember me"; tristate: true } }
    Component { id: wCheckBox; WCheckBox { text: "Remember me"; tristate: true } }

    function test_anyStateButUncheckedLooksChecked_data() {
        return [
            {tag: "unchecked", state: Qt.Unchecked, looksChecked: false},
            {tag: "partially checked", state: Qt.PartiallyChecked, looksChecked: true},
            {tag: "checked", state: Qt.Checked, looksChecked: true},
        ]
    }

    function test_anyStateButUncheckedLooksChecked(data) {
        var words = data.looksChecked ? "checked" : "unchecked"
        var boxes = [createTemporaryObject(flCheckBox, host, {checkState: data.state}),
                     createTemporaryObject(wCheckBox, host, {checkState: data.state})]
        for (var i = 0; i < boxes.length; ++i) {
            var box = boxes[i]
            compare(box.tick.visible, data.looksChecked)
            verify(Qt.colorEqual(box.indicator.color, colorOf("checkbox-" + words + "-background")))
            verify(Qt.colorEqual(box.indicator.border.color, colorOf("checkbox-" + words + "-border")))
        }
        verify(Qt.colorEqual(boxes[0].label.color, colorOf("checkbox-" + words + "-text")))
        compare(boxes[0].tick.svgName, "check-bold")
        compare(boxes[1].tick.svgName, "check-regular")
    }

    function test_checkBoxNameAndWrapping() {
        var box = createTemporaryObject(flCheckBox, host)
        compare(box.Accessible.name, "Remember me")
        compare(box.Accessible.role, Accessible.CheckBox)
        box.accessibleText = "Keep me signed in"
        compare(box.Accessible.name, "Keep me signed in")
        compare(box.label.elide, Text.ElideRight)
        box.autoWrapMode = true
        compare(box.label.elide, Text.ElideNone)
        compare(box.indicator.y, 4, "aligned 4 pixels below the top")
    }

    Component { id: radio; FlRadioButton { text: "Option" } }

    function test_radioFocusRingMovesTheInnerRing() {
        var button = createTemporaryObject(radio, host)
        compare(button.innerRing.inset, 1)
        compare(button.innerRing.border.width, 0)
        button.checked = true
        compare(button.innerRing.border.width, 4)
        button.forceActiveFocus(Qt.TabFocusReason)
        compare(button.innerRing.inset, 3)
        compare(button.ring.border.width, 2)
        verify(Qt.colorEqual(button.ring.border.color, colorOf("global-focus-outline")))
        compare(button.Accessible.name, "Option")
    }

    Component { id: wSwitch; WSwitch { tooltip: "Sidetone" } }

    function test_switchIsDrawnFromTheOwnersState_data() {
        return [
            {tag: "on", aChecked: true, rtl: false, knobOnRight: true},
            {tag: "off", aChecked: false, rtl: false, knobOnRight: false},
            {tag: "on, right to left", aChecked: true, rtl: true, knobOnRight: false},
            {tag: "off, right to left", aChecked: false, rtl: true, knobOnRight: true},
        ]
    }

    function test_switchIsDrawnFromTheOwnersState(data) {
        var control = createTemporaryObject(wSwitch, host, {aChecked: data.aChecked})
        control.LayoutMirroring.enabled = data.rtl
        compare(control.knobOnRight, data.knobOnRight)
        var inset = (22 - 10) / 2
        compare(control.knob.x, data.knobOnRight ? 44 - 10 - inset : inset)
        compare(control.knob.y, inset)
        verify(Qt.colorEqual(control.track.color, colorOf(data.aChecked ? "checkbox-checked-background" : "checkbox-unchecked-background")))
        verify(Qt.colorEqual(control.knob.color, colorOf(data.aChecked ? "hv-menuItemButton-text" : "checkbox-unchecked-border")))
        compare(control.track.border.width, data.aChecked ? 0 : 1)
    }

    function test_switchClickWaitsForTheOwner() {
        var control = createTemporaryObject(wSwitch, host)
        var toggled = spyOn(control, "toggled")
        mouseClick(control)
        compare(toggled.count, 1)
        verify(!control.checked, "a screen reader hears the state the switch shows")
        verify(!control.knobOnRight, "the knob moves only when the owner says so")
        control.aChecked = true
        verify(control.knobOnRight)
        verify(control.checked)
        mouseClick(control)
        compare(toggled.count, 2)
        verify(control.checked)
        control.aChecked = false
        verify(!control.checked)
        compare(control.Accessible.name, "Sidetone")
        var fresh = createTemporaryObject(wSwitch, host, {y: 50})
        verify(!fresh.focusRing.visible)
        fresh.forceActiveFocus(Qt.TabFocusReason)
        verify(fresh.focusRing.visible, "a keyboard focus ring")
        compare(fresh.focusRing.width, 48)
    }

    Component { id: flSlider; FlSlider { width: 200; height: 20; to: 10; value: 5 } }
    Component { id: wSlider; WSlider { width: 200; height: 20; to: 10 } }

    function test_slidersFillFromTheirStart() {
        var slider = createTemporaryObject(flSlider, host)
        compare(slider.from, 0)
        compare(slider.fill.x, 0)
        compare(slider.fill.width, slider.background.width / 2)
        slider.LayoutMirroring.enabled = true
        slider.value = 2
        compare(slider.fill.x, slider.background.width - slider.fill.width, "right to left fills from the right")
        var older = createTemporaryObject(wSlider, host)
        compare(older.from, 1)
        compare(older.value, 1)
        older.value = 10
        compare(older.handleX, older.width - older.handleWidth)
    }

    function rows(count) {
        var list = []
        for (var i = 0; i < count; ++i)
            list.push({name: "Row " + (i + 1)})
        return list
    }

    Component { id: flComboBox; FlComboBox { textRole: "name" } }

    function test_comboPopupIsAsTallAsItsRowsUpToTheLimit_data() {
        return [
            {tag: "twenty rows", rows: 20, height: 180, scrolls: true},
            {tag: "three rows", rows: 3, height: 3 * 32 + 2 * 2 + 8 + 8, scrolls: false},
        ]
    }

    function test_comboPopupIsAsTallAsItsRowsUpToTheLimit(data) {
        var combo = createTemporaryObject(flComboBox, host, {model: rows(data.rows)})
        compare(combo.width, 180)
        compare(combo.height, 32)
        compare(combo.indicator.svgName, "arrow-down-bold")
        combo.popup.open()
        tryCompare(combo.popup, "opened", true)
        compare(combo.popup.height, data.height)
        compare(combo.popup.y, 36, "4 pixels below the box")
        compare(combo.scrollBar.visible, data.scrolls)
        compare(combo.indicator.svgName, "arrow-up-bold")
        combo.popup.close()
        tryCompare(combo.popup, "visible", false)
        verify(combo.activeFocus, "closing gives the box its focus back")
    }

    function test_comboRowsNameTheirPlace() {
        var combo = createTemporaryObject(flComboBox, host, {model: [{name: "Apple"}, {name: "Pear"}, {name: "Plum"}]})
        combo.popup.open()
        tryCompare(combo.popup, "opened", true)
        tryVerify(function() { return combo.list.itemAtIndex(2) !== null })
        compare(combo.list.itemAtIndex(0).Accessible.name, "Apple, selected, 1 of 3")
        compare(combo.list.itemAtIndex(1).Accessible.name, "Pear, not selected, 2 of 3")
        verify(combo.list.itemAtIndex(0).tick.visible)
        verify(!combo.list.itemAtIndex(1).tick.visible)
        combo.list.itemAtIndex(1).forceActiveFocus(Qt.TabFocusReason)
        keyClick(Qt.Key_Escape)
        tryCompare(combo.popup, "visible", false)
        verify(combo.activeFocus, "Escape on a row returns to the box")

        var plain = createTemporaryObject(flComboBox, host, {textRole: "", model: ["One", "Two"]})
        compare(plain.displayText, "One")
    }

    Component { id: wComboBox; WComboBox { itemTooltipEnabled: true; width: 200 } }

    function test_rowTooltipFlipsAboveWithoutRoom_data() {
        return [
            {tag: "room below", y: 0, below: true},
            {tag: "no room below", y: 380, below: false},
        ]
    }

    function test_rowTooltipFlipsAboveWithoutRoom(data) {
        var combo = createTemporaryObject(wComboBox, host, {y: data.y, model: [{text: "Same", tooltip: "Same"}, {text: "Alpha", tooltip: "The first letter"}]})
        combo.currentIndex = 1
        combo.popup.open()
        tryCompare(combo.popup, "opened", true)
        compare(combo.popup.y, combo.height - 1, "1 pixel over the box's bottom edge")
        tryVerify(function() { return combo.list.itemAtIndex(1) !== null })
        var row = combo.list.itemAtIndex(1)
        compare(row.height, 40)
        // Reached by keyboard: the row shows its tooltip as it would under the pointer.
        combo.keyboardNavigation = true
        row.forceActiveFocus(Qt.TabFocusReason)
        tryCompare(row.toolTip, "opened", true)
        compare(row.toolTip.text, "The first letter")
        compare(row.tooltipBelow, data.below)
        compare(row.toolTip.arrowAnchor, data.below ? WBalloon.Top : WBalloon.Bottom)
        var rowTop = row.mapToItem(null, 0, 0).y
        var tipTop = row.toolTip.background.mapToItem(null, 0, 0).y
        if (data.below)
            verify(tipTop >= rowTop + row.height - 1)
        else
            verify(tipTop < rowTop)
        compare(row.Accessible.name, "Alpha, selected, The first letter")

        var same = combo.list.itemAtIndex(0)
        same.forceActiveFocus(Qt.TabFocusReason)
        tryCompare(row.toolTip, "visible", false)
        verify(!same.showsTooltip, "a tooltip equal to the text is not shown")
        compare(same.Accessible.name, "Same, , Same", "not the current row")
        combo.popup.close()
    }

    function test_keyboardNavigationShowsTheTooltipToo() {
        var combo = createTemporaryObject(wComboBox, host, {model: [{text: "Alpha", tooltip: "The first letter"}]})
        combo.forceActiveFocus(Qt.TabFocusReason)
        verify(combo.keyboardNavigation)
        combo.popup.open()
        tryCompare(combo.popup, "opened", true)
        tryVerify(function() { return combo.list.itemAtIndex(0) !== null })
        var row = combo.list.itemAtIndex(0)
        row.forceActiveFocus(Qt.TabFocusReason)
        tryCompare(row.toolTip, "opened", true)
        combo.popup.close()
        tryCompare(combo.popup, "visible", false)
        verify(combo.activeFocus)
    }
}
