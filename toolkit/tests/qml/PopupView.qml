import QtQuick

// A popup's content: the window sizes itself to it.
Item {
    property QtObject controller
    width: 200
    height: 100
}
