import QtQuick
import QtQuick.Templates as T
import QtTest
import Faceloom 1.0
import Perivox 1.0
import PerivoxTesting 1.0
import "qrc:/Qml"

// Text display and input: fields, areas, the search field, named values, shortcut recording and
// links.
TestCase {
    id: testCase
    name: "Text"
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
        OpenedLinks.clear()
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

    function typeText(text) {
        for (var i = 0; i < text.length; ++i)
            keyClick(text[i])
    }

    Component { id: textField; FlTextField { placeholderText: "Name" } }

    function test_actionButtonShowsOnlyWithText() {
        var field = createTemporaryObject(textField, host)
        verify(!field.actionButton.visible, "no text, no action")
        field.textField.forceActiveFocus()
        typeText("ab")
        verify(field.actionButton.visible)
        compare(field.actionButton.iconName, "cancel-bold")
        compare(field.actionButton.Accessible.name, "Clear text input")
        compare(field.textField.rightPadding, 0)
        mouseClick(field.actionButton)
        compare(field.text, "")
        verify(field.textField.activeFocus, "clearing gives the input focus")
        verify(!field.actionButton.visible)
        compare(field.textField.rightPadding, 12)
    }

    function test_passwordToggleShowsAndHidesTheText() {
        var field = createTemporaryObject(textField, host, {isPasswordInput: true})
        field.textField.forceActiveFocus()
        typeText("secret")
        compare(field.textField.echoMode, TextInput.Password)
        compare(field.actionButton.iconName, "show-bold")
        compare(field.actionButton.Accessible.name, "Show text input")
        mouseClick(field.actionButton)
        compare(field.textField.echoMode, TextInput.Normal)
        compare(field.actionButton.iconName, "hide-bold")
        compare(field.actionButton.Accessible.name, "Hide text input")
        compare(field.text, "secret", "the toggle does not clear")
        mouseClick(field.actionButton)
        compare(field.textField.echoMode, TextInput.Password)
    }

    function test_errorStateSwitchesTokens_data() {
        return [
            {tag: "normal", error: false, background: "textinput-background", border: "textinput-border", placeholder: "textinput-placeholder-text"},
            {tag: "error", error: true, background: "textinput-error-background", border: "textinput-error-border", placeholder: "textinput-error-text"},
        ]
    }

    function test_errorStateSwitchesTokens(data) {
        var field = createTemporaryObject(textField, host, {showErrorState: data.error})
        verify(Qt.colorEqual(field.background.color, colorOf(data.background)))
        verify(Qt.colorEqual(field.background.border.color, colorOf(data.border)))
        verify(Qt.colorEqual(field.textField.placeholderTextColor, colorOf(data.placeholder)))
        field.textField.forceActiveFocus()
        verify(Qt.colorEqual(field.background.border.color, App.getColorSet(data.border, App.themeMode).focused),
               "the border takes the focused colour")
    }

    function test_fieldPassesItsSignalsOn() {
        var field = createTemporaryObject(textField, host)
        var accepted = spyOn(field, "accepted")
        var edited = spyOn(field, "textEdited")
        field.textField.forceActiveFocus()
        keyClick("x")
        keyClick(Qt.Key_Return)
        compare(edited.count, 1)
        compare(accepted.count, 1)
    }

    Component { id: inputField; FlTextInputField { titleText: "Server"; infoTest: "Your server's name" } }

    function test_inputFieldInfoTurnsIntoAnError() {
        var field = createTemporaryObject(inputField, host)
        verify(Qt.colorEqual(field.infoLabel.color, colorOf("label-secondary-text")))
        compare(field.infoLabel.leftPadding, 12)
        field.showErrorState = true
        verify(Qt.colorEqual(field.infoLabel.color, colorOf("label-error-text")))
        compare(field.infoLabel.leftPadding, 0)
        verify(field.textField.showErrorState)
    }

    Component { id: textArea; FlTextArea { width: 300 } }
    Component { id: menuAction; Rectangle { width: 16; height: 16 } }

    function test_counterShowsLengthAndLimit() {
        var area = createTemporaryObject(textArea, host, {maxCharacters: 100})
        verify(area.footer.visible)
        area.textArea.forceActiveFocus()
        typeText("seven c")
        compare(area.counter.text, "7/100")
        verify(area.clearButton.visible)
        mouseClick(area.clearButton)
        compare(area.counter.text, "0/100")
        verify(!area.clearButton.visible)
    }

    function test_noLimitNoFooterUnlessActions() {
        var area = createTemporaryObject(textArea, host)
        compare(area.maxCharacters, -1)
        verify(!area.footer.visible)
        var actions = createTemporaryObject(textArea, host, {menuModel: [createTemporaryObject(menuAction, testCase)]})
        verify(actions.footer.visible)
        verify(!actions.counter.visible, "no counter without a limit")
    }

    function test_areaTakesBackWhatPassesTheLimit() {
        var area = createTemporaryObject(textArea, host, {maxCharacters: 5})
        area.textArea.forceActiveFocus()
        typeText("abcdefgh")
        compare(area.textArea.length, 5)
        compare(area.counter.text, "5/5")
    }

    function test_clipboardMenuOffersWhatCanBeDone() {
        var field = createTemporaryObject(textField, host)
        var menu = field.textField.clipboardMenu
        compare(menu.count, 5)
        field.textField.forceActiveFocus()
        typeText("word")
        verify(!menu.itemAt(0).enabled, "no cut without a selection")
        verify(!menu.itemAt(1).enabled, "no copy without a selection")
        verify(menu.itemAt(4).enabled, "select all with text")
        field.textField.selectAll()
        verify(menu.itemAt(0).enabled)
        verify(menu.itemAt(1).enabled)
        compare(menu.itemAt(0).text, "Cut")
        compare(menu.itemAt(4).text, "Select all")
        mouseClick(field.textField, 20, 10, Qt.RightButton)
        tryCompare(menu, "opened", true)
        menu.close()
    }

    Component { id: searchField; WSearchField { width: 200 } }
    Component { id: after; WButton { text: "After" } }

    function test_searchRefusesTheSixtyFifthCharacter() {
        var field = createTemporaryObject(searchField, host)
        field.forceActiveFocus()
        verify(field.textField.activeFocus)
        var sixtyFive = ""
        for (var i = 0; i < 65; ++i)
            sixtyFive += String.fromCharCode(97 + i % 26)
        typeText(sixtyFive)
        compare(field.searchText.length, 64)
        compare(field.searchText, sixtyFive.substring(0, 64))
    }

    function test_tabReachesTheClearButtonOnlyWhileItShows() {
        var field = createTemporaryObject(searchField, host)
        var next = createTemporaryObject(after, host, {y: 100})
        var tabbedOut = spyOn(field, "tabOnCancelButton")
        field.forceActiveFocus()
        verify(!field.cancelButton.visible, "no text, no clear button")
        keyClick(Qt.Key_Tab)
        verify(!field.cancelButton.activeFocus)
        verify(!field.textField.activeFocus, "Tab passes on")

        field.forceActiveFocus()
        keyClick("q")
        verify(field.cancelButton.visible)
        compare(field.cancelButton.Accessible.name, "Clear Input")
        keyClick(Qt.Key_Tab)
        verify(field.cancelButton.activeFocus)
        keyClick(Qt.Key_Backtab)
        verify(field.textField.activeFocus)
        keyClick(Qt.Key_Tab)
        keyClick(Qt.Key_Tab)
        compare(tabbedOut.count, 1)

        mouseClick(field.cancelButton)
        compare(field.searchText, "")
        verify(field.textField.activeFocus)
        next.forceActiveFocus()
        field.searchText = "kept"
        verify(!field.cancelButton.visible, "hidden while the field has no focus")
    }

    Component { id: namedValue; WNamedValue { name: "Model"; value: "X1"; maximumWidth: 300 } }

    function test_namedValueReadsInLayoutOrder() {
        var pair = createTemporaryObject(namedValue, host)
        compare(pair.text, "Model: X1")
        compare(pair.Accessible.name, "Model: X1")
        verify(pair.nameItem.x < pair.valueItem.x)
        pair.LayoutMirroring.enabled = true
        compare(pair.text, "X1 :Model", "right to left: the value first")
        tryVerify(function() { return pair.nameItem.x > pair.valueItem.x })
        pair.nameItem.forceActiveFocus()
        keyClick(Qt.Key_Tab)
        verify(pair.valueItem.activeFocus, "Tab moves from the name to the value")
    }

    Component { id: multiline; WTextEditElideMultiline { maximumWidth: 120; maximumLineCount: 2 } }

    function test_multilineElidesOnlyItsLastLine() {
        var edit = createTemporaryObject(multiline, host, {originalText: "one two three four five six seven eight nine ten eleven twelve"})
        compare(edit.lines.length, 2)
        verify(edit.lines[1].indexOf("…") > 0, "the last line is elided")
        verify(edit.lines[0].indexOf("…") < 0)
        compare(edit.Accessible.name, edit.originalText)
        var brief = createTemporaryObject(multiline, host, {originalText: "one"})
        compare(brief.lines.length, 1)
        compare(brief.preferredHeight * 2, edit.preferredHeight)
        brief.fixedHeight = true
        compare(brief.preferredHeight, edit.preferredHeight)
    }

    Component { id: shortcutsLabel; FlShortcutsLabel { placeholderText: "Type a shortcut" } }

    function test_shortcutLabelRecordsAKeySequence() {
        var label = createTemporaryObject(shortcutsLabel, host)
        var recorded = spyOn(label, "sequenceRecorded")
        verify(label.showsPlaceholder)
        verify(Qt.colorEqual(label.label.color, App.getColorSet("label-primary-text", App.themeMode).disabled))
        label.isInEditMode = true
        verify(label.box.activeFocus, "edit mode takes the focus")
        keyPress(Qt.Key_Control, Qt.ControlModifier)
        keyRelease(Qt.Key_Control, Qt.ControlModifier)
        compare(label.labelText, "", "a lone modifier records nothing")
        keyClick(Qt.Key_A, Qt.ControlModifier)
        compare(label.labelText, "Ctrl + A")
        compare(recorded.count, 1)
        verify(!label.showsPlaceholder)
        label.isInEditMode = false
        keyClick(Qt.Key_B, Qt.ControlModifier)
        compare(label.labelText, "Ctrl + A", "outside edit mode nothing is recorded")
    }

    function test_shortcutLabelBorderAndBadge_data() {
        return [
            {tag: "available", props: {isAvailable: true}, token: "label-success-text", state: "normal", badge: true, error: false},
            {tag: "unavailable", props: {isUnavailable: true}, token: "label-error-text", state: "normal", badge: true, error: true},
            {tag: "selected", props: {isSelected: true}, token: "textinput-border", state: "checked", badge: false},
            {tag: "editing", props: {isInEditMode: true}, token: "textinput-border", state: "checked", badge: false},
            {tag: "at rest", props: {}, token: "textinput-border", state: "normal", badge: false},
        ]
    }

    function test_shortcutLabelBorderAndBadge(data) {
        var label = createTemporaryObject(shortcutsLabel, host, data.props)
        verify(Qt.colorEqual(label.box.border.color, App.getColorSet(data.token, App.themeMode)[data.state]))
        compare(label.indicator.visible, data.badge)
        if (data.badge)
            compare(label.indicator.indicatorType, data.error ? FlIndicatorBadge.Error : FlIndicatorBadge.Success)
    }

    Component { id: textEdit; WTextEdit {} }

    function test_onlyWebLinksOpen_data() {
        return [
            {tag: "https", link: "https://example.com/help", opened: true},
            {tag: "http", link: "http://example.com/", opened: true},
            {tag: "upper-case scheme", link: "HTTPS://example.com/", opened: true},
            {tag: "file", link: "file:///etc/passwd", opened: false, scheme: "file"},
            {tag: "javascript", link: "javascript:alert(1)", opened: false, scheme: "javascript"},
            {tag: "no scheme", link: "example.com", opened: false, scheme: ""},
        ]
    }

    function test_onlyWebLinksOpen(data) {
        var edit = createTemporaryObject(textEdit, host)
        if (!data.opened)
            ignoreWarning(new RegExp("\\[WTextEdit\\] link not opened: scheme \"" + data.scheme + "\" is not allowed$"))
        edit.openLink(data.link)
        compare(OpenedLinks.urls.length, data.opened ? 1 : 0)
        if (data.opened)
            compare(OpenedLinks.urls[0].toLowerCase(), data.link.toLowerCase())
    }

    Component { id: linkText; WTextEditLink { text: "<a href=\"https://example.com/x\">help</a> and <a href=\"file:///bin/sh\">run</a>" } }

    function test_clickedLinksGoThroughTheOpener() {
        var edit = createTemporaryObject(linkText, host)
        compare(edit.textFormat, TextEdit.RichText)
        verify(edit.readOnly)
        compare(edit.Accessible.role, Accessible.StaticText)
        var linkSpy = spyOn(edit, "linkActivated")
        mouseClick(edit, 5, edit.height / 2)
        compare(linkSpy.count, 1)
        compare(OpenedLinks.urls, ["https://example.com/x"])
        ignoreWarning(new RegExp("scheme \"file\" is not allowed$"))
        mouseClick(edit, edit.width - 5, edit.height / 2)
        compare(linkSpy.count, 2)
        compare(OpenedLinks.urls.length, 1, "the file link is not handed out")
    }

    Component { id: textInput; Item { width: 200; height: 28; property alias input: input; WTextInput { id: input; placeholderText: "Type here" } } }

    function test_textInputEscapeClearsAndPlaceholderShowsWhileEmpty() {
        var box = createTemporaryObject(textInput, host)
        verify(box.input.placeholder.visible)
        box.input.forceActiveFocus()
        typeText("abc")
        verify(!box.input.placeholder.visible)
        keyClick(Qt.Key_Escape)
        compare(box.input.text, "")
        verify(box.input.placeholder.visible)
        compare(box.input.Accessible.name, "Type here")
    }

    Component { id: wTextField; WTextField { width: 200; placeholderText: "Search" } }
    Component { id: wTextArea; WTextArea { width: 200; placeholderText: "Write something long" } }

    function test_fieldAndAreaBordersShowTheFocus_data() {
        return [
            {tag: "field", component: wTextField, radius: 14},
            {tag: "area", component: wTextArea, radius: 8},
        ]
    }

    function test_fieldAndAreaBordersShowTheFocus(data) {
        var control = createTemporaryObject(data.component, host)
        compare(control.background.radius, data.radius)
        verify(Qt.colorEqual(control.background.border.color, colorOf("textinput-border")))
        control.forceActiveFocus()
        verify(Qt.colorEqual(control.background.border.color, App.getColorSet("textinput-border", App.themeMode).focused))
        compare(control.Accessible.name, control.placeholderText, "the placeholder names it")
    }

    Component { id: lineEdit; WFlickableLineEdit { width: 80; height: 30 } }

    function test_lineEditStaysOnOneLineAndFollowsTheCursor() {
        var edit = createTemporaryObject(lineEdit, host)
        var accepted = spyOn(edit, "accepted")
        edit.lineEdit.forceActiveFocus()
        typeText("a rather long line of text")
        keyClick(Qt.Key_Return)
        compare(accepted.count, 1)
        compare(edit.text.indexOf("\n"), -1, "Return ends the input instead of breaking the line")
        verify(edit.contentX > 0, "scrolled to keep the cursor in view")
        keyClick(Qt.Key_Home)
        var cursor = edit.lineEdit.cursorRectangle
        verify(edit.contentX <= cursor.x && cursor.x + cursor.width <= edit.contentX + edit.width, "back at the start")
    }

    Component { id: flickableEdit; WFlickableTextEdit { width: 100; height: 40 } }

    function test_flickableTextEditShowsABarWhenTaller() {
        var edit = createTemporaryObject(flickableEdit, host, {text: "short"})
        verify(!edit.T.ScrollBar.vertical.visible)
        edit.text = "one two three four five six seven eight nine ten eleven twelve thirteen fourteen"
        verify(edit.contentHeight > edit.height)
        verify(edit.T.ScrollBar.vertical.visible)
    }

    Component { id: elideEdit; WTextEditElide { maximumWidth: 60 } }
    Component { id: textElide; WTextElide { width: 60 } }

    function test_elidedTextKeepsTheWholeTextAsItsName() {
        var edit = createTemporaryObject(elideEdit, host, {originalText: "A name far too long to fit"})
        verify(edit.isElided)
        verify(edit.text.length < edit.originalText.length)
        compare(edit.Accessible.name, "A name far too long to fit")
        edit.originalText = "Ok"
        verify(!edit.isElided)
        compare(edit.text, "Ok")
        var plain = createTemporaryObject(textElide, host, {text: "one two three four five six seven eight nine ten"})
        compare(plain.maximumLineCount, 2)
        verify(plain.truncated)
    }
}
