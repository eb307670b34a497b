import QtQuick
import Faceloom 1.0
import Perivox 1.0

// A titled slider of one setting. While the handle is pressed every change is sent as still
// changing; the release sends the final value. A move made another way (the arrow keys) is sent
// as final once the moves have rested for sendDelay milliseconds, so a held or repeated key sends
// one value. Changes the user did not make (a new row value) send nothing.
Column {
    id: root

    property var controller: null
    property string settingKey: ""
    property string displayName: ""
    property string displaySubtitle: ""
    property var currentValue: 0
    property int minValue: 0
    property int maxValue: 100
    property int stepSize: 1
    property string valueType: ""
    property int sendDelay: 250
    readonly property alias slider: slider

    signal sliderValueChanged(int newValue)
    signal sliderFocusChanged(bool focused)

    // The share of the range, so that a range not starting at 0 reads right; an empty range reads 0.
    function percentText(value) {
        var range = maxValue - minValue
        var percent = range === 0 ? 0 : Math.round((value - minValue) / range * 100)
        return qsTr("%1 percent").arg(percent)
    }

    function send(value, stillChanging) {
        if (controller)
            controller.applySetting(settingKey, value, valueType, stillChanging)
        if (!stillChanging) {
            App.updateAccessibility(slider, percentText(value))
            sliderValueChanged(value)
        }
    }

    function setSliderValue(newValue) {
        if (slider.value === newValue)
            return
        slider.value = newValue
        send(newValue, false)
    }

    // The slider keeps a value clamped to the range it had when the value arrived; a range that
    // arrives later must not leave the row's value cut to the old one.
    function followRowValue() {
        slider.value = Qt.binding(function() { return Number(root.currentValue) })
    }

    onMinValueChanged: followRowValue()
    onMaxValueChanged: followRowValue()
    spacing: 4

    WText {
        width: parent.width
        visible: text !== ""
        text: root.displayName
        textColorSetName: "label-primary-text"
        elide: Text.ElideRight
    }
    WText {
        width: parent.width
        visible: text !== ""
        text: root.displaySubtitle
        textColorSetName: "label-secondary-text"
        font: FontConstants.bodySecondary
        wrapMode: Text.Wrap
        maximumLineCount: 2
        elide: Text.ElideRight
    }
    FlSlider {
        id: slider
        objectName: "slider"
        width: parent.width
        height: 32
        from: root.minValue
        to: root.maxValue
        stepSize: root.stepSize
        snapMode: FlSlider.SnapOnRelease
        value: Number(root.currentValue)
        Accessible.name: root.displayName
        Accessible.description: root.percentText(value)
        // True while a move waits to be sent.
        readonly property bool sendPending: restingMove.running
        // The slider counts an arrow key as a press of its own, from the key's press to its
        // release; such a move is not a drag and waits to rest like any other.
        property bool keyMove: false
        Keys.onPressed: (event) => {
            if (event.key === Qt.Key_Left || event.key === Qt.Key_Right || event.key === Qt.Key_Up
                    || event.key === Qt.Key_Down)
                keyMove = true
            event.accepted = false
        }
        onMoved: {
            if (pressed && !keyMove)
                root.send(value, true)
            else
                restingMove.restart()
        }
        onPressedChanged: {
            if (pressed)
                return
            if (keyMove) {
                keyMove = false
                return
            }
            restingMove.stop()
            root.send(value, false)
        }
        onActiveFocusChanged: root.sliderFocusChanged(activeFocus)
    }
    Timer {
        id: restingMove
        interval: root.sendDelay
        onTriggered: root.send(slider.value, false)
    }
}
