import QtQuick
import QtQuick.Templates as T
import Faceloom 1.0
import Perivox 1.0
import "ThemeUtils.js" as ThemeUtils

// A text link. Unlike the other buttons it acts as the key goes down.
T.Button {
    id: root

    enum Style { Hyperlink, Destructive, Share }

    property int style: FlHyperlinkButton.Hyperlink
    property bool changeCursor: true
    property string themeType: App.themeMode
    readonly property string textColorSetName: style === FlHyperlinkButton.Destructive ? "hyperlink-destructive-text"
                                               : style === FlHyperlinkButton.Share ? "hyperlink-share-text"
                                               : "hyperlink-accent-text"
    readonly property var textColorSet: App.getColorSet(textColorSetName, themeType)
    readonly property alias frame: frame

    implicitWidth: Math.max(implicitBackgroundWidth + leftInset + rightInset,
                            implicitContentWidth + leftPadding + rightPadding)
    implicitHeight: Math.max(implicitBackgroundHeight + topInset + bottomInset,
                             implicitContentHeight + topPadding + bottomPadding)
    padding: 0
    font: FontConstants.hyperlinkPrimary
    focusPolicy: Qt.TabFocus
    Accessible.role: Accessible.Link
    Accessible.name: text

    Keys.onPressed: (event) => {
        if (event.key !== Qt.Key_Space && event.key !== Qt.Key_Return)
            return
        event.accepted = true
        if (!event.isAutoRepeat)
            root.clicked()
    }
    // The release of a key that already acted must not act again.
    Keys.onReleased: (event) => {
        if (event.key === Qt.Key_Space || event.key === Qt.Key_Return)
            event.accepted = true
    }

    HoverHandler {
        cursorShape: root.changeCursor ? Qt.PointingHandCursor : Qt.ArrowCursor
    }

    background: WFrame {
        id: frame
        controlsTarget: root
        themeType: root.themeType
        backgroundColorSetName: "button-hyperlink-background"
        borderColorSetName: "button-hyperlink-border"
        borderWidth: root.visualFocus ? 1 : 0
    }

    contentItem: Text {
        text: root.text
        font: root.font
        color: ThemeUtils.getColor(root, root.textColorSet)
        elide: Text.ElideRight
    }
}
