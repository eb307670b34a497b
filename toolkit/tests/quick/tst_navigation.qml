import QtQuick
import QtTest
import Faceloom 1.0
import Perivox 1.0
import "qrc:/Qml"

// Tabs, the pill tab bar, keyboard focus managers, the resize frame and shortcut rows.
TestCase {
    id: testCase
    name: "Navigation"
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

    Component { id: tabItem; FlTabItem { text: "Settings" } }

    function test_tabItemIconsByKind_data() {
        return [
            {tag: "svg", icon: "flag-bold", size: 12, png: false},
            {tag: "png", icon: "flag-bold.png", size: 14, png: true},
        ]
    }

    function test_tabItemIconsByKind(data) {
        var tab = createTemporaryObject(tabItem, host, {leftIcon: data.icon, rightIcon: data.icon})
        var icons = [tab.leftIconItem, tab.rightIconItem]
        for (var i = 0; i < icons.length; ++i) {
            compare(icons[i].width, data.size)
            compare(icons[i].isPng, data.png)
            if (data.png)
                compare(String(icons[i].source), "qrc:/Resources/flag-bold.png")
            else
                compare(String(icons[i].source), "image://svg/" + colorOf("tab-inactive-text") + "/flag-bold")
        }
        verify(!tab.middleIconItem.visible, "no name, no icon")
    }

    function test_tabItemTokensBadgeAndName() {
        var tab = createTemporaryObject(tabItem, host)
        verify(Qt.colorEqual(tab.background.color, colorOf("tab-inactive-background")))
        tab.checked = true
        verify(Qt.colorEqual(tab.background.color, colorOf("tab-active-background")))
        verify(Qt.colorEqual(tab.textColor, colorOf("tab-active-text")))
        compare(tab.background.radius, 14)
        verify(!tab.badge.visible)
        tab.badgeText = "3"
        verify(tab.badge.visible)
        compare(tab.badge.badgeType, FlBadge.Subtle)
        compare(tab.Accessible.name, "Settings", "the text is the tooltip and name")
        tab.tooltip = "Open the settings"
        compare(tab.Accessible.name, "Open the settings")
    }

    Component { id: tabButton; WTabButton { text: "General" } }

    function test_underlineWhileChecked() {
        var tab = createTemporaryObject(tabButton, host)
        verify(!tab.underline.visible)
        tab.checked = true
        verify(tab.underline.visible)
        compare(tab.width, tab.implicitWidth)
        compare(tab.padding, 8)
    }

    function actions(count) {
        var list = []
        for (var i = 0; i < count; ++i)
            list.push({actionType: 100 + i, svgName: "flag-bold", isChecked: false, enabled: true, tooltip: "Action " + i})
        return list
    }

    Component { id: pillBar; WPillTabBar { maxVisibleActions: 3; overflowListConstraintItem: host } }

    function test_overflowFromMaxVisiblePlusTwo_data() {
        return [
            {tag: "max + 1 all show", count: 4, overflow: false, shown: 4},
            {tag: "max + 2 overflow", count: 5, overflow: true, shown: 3},
            {tag: "fewer than max", count: 2, overflow: false, shown: 2},
        ]
    }

    function test_overflowFromMaxVisiblePlusTwo(data) {
        var bar = createTemporaryObject(pillBar, host, {actionsModel: actions(data.count)})
        compare(bar.hasOverflow, data.overflow)
        compare(bar.buttons.count, data.shown)
        compare(bar.overflowButton.visible, data.overflow)
        compare(bar.buttons.itemAt(0).roundEdge, WHalfPill.Left)
        compare(bar.buttons.itemAt(data.shown - 1).roundEdge, data.overflow ? WHalfPill.None : WHalfPill.Right)
        compare(bar.Accessible.name, "Entering message actions, use the left and right arrows to navigate, ")
    }

    function test_arrowsWrapThroughButtonsAndOverflow_data() {
        return [
            {tag: "left to right", rtl: false, back: Qt.Key_Left, forward: Qt.Key_Right},
            {tag: "right to left", rtl: true, back: Qt.Key_Right, forward: Qt.Key_Left},
        ]
    }

    function test_arrowsWrapThroughButtonsAndOverflow(data) {
        var bar = createTemporaryObject(pillBar, host, {actionsModel: actions(5), isRightToLeft: data.rtl})
        bar.select(0)
        verify(bar.buttons.itemAt(0).activeFocus)
        keyClick(data.back)
        compare(bar.selectedIndex, 3, "wraps to the overflow button")
        verify(bar.overflowButton.activeFocus)
        keyClick(data.forward)
        compare(bar.selectedIndex, 0, "and back round to the first")
        keyClick(data.forward)
        compare(bar.selectedIndex, 1)
        var escaped = spyOn(bar, "escapePressed")
        keyClick(Qt.Key_Escape)
        compare(escaped.count, 1)
    }

    function test_clicksReportTheActionAndOpenTheOverflow() {
        var bar = createTemporaryObject(pillBar, host, {actionsModel: actions(5)})
        var clicked = spyOn(bar, "clicked")
        mouseClick(bar.buttons.itemAt(1))
        compare(clicked.count, 1)
        compare(clicked.signalArguments[0][0], 101)
        compare(clicked.signalArguments[0][1], bar.buttons.itemAt(1))
        mouseClick(bar.overflowButton)
        tryCompare(bar.overflowList, "opened", true)
        compare(bar.overflowList.model.length, 2)
        compare(bar.overflowList.model[0].actionType, 103)
        compare(bar.overflowList.parent, host)
        bar.overflowList.close()
    }

    Component {
        id: flatManager
        FlFocusManager {
            property alias a: a
            property alias b: b
            property alias c: c
            width: 300
            height: 40
            focusableItems: [a, b, c]
            WButton { id: a; text: "a"; width: 40 }
            WButton { id: b; text: "b"; x: 50; width: 40 }
            WButton { id: c; text: "c"; x: 100; width: 40 }
        }
    }

    Component {
        id: nestedManagers
        FlFocusManager {
            property alias a: a
            property alias inner: inner
            property alias b1: b1
            property alias b2: b2
            property alias c: c
            width: 300
            height: 120
            forceNavigation: true
            focusableItems: [a, inner, c]
            WButton { id: a; text: "a"; width: 40 }
            FlFocusManager {
                id: inner
                y: 40
                width: 200
                height: 40
                wrapAround: false
                forceNavigation: true
                focusableItems: [b1, b2]
                WButton { id: b1; text: "b1"; width: 40 }
                WButton { id: b2; text: "b2"; x: 50; width: 40 }
            }
            WButton { id: c; text: "c"; y: 80; width: 40 }
        }
    }

    Component { id: outsideButton; WButton { text: "outside"; y: 300 } }

    function test_focusManager_data() {
        return [
            {tag: "wraps round"},
            {tag: "hands Tab to its parent without wrap"},
            {tag: "no usable item keeps the focus"},
            {tag: "forced Tab starts at the first item"},
            {tag: "forced Backtab starts at the last item"},
            {tag: "unforced Tab rests on the manager until Enter"},
            {tag: "Escape stops unforced navigation"},
            {tag: "Escape leaves forced navigation"},
            {tag: "Click focuses the current item when forced"},
            {tag: "Click rests on the manager when idle"},
            {tag: "Restore returns to the current item"},
        ]
    }

    function test_focusManager(data) {
        var outside = createTemporaryObject(outsideButton, host)
        var m
        switch (data.tag) {
        case "wraps round":
            m = createTemporaryObject(flatManager, host, {forceNavigation: true})
            m.forceActiveFocus(Qt.TabFocusReason)
            verify(m.a.activeFocus)
            keyClick(Qt.Key_Tab)
            verify(m.b.activeFocus)
            keyClick(Qt.Key_Tab)
            keyClick(Qt.Key_Tab)
            verify(m.a.activeFocus, "Tab on the last item wraps to the first")
            keyClick(Qt.Key_Backtab)
            verify(m.c.activeFocus, "and Backtab on the first to the last")
            compare(m.getCurrentFocusedIndex(), 2)
            compare(m.getActiveFocusedItem(), m.c)
            break
        case "hands Tab to its parent without wrap":
            m = createTemporaryObject(nestedManagers, host)
            m.forceActiveFocus(Qt.TabFocusReason)
            verify(m.a.activeFocus)
            keyClick(Qt.Key_Tab)
            verify(m.b1.activeFocus, "the inner manager starts at its first item")
            compare(m.currentIndex, 1, "the inner manager told its parent where it is")
            keyClick(Qt.Key_Tab)
            verify(m.b2.activeFocus)
            keyClick(Qt.Key_Tab)
            verify(m.c.activeFocus, "the last inner item hands Tab to the parent")
            verify(!m.inner.isNavigating)
            keyClick(Qt.Key_Backtab)
            verify(m.b2.activeFocus, "Backtab enters the inner manager at its last item")
            break
        case "no usable item keeps the focus":
            m = createTemporaryObject(flatManager, host, {forceNavigation: true})
            m.a.visible = false
            m.b.enabled = false
            m.c.visible = false
            outside.forceActiveFocus()
            verify(!m.focusNext())
            verify(!m.focusPrevious())
            verify(outside.activeFocus, "focus stays where it was")
            break
        case "forced Tab starts at the first item":
            m = createTemporaryObject(flatManager, host, {forceNavigation: true})
            m.a.enabled = false
            m.forceActiveFocus(Qt.TabFocusReason)
            verify(m.b.activeFocus, "the first usable item")
            verify(m.isNavigating)
            break
        case "forced Backtab starts at the last item":
            m = createTemporaryObject(flatManager, host, {forceNavigation: true, focusReason: FlFocusManager.Backtab})
            m.forceActiveFocus(Qt.BacktabFocusReason)
            verify(m.c.activeFocus)
            break
        case "unforced Tab rests on the manager until Enter":
            m = createTemporaryObject(flatManager, host)
            m.forceActiveFocus(Qt.TabFocusReason)
            verify(m.placeholder.activeFocus)
            verify(!m.isNavigating)
            compare(m.getActiveFocusedItem(), undefined)
            keyClick(Qt.Key_Return)
            verify(m.a.activeFocus)
            verify(m.isNavigating)
            outside.forceActiveFocus()
            verify(!m.isNavigating, "losing the focus stops navigation")
            compare(m.getCurrentFocusedIndex(), -1)
            break
        case "Escape stops unforced navigation":
            m = createTemporaryObject(flatManager, host)
            m.forceActiveFocus(Qt.TabFocusReason)
            keyClick(Qt.Key_Space)
            keyClick(Qt.Key_Tab)
            verify(m.b.activeFocus)
            keyClick(Qt.Key_Escape)
            verify(!m.isNavigating)
            verify(m.placeholder.activeFocus)
            verify(m.placeholder.Accessible.ignored)
            break
        case "Escape leaves forced navigation":
            m = createTemporaryObject(flatManager, host, {forceNavigation: true})
            m.forceActiveFocus(Qt.TabFocusReason)
            keyClick(Qt.Key_Escape)
            verify(m.isNavigating)
            verify(m.a.activeFocus)
            break
        case "Click focuses the current item when forced":
            m = createTemporaryObject(flatManager, host, {forceNavigation: true})
            m.forceActiveFocus(Qt.TabFocusReason)
            keyClick(Qt.Key_Tab)
            outside.forceActiveFocus()
            m.focusByClick()
            verify(m.b.activeFocus)
            break
        case "Click rests on the manager when idle":
            m = createTemporaryObject(flatManager, host)
            m.focusByClick()
            verify(m.placeholder.activeFocus)
            compare(m.focusReason, FlFocusManager.Click)
            outside.forceActiveFocus()
            compare(m.focusReason, FlFocusManager.Tab, "losing the focus resets the reason")
            break
        case "Restore returns to the current item":
            m = createTemporaryObject(nestedManagers, host)
            m.forceActiveFocus(Qt.TabFocusReason)
            keyClick(Qt.Key_Tab)
            keyClick(Qt.Key_Tab)
            verify(m.b2.activeFocus)
            m.inner.setFocusReasonToRestore()
            compare(m.focusReason, FlFocusManager.Restore, "the parent is marked too")
            outside.forceActiveFocus()
            verify(m.inner.isNavigating, "a restoring manager keeps its place")
            m.forceActiveFocus()
            verify(m.b2.activeFocus, "keyboard users land where they left")
            compare(m.focusReason, FlFocusManager.Tab)
            compare(m.inner.focusReason, FlFocusManager.Tab)
            break
        }
    }

    Component {
        id: managedList
        FlFocusManager {
            property alias list: list
            width: 200
            height: 100
            forceNavigation: true
            focusableItems: list
            ListView {
                id: list
                anchors.fill: parent
                model: 3
                delegate: WButton { required property int index; text: "row " + index; width: 100; height: 30 }
            }
        }
    }

    function test_focusManagerOverListRows() {
        var m = createTemporaryObject(managedList, host)
        verify(m.isManagingListView())
        compare(m.count(), 3)
        m.forceActiveFocus(Qt.TabFocusReason)
        verify(m.list.itemAtIndex(0).activeFocus)
        keyClick(Qt.Key_Tab)
        verify(m.list.itemAtIndex(1).activeFocus)
        compare(m.list.currentIndex, 1)
    }

    Component { id: fakeWindow; QtObject { property real x: 100; property real y: 100; property real width: 300; property real height: 200 } }
    Component { id: resizeFrame; WResizeFrame { width: 300; height: 200 } }

    function dragFrame(frame, direction, dx, dy) {
        frame.press(Qt.point(0, 0))
        frame.drag(direction, Qt.point(dx, dy))
    }

    function test_resizeTakesSizesWithinTheLimits_data() {
        return [
            {tag: "right edge wider", dir: WResizeFrame.Right, dx: 50, dy: 0, w: 350, h: 200, x: 100, y: 100},
            {tag: "width exactly the minimum is refused", dir: WResizeFrame.Right, dx: -290, dy: 0, w: 300, h: 200, x: 100, y: 100},
            {tag: "one above the minimum is taken", dir: WResizeFrame.Right, dx: -289, dy: 0, w: 11, h: 200, x: 100, y: 100},
            {tag: "no maximum takes any width", dir: WResizeFrame.Right, dx: 5000, dy: 0, w: 5300, h: 200, x: 100, y: 100},
            {tag: "width at the maximum is refused", props: {maxWidth: 400}, dir: WResizeFrame.Right, dx: 100, dy: 0, w: 300, h: 200, x: 100, y: 100},
            {tag: "width below the maximum is taken", props: {maxWidth: 400}, dir: WResizeFrame.Right, dx: 99, dy: 0, w: 399, h: 200, x: 100, y: 100},
            {tag: "left edge moves the window", dir: WResizeFrame.Left, dx: -30, dy: 0, w: 330, h: 200, x: 70, y: 100},
            {tag: "left edge to the minimum is refused", dir: WResizeFrame.Left, dx: 290, dy: 0, w: 300, h: 200, x: 100, y: 100},
            {tag: "bottom edge taller", dir: WResizeFrame.Bottom, dx: 0, dy: 40, w: 300, h: 240, x: 100, y: 100},
            {tag: "height exactly the minimum is refused", props: {minHeight: 150}, dir: WResizeFrame.Bottom, dx: 0, dy: -50, w: 300, h: 200, x: 100, y: 100},
            {tag: "top edge moves the window", dir: WResizeFrame.Top, dx: 0, dy: 20, w: 300, h: 180, x: 100, y: 120},
            {tag: "top-left corner moves both", dir: WResizeFrame.TopLeft, dx: 10, dy: -10, w: 290, h: 210, x: 110, y: 90},
            {tag: "bottom-right corner sizes both", dir: WResizeFrame.BottomRight, dx: 10, dy: 10, w: 310, h: 210, x: 100, y: 100},
        ]
    }

    function test_resizeTakesSizesWithinTheLimits(data) {
        var window = createTemporaryObject(fakeWindow, testCase)
        var props = data.props || {}
        props.window = window
        var frame = createTemporaryObject(resizeFrame, host, props)
        dragFrame(frame, data.dir, data.dx, data.dy)
        compare(window.width, data.w)
        compare(window.height, data.h)
        compare(window.x, data.x)
        compare(window.y, data.y)
    }

    function test_topAndLeftMovesAreTakenOncePerInterval() {
        var window = createTemporaryObject(fakeWindow, testCase)
        var clock = {time: 1000}
        var frame = createTemporaryObject(resizeFrame, host, {window: window, now: function() { return clock.time }})
        compare(frame.resizeInterval, 100)
        frame.press(Qt.point(0, 0))
        frame.drag(WResizeFrame.Left, Qt.point(-10, 0))
        compare(window.x, 90)
        clock.time = 1050
        frame.drag(WResizeFrame.Left, Qt.point(-20, 0))
        compare(window.x, 90, "within the interval the move is not taken")
        frame.drag(WResizeFrame.Right, Qt.point(-20, 0))
        compare(window.width, 280, "bottom and right edges are not held back")
        clock.time = 1100
        frame.drag(WResizeFrame.TopLeft, Qt.point(-20, -5))
        compare(window.x, 80)
        compare(window.y, 95)
        clock.time = 1150
        frame.drag(WResizeFrame.Top, Qt.point(0, -30))
        compare(window.y, 95, "top and left share one clock, restarted by the move taken")
    }

    function test_handlesFollowThePointer() {
        var window = createTemporaryObject(fakeWindow, testCase)
        var frame = createTemporaryObject(resizeFrame, host, {window: window})
        compare(frame.handles.count, 8)
        var right = frame.handles.itemAt(2)
        compare(right.direction, WResizeFrame.Right)
        compare(right.cursorShape, Qt.SizeHorCursor)
        compare(right.x, frame.width - 5)
        compare(right.y, 5)
        compare(right.height, frame.height - 10)
        compare(frame.handles.itemAt(4).cursorShape, Qt.SizeFDiagCursor)
        compare(frame.handles.itemAt(5).cursorShape, Qt.SizeBDiagCursor)
        mousePress(right, 2, 50)
        mouseMove(right, 32, 50)
        mouseRelease(right, 32, 50)
        compare(window.width, 330)
    }

    Component {
        id: shortcutGroup
        FlKeyboardShortcutsGroupDelegate {
            width: 400
            title: "Calls"
            collapsed: false
            items: [{title: "Mute", keySequence: "Ctrl + M"}, {title: "Hang up", keySequence: "Ctrl + E"}]
        }
    }

    function test_shortcutGroupOpensAndCloses() {
        var group = createTemporaryObject(shortcutGroup, host)
        compare(group.rows.count, 2)
        compare(group.rows.itemAt(0).shortcutLabel.labelText, "Ctrl + M")
        verify(group.rows.itemAt(0).shortcutLabel.isReadOnly)
        var toggled = spyOn(group, "toggled")
        mouseClick(group.header)
        compare(toggled.count, 1)
        group.collapsed = true
        compare(group.rows.count, 0)
    }

    Component {
        id: tabBars
        Column {
            property alias wBar: wBar
            property alias dBar: dBar
            property alias flBar: flBar
            WTabBar { id: wBar; WTabButton { text: "One" } WTabButton { text: "Two" } }
            DTabBar { id: dBar; DTabButton { text: "One" } DTabButton { text: "Two" } }
            FlTabBar { id: flBar; FlTabItem { text: "One" } FlTabItem { text: "Two" } }
        }
    }

    function test_tabBarsSwitchTheirTabs() {
        var bars = createTemporaryObject(tabBars, host)
        compare(bars.wBar.background.borderColorSetName, "", "a frame without border")
        compare(bars.flBar.leftPadding, 8)
        var all = [bars.wBar, bars.dBar, bars.flBar]
        for (var i = 0; i < all.length; ++i) {
            compare(all[i].currentIndex, 0)
            mouseClick(all[i].itemAt(1))
            compare(all[i].currentIndex, 1)
            verify(all[i].itemAt(1).checked)
        }
        var pill = bars.dBar.itemAt(1)
        verify(Qt.colorEqual(pill.background.color, colorOf("tab-active-background")), "filled while checked")
        compare(pill.background.radius, pill.height / 2)
        verify(Qt.colorEqual(bars.dBar.itemAt(0).background.color, "transparent"))
    }

    Component {
        id: proxyInManager
        FlFocusManager {
            property alias field: field
            property alias proxy: proxy
            property alias after: after
            width: 300
            height: 100
            forceNavigation: true
            focusableItems: [proxy, after]
            FlFocusManagerProxy {
                id: proxy
                target: field
                WButton { id: field; text: "inside"; width: 60; height: 20 }
            }
            WButton { id: after; text: "after"; y: 40 }
        }
    }

    function test_proxyJoinsOneItemToTheChain() {
        var m = createTemporaryObject(proxyInManager, host)
        compare(m.proxy.width, 60)
        compare(m.proxy.height, 20)
        verify(m.proxy.forceNavigation)
        verify(!m.proxy.wrapAround)
        m.forceActiveFocus(Qt.TabFocusReason)
        verify(m.field.activeFocus, "the proxy focuses its target")
        keyClick(Qt.Key_Tab)
        verify(m.after.activeFocus, "Tab on the target goes on in the parent")
    }
}
