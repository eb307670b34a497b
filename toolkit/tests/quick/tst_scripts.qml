import QtQuick
import QtTest
import Perivox 1.0
import "qrc:/Qml/ThemeUtils.js" as ThemeUtils
import "qrc:/Qml/DataUtils.js" as DataUtils
import "qrc:/Qml/LayoutUtils.js" as LayoutUtils
import "qrc:/Qml/DrawUtils.js" as DrawUtils

// The script libraries every component draws and lays out with.
TestCase {
    id: testCase
    name: "Scripts"
    when: windowShown
    width: 200
    height: 200

    readonly property var sameFocus: App.getColorSet("states-same-focus", App.themeMode)
    readonly property var ownFocus: App.getColorSet("states-own-focus", App.themeMode)

    function state(overrides) {
        var item = {enabled: true, pressed: false, hovered: false, activeFocus: false, checked: false, readOnly: false}
        for (var key in overrides)
            item[key] = overrides[key]
        return item
    }

    function init() {
        App.themeMode = "default"
    }

    function test_getColor_data() {
        return [
            {tag: "normal", item: {}, set: "same", expected: "normal"},
            {tag: "disabled wins over pressed", item: {enabled: false, pressed: true}, set: "same", expected: "disabled"},
            {tag: "hovered and pressed", item: {hovered: true, pressed: true}, set: "same", expected: "pressed"},
            {tag: "hovered", item: {hovered: true, checked: true}, set: "same", expected: "hovered"},
            {tag: "focus equal to normal, checked", item: {activeFocus: true, checked: true}, set: "same", expected: "checked"},
            {tag: "focus equal to normal", item: {activeFocus: true}, set: "same", expected: "normal"},
            {tag: "own focus colour", item: {activeFocus: true, checked: true}, set: "own", expected: "focused"},
            {tag: "checked", item: {checked: true}, set: "own", expected: "checked"},
        ]
    }

    function test_getColor(data) {
        var set = data.set === "same" ? sameFocus : ownFocus
        verify(Qt.colorEqual(ThemeUtils.getColor(state(data.item), set), set[data.expected]))
    }

    function test_getColorOfItemWithoutStateProperties() {
        // A plain object has no state at all: it is enabled and in no state.
        verify(Qt.colorEqual(ThemeUtils.getColor({}, ownFocus), ownFocus.normal))
    }

    function test_invalidSetsAreTransparent_data() {
        return [{tag: "unknown", token: "no-such-token"}, {tag: "empty", token: ""}]
    }

    function test_invalidSetsAreTransparent(data) {
        var set = App.getColorSet(data.token, App.themeMode)
        verify(!set.isValid)
        compare(ThemeUtils.getColor(state({}), set), "transparent")
        compare(ThemeUtils.getTextFieldColor(state({}), set), "transparent")
    }

    function test_getTextFieldColor_data() {
        return [
            {tag: "read-only keeps normal", item: {readOnly: true, enabled: false, hovered: true}, set: "own", expected: "normal"},
            {tag: "pressed is ignored", item: {pressed: true}, set: "own", expected: "normal"},
            {tag: "pressed and hovered", item: {pressed: true, hovered: true}, set: "own", expected: "hovered"},
            {tag: "disabled", item: {enabled: false, hovered: true}, set: "own", expected: "disabled"},
            {tag: "own focus colour", item: {activeFocus: true, checked: true}, set: "own", expected: "focused"},
            {tag: "focus equal to normal, checked", item: {activeFocus: true, checked: true}, set: "same", expected: "checked"},
        ]
    }

    function test_getTextFieldColor(data) {
        var set = data.set === "same" ? sameFocus : ownFocus
        verify(Qt.colorEqual(ThemeUtils.getTextFieldColor(state(data.item), set), set[data.expected]))
    }

    // The reasons go to console.error, which Qt Quick Test cannot expect (it expects warnings only).
    function test_getTextFieldColorWithoutArgumentsIsTransparent() {
        compare(ThemeUtils.getTextFieldColor(null, ownFocus), "transparent")
        compare(ThemeUtils.getTextFieldColor(state({}), null), "transparent")
    }

    function test_numDigits_data() {
        return [
            {tag: "zero", x: 0, digits: 1},
            {tag: "nine", x: 9, digits: 1},
            {tag: "ten", x: 10, digits: 2},
            {tag: "negative", x: -150, digits: 3},
            {tag: "large", x: 1234567, digits: 7},
        ]
    }

    function test_numDigits(data) {
        compare(DataUtils.numDigits(data.x), data.digits)
    }

    function test_timeElapsedBetween_data() {
        var hour = 3600 * 1000
        return [
            {tag: "none", from: 5000, to: 5000, h: 0, m: 0, s: 0},
            {tag: "mixed", from: 0, to: 2 * hour + 3 * 60000 + 4000 + 999, h: 2, m: 3, s: 4},
            {tag: "whole days dropped", from: 1000, to: 1000 + 50 * hour + 61000, h: 2, m: 1, s: 1},
            {tag: "end of day", from: 0, to: 24 * hour - 1000, h: 23, m: 59, s: 59},
        ]
    }

    function test_timeElapsedBetween(data) {
        var elapsed = DataUtils.timeElapsedBetween(data.from, data.to)
        compare([elapsed.hours, elapsed.minutes, elapsed.seconds], [data.h, data.m, data.s])
    }

    Item {
        id: layoutParent
        x: 10
        y: 20
        width: 100
        height: 100
        Item {
            id: laidOut
            y: 5
            implicitHeight: 30
            width: 40
            height: 10
            anchors.topMargin: 3
            anchors.bottomMargin: 7
        }
    }

    function test_layoutUtils() {
        compare(LayoutUtils.bottomY(laidOut), 5 + 30 + 3 + 7)
        var global = LayoutUtils.globalRect(laidOut)
        var origin = laidOut.mapToGlobal(0, 0)
        compare([global.x, global.y, global.width, global.height], [origin.x, origin.y, 40, 10])
    }

    function test_swapRectangularCornersLeftRight_data() {
        var c = DrawUtils.RectangularCorners
        return [
            {tag: "none", mask: c.None, mirrored: c.None},
            {tag: "top left", mask: c.TopLeft, mirrored: c.TopRight},
            {tag: "bottom right", mask: c.BottomRight, mirrored: c.BottomLeft},
            {tag: "left side", mask: c.TopLeft | c.BottomLeft, mirrored: c.TopRight | c.BottomRight},
            {tag: "all", mask: 15, mirrored: 15},
        ]
    }

    function test_swapRectangularCornersLeftRight(data) {
        compare(DrawUtils.swapRectangularCornersLeftRight(data.mask), data.mirrored)
    }

    // Never shown: the software scene graph would hold a shown canvas's texture until exit.
    Canvas {
        id: canvas
        visible: false
        width: 60
        height: 40
    }

    // The painters draw into the canvas's own image, which is read back pixel by pixel.
    function paintOutline(painter, w, h, corners) {
        canvas.width = w
        canvas.height = h
        tryCompare(canvas, "available", true)
        var ctx = canvas.getContext("2d")
        ctx.reset()
        if (painter === "mask")
            DrawUtils.drawRectangularAndRoundCornerOutline(ctx, h, w, 0, 2, 0, "#ff0000", corners, 12)
        else if (painter === "pill")
            DrawUtils.drawRoundedSidesOutline(ctx, h, w, 0, 2, 0, "#ff0000")
        else
            DrawUtils.drawRoundedCornerRectangleOutline(ctx, h, w, 0, 2, 0, "#ff0000", 12)
        var pixels = ctx.getImageData(0, 0, w, h)
        return {
            isRed: function(x, y) {
                var i = 4 * (Math.floor(y) * w + Math.floor(x))
                return pixels.data[i] > 128 && pixels.data[i + 1] < 80 && pixels.data[i + 3] > 128
            }
        }
    }

    // The outline passes through the very corner pixel only where the corner is square.
    function squareCorners(image, w, h) {
        return {
            topLeft: image.isRed(1, 1), topRight: image.isRed(w - 2, 1),
            bottomLeft: image.isRed(1, h - 2), bottomRight: image.isRed(w - 2, h - 2),
            edge: image.isRed(w / 2, 1)
        }
    }

    function test_cornerMaskOutline_data() {
        var c = DrawUtils.RectangularCorners
        return [
            {tag: "all round", mask: c.None, square: [false, false, false, false]},
            {tag: "top left", mask: c.TopLeft, square: [true, false, false, false]},
            {tag: "right side", mask: c.TopRight | c.BottomRight, square: [false, true, false, true]},
            {tag: "mirrored top left", mask: DrawUtils.swapRectangularCornersLeftRight(c.TopLeft), square: [false, true, false, false]},
            {tag: "mirrored bottom left", mask: DrawUtils.swapRectangularCornersLeftRight(c.BottomLeft), square: [false, false, false, true]},
        ]
    }

    function test_cornerMaskOutline(data) {
        var image = paintOutline("mask", 60, 40, data.mask)
        var found = squareCorners(image, 60, 40)
        verify(found.edge, "the outline is drawn")
        compare([found.topLeft, found.topRight, found.bottomLeft, found.bottomRight], data.square)
    }

    function test_roundedPainters_data() {
        return [
            {tag: "pill", painter: "pill", width: 60, height: 40},
            {tag: "tall pill is a rounded rectangle", painter: "pill", width: 30, height: 60},
            {tag: "rounded rectangle", painter: "rect", width: 60, height: 40},
        ]
    }

    function test_roundedPainters(data) {
        var image = paintOutline(data.painter, data.width, data.height, 0)
        var found = squareCorners(image, data.width, data.height)
        verify(found.edge)
        compare([found.topLeft, found.topRight, found.bottomLeft, found.bottomRight], [false, false, false, false])
        if (data.width < data.height) {
            // Radius 4, not a half-circle end: the middle of the left side is still on the line
            // and so is a point 6 pixels below the top left corner.
            verify(image.isRed(1, 8))
        }
    }
}
