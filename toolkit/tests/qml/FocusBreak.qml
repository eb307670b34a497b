import QtQuick

// Tab leaves the scene at breakQmlFocus.
Item {
    width: 200
    height: 60
    Rectangle { id: first; objectName: "first"; width: 20; height: 20; activeFocusOnTab: true; focus: true }
    Rectangle { id: breakQmlFocus; objectName: "breakQmlFocus"; x: 40; width: 20; height: 20; activeFocusOnTab: true }
    Rectangle { id: last; objectName: "last"; x: 80; width: 20; height: 20; activeFocusOnTab: true }
}
