import QtQuick
import Perivox 1.0

// Fades `fadeTarget` (normally the item that declares it) in or out; an animation object has no
// parent property of its own, so the target is named.
NumberAnimation {
    id: root

    property Item fadeTarget: null
    property bool fadeIn: true

    target: fadeTarget
    property: "opacity"
    from: fadeIn ? 0 : 1
    to: fadeIn ? 1 : 0
    easing.type: Easing.InOutQuad
    duration: App.animationsDisabled() ? 0 : (fadeIn ? 300 : 200)

    // A fade in must be seen while it runs; the end state is set when it stops.
    onStarted: {
        if (fadeIn && fadeTarget)
            fadeTarget.visible = true
    }
    onStopped: {
        if (fadeTarget)
            fadeTarget.visible = fadeIn
    }
}
