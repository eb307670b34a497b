import QtQuick
import QtTest
import MultiUpgradeRig 1.0

Item {
    id: root

    width: 400
    height: 400

    Component {
        id: rigComponent
        MultiUpgradeRig {}
    }

    TestCase {
        name: "MultiUpgrade"
        when: windowShown

        function makeRig() {
            return createTemporaryObject(rigComponent, root)
        }

        // A laid-out item of the view: delegates and popups appear after a frame.
        function placed(parent, name) {
            var found = null
            tryVerify(function() {
                found = findChild(parent, name)
                return found !== null && found.visible && found.width > 0
            }, 5000, name)
            // Positioners place their children when polished, before the next frame.
            waitForItemPolished(found.parent)
            return found
        }

        function test_rowCheckBoxReportsTheRowsSerial() {
            var rig = makeRig()
            rig.showWindow(2, false)
            var view = rig.windowRoot()
            verify(view)
            var second = placed(view, "rowCheckBox1")
            verify(second.checked)
            mouseClick(second)
            compare(rig.calls(), ["select:S2:0"])
            var first = placed(view, "rowCheckBox0")
            mouseClick(first)
            compare(rig.calls(), ["select:S2:0", "select:S1:0"])
        }

        function test_continueStartsTheSelectedUpgrades() {
            var rig = makeRig()
            rig.showWindow(2, false)
            var selectAll = placed(rig.windowRoot(), "selDeselButton")
            var next = placed(rig.windowRoot(), "continueButton")
            mouseClick(selectAll)
            mouseClick(next)
            compare(rig.calls(), ["selectAll", "upgrade"])
        }

        function test_menuButtonWithoutMenuClosesThePromptAsADismissal() {
            var rig = makeRig()
            rig.showPrompt(false)
            var button = placed(rig.promptRoot(), "preAlertMenuButton")
            verify(!findChild(button, "menuArrow").visible)
            mouseClick(button)
            rig.drain()
            compare(rig.calls(), ["close"])
            verify(!rig.promptOpen())
        }

        function test_menuEntryReachesTheViewModel() {
            var rig = makeRig()
            rig.showPrompt(true)
            var prompt = rig.promptRoot()
            var button = placed(prompt, "preAlertMenuButton")
            verify(findChild(button, "menuArrow").visible)
            mouseClick(button)
            verify(button.menuOpened)
            var menu = button.menu
            tryVerify(function() { return menu.opened && menu.count === 3 && menu.itemAt(1).width > 0 })
            compare(menu.itemAt(1).text, "Disable auto update")
            compare(rig.screenshot(prompt, "multi_upgrade_prompt_menu"), "")
            mouseClick(menu.itemAt(1))
            compare(rig.calls(), ["menu:2"])
            tryVerify(function() { return !button.menuOpened })
            verify(rig.promptOpen())

            // The primary button asks to start; the prompt waits for the view model to close it.
            mouseClick(placed(prompt, "preAlertPrimaryButton"))
            compare(rig.calls(), ["menu:2", "start"])
        }

        function test_bannerShapes_data() {
            return [
                {tag: "one line, window", lines: 1, prompt: false, radius: 16, centred: true, iconY: "middle"},
                {tag: "two lines, window", lines: 2, prompt: false, radius: 8, centred: false, iconY: 8},
                {tag: "three lines, window", lines: 3, prompt: false, radius: 8, centred: false, iconY: "middle"},
                {tag: "one line, prompt", lines: 1, prompt: true, radius: 16, centred: true, iconY: 8},
                {tag: "two lines, prompt", lines: 2, prompt: true, radius: 8, centred: false, iconY: 11},
                {tag: "three lines, prompt", lines: 3, prompt: true, radius: 8, centred: false, iconY: 11},
            ]
        }

        function test_bannerShapes(data) {
            var component = Qt.createComponent("qrc:/Qml/AccMultiUpgBanner.qml")
            compare(component.status, Component.Ready, component.errorString())
            var texts = ["Ready", "Ready", "Ready"]
            var banner = createTemporaryObject(component, root, {
                width: 360, promptStyle: data.prompt, iconName: "info-circle-regular",
                textColorSetName: "label-primary-text", text: texts.slice(0, data.lines).join("\n")})
            var text = findChild(banner, "bannerText")
            var icon = findChild(banner, "bannerIcon")
            tryCompare(banner, "lineCount", data.lines)
            compare(banner.radius, data.radius)
            compare(banner.height, text.height + 10)
            if (data.centred)
                compare(icon.x, Math.round((banner.width - 16 - text.implicitWidth) / 2))
            else
                compare(icon.x, 12)
            compare(icon.y, data.iconY === "middle" ? Math.round((banner.height - 16) / 2) : data.iconY)
        }

        function test_windowWithThreeRowsInProgress() {
            var rig = makeRig()
            rig.showWindow(3, true)
            var view = rig.windowRoot()
            var bar = placed(view, "rowProgress")
            verify(!findChild(view, "rowCheckBox0").visible)
            verify(!findChild(view, "continueButton").visible)
            tryVerify(function() { return findChild(view, "accessoryList").height > 3 * 48 })
            // The window grows with its rows.
            tryVerify(function() { return rig.windowHeight() === view.height }, 5000, "window follows its content")
            compare(rig.screenshot(view, "multi_upgrade_window_in_progress"), "")
        }
    }
}
