import QtQuick

// Two mistakes the compiler reports together.
Item {
    property int depth
    property int depth
    width: 1
    width: 2
}
