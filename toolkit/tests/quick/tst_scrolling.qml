import QtQuick
import QtQuick.Layouts
import QtQuick.Templates as T
import QtTest
import Faceloom 1.0
import Perivox 1.0
import "qrc:/Qml"

// Scroll bars, wheel scrolling, lists with their empty state, popup lists and menus.
TestCase {
    id: testCase
    name: "Scrolling"
    when: windowShown
    width: 500
    height: 500
    visible: true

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
    Component { id: flScrollBar; FlScrollBar { orientation: Qt.Vertical; width: 16; height: 200; arrowVisible: false } }
    Component { id: dScrollBar; DScrollBar { orientation: Qt.Vertical; height: 200 } }

    function spyOn(target, signalName) {
        return createTemporaryObject(spy, testCase, {target: target, signalName: signalName})
    }

    // Paging from a position towards a place: where it ends and whether it stopped.
    function test_pagingStopsAtThePlaceAndTheEnds_data() {
        return [
            {tag: "down past the end stops at one minus the size", position: 0.8, size: 0.3, direction: 1, place: 1, end: 0.7, stopped: true},
            {tag: "down within the bar goes on", position: 0.2, size: 0.3, direction: 1, place: 1, end: 0.5, stopped: false},
            {tag: "down reaching the place stops", position: 0.25, size: 0.25, direction: 1, place: 0.6, end: 0.5, stopped: true},
            {tag: "up past the start stops at 0", position: 0.1, size: 0.3, direction: -1, place: 0, end: 0, stopped: true},
            {tag: "up within the bar goes on", position: 0.75, size: 0.25, direction: -1, place: 0, end: 0.5, stopped: false},
            {tag: "up reaching the place stops", position: 0.75, size: 0.25, direction: -1, place: 0.5, end: 0.5, stopped: true},
        ]
    }

    function test_pagingStopsAtThePlaceAndTheEnds(data) {
        var bar = createTemporaryObject(flScrollBar, host, {size: data.size, position: data.position, repeatInterval: 100000})
        bar.pager.start(data.direction, data.place)
        fuzzyCompare(bar.position, data.end, 1e-9)
        compare(bar.pager.direction === 0, data.stopped)
        if (data.stopped) {
            bar.pager.page()
            fuzzyCompare(bar.position, data.end, 1e-9, "a stopped pager does not move the bar")
        }
        bar.pager.stop()
    }

    function test_trackPressPagesOnceThenRepeatsWhileHeld_data() {
        return [
            {tag: "before the thumb", bar: flScrollBar, position: 0.75, y: 75, first: 0.5, end: 0.25},
            {tag: "after the thumb", bar: flScrollBar, position: 0, y: 175, first: 0.25, end: 0.75},
            {tag: "older bar, after the thumb", bar: dScrollBar, position: 0, y: 175, first: 0.25, end: 0.75},
        ]
    }

    function test_trackPressPagesOnceThenRepeatsWhileHeld(data) {
        var bar = createTemporaryObject(data.bar, host, {size: 0.25, position: data.position, repeatInterval: 100000})
        mousePress(bar, 8, data.y)
        compare(bar.position, data.first, "one page at once")
        verify(bar.pager.direction !== 0)
        mouseRelease(bar, 8, data.y)
        compare(bar.pager.direction, 0, "release stops the paging")
        compare(bar.position, data.first)

        bar.position = data.position
        bar.repeatInterval = 5
        mousePress(bar, 8, data.y)
        tryCompare(bar, "position", data.end)
        tryCompare(bar.pager, "direction", 0)
        mouseRelease(bar, 8, data.y)
        compare(bar.position, data.end, "paging ends where the thumb reaches the pressed place")
    }

    function test_pressOnTheThumbDragsInsteadOfPaging() {
        var bar = createTemporaryObject(flScrollBar, host, {size: 0.25, position: 0.25})
        mousePress(bar, 8, 75)
        compare(bar.pager.direction, 0)
        compare(bar.position, 0.25)
        verify(bar.pressed, "the bar itself takes the press")
        mouseMove(bar, 8, 95)
        mouseRelease(bar, 8, 95)
        fuzzyCompare(bar.position, 0.35, 1e-9)
    }

    function test_arrowsPageAndTakeNoTabFocus() {
        var bar = createTemporaryObject(flScrollBar, host, {size: 0.25, position: 0.25, arrowVisible: true, repeatInterval: 100000})
        compare(bar.topPadding, 16)
        compare(bar.bottomPadding, 16)
        compare(bar.firstArrow.focusPolicy, Qt.NoFocus)
        mousePress(bar.lastArrow, 8, 8)
        compare(bar.position, 0.5)
        mouseRelease(bar.lastArrow, 8, 8)
        mousePress(bar.firstArrow, 8, 8)
        compare(bar.position, 0.25)
        mouseRelease(bar.firstArrow, 8, 8)
        compare(bar.pager.direction, 0)
        compare(String(bar.lastArrow.contentItem.children[0].svgName), "arrow-down-bold")
        bar.orientation = Qt.Horizontal
        compare(String(bar.lastArrow.contentItem.children[0].svgName), "arrow-right-bold")
    }

    function test_barShowsByPolicyAndSize_data() {
        return [
            {tag: "as needed, content fits", policy: T.ScrollBar.AsNeeded, size: 1, shown: false},
            {tag: "as needed, content taller", policy: T.ScrollBar.AsNeeded, size: 0.5, shown: true},
            {tag: "always on", policy: T.ScrollBar.AlwaysOn, size: 1, shown: true},
            {tag: "always off", policy: T.ScrollBar.AlwaysOff, size: 0.5, shown: false},
        ]
    }

    function test_barShowsByPolicyAndSize(data) {
        var bar = createTemporaryObject(flScrollBar, host, {policy: data.policy, size: data.size})
        compare(bar.visible, data.shown)
        var older = createTemporaryObject(dScrollBar, host, {policy: data.policy, size: data.size})
        compare(older.visible, data.shown)
        compare(older.width, UiConstants.ScrollbarSize)
    }

    Component {
        id: wheelFlickable
        Flickable {
            id: wheelView
            property alias helper: helper
            width: 100
            height: 100
            contentWidth: 100
            contentHeight: 500
            WScrollHelper {
                id: helper
                flickable: wheelView
            }
        }
    }

    function test_wheelNotchScrollsSixtyPixelsWithinTheEnds() {
        var view = createTemporaryObject(wheelFlickable, host)
        verify(!view.interactive, "wheel scrolling only")
        compare(view.boundsBehavior, Flickable.StopAtBounds)
        compare(view.maximumFlickVelocity, 100000)
        mouseWheel(view, 50, 50, 0, -120)
        compare(view.contentY, 60)
        mouseWheel(view, 50, 50, 0, 120)
        compare(view.contentY, 0)
        mouseWheel(view, 50, 50, 0, 120)
        compare(view.contentY, 0, "not above the top")
        view.contentY = 380
        mouseWheel(view, 50, 50, 0, -120)
        compare(view.contentY, 400, "not below the end")
    }

    function test_wheelStopsAtTheFlickablesMargins() {
        var view = createTemporaryObject(wheelFlickable, host, {topMargin: 20, bottomMargin: 30})
        view.contentY = -20
        mouseWheel(view, 50, 50, 0, 120)
        compare(view.contentY, -20, "the top margin lies above the content")
        view.contentY = 400
        mouseWheel(view, 50, 50, 0, -120)
        compare(view.contentY, 430, "the bottom margin lies below it")
    }

    function test_wheelMovementStartsAndEndsOnce() {
        var view = createTemporaryObject(wheelFlickable, host)
        view.helper.wheelEndInterval = 300
        var started = spyOn(view, "movementStarted")
        var ended = spyOn(view, "movementEnded")
        mouseWheel(view, 50, 50, 0, -120)
        mouseWheel(view, 50, 50, 0, -120)
        verify(view.helper.isScrolling)
        compare(view.helper.z, 1, "over the flickable while scrolling")
        compare(started.count, 1)
        ended.wait(2000)
        compare(started.count, 1)
        compare(ended.count, 1)
        verify(!view.helper.isScrolling)
        compare(view.helper.z, -1)
    }

    function test_wheelDoesNothingWhenTheContentFits() {
        var view = createTemporaryObject(wheelFlickable, host, {contentHeight: 80})
        var started = spyOn(view, "movementStarted")
        mouseWheel(view, 50, 50, 0, -120)
        compare(view.contentY, 0)
        compare(started.count, 0)
        verify(!view.helper.isScrolling)
    }

    ListModel {
        id: emptyWithImage
        property string emptyStateImage: "flag-bold"
        property string emptyStateHeader: "Nothing here"
        property string emptyStateSubtitle: "Add a device"
    }

    ListModel {
        id: emptyWithoutImage
    }

    ListModel {
        id: twentyRows
        Component.onCompleted: {
            for (var i = 0; i < 20; ++i)
                append({name: "Row " + i})
        }
    }

    Component {
        id: listView
        WListView {
            width: 200
            height: 100
            delegate: Rectangle {
                required property int index
                width: ListView.view.width
                height: 30
            }
        }
    }

    function test_emptyListShowsTheModelsEmptyState() {
        var list = createTemporaryObject(listView, host, {model: emptyWithImage})
        verify(!list.listView.visible)
        verify(list.emptyState.visible)
        compare(list.emptyState.header, "Nothing here")
        compare(list.emptyState.subtitle, "Add a device")
        compare(list.emptyState.imageName, "flag-bold")
        compare(list.emptyState.image.width, 100)
        compare(list.emptyState.borderWidth, 1)
        verify(list.emptyState.width > 100, "fills the place of the list")

        var bare = createTemporaryObject(listView, host, {model: emptyWithoutImage})
        verify(!bare.listView.visible)
        verify(!bare.emptyState.visible, "without an image nothing shows")

        var full = createTemporaryObject(listView, host, {model: twentyRows})
        verify(full.listView.visible)
        verify(!full.emptyState.visible)
    }

    function test_arrowKeysKeepTheCurrentRowInView() {
        var list = createTemporaryObject(listView, host, {model: twentyRows})
        verify(list.scrollBar.visible, "the content is taller than the list")
        compare(list.listView.Layout.rightMargin, 0)
        list.listView.forceActiveFocus()
        compare(list.currentIndex, 0, "focus makes the first row current")
        for (var i = 0; i < 6; ++i)
            keyClick(Qt.Key_Down)
        compare(list.currentIndex, 6)
        var view = list.listView
        verify(view.contentY <= 180 && view.contentY + view.height >= 210, "row 6 is fully visible")
        for (i = 0; i < 10; ++i)
            keyClick(Qt.Key_Up)
        compare(list.currentIndex, 0, "stops at the first row")
        compare(view.contentY, 0)

        view.verticalLayoutDirection = ListView.BottomToTop
        keyClick(Qt.Key_Up)
        compare(list.currentIndex, 1, "a bottom-to-top list goes up to the next row")
    }

    function test_listWithoutScrollBarKeepsItsWidth() {
        var list = createTemporaryObject(listView, host, {model: twentyRows, height: 1000})
        verify(!list.scrollBar.visible)
        compare(list.listView.Layout.rightMargin, list.widthNoScroll)
        mouseWheel(list.listView, 50, 50, 0, -120)
        compare(list.listView.contentY, 0)
        list.height = 100
        list.scrollable = false
        mouseWheel(list.listView, 50, 50, 0, -120)
        compare(list.listView.contentY, 0, "wheel scrolling turned off")
        list.scrollable = true
        mouseWheel(list.listView, 50, 50, 0, -120)
        compare(list.listView.contentY, 60)
        verify(list.isScrolling)
    }

    ListModel { id: threeRows; ListElement { name: "a" } ListElement { name: "b" } ListElement { name: "c" } }
    ListModel {
        id: threeWithHeader
        property string header: "Devices"
        ListElement { name: "a" } ListElement { name: "b" } ListElement { name: "c" }
    }
    ListModel {
        id: sevenRows
        Component.onCompleted: {
            for (var i = 0; i < 7; ++i)
                append({name: "Row " + i})
        }
    }
    Component { id: popupController; QtObject { property var model: null; property int arrowAnchor: WBalloon.Bottom } }
    Component { id: popupList; WPopupList { delegateSource: Qt.resolvedUrl("rows/PopupRow.qml") } }

    function test_popupListHeightFollowsItsModel_data() {
        return [
            {tag: "three rows", model: threeRows, height: 12 + 3 * 48},
            {tag: "three rows and a header", model: threeWithHeader, height: 12 + 32 + 3 * 48},
            {tag: "seven rows show five", model: sevenRows, height: 12 + 5 * 48},
            {tag: "no model", model: null, height: 100},
        ]
    }

    function test_popupListHeightFollowsItsModel(data) {
        var controller = createTemporaryObject(popupController, testCase, {model: data.model})
        var popup = createTemporaryObject(popupList, host, {controller: controller})
        compare(popup.width, 350)
        compare(popup.height, data.height)
        compare(popup.balloon.arrowAnchor, WBalloon.Bottom)
    }

    function test_popupListRowsAreSetUpAndFollowTheArrow() {
        var controller = createTemporaryObject(popupController, testCase, {model: threeRows, arrowAnchor: WBalloon.Top})
        var popup = createTemporaryObject(popupList, host, {controller: controller})
        compare(popup.balloon.arrowAnchor, WBalloon.Top)
        tryVerify(function() { return popup.list.itemAtIndex(2) !== null })
        var row = popup.list.itemAtIndex(2).item
        compare(row.connectedController, controller)
        compare(row.connectedIndex, 2)
        compare(row.height, 48)
    }

    Component {
        id: wMenu
        WMenu {
            WMenuItem { text: "Short" }
        }
    }
    Component { id: wMenuItem; WMenuItem {} }

    function test_menuIsAsWideAsItsWidestItemWithinItsLimits() {
        var menu = createTemporaryObject(wMenu, host)
        var item = menu.itemAt(0)
        compare(menu.width, item.implicitWidth + 2 * 12, "the item's padding is larger than the menu's")
        menu.minimumWidth = 250
        compare(menu.width, 250)
        menu.addItem(createTemporaryObject(wMenuItem, testCase, {text: "A very long entry that would make the menu far too wide for the screen"}))
        compare(menu.width, 300, "capped at the maximum width")
        menu.maximumWidth = 400
        compare(menu.width, 400)
    }

    function test_menuItemIndicatorAndArrow() {
        var item = createTemporaryObject(wMenuItem, host, {text: "Mute", checkable: true, checked: true, hasIndicator: true})
        compare(item.indicator.svgName, "check-regular")
        verify(item.indicator.visible)
        verify(!item.arrow.visible)
        item.checked = false
        compare(item.indicator.svgName, "")
        item.checkable = false
        item.indicatorSvgName = "flag-bold"
        compare(item.indicator.svgName, "flag-bold")
    }

    ListModel {
        id: twelveMenuRows
        Component.onCompleted: {
            for (var i = 0; i < 12; ++i)
                append({text: "Entry " + i, leftIconName: "flag-bold"})
        }
    }
    Component { id: flMenu; FlMenu {} }

    function test_flMenuShowsNineRowsAndScrolls_data() {
        return [
            {tag: "arrow on the left", anchor: WBalloon.Left, height: 376, width: 296},
            {tag: "arrow on top", anchor: WBalloon.Top, height: 388, width: 284},
        ]
    }

    function test_flMenuShowsNineRowsAndScrolls(data) {
        var menu = createTemporaryObject(flMenu, host, {model: twelveMenuRows, arrowAnchor: data.anchor})
        compare(menu.height, data.height)
        compare(menu.width, data.width)
        verify(menu.scrolls)
        verify(menu.scrollBar.visible)
        verify(menu.list.activeFocus, "the list takes focus when the menu is made")
        compare(menu.list.contentHeight, 12 * 40)
        tryVerify(function() { return menu.list.itemAtIndex(0) !== null })
        compare(menu.list.itemAtIndex(0).item.rightPadding, 20, "room for the scroll bar")
        mouseWheel(menu.list, 50, 50, 0, -120)
        tryVerify(function() { return menu.list.contentY > 0 }, 2000, "its rows scroll")
    }

    function test_flMenuRowClickSelects() {
        var menu = createTemporaryObject(flMenu, host, {model: threeRows})
        compare(menu.height, 8 + 8 + 3 * 40)
        verify(!menu.scrolls)
        var selected = spyOn(menu, "selectItem")
        tryVerify(function() { return menu.list.itemAtIndex(1) !== null })
        var row = menu.list.itemAtIndex(1).item
        compare(row.rightPadding, 8)
        mouseClick(row)
        compare(selected.count, 1)
        compare(selected.signalArguments[0][0], 1)
    }

    Component {
        id: scrollView
        FlScrollView {
            width: 200
            height: 100
            Rectangle { implicitWidth: 150; implicitHeight: 600 }
        }
    }

    function test_scrollViewBarsShowOnTheFarSide() {
        var view = createTemporaryObject(scrollView, host)
        var bar = view.T.ScrollBar.vertical
        verify(bar.visible, "the content is taller than the view")
        verify(!bar.arrowVisible)
        compare(bar.x, view.width - bar.width)
        verify(!view.T.ScrollBar.horizontal.visible, "the content is not wider")
        view.LayoutMirroring.enabled = true
        compare(bar.x, 0, "the left side in right-to-left layouts")
    }

    Component {
        id: gridView
        WGridView {
            width: 100
            height: 100
            cellWidth: 50
            cellHeight: 50
            delegate: Rectangle { width: 50; height: 50 }
        }
    }

    function test_gridScrollBarOnlyWhenTaller() {
        var grid = createTemporaryObject(gridView, host, {model: 4})
        verify(!grid.scrollBar.visible)
        grid.model = 12
        verify(grid.scrollBar.visible)
    }

    Component {
        id: splitView
        WSplitView {
            width: 300
            height: 100
            Rectangle { implicitWidth: 100 }
            Rectangle { implicitWidth: 100 }
        }
    }

    function test_splitViewHandleIsASeparator() {
        var split = createTemporaryObject(splitView, host)
        compare(split.count, 2)
        compare(split.handle.createObject(null).backgroundColorSetName, "legacy-separator-primary")
    }

    Component {
        id: expandableList
        WExpandableListView {
            width: 200
            height: 60
            delegate: WSessionDelegate {
                required property int index
                required property string name
                listView: ListView.view.parent
                sessionName: name
                width: 200
                height: name === "closed" ? 0 : 30
            }
        }
    }

    ListModel {
        id: sessions
        ListElement { name: "first" }
        ListElement { name: "closed" }
        ListElement { name: "third" }
        ListElement { name: "fourth" }
    }

    function test_expandableListSkipsCollapsedRows() {
        var list = createTemporaryObject(expandableList, host, {model: sessions})
        // The skip reads the rows' heights: the open rows must have theirs before a key is pressed.
        tryVerify(function() {
            var third = list.listView.itemAtIndex(2)
            return third !== null && third.height > 0
        })
        list.currentIndex = 0
        list.listView.forceActiveFocus()
        keyClick(Qt.Key_Down)
        compare(list.currentIndex, 0, "arrow keys move only when enabled")
        list.arrowKeyEnabled = true
        keyClick(Qt.Key_Down)
        compare(list.currentIndex, 2, "the collapsed row is skipped")
        keyClick(Qt.Key_Down)
        compare(list.currentIndex, 3)
        verify(list.listView.contentY > 0, "the current row is kept in view")
        keyClick(Qt.Key_Up)
        keyClick(Qt.Key_Up)
        compare(list.currentIndex, 0)
    }

    function test_sessionRowsKeepTheirStateInTheList() {
        var list = createTemporaryObject(expandableList, host, {model: sessions})
        tryVerify(function() { return list.listView.itemAtIndex(0) !== null })
        var row = list.listView.itemAtIndex(0)
        verify(!row.expanded, "absent from the list means collapsed")
        row.doExpand()
        verify(row.expanded)
        compare(list.expandedStatusList["first"], true)
        row.doExpand()
        verify(!row.expanded)
    }

    Component { id: contextMenu; FlContextMenu { FlContextMenuItem { text: "Open" } FlMenuSeparator {} FlContextMenu { title: "More" } } }

    function test_contextMenuItemsAndSubmenus() {
        var menu = createTemporaryObject(contextMenu, host)
        compare(menu.implicitWidth, 240)
        compare(menu.count, 3)
        var item = menu.itemAt(0)
        compare(item.height, 28)
        compare(item.Accessible.name, "Open")
        compare(item.arrow.svgName, "", "no arrow without a submenu")
        var more = menu.itemAt(2)
        compare(more.Accessible.name, "More sub menu")
        compare(more.arrow.svgName, "arrow-right-regular")
        compare(more.arrow.rotation, 0)
        more.LayoutMirroring.enabled = true
        compare(more.arrow.rotation, 180, "the arrow turns in right-to-left layouts")
        var separator = menu.itemAt(1)
        compare(separator.leftPadding, 12)
        compare(separator.contentItem.height, 1)
    }
}
