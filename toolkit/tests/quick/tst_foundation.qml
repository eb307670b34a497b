import QtQuick
import QtTest
import Perivox 1.0
import "qrc:/Qml"

// The foundation items: theme-bound colours, borders, icons, text tooltips, fades and spinners.
TestCase {
    id: testCase
    name: "Foundation"
    when: windowShown
    width: 300
    height: 300
    // Hover, spinners and fades need items that are really shown.
    visible: true

    function colorOf(token) {
        return App.getColorSet(token, App.themeMode).normal
    }

    function init() {
        App.themeMode = "default"
        App.animationsOff = false
    }

    function cleanup() {
        App.themeMode = "default"
        App.animationsOff = false
    }

    Component { id: rectangleComponent; WRectangle { width: 20; height: 20 } }
    Component { id: frameComponent; WFrame { width: 20; height: 20 } }
    Component { id: textComponent; WText { text: "Hello" } }
    Component { id: iconComponent; WSvgIcon { svgName: "flag-bold" } }

    function test_coloursFollowTheThemeInPlace() {
        var rectangle = createTemporaryObject(rectangleComponent, testCase)
        var text = createTemporaryObject(textComponent, testCase)
        var icon = createTemporaryObject(iconComponent, testCase, {svgColorSetName: "icon-primary"})
        verify(Qt.colorEqual(rectangle.color, "#ff0000"))
        verify(Qt.colorEqual(text.color, "#00ff00"))
        verify(Qt.colorEqual(icon.iconColor, "#ffff00"))
        tryCompare(icon, "status", Image.Ready)

        App.themeMode = "light"
        verify(Qt.colorEqual(rectangle.color, "#ffffff"))
        verify(Qt.colorEqual(text.color, "#000000"))
        verify(Qt.colorEqual(icon.iconColor, "#ff00ff"))
        compare(String(icon.source), "image://svg/#ff00ff/flag-bold")
        tryCompare(icon, "status", Image.Ready)

        App.themeMode = "default"
        verify(Qt.colorEqual(rectangle.color, "#ff0000"))
    }

    function test_unknownOrEmptyTokenIsTransparent_data() {
        return [{tag: "unknown", token: "no-such-token"}, {tag: "empty", token: ""}]
    }

    function test_unknownOrEmptyTokenIsTransparent(data) {
        if (data.token !== "")
            ignoreWarning(/ColorSet name does not exist!/)
        var rectangle = createTemporaryObject(rectangleComponent, testCase, {backgroundColorSetName: data.token})
        verify(Qt.colorEqual(rectangle.color, "transparent"))
    }

    function test_frameBorder_data() {
        return [
            {tag: "default", token: "hv-default-border", borderWidth: 1, width: 1},
            {tag: "wide", token: "hv-default-border", borderWidth: 5, width: 5},
            {tag: "empty token, default width", token: "", borderWidth: 1, width: 0},
            {tag: "empty token, wide", token: "", borderWidth: 5, width: 0},
        ]
    }

    function test_frameBorder(data) {
        var frame = createTemporaryObject(frameComponent, testCase, {borderColorSetName: data.token, borderWidth: data.borderWidth})
        compare(frame.border.width, data.width)
        if (data.width > 0)
            verify(Qt.colorEqual(frame.border.color, "#0000ff"))
    }

    function test_svgIconColour_data() {
        return [
            {tag: "plain colour", setName: "", svgColor: "#123456", expected: "#123456"},
            {tag: "colour set wins", setName: "icon-primary", svgColor: "#123456", expected: "#ffff00"},
        ]
    }

    function test_svgIconColour(data) {
        var icon = createTemporaryObject(iconComponent, testCase, {svgColorSetName: data.setName, svgColor: data.svgColor})
        verify(Qt.colorEqual(icon.iconColor, data.expected))
        compare(String(icon.source), "image://svg/" + data.expected + "/flag-bold")
        compare(icon.height, 12)
    }

    function test_svgIconWithoutNameHasNoSource() {
        var icon = createTemporaryObject(iconComponent, testCase, {svgName: ""})
        compare(String(icon.source), "")
    }

    function test_textToolTipOnlyWhileTruncated_data() {
        return [
            {tag: "fits", text: "Hi", truncated: false},
            {tag: "cut off", text: "A text far too long for the forty pixels it gets", truncated: true},
        ]
    }

    function test_textToolTipOnlyWhileTruncated(data) {
        var text = createTemporaryObject(textComponent, testCase, {text: data.text, width: 60, elide: Text.ElideRight})
        compare(text.truncated, data.truncated)
        compare(text.toolTipText, data.text)
        mouseMove(testCase, 250, 250)
        mouseMove(text, 30, 5)
        mouseMove(text, 31, 6)
        tryCompare(text.textMouseArea, "containsMouse", true)
        compare(text.textMouseArea.showing, data.truncated)
        mouseMove(testCase, 250, 250)
        tryCompare(text.textMouseArea, "showing", false)
    }

    Item {
        id: fadedItem
        width: 10
        height: 10
    }

    Component { id: fadeComponent; WFade { fadeTarget: fadedItem } }

    function test_fadeDurations_data() {
        return [
            {tag: "in", fadeIn: true, off: false, duration: 300},
            {tag: "out", fadeIn: false, off: false, duration: 200},
            {tag: "in, animations off", fadeIn: true, off: true, duration: 0},
            {tag: "out, animations off", fadeIn: false, off: true, duration: 0},
        ]
    }

    function test_fadeDurations(data) {
        App.animationsOff = data.off
        var fade = createTemporaryObject(fadeComponent, testCase, {fadeIn: data.fadeIn})
        compare(fade.duration, data.duration)
    }

    function test_fadeOutWithoutAnimationsHidesAtOnce() {
        App.animationsOff = true
        fadedItem.visible = true
        fadedItem.opacity = 1
        var fade = createTemporaryObject(fadeComponent, testCase, {fadeIn: false})
        fade.start()
        tryCompare(fade, "running", false)
        compare(fadedItem.opacity, 0)
        verify(!fadedItem.visible)

        var fadeIn = createTemporaryObject(fadeComponent, testCase, {fadeIn: true})
        fadeIn.start()
        tryCompare(fadeIn, "running", false)
        compare(fadedItem.opacity, 1)
        verify(fadedItem.visible)
    }

    Component { id: spinnerComponent; WSpinner {} }

    function test_spinnerPausesWhileInvisible() {
        var spinner = createTemporaryObject(spinnerComponent, testCase)
        tryVerify(function() { return spinner.playing })
        spinner.visible = false
        verify(!spinner.playing)
        spinner.visible = true
        verify(spinner.playing)
    }

    function test_spinnerLooksDarkOnTheDefaultTheme() {
        var spinner = createTemporaryObject(spinnerComponent, testCase)
        verify(spinner.isDark)
        App.themeMode = "light"
        verify(!spinner.isDark)
    }

    // Declared, not made per test: a canvas destroyed while its window lives on leaves its image
    // with the software scene graph until exit.
    WCircularProgressBar {
        id: progressRing
        property bool drawn: false
        visible: false
        height: 40
        lineWidth: 6
        barColorSetName: "progress-bar"
        backgroundColorSetName: "text-primary"
        onPainted: drawn = true
    }

    function test_circularProgressAtAQuarter() {
        var bar = progressRing
        bar.drawn = false
        bar.currentValue = 25
        compare(bar.width, 40)
        tryCompare(bar, "drawn", true)
        var pixels = bar.getContext("2d").getImageData(0, 0, 40, 40)
        function colourAt(x, y) {
            var i = 4 * (y * 40 + x)
            return [pixels.data[i], pixels.data[i + 1], pixels.data[i + 2]]
        }
        // 1:30 on the clock lies in the first quarter (bar), 4:30, 7:30 and 10:30 in the rest.
        var r = 17, c = 20, d = Math.round(r * Math.SQRT1_2)
        compare(colourAt(c + d, c - d), [0, 0, 255], "1:30 is bar")
        compare(colourAt(c + d, c + d), [0, 255, 0], "4:30 is the rest")
        compare(colourAt(c - d, c + d), [0, 255, 0], "7:30 is the rest")
        compare(colourAt(c - d, c - d), [0, 255, 0], "10:30 is the rest")
    }

    Component { id: sequenceComponent; WSvgSequenceAnimated { imagePrefixName: "frame"; frameCount: 3 } }

    function test_sequenceSteps() {
        var sequence = createTemporaryObject(sequenceComponent, testCase, {frameDuration: 100000})
        compare(sequence.width, 12)
        compare(sequence.height, 12)
        compare(String(sequence.source), "qrc:/Resources/frame0.svg")
        tryCompare(sequence, "status", Image.Ready)
        var seen = []
        for (var i = 0; i < 4; ++i) {
            sequence.nextFrame()
            seen.push(sequence.frame)
        }
        compare(seen, [1, 2, 0, 1], "loops over the frames")
        sequence.svgColorSetName = "icon-primary"
        compare(String(sequence.source), "image://svg/#ffff00/frame1")
        App.themeMode = "light"
        compare(String(sequence.source), "image://svg/#ff00ff/frame1")
    }

    function test_sequencePlaysOnlyWhileVisibleWithFrames_data() {
        return [
            {tag: "visible", visible: true, frames: 3, playing: true},
            {tag: "invisible", visible: false, frames: 3, playing: false},
            {tag: "one frame", visible: true, frames: 1, playing: false},
            {tag: "no frames", visible: true, frames: 0, playing: false},
        ]
    }

    function test_sequencePlaysOnlyWhileVisibleWithFrames(data) {
        var sequence = createTemporaryObject(sequenceComponent, testCase, {visible: data.visible, frameCount: data.frames})
        compare(sequence.playing, data.playing)
        if (data.frames === 0)
            compare(String(sequence.source), "")
    }

    function test_sequenceAdvancesByItself() {
        var sequence = createTemporaryObject(sequenceComponent, testCase, {frameDuration: 5})
        tryVerify(function() { return sequence.frame === 2 })
        tryVerify(function() { return sequence.frame === 0 })
    }

    Component { id: dynamicImageComponent; WDynamicImage { width: 40; height: 40 } }

    function test_dynamicImageShowsTheSpinnerUntilReady() {
        var dynamic = createTemporaryObject(dynamicImageComponent, testCase)
        compare(dynamic.spinner.width, 27)
        compare(dynamic.spinner.height, 27)
        verify(dynamic.spinner.visible)
        verify(!dynamic.image.visible)
        compare(dynamic.image.fillMode, Image.PreserveAspectFit)
        dynamic.source = "qrc:/Resources/flag-bold.svg"
        tryCompare(dynamic, "ready", true)
        verify(!dynamic.spinner.visible)
        verify(dynamic.image.visible)
    }

    function test_dynamicImageKeepsTheSpinnerForAMissingImage() {
        var dynamic = createTemporaryObject(dynamicImageComponent, testCase)
        dynamic.source = "qrc:/Resources/no-such-image.svg"
        tryCompare(dynamic.image, "status", Image.Error)
        verify(dynamic.spinner.visible)
    }

    Component { id: animatedComponent; WDynamicAnimatedImage { width: 40; height: 40; source: "qrc:/Resources/own-fill.svg" } }

    function test_dynamicAnimationFollowsTheProvidersPage() {
        var animated = createTemporaryObject(animatedComponent, testCase)
        // The test application has no movie source, so the provider stays on its spinner.
        compare(animated.stackIndex, 0)
        verify(animated.spinner.visible)
        verify(animated.spinner.playing)
        animated.provider.fallbackSource = "qrc:/Resources/flag-bold.svg"
        animated.provider.stackIndex = 2
        compare(animated.stackIndex, 2)
        verify(!animated.spinner.visible)
        verify(!animated.spinner.playing, "the hidden spinner stops")
        verify(animated.fallbackImage.visible)
        tryCompare(animated.fallbackImage, "status", Image.Ready)
        animated.provider.stackIndex = 1
        verify(animated.movieImage.visible)
        compare(String(animated.movieImage.source), "qrc:/Resources/own-fill.svg")
    }

    // Every foundation item compiles and can be made with its defaults inside an item.
    function test_itemsLoad_data() {
        return ["WItem", "WSeparator", "WPane", "ListItemBackground", "WLabel", "FlLabelBase",
                "WAccessibleLabel", "WSystemToolTip", "WImage", "WSvgImage", "FlSvgResource",
                "WSvgSpinner", "WGradientRectangle", "WGradientRectangleRoundCorner", "WDropShadow",
                "WDropShadowRect", "WCursorItem", "WFadeStates", "WMoveWindowArea", "WShortcut"].map(
                    function(name) { return {tag: name, name: name} })
    }

    Item {
        id: host
        width: 50
        height: 50
        Item { id: shadowOwner; width: 20; height: 20 }
    }

    function test_itemsLoad(data) {
        var component = Qt.createComponent("qrc:/Qml/" + data.name + ".qml")
        compare(component.status, Component.Ready, component.errorString())
        var parentItem = data.name === "WDropShadow" ? shadowOwner : host
        var made = createTemporaryObject(component, parentItem)
        verify(made !== null)
        if (data.name === "WDropShadow")
            verify(!made.visible, "effects stay off without layers")
    }
}
