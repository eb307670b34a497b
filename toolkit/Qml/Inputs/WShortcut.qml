import QtQuick

// There is no program-wide listener for shortcuts: the owner of each shortcut handles its signal.
Shortcut {
    id: root

    signal shortcutActivated(string sequence)

    onActivated: root.shortcutActivated(root.nativeText !== "" ? root.nativeText : String(root.sequence))
}
