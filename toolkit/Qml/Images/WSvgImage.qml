import QtQuick

WImage {
    id: root

    property string svgName: ""

    height: 200
    width: height
    sourceSize: Qt.size(width, height)
    antialiasing: true
    mipmap: true
    smooth: true
    source: svgName === "" ? "" : "qrc:/Resources/" + svgName + ".svg"
}
