import QtQuick

// Plain text in at most two lines, elided at the end.
WText {
    textFormat: Text.PlainText
    wrapMode: Text.WordWrap
    maximumLineCount: 2
    elide: Text.ElideRight
}
