import QtQuick

Image {
    id: root

    property bool hasSpinner: false
    readonly property bool isSpinnerVisible: hasSpinner && status !== Image.Ready

    asynchronous: true

    WSpinner {
        visible: root.isSpinnerVisible
    }
}
