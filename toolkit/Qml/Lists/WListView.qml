import QtQuick
import QtQuick.Layouts
import QtQuick.Templates as T

// A list that scrolls by wheel and keys only, with its scroll bar beside it and, while the model
// is empty, the model's empty state in its place.
RowLayout {
    id: root

    property alias model: list.model
    property alias delegate: list.delegate
    property alias currentIndex: list.currentIndex
    property alias spacing: list.spacing
    property alias verticalLayoutDirection: list.verticalLayoutDirection
    property bool scrollable: true
    property int emptyStateBorderWidth: 1
    readonly property int widthNoScroll: scrollBar.implicitWidth
    readonly property bool isScrolling: helper.isScrolling || scrollBar.active
    readonly property bool hasEmptyState: list.count === 0 && !!model && model.emptyStateImage !== undefined
                                          && model.emptyStateImage !== ""
    readonly property alias listView: list
    readonly property alias scrollBar: scrollBar
    readonly property alias scrollHelper: helper
    readonly property alias emptyState: emptyState

    function positionViewAtCurrentIndex() {
        if (list.currentIndex >= 0)
            list.positionViewAtIndex(list.currentIndex, ListView.Contain)
    }

    function step(forward) {
        if (list.count === 0)
            return
        var next = list.currentIndex + (forward ? 1 : -1)
        list.currentIndex = Math.max(0, Math.min(list.count - 1, next))
        positionViewAtCurrentIndex()
    }

    spacing: 0

    ListView {
        id: list
        Layout.fillWidth: true
        Layout.fillHeight: true
        Layout.rightMargin: scrollBar.visible ? 0 : root.widthNoScroll
        visible: count > 0
        clip: true
        interactive: false
        reuseItems: true
        highlightFollowsCurrentItem: false
        keyNavigationEnabled: false
        T.ScrollBar.vertical: scrollBar

        // A bottom-to-top list shows its next row above the current one.
        Keys.onUpPressed: root.step(verticalLayoutDirection === ListView.BottomToTop)
        Keys.onDownPressed: root.step(verticalLayoutDirection !== ListView.BottomToTop)
        onActiveFocusChanged: {
            if (activeFocus && currentIndex < 0 && count > 0)
                currentIndex = 0
        }

        WScrollHelper {
            id: helper
            flickable: list
            enabled: root.scrollable
        }
    }

    DScrollBar {
        id: scrollBar
        Layout.fillHeight: true
        policy: list.contentHeight > list.height ? T.ScrollBar.AlwaysOn : T.ScrollBar.AlwaysOff
    }

    WEmptyState {
        id: emptyState
        Layout.fillWidth: true
        Layout.fillHeight: true
        visible: root.hasEmptyState
        header: root.hasEmptyState && root.model.emptyStateHeader !== undefined ? root.model.emptyStateHeader : ""
        subtitle: root.hasEmptyState && root.model.emptyStateSubtitle !== undefined ? root.model.emptyStateSubtitle : ""
        imageName: root.hasEmptyState ? root.model.emptyStateImage : ""
        imageSize: root.hasEmptyState && root.model.emptyStateImageSize !== undefined ? root.model.emptyStateImageSize
                                                                                         : Qt.size(100, 100)
        borderWidth: root.emptyStateBorderWidth
    }
}
