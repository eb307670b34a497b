import QtQuick
import Perivox 1.0

Item {
    id: root

    property Item fadeTarget: parent
    property bool fadeOutState: false

    state: fadeOutState ? "out" : "in"
    states: [
        State {
            name: "in"
            PropertyChanges { target: root.fadeTarget; opacity: 1; visible: true }
        },
        State {
            name: "out"
            PropertyChanges { target: root.fadeTarget; opacity: 0; visible: false }
        }
    ]
    transitions: Transition {
        SequentialAnimation {
            PropertyAction { target: root.fadeTarget; property: "visible"; value: true }
            NumberAnimation {
                target: root.fadeTarget
                property: "opacity"
                duration: App.animationsDisabled() ? 0 : 300
            }
            PropertyAction { target: root.fadeTarget; property: "visible" }
        }
    }
}
