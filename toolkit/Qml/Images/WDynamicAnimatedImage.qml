import QtQuick
import QtQuick.Layouts
import Faceloom 1.0

// An animated image the application's movie source fetches: a spinner while it loads, then the
// movie, or the fallback image the source names when the movie cannot be had.
Item {
    id: root

    property string source: ""
    readonly property alias provider: provider
    readonly property int stackIndex: pages.currentIndex
    readonly property alias spinner: spinner
    readonly property alias movieImage: movieImage
    readonly property alias fallbackImage: fallbackImage

    WMovieProvider {
        id: provider
    }

    StackLayout {
        id: pages
        anchors.fill: parent
        currentIndex: provider.stackIndex

        Item {
            WSvgSpinner {
                id: spinner
                anchors.centerIn: parent
            }
        }

        // The movie was fetched for `source`, so the image plays that same source.
        AnimatedImage {
            id: movieImage
            fillMode: Image.PreserveAspectFit
            source: provider.stackIndex === 1 ? root.source : ""
            playing: visible
        }

        Image {
            id: fallbackImage
            fillMode: Image.PreserveAspectFit
            asynchronous: true
            source: provider.fallbackSource
        }
    }

    Component.onCompleted: provider.fetch(source)
}
