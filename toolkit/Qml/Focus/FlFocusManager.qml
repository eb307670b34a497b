import QtQuick

// Keyboard navigation over `focusableItems` (an array of items, or a list view whose rows are
// used). Managers nest: a manager that runs out of items without wrapping hands Tab to the manager
// above it, and tells that manager which of its items it is whenever it gains focus.
FocusScope {
    id: root

    enum FocusReason { Tab, Backtab, Click, Restore }

    property var focusableItems: []
    property bool isNavigating: false
    property bool wrapAround: true
    property bool forceNavigation: false
    property int focusReason: FlFocusManager.Tab
    // Returning true skips the manager's own handling of a focus change.
    property var beforeHandlingChangeOfFocus: function() { return false }
    property int currentIndex: -1
    readonly property bool isFlFocusManager: true
    readonly property alias placeholder: placeholder

    function isManagingListView() {
        return !!focusableItems && !Array.isArray(focusableItems) && focusableItems.itemAtIndex !== undefined
    }

    function count() {
        if (!focusableItems)
            return 0
        return isManagingListView() ? focusableItems.count : focusableItems.length
    }

    function isLoader(item) {
        return !!item && item.sourceComponent !== undefined && item.item !== undefined && item.asynchronous !== undefined
    }

    // A loader counts as the item it loaded.
    function itemAt(index) {
        if (index < 0 || index >= count())
            return null
        var item = isManagingListView() ? focusableItems.itemAtIndex(index) : focusableItems[index]
        if (isLoader(item))
            item = item.item
        return item ? item : null
    }

    function indexOf(item) {
        for (var i = 0; i < count(); ++i) {
            var candidate = isManagingListView() ? focusableItems.itemAtIndex(i) : focusableItems[i]
            if (candidate === item || (isLoader(candidate) && candidate.item === item))
                return i
        }
        return -1
    }

    function isUsable(item) {
        return !!item && item.visible && item.enabled
    }

    function parentManager() {
        for (var up = root.parent; up; up = up.parent) {
            if (up.isFlFocusManager === true)
                return up
        }
        return null
    }

    // An item that takes part in Qt's Tab chain moves the focus along that chain itself before the
    // key reaches any parent, so the manager listens to Tab on each item it focuses. Items with Tab
    // handlers of their own keep them: when such a handler has moved the focus, the manager stays
    // out of it.
    property var tabHookedItems: []

    function hookTab(item) {
        if (tabHookedItems.indexOf(item) >= 0)
            return
        tabHookedItems.push(item)
        item.Keys.tabPressed.connect(function(event) { handleItemTab(item, event, true) })
        item.Keys.backtabPressed.connect(function(event) { handleItemTab(item, event, false) })
    }

    function handleItemTab(item, event, forward) {
        if (!item.activeFocus)
            return
        if (!isNavigating || itemAt(currentIndex) !== item) {
            event.accepted = false
            return
        }
        event.accepted = true
        step(forward)
    }

    function focusIndex(index, qtReason, managerReason) {
        var item = itemAt(index)
        if (item.isFlFocusManager !== true)
            hookTab(item)
        currentIndex = index
        isNavigating = true
        if (isManagingListView())
            focusableItems.currentIndex = index
        if (item.isFlFocusManager === true && item.focusReason !== FlFocusManager.Restore)
            item.focusReason = managerReason
        item.forceActiveFocus(qtReason)
    }

    // Moves one usable item on; false when the round found none or the parent took over.
    function step(forward) {
        var n = count()
        var index = currentIndex
        for (var tried = 0; tried < n; ++tried) {
            index += forward ? 1 : -1
            if (index >= n || index < 0) {
                if (!wrapAround) {
                    var above = parentManager()
                    if (above) {
                        isNavigating = false
                        forward ? above.focusNext() : above.focusPrevious()
                    }
                    return false
                }
                index = forward ? 0 : n - 1
            }
            if (isUsable(itemAt(index))) {
                focusIndex(index, forward ? Qt.TabFocusReason : Qt.BacktabFocusReason,
                           forward ? FlFocusManager.Tab : FlFocusManager.Backtab)
                return true
            }
        }
        return false
    }

    function focusNext() {
        return step(true)
    }

    function focusPrevious() {
        return step(false)
    }

    function focusFirst() {
        currentIndex = -1
        var saved = wrapAround
        wrapAround = true
        var found = step(true)
        wrapAround = saved
        return found
    }

    function focusLast() {
        currentIndex = count()
        var saved = wrapAround
        wrapAround = true
        var found = step(false)
        wrapAround = saved
        return found
    }

    function focusCurrent() {
        if (isUsable(itemAt(currentIndex))) {
            focusIndex(currentIndex, Qt.OtherFocusReason, FlFocusManager.Tab)
            return true
        }
        return false
    }

    function keepFocusOnManager() {
        placeholder.forceActiveFocus()
    }

    function focusByClick() {
        for (var manager = root; manager; manager = manager.parentManager())
            manager.focusReason = FlFocusManager.Click
        root.forceActiveFocus(Qt.MouseFocusReason)
    }

    function setFocusReasonToRestore() {
        for (var manager = root; manager; manager = manager.parentManager())
            manager.focusReason = FlFocusManager.Restore
    }

    function getActiveFocusedItem() {
        return activeFocus && isNavigating && itemAt(currentIndex) ? itemAt(currentIndex) : undefined
    }

    function getCurrentFocusedIndex() {
        return activeFocus ? currentIndex : -1
    }

    function handleFocusGained() {
        var above = parentManager()
        if (above) {
            var mine = above.indexOf(root)
            if (mine >= 0)
                above.currentIndex = mine
        }
        if (beforeHandlingChangeOfFocus())
            return
        switch (focusReason) {
        case FlFocusManager.Tab:
            if (forceNavigation)
                focusFirst()
            else
                keepFocusOnManager()
            break
        case FlFocusManager.Backtab:
            if (forceNavigation)
                focusLast()
            else
                keepFocusOnManager()
            break
        case FlFocusManager.Click:
            if ((forceNavigation || isNavigating) && focusCurrent())
                break
            keepFocusOnManager()
            break
        case FlFocusManager.Restore:
            // Keyboard users land where they left: the current item takes the focus again.
            if ((forceNavigation || isNavigating) && itemAt(currentIndex)) {
                focusReason = FlFocusManager.Tab
                focusCurrent()
            }
            break
        }
    }

    function handleFocusLost() {
        if (beforeHandlingChangeOfFocus())
            return
        if (focusReason === FlFocusManager.Restore)
            return
        isNavigating = false
        focusReason = FlFocusManager.Tab
    }

    activeFocusOnTab: true
    onActiveFocusChanged: activeFocus ? handleFocusGained() : handleFocusLost()

    Keys.onTabPressed: (event) => {
        event.accepted = isNavigating
        if (isNavigating)
            focusNext()
    }
    Keys.onBacktabPressed: (event) => {
        event.accepted = isNavigating
        if (isNavigating)
            focusPrevious()
    }
    Keys.onPressed: (event) => {
        if (event.key !== Qt.Key_Return && event.key !== Qt.Key_Enter && event.key !== Qt.Key_Space)
            return
        if (isNavigating)
            return
        event.accepted = focusFirst()
    }
    Keys.onEscapePressed: (event) => {
        if (!isNavigating || forceNavigation) {
            event.accepted = false
            return
        }
        isNavigating = false
        keepFocusOnManager()
    }

    // Where the focus rests while the manager itself is focused; screen readers skip it.
    Item {
        id: placeholder
        Accessible.ignored: true
    }
}
