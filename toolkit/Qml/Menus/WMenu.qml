import QtQuick
import QtQuick.Templates as T
import Perivox 1.0
import "ThemeUtils.js" as ThemeUtils

// A menu of WMenuItems as wide as its widest item, within `minimumWidth` and `maximumWidth`.
T.Menu {
    id: root

    property real maximumWidth: 300
    property real minimumWidth: 0
    property int menuPaddings: 8
    property string backgroundColorSetName: "background-primary"
    property string backgroundBolderColorSetName: "legacy-separator-primary"
    property int backgroundRadius: 0
    property string themeType: App.themeMode
    readonly property real naturalWidth: {
        var widest = 0
        var largestPadding = menuPaddings
        for (var i = 0; i < count; ++i) {
            var entry = itemAt(i)
            if (!entry)
                continue
            widest = Math.max(widest, entry.implicitWidth)
            if (entry.leftPadding !== undefined)
                largestPadding = Math.max(largestPadding, entry.leftPadding, entry.rightPadding)
        }
        return widest + 2 * largestPadding
    }

    width: Math.max(minimumWidth, Math.min(maximumWidth, naturalWidth))
    implicitHeight: Math.max(implicitBackgroundHeight + topInset + bottomInset, implicitContentHeight + topPadding + bottomPadding)
    padding: menuPaddings
    margins: 0
    delegate: WMenuItem {}

    contentItem: ListView {
        implicitHeight: contentHeight
        model: root.contentModel
        topMargin: 2
        bottomMargin: 2
        // Scrolls only when the menu is taller than its window.
        interactive: Window.window ? contentHeight + root.topPadding + root.bottomPadding > Window.window.height : false
        clip: true
        currentIndex: root.currentIndex
    }

    background: WFrame {
        implicitWidth: 100
        implicitHeight: 20
        backgroundColorSetName: root.backgroundColorSetName
        borderColorSetName: root.backgroundBolderColorSetName
        radius: root.backgroundRadius
    }
}
