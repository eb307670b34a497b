import QtQuick
import Faceloom 1.0
import Perivox 1.0

// A drop-down in the program's styling: "text" shown, "value" as the value; at most eight rows of
// 40 show before the list scrolls. A modified choice is marked with "*".
FlComboBox {
    id: root

    property bool modified: false

    textRole: "text"
    valueRole: "value"
    popupMaxHeight: 8 * 40
    displayText: currentText + (modified ? "*" : "")
    Keys.onTabPressed: function(event) { popup.close(); nextItemInFocusChain(true).forceActiveFocus(Qt.TabFocusReason) }
    Keys.onBacktabPressed: function(event) { popup.close(); nextItemInFocusChain(false).forceActiveFocus(Qt.BacktabFocusReason) }
}
