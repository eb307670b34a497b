import QtQuick
import QtTest
import Faceloom 1.0
import Perivox 1.0
import "qrc:/Qml"

// Tooltips, teaching popups, the dialog button box, banners, badges and markers.
TestCase {
    id: testCase
    name: "Messages"
    when: windowShown
    width: 500
    height: 500
    visible: true

    function colorOf(token) {
        return App.getColorSet(token, App.themeMode).normal
    }

    function init() {
        App.themeMode = "default"
        App.animationsOff = false
    }

    Item {
        id: host
        width: 500
        height: 500
    }

    Component { id: spy; SignalSpy {} }
    Component { id: toolTip; WToolTip {} }
    Component { id: coachmark; WCoachmark { titleText: "New"; bodyText: "Try this" } }
    Component { id: buttonBox; WDialogButtonBox {} }
    Component { id: alertBanner; FlAlertBanner { text: "Something happened" } }
    Component { id: badge; FlBadge {} }
    Component { id: indicator; FlIndicatorBadge {} }
    Component { id: marker; FlMeetingMarker {} }
    Component { id: banner; FlBanner { width: 300; headerText: "Header" } }
    Component { id: fileItem; FlFileItem { width: 300; fileNameLabel: "report.pdf"; fileSize: "2 MB"; senderName: "Ana" } }
    Component { id: fteDialog; WFTEDialog {} }
    Component { id: overflowList; WButtonsOverflowList {} }

    function spyOn(target, signalName) {
        return createTemporaryObject(spy, testCase, {target: target, signalName: signalName})
    }

    function test_toolTipShowsAboveOrBelowThePoint_data() {
        return [
            {tag: "arrow at the bottom: above", anchor: WBalloon.Bottom, above: true},
            {tag: "arrow at the top: below", anchor: WBalloon.Top, above: false},
        ]
    }

    function test_toolTipShowsAboveOrBelowThePoint(data) {
        App.animationsOff = true
        var tip = createTemporaryObject(toolTip, host, {arrowAnchor: data.anchor})
        var point = host.mapToGlobal(200, 250)
        tip.show("Hello there", point)
        tryCompare(tip, "opened", true)
        compare(tip.text, "Hello there")
        compare(tip.x, Math.round(200 - tip.width / 2), "centred on the point")
        if (data.above)
            compare(tip.y + tip.height, 250)
        else
            compare(tip.y, 250)
        compare(tip.balloon.arrowAnchor, data.anchor)
        if (data.above)
            compare(tip.bottomPadding, tip.arrowSize + tip.textPadding / 2)
        else
            compare(tip.topPadding, tip.arrowSize + tip.textPadding / 2)
        tip.close()
    }

    function test_toolTipWidthIsTheTextsAndCapped() {
        var tip = createTemporaryObject(toolTip, host, {text: "A rather long tooltip text for the cap"})
        compare(tip.width, tip.naturalWidth, "the text's width plus the padding")
        verify(tip.naturalWidth > 120)
        tip.maximumWidth = 120
        compare(tip.width, 120)
        tip.show(tip.text, host.mapToGlobal(250, 250))
        tryCompare(tip, "opened", true)
        verify(tip.contentItem.lineCount > 1, "wraps inside the cap")
        tip.close()
    }

    function test_toolTipColoursAndFade() {
        var tip = createTemporaryObject(toolTip, host)
        verify(Qt.colorEqual(tip.balloon.backgroundColor, colorOf("combobox-background")))
        verify(Qt.colorEqual(tip.balloon.borderColor, colorOf("combobox-border")))
        verify(Qt.colorEqual(tip.contentItem.color, colorOf("combobox-text")))
        compare(tip.fadeDuration, 300)
        App.animationsOff = true
        var quiet = createTemporaryObject(toolTip, host)
        compare(quiet.fadeDuration, 0)
        App.themeMode = "light"
        verify(Qt.colorEqual(tip.balloon.backgroundColor, colorOf("combobox-background")))
    }

    function test_toolTipClosesOnEscapeAndOutsidePress() {
        App.animationsOff = true
        var tip = createTemporaryObject(toolTip, host)
        // Escape reaches a popup that has the focus.
        tip.focus = true
        tip.show("Tip", host.mapToGlobal(250, 250))
        tryCompare(tip, "opened", true)
        keyClick(Qt.Key_Escape)
        tryCompare(tip, "visible", false)
        tip.show("Tip", host.mapToGlobal(250, 250))
        tryCompare(tip, "opened", true)
        mouseClick(host, 10, 490)
        tryCompare(tip, "visible", false)
        verify(!tip.hovered, "hover is reported only when enabled")
    }

    function test_coachmarkClosesOnOutsidePressOnly() {
        App.animationsOff = true
        var mark = createTemporaryObject(coachmark, host)
        var closed = spyOn(mark, "manualClosed")
        mark.show("", host.mapToGlobal(250, 250))
        tryCompare(mark, "opened", true)
        keyClick(Qt.Key_Escape)
        verify(mark.visible, "Escape does not close a teaching popup")
        mouseClick(host, 10, 490)
        tryCompare(mark, "visible", false)
        compare(closed.count, 0, "an outside press is not a manual close")
    }

    function test_coachmarkClosedByItsButton_data() {
        return [
            {tag: "by key", byKey: true},
            {tag: "by mouse", byKey: false},
        ]
    }

    function test_coachmarkClosedByItsButton(data) {
        App.animationsOff = true
        var mark = createTemporaryObject(coachmark, host)
        var closed = spyOn(mark, "manualClosed")
        mark.show("", host.mapToGlobal(250, 250))
        tryCompare(mark, "opened", true)
        verify(mark.closeButton.activeFocus, "the close button takes the focus when shown")
        compare(mark.closeButton.Accessible.name, "close")
        if (data.byKey) {
            keyClick(Qt.Key_Space)
        } else {
            mouseClick(mark.closeButton)
        }
        tryCompare(mark, "visible", false)
        compare(closed.count, 1)
        compare(mark.closedByKey, data.byKey)
    }

    Item {
        id: afterMark
        width: 10
        height: 10
        activeFocusOnTab: true
    }

    function test_coachmarkTabLeavesForTheNextItem() {
        App.animationsOff = true
        var mark = createTemporaryObject(coachmark, host, {nextFocusItem: afterMark, prevFocusItem: afterMark})
        mark.show("", host.mapToGlobal(250, 250))
        tryCompare(mark, "opened", true)
        verify(mark.closeButton.activeFocus)
        keyClick(Qt.Key_Tab)
        verify(afterMark.activeFocus)
        mark.close()
    }

    function test_dialogButtonBoxTextsAndFirstFocus() {
        var box = createTemporaryObject(buttonBox, host)
        compare(box.okButton.text, "Ok")
        compare(box.middleButton.text, "Middle")
        compare(box.cancelButton.text, "Cancel")
        verify(!box.middleButton.visible, "the middle button is hidden by default")
        verify(box.okButton.visible && box.cancelButton.visible)
        tryVerify(function() { return box.okButton.activeFocus }, 1000, "OK is focused first")
        var accepted = spyOn(box, "accepted")
        var rejected = spyOn(box, "rejected")
        var middle = spyOn(box, "middleClicked")
        box.middleVisible = true
        mouseClick(box.okButton)
        mouseClick(box.cancelButton)
        mouseClick(box.middleButton)
        compare(accepted.count, 1)
        compare(rejected.count, 1)
        compare(middle.count, 1)
    }

    function test_alertBannerTypes_data() {
        // word, indicator, [action, info, refresh, dismiss], centred
        var rows = [
            ["Error", "error", FlIndicatorBadge.Error, [0, 0, 0, 0], true],
            ["ErrorWithDismiss", "error", FlIndicatorBadge.Error, [0, 0, 0, 1], false],
            ["ErrorWithButton", "error", FlIndicatorBadge.Error, [1, 0, 0, 0], false],
            ["ErrorWithRefresh", "error", FlIndicatorBadge.Error, [0, 0, 1, 1], false],
            ["ErrorWithInfoButton", "error", FlIndicatorBadge.Error, [0, 1, 0, 1], false],
            ["Warning", "issue", FlIndicatorBadge.Warning, [0, 0, 0, 0], true],
            ["WarningWithDismiss", "issue", FlIndicatorBadge.Warning, [0, 0, 0, 1], false],
            ["WarningWithButton", "issue", FlIndicatorBadge.Warning, [1, 0, 0, 0], false],
            ["WarningWithInfoButton", "issue", FlIndicatorBadge.Warning, [0, 1, 0, 1], false],
            ["Success", "success", FlIndicatorBadge.Success, [0, 0, 0, 0], true],
            ["SuccessWithDismiss", "success", FlIndicatorBadge.Success, [0, 0, 0, 1], false],
            ["SuccessWithButton", "success", FlIndicatorBadge.Success, [1, 0, 0, 0], false],
            ["SuccessWithInfoButton", "success", FlIndicatorBadge.Success, [0, 1, 0, 1], false],
            ["Announcement", "announcement", FlIndicatorBadge.Info, [0, 0, 0, 0], true],
            ["AnnouncementWithDismiss", "announcement", FlIndicatorBadge.Info, [0, 0, 0, 1], false],
            ["AnnouncementWithButton", "announcement", FlIndicatorBadge.Info, [1, 0, 0, 0], false],
            ["AnnouncementWithInfoButton", "announcement", FlIndicatorBadge.Info, [0, 1, 0, 1], false],
            ["Transient", "transient", -1, [0, 0, 0, 0], false],
        ]
        return rows.map(function(row) {
            return {tag: row[0], type: FlAlertBanner[row[0]], word: row[1], indicator: row[2], buttons: row[3], centred: row[4]}
        })
    }

    function test_alertBannerTypes(data) {
        var alert = createTemporaryObject(alertBanner, host, {bannerType: data.type})
        verify(alert.visible)
        compare(alert.width, 300)
        compare(alert.backgroundColorSetName, "banner-" + data.word + "-background")
        compare(alert.textColorSetName, "banner-" + data.word + "-text")
        verify(Qt.colorEqual(alert.background.color, colorOf("banner-" + data.word + "-background")))
        verify(Qt.colorEqual(alert.label.color, colorOf("banner-" + data.word + "-text")))
        compare(alert.iconItem.visible, data.indicator !== -1)
        if (data.indicator !== -1)
            compare(alert.iconItem.indicatorType, data.indicator)
        compare(alert.spinner.visible, data.type === FlAlertBanner.Transient)
        compare(alert.actionButton.visible, data.buttons[0] === 1)
        compare(alert.infoButton.visible, data.buttons[1] === 1)
        compare(alert.refreshButton.visible, data.buttons[2] === 1)
        compare(alert.dismissButton.visible, data.buttons[3] === 1)
        compare(alert.centred, data.centred)
    }

    function test_alertBannerHiddenWithoutTypeAndRecolouredOnTheme() {
        var alert = createTemporaryObject(alertBanner, host)
        compare(alert.bannerType, -1)
        verify(!alert.visible)
        alert.bannerType = FlAlertBanner.ErrorWithInfoButton
        verify(alert.visible)
        compare(alert.actionButton.text, "Button")
        alert.buttonText = "Retry"
        compare(alert.infoButton.Accessible.name, "Something happened, Retry")
        App.themeMode = "light"
        verify(Qt.colorEqual(alert.background.color, colorOf("banner-error-background")))
        alert.bannerType = -1
        verify(!alert.visible)
    }

    function test_alertBannerButtonsSignal() {
        var alert = createTemporaryObject(alertBanner, host, {bannerType: FlAlertBanner.ErrorWithButton})
        var clicked = spyOn(alert, "clicked")
        var dismissed = spyOn(alert, "bannerDismissed")
        alert.actionButton.clicked()
        compare(clicked.count, 1)
        alert.bannerType = FlAlertBanner.WarningWithDismiss
        alert.dismissButton.clicked()
        compare(dismissed.count, 1)
    }

    function test_alertBannerHeight() {
        var alert = createTemporaryObject(alertBanner, host, {bannerType: FlAlertBanner.Error})
        verify(alert.height >= 34)
        alert.bannerHeight = 80
        compare(alert.height, 80)
    }

    function test_badgeText_data() {
        return [
            {tag: "above the maximum", text: "150", shown: "99+", padding: 8},
            {tag: "the maximum", text: "99", shown: "99", padding: 8},
            {tag: "negative", text: "-3", shown: "0", padding: 8},
            {tag: "zero", text: "0", shown: "0", padding: 8},
            {tag: "not a number", text: "abc", shown: "abc", padding: 16},
            {tag: "number with letters", text: "12abc", shown: "12abc", padding: 16},
            {tag: "lower maximum", text: "12", max: 9, shown: "9+", padding: 8},
        ]
    }

    function test_badgeText(data) {
        var props = {text: data.text}
        if (data.max !== undefined)
            props.maxNumber = data.max
        var item = createTemporaryObject(badge, host, props)
        compare(item.shownText, data.shown)
        compare(item.label.text, data.shown)
        compare(item.horizontalPadding, data.padding)
        compare(item.height, 18)
        compare(item.radius, 9)
        if (data.shown.length === 1)
            compare(item.width, 18, "one character is a circle")
        else
            compare(item.width, item.label.implicitWidth + data.padding)
    }

    function test_badgeTypes_data() {
        return [
            {tag: "core", type: FlBadge.Core, background: "badge-background", text: "badge-text"},
            {tag: "subtle", type: FlBadge.Subtle, background: "message-badge-regular-background", text: "label-secondary-text"},
        ]
    }

    function test_badgeTypes(data) {
        var item = createTemporaryObject(badge, host, {text: "5", badgeType: data.type})
        verify(Qt.colorEqual(item.color, colorOf(data.background)))
        verify(Qt.colorEqual(item.label.color, colorOf(data.text)))
        compare(item.label.font.pixelSize, 12)
    }

    function test_indicatorBadgeTypes_data() {
        var rows = [
            ["Unread", "unread-bold", "badge-notification-indicator"],
            ["Mention", "mention-bold", "badge-notification-indicator"],
            ["AllMention", "announcement-regular", "badge-notification-indicator"],
            ["NewlyAdded", "enter-room-bold", "badge-notification-indicator"],
            ["ErrorAlert", "priority-badge-filled", "badge-error-alert"],
            ["Recording", "record-filled", "badge-recording-indicator"],
            ["Warning", "warning-badge-filled", "badge-warning-indicator"],
            ["WarningAlert", "warning-badge-filled", "badge-warning-icon"],
            ["Success", "check-circle-badge-filled", "badge-success-indicator"],
            ["Error", "error-legacy-badge-filled", "badge-error-indicator"],
            ["Info", "info-badge-filled", "badge-background"],
            ["Muted", "alert-muted-bold", "label-secondary-text"],
            ["Alert", "alert-bold", "label-secondary-text"],
            ["OutgoingCall", "call-outgoing-bold", "label-secondary-text"],
            ["Blocked", "blocked-bold", "label-secondary-text"],
            ["Draft", "draft-indicator-bold", "label-secondary-text"],
            ["Disconnect", "", "label-secondary-text"],
            ["PopOut", "", "label-secondary-text"],
        ]
        return rows.map(function(row) { return {tag: row[0], type: FlIndicatorBadge[row[0]], icon: row[1], token: row[2]} })
    }

    function test_indicatorBadgeTypes(data) {
        var item = createTemporaryObject(indicator, host, {indicatorType: data.type})
        compare(item.svgName, data.icon)
        compare(item.colorToken, data.token)
        verify(Qt.colorEqual(item.svgColor, colorOf(data.token)))
        compare(item.width, 14)
        compare(item.height, 14)
        if (data.icon === "")
            compare(String(item.source), "")
    }

    function test_indicatorBadgeSelectionAndTheme() {
        var item = createTemporaryObject(indicator, host, {indicatorType: FlIndicatorBadge.Muted, isSelected: true})
        compare(item.colorToken, "label-primary-text")
        var before = String(item.svgColor)
        App.themeMode = "light"
        verify(Qt.colorEqual(item.svgColor, before), "the colour stays until the type changes")
        item.indicatorType = FlIndicatorBadge.Alert
        verify(Qt.colorEqual(item.svgColor, colorOf("label-primary-text")))
        verify(!Qt.colorEqual(item.svgColor, before))
    }

    function test_meetingMarkerTypes_data() {
        return [
            {tag: "inactive", type: FlMeetingMarker.Inactive, token: "button-secondary-active-background", striped: false},
            {tag: "inactive tentative", type: FlMeetingMarker.InactiveTentative, token: "button-secondary-active-background", striped: true},
            {tag: "accepted", type: FlMeetingMarker.Accepted, token: "button-join-fill-background", striped: false},
            {tag: "accepted tentative", type: FlMeetingMarker.AcceptedTentative, token: "button-join-fill-background", striped: true},
        ]
    }

    function test_meetingMarkerTypes(data) {
        ignoreWarning(/ColorSet name does not exist!/)
        var item = createTemporaryObject(marker, host, {markerType: data.type})
        compare(item.colorSetName, data.token)
        compare(item.tentative, data.striped)
        compare(item.width, 4)
        compare(item.height, 78)
    }

    function test_promotionalBannerSignals() {
        var item = createTemporaryObject(banner, host)
        compare(item.height, 56)
        compare(item.actionButton.text, "Show more")
        verify(Qt.colorEqual(item.color, colorOf("banner-transient-background")))
        var action = spyOn(item, "bannerActionButtonClicked")
        var close = spyOn(item, "bannerCloseButtonClicked")
        var clicked = spyOn(item, "clicked")
        mouseClick(item.actionButton)
        mouseClick(item.closeButton)
        mouseClick(item, 100, 5)
        compare(action.count, 1)
        compare(close.count, 1)
        compare(clicked.count, 1)
    }

    function test_fileItemProgressAndFailure() {
        var item = createTemporaryObject(fileItem, host)
        verify(!item.progress.visible)
        verify(!item.banner.visible)
        item.uploadProgress = 40
        verify(item.progress.visible)
        compare(item.progress.currentValue, 40)
        item.fileTransferFailedBannerType = FlAlertBanner.ErrorWithRefresh
        item.fileTransferFailedBannerText = "Upload failed"
        verify(item.banner.visible)
        compare(item.banner.text, "Upload failed")
    }

    function test_teachingDialogAccessibleNameDropsTags() {
        var dialog = createTemporaryObject(fteDialog, host, {titleText: "<b>New</b> feature", messageText: "Use <i>this</i> now"})
        compare(dialog.width, 400)
        compare(dialog.height, 386)
        compare(dialog.Accessible.name, "New feature, dialog, Use this now")
        var close = spyOn(dialog, "closeButtonClicked")
        var right = spyOn(dialog, "rightPillButtonClicked")
        dialog.rightPillButtonText = "Got it"
        mouseClick(dialog.closeButton)
        mouseClick(dialog.rightPillButton)
        compare(close.count, 1)
        compare(right.count, 1)
        verify(!dialog.leftPillButton.visible)
    }

    function test_overflowListReportsTheActionAndCloses() {
        App.animationsOff = true
        var list = createTemporaryObject(overflowList, host, {model: [
            {actionType: 7, iconName: "flag-bold", text: "Flag"},
            {actionType: 9, iconName: "own-fill", text: "Fill"},
        ]})
        var clicked = spyOn(list, "clicked")
        list.showPopup(host.mapToGlobal(250, 250))
        tryCompare(list, "opened", true)
        compare(list.width, 175)
        tryCompare(list.list, "count", 2)
        var second = list.list.itemAtIndex(1)
        compare(second.height, 40)
        mouseClick(second)
        compare(clicked.count, 1)
        compare(clicked.signalArguments[0][0], 9)
        tryCompare(list, "visible", false)
    }

    // Everything compiles and can be made with its defaults.
    function test_itemsLoad_data() {
        return ["WSelfMessageAvatar", "WToolTip", "WCoachmark"].map(function(name) { return {tag: name, name: name} })
    }

    function test_itemsLoad(data) {
        var component = Qt.createComponent("qrc:/Qml/" + data.name + ".qml")
        compare(component.status, Component.Ready, component.errorString())
        verify(createTemporaryObject(component, host) !== null)
    }
}
