import QtQuick

WRectangle {
    width: parent ? parent.width : 0
    height: 1
    backgroundColorSetName: "legacy-separator-primary"
}
