import QtQuick
import Faceloom 1.0

WButton {
    leftPadding: 8
    rightPadding: 8
    radius: 4
    height: 20
    font: FontConstants.bodySecondary
}
