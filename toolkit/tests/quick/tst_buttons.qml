import QtQuick
import QtTest
import Faceloom 1.0
import Perivox 1.0
import "qrc:/Qml"

// Buttons: activation by key and mouse, tokens by type, icons, exclusive halves, arrow keys between
// halves and focus rings.
TestCase {
    id: testCase
    name: "Buttons"
    when: windowShown
    width: 400
    height: 300
    visible: true

    function colorOf(token) {
        return App.getColorSet(token, App.themeMode).normal
    }

    function init() {
        App.themeMode = "default"
    }

    // The toolkit's QML reads these Qt values through FlQt, which must give Qt's own.
    function test_flQtGivesQtsOwnValues_data() {
        return [
            {tag: "TabFocus", ours: FlQt.TabFocus, qts: Qt.TabFocus},
            {tag: "StrongFocus", ours: FlQt.StrongFocus, qts: Qt.StrongFocus},
            {tag: "NoFocus", ours: FlQt.NoFocus, qts: Qt.NoFocus},
            {tag: "RightToLeft", ours: FlQt.RightToLeft, qts: Qt.RightToLeft},
            {tag: "LeftToRight", ours: FlQt.LeftToRight, qts: Qt.LeftToRight},
            {tag: "NoButton", ours: FlQt.NoButton, qts: Qt.NoButton},
            {tag: "AllButtons", ours: FlQt.AllButtons, qts: Qt.AllButtons},
        ]
    }

    function test_flQtGivesQtsOwnValues(data) {
        compare(data.ours, data.qts)
    }

    Component { id: focusButtonComponent; WButton { text: "Tab only" } }
    Component { id: hoverAreaComponent; Item { width: 10; height: 10; WSystemToolTip { text: "tip" } } }

    function test_buttonsTakeFocusByTabOnlyAndTooltipAreasLetClicksThrough() {
        var button = createTemporaryObject(focusButtonComponent, host)
        compare(button.focusPolicy, Qt.TabFocus)
        var area = createTemporaryObject(hoverAreaComponent, host)
        compare(area.children[0].acceptedButtons, Qt.NoButton)
    }

    Item {
        id: host
        width: 400
        height: 300
    }

    Component { id: wButton; WButton { text: "Go"; width: 80; height: 30 } }
    Component { id: flButtonBase; FlButtonBase { text: "Base"; width: 80; height: 30 } }
    Component { id: hyperlinkButton; FlHyperlinkButton { text: "Link" } }
    Component { id: flTag; FlTag {} }
    Component { id: pillButton; FlPillButton { text: "Pill" } }
    Component { id: roundButton; FlRoundButton {} }
    Component { id: toolButton; FlToolButton { iconName: "flag-bold" } }
    Component { id: toggleButton; FlToggleButton { leftButtonIcon: "flag-bold"; rightButtonIcon: "own-fill" } }
    Component { id: dualButton; FlDualButton { text: "Dual"; rightButtonIcon: "flag-bold" } }
    Component { id: dualIconButton; FlDualIconButton { leftButtonIcon: "flag-bold"; rightButtonIcon: "own-fill" } }
    Component { id: splitButton; WSvgSplitButton { width: 120; height: 30; leftText: "L"; rightText: "R" } }
    Component { id: keyButton; WKeyButton { primary: "2"; secondary: "ABC" } }
    Component { id: badgeButton; FlBadgeButton { buttonText: "Inbox"; badgeText: "150"; iconName: "flag-bold"; tooltip: "Unread messages" } }
    Component { id: spy; SignalSpy {} }

    function spyOn(target, signalName) {
        return createTemporaryObject(spy, testCase, {target: target, signalName: signalName})
    }

    function test_wButtonActsOnKeyRelease_data() {
        return [{tag: "Space", key: Qt.Key_Space}, {tag: "Enter", key: Qt.Key_Enter}, {tag: "Return", key: Qt.Key_Return}]
    }

    function test_wButtonActsOnKeyRelease(data) {
        var button = createTemporaryObject(wButton, host)
        var clicked = spyOn(button, "clicked")
        var triggered = spyOn(button, "triggered")
        button.forceActiveFocus(Qt.TabFocusReason)
        keyPress(data.key)
        compare(clicked.count, 0, "nothing on press")
        compare(triggered.count, 0)
        keyRelease(data.key)
        compare(clicked.count, 1)
        compare(triggered.count, 1)
        compare(triggered.signalArguments[0][0], true)
    }

    function test_wButtonMousePressTriggersAtOnce() {
        var button = createTemporaryObject(wButton, host)
        var triggered = spyOn(button, "triggered")
        var clicked = spyOn(button, "clicked")
        mousePress(button, 10, 10)
        compare(triggered.count, 1)
        compare(triggered.signalArguments[0][0], false)
        compare(clicked.count, 0)
        mouseRelease(button, 10, 10)
        compare(clicked.count, 1)
    }

    function test_wButtonFollowsStateAndTheme() {
        var button = createTemporaryObject(wButton, host)
        verify(Qt.colorEqual(button.background.color, "#ff0000"))
        verify(Qt.colorEqual(button.label.color, "#00ff00"))
        mousePress(button, 10, 10)
        verify(Qt.colorEqual(button.background.color, "#0000ff"), "pressed colour")
        mouseRelease(button, 10, 10)
        App.themeMode = "light"
        verify(Qt.colorEqual(button.background.color, colorOf("button-primary")))
        verify(Qt.colorEqual(button.label.color, "#ff00ff"))
        compare(button.Accessible.name, "Go")
        button.tooltip = "Start"
        compare(button.Accessible.name, "Start")
    }

    function test_checkableBaseTogglesOnEnter_data() {
        return [
            {tag: "checkable, Enter", checkable: true, key: Qt.Key_Enter, toggled: 1, clicked: 0, checked: true},
            {tag: "checkable, Space", checkable: true, key: Qt.Key_Space, toggled: 1, clicked: 0, checked: true},
            {tag: "plain, Enter", checkable: false, key: Qt.Key_Enter, toggled: 0, clicked: 1, checked: false},
        ]
    }

    function test_checkableBaseTogglesOnEnter(data) {
        var button = createTemporaryObject(flButtonBase, host, {checkable: data.checkable})
        var toggled = spyOn(button, "toggled")
        var clicked = spyOn(button, "clicked")
        button.forceActiveFocus(Qt.TabFocusReason)
        keyPress(data.key)
        compare(toggled.count, 0)
        keyRelease(data.key)
        compare(toggled.count, data.toggled)
        compare(clicked.count, data.clicked)
        compare(button.checked, data.checked)
    }

    function test_hyperlinkActsOnPress_data() {
        return [{tag: "Space", key: Qt.Key_Space}, {tag: "Return", key: Qt.Key_Return}]
    }

    function test_hyperlinkActsOnPress(data) {
        var link = createTemporaryObject(hyperlinkButton, host)
        var clicked = spyOn(link, "clicked")
        link.forceActiveFocus(Qt.TabFocusReason)
        keyPress(data.key)
        compare(clicked.count, 1)
        keyRelease(data.key)
        compare(clicked.count, 1, "the release does not act again")
    }

    function test_hyperlinkStyles_data() {
        return [
            {tag: "hyperlink", style: FlHyperlinkButton.Hyperlink, token: "hyperlink-accent-text"},
            {tag: "destructive", style: FlHyperlinkButton.Destructive, token: "hyperlink-destructive-text"},
            {tag: "share", style: FlHyperlinkButton.Share, token: "hyperlink-share-text"},
        ]
    }

    function test_hyperlinkStyles(data) {
        var link = createTemporaryObject(hyperlinkButton, host, {style: data.style})
        compare(link.textColorSetName, data.token)
        verify(Qt.colorEqual(link.contentItem.color, colorOf(data.token)))
    }

    function test_tagTokensByType_data() {
        return [
            {tag: "static", type: FlTag.Static, word: "static"},
            {tag: "dark", type: FlTag.Dark, word: "primary"},
            {tag: "cobalt", type: FlTag.Cobalt, word: "cobalt"},
            {tag: "gold", type: FlTag.Gold, word: "gold"},
            {tag: "past the end", type: 11, word: "static"},
            {tag: "negative", type: -1, word: "static"},
        ]
    }

    function test_tagTokensByType(data) {
        if (data.word === "gold")
            ignoreWarning(/ColorSet name does not exist!/)
        var tag = createTemporaryObject(flTag, host, {type: data.type})
        compare(tag.text, "New!")
        compare(tag.backgroundColorSetName, "tag-" + data.word + "-background")
        compare(tag.textColorSetName, "tag-" + data.word + "-text")
        compare(tag.borderColorSetName, "tag-" + data.word + "-border")
        if (data.word !== "gold") {
            verify(Qt.colorEqual(tag.background.color, colorOf("tag-" + data.word + "-background")))
            verify(Qt.colorEqual(tag.background.border.color, colorOf("tag-" + data.word + "-border")))
        }
        compare(tag.background.border.width, 1)
        compare(tag.radius, 4)
    }

    function test_pillButtonIcons_data() {
        return [
            {tag: "text only", left: "", right: ""},
            {tag: "left icon", left: "flag-bold", right: ""},
            {tag: "both icons", left: "flag-bold", right: "own-fill"},
        ]
    }

    function test_pillButtonIcons(data) {
        var button = createTemporaryObject(pillButton, host, {leftIcon: data.left, rightIcon: data.right})
        verify(button.label.visible)
        compare(button.leftIconItem.visible, data.left !== "")
        compare(button.rightIconItem.visible, data.right !== "")
        if (data.left === "")
            compare(String(button.leftIconItem.source), "")
        else
            compare(String(button.leftIconItem.source), "image://svg/" + button.textColor + "/" + data.left)
        if (data.right === "")
            compare(String(button.rightIconItem.source), "")
    }

    function test_roundButtonWithoutIconShowsNone() {
        var button = createTemporaryObject(roundButton, host)
        verify(!button.iconItem.visible)
        compare(String(button.iconItem.source), "")
        button.buttonIcon = "flag-bold"
        verify(button.iconItem.visible)
        tryVerify(function() { return button.dataIconSize.width > 0 })
        compare(String(button.iconItem.source), "image://svg/" + button.textColor + "/flag-bold")
    }

    function test_toolButtonTokens() {
        var button = createTemporaryObject(toolButton, host)
        compare(button.iconColorSetName, "interactiveicon-primary-outline-icon-inactive")
        verify(Qt.colorEqual(button.iconColor, colorOf("interactiveicon-primary-outline-icon-inactive")))
        button.hoverOverride = true
        verify(Qt.colorEqual(button.iconColor, "#ffff00"), "the hovered colour without hover")
        button.hoverOverride = false
        button.checkable = true
        button.checked = true
        compare(button.iconColorSetName, "interactiveicon-primary-outline-icon-active")
        verify(Qt.colorEqual(button.iconColor, "#0000ff"))
    }

    function test_toggleHalvesAreExclusive() {
        var toggle = createTemporaryObject(toggleButton, host)
        mouseClick(toggle.leftButton)
        verify(toggle.leftButton.checked)
        verify(!toggle.rightButton.checked)
        compare(toggle.leftButton.backgroundColorSetName, "toggleButton-active-background")
        compare(toggle.rightButton.backgroundColorSetName, "toggleButton-inactive-background")
        mouseClick(toggle.rightButton)
        verify(toggle.rightButton.checked)
        verify(!toggle.leftButton.checked, "checking one half unchecks the other")
        compare(toggle.leftButton.iconColorSetName, "toggleButton-inactive-text")
        compare(toggle.leftButton.width, 28)
    }

    function test_arrowKeysMoveBetweenHalves_data() {
        return [
            {tag: "dual, Right from left", component: dualButton, props: {}, from: "left", key: Qt.Key_Right, to: "right"},
            {tag: "dual, Right from right", component: dualButton, props: {}, from: "right", key: Qt.Key_Right, to: "left"},
            {tag: "dual icon side by side, Right", component: dualIconButton, props: {horizontal: true}, from: "left", key: Qt.Key_Right, to: "right"},
            {tag: "dual icon side by side, Up stays", component: dualIconButton, props: {horizontal: true}, from: "left", key: Qt.Key_Up, to: "left"},
            {tag: "dual icon stacked, Up", component: dualIconButton, props: {horizontal: false}, from: "left", key: Qt.Key_Up, to: "right"},
            {tag: "toggle, Right", component: toggleButton, props: {}, from: "left", key: Qt.Key_Right, to: "right"},
            {tag: "toggle, Left", component: toggleButton, props: {}, from: "right", key: Qt.Key_Left, to: "left"},
        ]
    }

    function test_arrowKeysMoveBetweenHalves(data) {
        var buttons = createTemporaryObject(data.component, host, data.props)
        var from = data.from === "left" ? buttons.leftButton : buttons.rightButton
        var to = data.to === "left" ? buttons.leftButton : buttons.rightButton
        from.forceActiveFocus(Qt.TabFocusReason)
        verify(from.activeFocus)
        keyClick(data.key)
        verify(to.activeFocus)
    }

    function test_halvesMirrorRightToLeft() {
        var toggle = createTemporaryObject(toggleButton, host)
        verify(toggle.leftButton.roundFirst, "left to right: the left half is round on the left")
        verify(toggle.leftButton.x < toggle.rightButton.x)
        toggle.LayoutMirroring.enabled = true
        verify(toggle.leftButton.mirrored)
        verify(!toggle.leftButton.roundFirst, "mirrored: its round side is the right one")
        verify(toggle.rightButton.roundFirst)
        tryVerify(function() { return toggle.leftButton.x > toggle.rightButton.x })
        compare(toggle.leftButton.frame.x, -toggle.leftButton.frame.extra)
    }

    Component { id: svgButton; WSvgButton { text: "Share"; iconName: "flag-bold"; width: 100; height: 30 } }

    function test_svgButtonKeepsItsBorderUnderFocus() {
        var button = createTemporaryObject(svgButton, host, {borderColorSetName: "hv-default-border"})
        compare(button.tooltip, "Share", "the text is the tooltip")
        compare(button.Accessible.name, "Share")
        compare(button.radius, 15)
        compare(button.background.border.width, 1)
        button.forceActiveFocus(Qt.TabFocusReason)
        verify(button.visualFocus)
        compare(button.background.border.width, 1)
        verify(Qt.colorEqual(button.background.border.color, colorOf("hv-default-border")))
        compare(String(button.iconItem.source), "image://svg/" + colorOf("buttonText-secondary") + "/flag-bold")
        button.showSvgIconOriginalColor = true
        compare(String(button.iconItem.source), "qrc:/Resources/flag-bold.svg")
    }

    function test_halvesCarryAccessibleNames() {
        var dual = createTemporaryObject(dualButton, host, {leftAccessibleName: "Camera", rightAccessibleName: "More"})
        compare(dual.leftButton.Accessible.name, "Camera")
        compare(dual.rightButton.Accessible.name, "More")
        compare(dual.height, 30)
        compare(dual.rightButton.width, 30)
    }

    function test_focusRingWidths_data() {
        return [
            {tag: "WButton without border", component: wButton, rest: 0, ring: 2},
            {tag: "WButton", component: wButton, props: {borderColorSetName: "hv-default-border"}, rest: 1, ring: 2},
            {tag: "WButton, border 3", component: wButton, props: {borderColorSetName: "hv-default-border", borderWidth: 3}, rest: 3, ring: 4},
            {tag: "FlHyperlinkButton", component: hyperlinkButton, rest: 0, ring: 1, ringToken: "button-hyperlink-border"},
            {tag: "FlRoundButton", component: roundButton, ring: 2},
            {tag: "FlToolButton", component: toolButton, rest: 0, ring: 2},
            {tag: "FlPillButton", component: pillButton, pillData: true},
        ]
    }

    function test_focusRingWidths(data) {
        var button = createTemporaryObject(data.component, host, data.props || {})
        var frame = button.frame
        if (data.rest !== undefined)
            compare(frame.border.width, data.rest)
        var rest = frame.border.width
        button.forceActiveFocus(Qt.TabFocusReason)
        verify(button.visualFocus)
        compare(frame.border.width, data.pillData ? button.dataBorder + 1 : data.ring)
        verify(Qt.colorEqual(frame.border.color, colorOf(data.ringToken || "global-focus-outline")))
        button.focus = false
        compare(frame.border.width, rest)
    }

    function test_splitButtonHalvesSignal() {
        var split = createTemporaryObject(splitButton, host, {leftIconName: "flag-bold", leftCheckedIconName: "own-fill"})
        var left = spyOn(split, "leftClicked")
        var right = spyOn(split, "rightClicked")
        mouseClick(split.leftButton)
        mouseClick(split.rightButton)
        mouseClick(split.rightButton)
        compare(left.count, 1)
        compare(right.count, 2)
        compare(split.leftButton.shownIcon, "flag-bold")
        split.leftButton.checkable = true
        split.leftButton.checked = true
        compare(split.leftButton.shownIcon, "own-fill")
        split.showSeparator = false
        verify(!split.separator.visible)
    }

    function test_keyButtonShowsDigitAndLetters() {
        var key = createTemporaryObject(keyButton, host)
        compare(key.width, 52)
        compare(key.radius, 26)
        compare(key.Accessible.name, "2 ABC")
    }

    function test_badgeButtonCapsItsCount() {
        var button = createTemporaryObject(badgeButton, host)
        compare(button.badge.shownText, "99+")
        compare(button.Accessible.name, "Unread messages")
        compare(button.height, 26)
        button.badgeVisible = false
        verify(!button.badge.visible)
    }

    // Every button compiles and can be made with its defaults.
    function test_buttonsLoad_data() {
        return ["WPillButton", "WSvgButton", "WSvgIconButton", "WMessageBannerButton", "WHyperlink", "WTag",
                "FlIconButton", "WSvgSplitIconButton"].map(function(name) { return {tag: name, name: name} })
    }

    function test_buttonsLoad(data) {
        var component = Qt.createComponent("qrc:/Qml/" + data.name + ".qml")
        compare(component.status, Component.Ready, component.errorString())
        verify(createTemporaryObject(component, host) !== null)
    }
}
