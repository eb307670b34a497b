import QtQuick

Item {
    width: 200
    height: 60
    Rectangle { objectName: "plain"; width: 20; height: 20; activeFocusOnTab: true }
}
