import QtQuick
import QtTest
import HomeRig 1.0
import PerivoxTesting 1.0

Item {
    id: root

    width: 640
    height: 800

    Component {
        id: rigComponent
        HomePageRig {}
    }

    // Stands in for the main window's page stack: push answers a view carrying the rig's controller.
    Component {
        id: stackComponent
        QtObject {
            property var rig
            property var pushedView: null
            property int pushes: 0
            function push(url) {
                pushes += 1
                pushedView = viewComponent.createObject(null, {controller: rig.makeAdvanceSettingController()})
                return pushedView
            }
        }
    }
    Component {
        id: viewComponent
        Item { property var controller }
    }

    TestCase {
        name: "HomePage"
        when: windowShown

        function makePage(kinds) {
            var rig = createTemporaryObject(rigComponent, root)
            var component = Qt.createComponent("qrc:/Qml/MainHomePage.qml")
            compare(component.status, Component.Ready, component.errorString())
            var page = createTemporaryObject(component, root, {controller: rig.controller, height: root.height})
            for (var i = 0; i < kinds.length; ++i)
                rig.addCard(kinds[i])
            return {rig: rig, page: page}
        }

        function test_startPairSendsTheStartPairSetting() {
            var t = makePage(["pairable"])
            var button = findChild(t.page, "startPairButton")
            verify(button.visible)
            verify(button.enabled)
            compare(button.text, "Start pair")
            mouseClick(button)
            compare(t.rig.settingWrites(), ["P1|Bluetooth.Connection.StartPair|value|||3"])
        }

        function test_pairingButtonStates_data() {
            return [
                {tag: "pairing runs", kind: "pairing", visible: true, enabled: false, text: "Pairing..."},
                {tag: "update offered", kind: "upgradable", visible: false, enabled: true, text: "Start pair"},
                {tag: "no pairing setting", kind: "headset", visible: false, enabled: true, text: "Start pair"},
            ]
        }

        function test_pairingButtonStates(data) {
            var t = makePage([data.kind])
            var button = findChild(t.page, "startPairButton")
            compare(button.visible, data.visible)
            compare(button.enabled, data.enabled)
            compare(button.text, data.text)
            if (button.visible)
                mouseClick(button)
            compare(t.rig.settingWrites(), [])
        }

        function test_emptyPageShowsTheConnectHint() {
            var t = makePage([])
            verify(findChild(t.page, "emptyState").visible)
            t.rig.addCard("headset")
            verify(!findChild(t.page, "emptyState").visible)
        }

        function test_clickingAHalfOpensTheAdvancedSettingsOfThatHalf_data() {
            return [
                {tag: "headset half", area: "accArea", serial: "D1"},
                {tag: "adapter half", area: "adpArea", serial: "A1"},
            ]
        }

        function test_clickingAHalfOpensTheAdvancedSettingsOfThatHalf(data) {
            var t = makePage(["double"])
            var stack = createTemporaryObject(stackComponent, root, {rig: t.rig})
            t.page.pageStack = stack
            waitForRendering(t.page)
            mouseClick(findChild(t.page, data.area))
            compare(stack.pushes, 1)
            var held = stack.pushedView.controller
            compare(t.rig.selectedSerials(held), [data.serial])
            verify(t.rig.relaysTo(held))
            // Closing the view lets the page drop its controller.
            stack.pushedView.destroy()
            tryVerify(function() { return !t.rig.relaysTo(held) })
        }

        function test_adapterUpdateButtonStartsTheAdaptersUpgrade() {
            var t = makePage(["double"])
            var stack = createTemporaryObject(stackComponent, root, {rig: t.rig})
            t.page.pageStack = stack
            waitForRendering(t.page)
            var button = findChild(t.page, "adpUpgradeButton")
            verify(button.visible)
            mouseClick(button)
            compare(t.rig.upgradesStarted(), ["A1"])
            compare(stack.pushes, 0) // the button does not open the advanced settings
        }

        function test_tabFocusGoesToTheFirstCard() {
            var t = makePage(["headset", "earbuds"])
            t.rig.controller.focusGained()
            verify(findChild(t.page, "card_H1").activeFocus)
            verify(!findChild(t.page, "card_E1").activeFocus)
        }

        function test_screenshotWithHeadsetEarbudsAndDoubleCard() {
            var t = makePage(["headset", "earbuds", "double"])
            waitForRendering(t.page)
            var doubleCard = findChild(t.page, "card_D1")
            compare(doubleCard.width, 2 * 262 + 16)
            // The double card takes the first row; the singles share the next one in their order.
            var headset = findChild(t.page, "card_H1")
            var earbuds = findChild(t.page, "card_E1")
            compare(doubleCard.y, 0)
            verify(headset.y > doubleCard.y)
            compare(earbuds.y, headset.y)
            verify(earbuds.x > headset.x)
            compare(Screenshots.save(t.page, "home_page"), "")
            verify(t.rig.fileExists(Screenshots.pathOf("home_page", "dark")))
            verify(t.rig.fileExists(Screenshots.pathOf("home_page", "light")))
        }
    }
}
