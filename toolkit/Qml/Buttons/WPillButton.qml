import QtQuick

WButton {
    radius: height / 2
    horizontalAlignment: Text.AlignHCenter
}
