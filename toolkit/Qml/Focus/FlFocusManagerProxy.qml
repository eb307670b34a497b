import QtQuick

// A focus manager around one item, so that it joins a chain of managers.
FlFocusManager {
    required property Item target

    focusableItems: [target]
    forceNavigation: true
    wrapAround: false
    width: target ? target.width : 0
    height: target ? target.height : 0
}
