import QtQuick

// A one-line text area: Return and Enter end the input instead of breaking the line, and pasted
// line breaks become spaces.
WTextArea {
    id: root

    signal accepted()

    wrapMode: TextEdit.NoWrap
    onTextChanged: {
        if (text.indexOf("\n") >= 0)
            text = text.replace(/\n/g, " ")
    }
    Keys.onReturnPressed: (event) => { event.accepted = true; root.accepted() }
    Keys.onEnterPressed: (event) => { event.accepted = true; root.accepted() }
}
