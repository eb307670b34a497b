import QtQuick
import Faceloom 1.0
import Perivox 1.0

// The camera-control row: pan and tilt pad, zoom rocker and position presets. Each step is sent as
// a still-changing value; the axis's settle timer sends the final value after the last step.
AccDelegateBase {
    id: root

    property int settleInterval: 1000
    property alias presetNotificationDuration: presets.notificationDuration
    readonly property alias pad: pad
    readonly property alias rocker: rocker
    readonly property alias presets: presets
    readonly property alias zoomTimer: zoomTimer
    readonly property alias panTimer: panTimer
    readonly property alias tiltTimer: tiltTimer

    // Bound to the row's values until the first step or preset assigns them.
    property int zoomCurrentValue: model.multi1Value !== undefined ? Number(model.multi1Value) : 0
    property int panCurrentValue: model.multi2Value !== undefined ? Number(model.multi2Value) : 0
    property int tiltCurrentValue: model.multi3Value !== undefined ? Number(model.multi3Value) : 0

    readonly property int zoomMin: model.multi1MinValue
    readonly property int zoomMax: model.multi1MaxValue
    readonly property int panMin: model.multi2MinValue
    readonly property int panMax: model.multi2MaxValue
    readonly property int tiltMin: model.multi3MinValue
    readonly property int tiltMax: model.multi3MaxValue
    readonly property int zoomStep: model.multi1StepSize > 0 ? model.multi1StepSize : 15
    readonly property bool panTiltPossible: zoomCurrentValue > zoomMin

    function sendStep(key, value, valueType, timer) {
        timer.restart()
        if (root.controller)
            root.controller.applySetting(key, value, valueType, true)
    }

    function stepTilt(up) {
        tiltCurrentValue = up ? Math.max(tiltMin, tiltCurrentValue - model.multi3StepSize)
                              : Math.min(tiltMax, tiltCurrentValue + model.multi3StepSize)
        sendStep(model.multi3Key, tiltCurrentValue, model.multi3ValueType, tiltTimer)
    }
    function stepPan(left) {
        // Pan grows to the left.
        panCurrentValue = left ? Math.min(panMax, panCurrentValue + model.multi2StepSize)
                               : Math.max(panMin, panCurrentValue - model.multi2StepSize)
        sendStep(model.multi2Key, panCurrentValue, model.multi2ValueType, panTimer)
    }
    function stepZoom(zoomIn) {
        zoomCurrentValue = zoomIn ? Math.min(zoomMax, zoomCurrentValue + zoomStep)
                                  : Math.max(zoomMin, zoomCurrentValue - zoomStep)
        sendStep(model.multi1Key, zoomCurrentValue, model.multi1ValueType, zoomTimer)
    }

    control: pad.leftButton
    height: 188 + 12 + (autoDisabled ? 54 + 12 : 0)
    Accessible.role: Accessible.Grouping
    Accessible.name: displayName

    Timer {
        id: zoomTimer
        interval: root.settleInterval
        onTriggered: if (root.controller) root.controller.applySetting(model.multi1Key, root.zoomCurrentValue, model.multi1ValueType, false)
    }
    Timer {
        id: panTimer
        interval: root.settleInterval
        onTriggered: if (root.controller) root.controller.applySetting(model.multi2Key, root.panCurrentValue, model.multi2ValueType, false)
    }
    Timer {
        id: tiltTimer
        interval: root.settleInterval
        onTriggered: if (root.controller) root.controller.applySetting(model.multi3Key, root.tiltCurrentValue, model.multi3ValueType, false)
    }

    Connections {
        target: root.controller
        ignoreUnknownSignals: true
        function onResetCameraPreset() { presets.presetController.removeAllPresets() }
    }

    Column {
        width: parent.width
        spacing: 8

        AccNotification {
            width: parent.width
            visible: root.autoDisabled
            iconName: "info-badge-filled"
            notificationText: root.controller ? root.controller.bestOverviewMessage4K : ""
        }
        WText {
            width: parent.width
            height: 30
            text: root.displayName
            font.bold: true
            elide: Text.ElideRight
            verticalAlignment: Text.AlignVCenter
        }
        Rectangle {
            width: parent.width
            height: 158
            radius: 8
            clip: true
            color: App.getColorSet("combobox-background", App.themeMode).normal
            border.color: App.getColorSet("menulistbackground-secondary-border", App.themeMode).normal

            Row {
                anchors.fill: parent
                anchors.margins: 20
                spacing: 20

                DPadControl {
                    id: pad
                    tiltUpEnabled: root.panTiltPossible && root.tiltCurrentValue > root.tiltMin
                    tiltDownEnabled: root.panTiltPossible && root.tiltCurrentValue < root.tiltMax
                    panLeftEnabled: root.panTiltPossible && root.panCurrentValue < root.panMax
                    panRightEnabled: root.panTiltPossible && root.panCurrentValue > root.panMin
                    onTiltUp: function(pressed) { console.debug("tilt up pressed= " + pressed); if (!pressed) root.stepTilt(true) }
                    onTiltDown: function(pressed) { console.debug("tilt down pressed= " + pressed); if (!pressed) root.stepTilt(false) }
                    onPanRight: function(pressed) { console.debug("pan right pressed= " + pressed); if (!pressed) root.stepPan(false) }
                    onPanLeft: function(pressed) { console.debug("pan left pressed= " + pressed); if (!pressed) root.stepPan(true) }
                }
                ZoomRockerButton {
                    id: rocker
                    anchors.verticalCenter: parent.verticalCenter
                    zoomInEnabled: root.zoomCurrentValue < root.zoomMax
                    zoomOutEnabled: root.zoomCurrentValue > root.zoomMin
                    onZoomIn: function(pressed) { console.debug("zoom in pressed= " + pressed); if (!pressed) root.stepZoom(true) }
                    onZoomOut: function(pressed) { console.debug("zoom out pressed= " + pressed); if (!pressed) root.stepZoom(false) }
                }
                PresetControls {
                    id: presets
                    width: parent.width - pad.width - rocker.width - 40
                    zoomValue: root.zoomCurrentValue
                    panValue: root.panCurrentValue
                    tiltValue: root.tiltCurrentValue
                    connectedDeviceId: root.controller ? root.controller.connectedDeviceId : ""
                    onPresetSelected: function(zoom, pan, tilt) {
                        root.zoomCurrentValue = zoom
                        root.panCurrentValue = pan
                        root.tiltCurrentValue = tilt
                        zoomTimer.stop()
                        panTimer.stop()
                        tiltTimer.stop()
                        if (root.controller)
                            root.controller.applyBatchSetting([
                                { "name": model.multi1Key, "value": zoom, "type": model.multi1ValueType },
                                { "name": model.multi2Key, "value": pan, "type": model.multi2ValueType },
                                { "name": model.multi3Key, "value": tilt, "type": model.multi3ValueType }])
                    }
                    onResetPosition: if (root.controller) root.controller.resetSettingsToDefault([model.multi1Key, model.multi2Key, model.multi3Key])
                }
            }
        }
    }
}
