import QtQuick
import Perivox 1.0
import "ThemeUtils.js" as ThemeUtils
import "LinkOpener.js" as LinkOpener

// Selectable text, read-only unless told otherwise. Activated links open in the desktop's browser
// when they are web links and are refused otherwise.
TextEdit {
    id: root

    property string textColorSetName: "text-primary"
    property string themeType: App.themeMode
    readonly property var textColorSet: App.getColorSet(textColorSetName, themeType)
    readonly property var highlightColorSet: App.getColorSet("text-highlight", themeType)
    readonly property bool empty: length === 0

    function openLink(link) {
        return LinkOpener.open(link, "[WTextEdit]")
    }

    readOnly: true
    selectByMouse: true
    selectByKeyboard: false
    font: FontConstants.bodyPrimary
    color: ThemeUtils.getTextFieldColor(root, textColorSet)
    selectionColor: highlightColorSet.isValid ? highlightColorSet.normal : "transparent"
    selectedTextColor: textColorSet.isValid ? textColorSet.normal : color
    Accessible.role: readOnly ? Accessible.StaticText : Accessible.EditableText
    Accessible.name: text
    onLinkActivated: (link) => openLink(link)
}
