import QtQuick
import Perivox 1.0
import Faceloom 1.0

// The focus ring drawn over the focused pad button.
DPadButtonDelegate {
    radius: 60
    ringWidth: 30
    borderWidth: 2
    filled: false
    borderColor: App.getColorSet("hv-rectButton-border", App.themeMode).focused
}
