import QtQuick
import Faceloom 1.0
import Perivox 1.0

// A view of the program: a component of the shared folder beside the toolkit module's types.
Item {
    property alias button: button
    readonly property int scrollbar: UiConstants.ScrollbarSize
    readonly property string theme: App.themeMode
    WButton {
        id: button
    }
    WMovieProvider {
        id: provider
    }
    readonly property int stackIndex: provider.stackIndex
}
