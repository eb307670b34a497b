import QtQuick

// A window whose button is marked while the popup it opened lives.
Item {
    width: 300
    height: 200
    Item {
        objectName: "opener"
        property bool popupOpen: false
        width: 40
        height: 20
    }
}
