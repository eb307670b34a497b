import QtQuick

// Stands in for a toolkit component of the shared folder.
Item {
    objectName: "fixtureWButton"
}
