import QtQuick

// A popup list row that records what the list hands it.
Rectangle {
    property var connectedController: null
    property int connectedIndex: -1

    function setupItemConnections(controller, index, model) {
        connectedController = controller
        connectedIndex = index
    }

    color: "transparent"
}
