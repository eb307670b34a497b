import QtQuick

// An icon of the toolkit's own buttons: tinted SVG, or a PNG file as it is.
WImage {
    id: root

    property string svgName: ""
    property color svgColor: "transparent"
    property bool isPng: false
    readonly property bool usesSvg: svgName !== "" && svgColor.a > 0 && width > 0 && height > 0 && !isPng

    sourceSize: Qt.size(width, height)
    source: {
        if (isPng)
            return svgName === "" ? "" : "qrc:/Resources/" + svgName
        return usesSvg ? "image://svg/" + svgColor + "/" + svgName : ""
    }
}
