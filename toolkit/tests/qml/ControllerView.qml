import QtQuick

// Asks its controller to initialise itself once it is complete, as the program's views do.
Item {
    property QtObject controller
    width: 320
    height: 240
    Component.onCompleted: controller.init()
}
