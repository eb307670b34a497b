import QtQml

QtObject {
    property QtObject controller
    property string greeting: "ready"
}
