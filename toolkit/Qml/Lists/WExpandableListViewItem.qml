import QtQuick

// A row of an expandable list with the links keyboard focus follows between rows and siblings.
WRectangle {
    id: root

    property int delegateType: 0
    property var delegateModel: null
    property int rowIndex: -1
    property Item visualFocusItem: root
    property Item parentVisualFocusItem: null
    property Item prevRowVisualFocusItem: null
    property Item nextRowVisualFocusItem: null
    property Item prevSibVisualFocusItem: null
    property Item nextSibVisualFocusItem: null
    property Item prevVisualFocusItem: null
    property Item nextVisualFocusItem: null

    backgroundColorSetName: ""
}
