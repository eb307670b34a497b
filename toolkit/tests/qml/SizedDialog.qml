import QtQuick

Rectangle {
    width: 240
    height: 120
    color: "steelblue"
}
