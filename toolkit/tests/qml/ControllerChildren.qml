import QtQuick
import FaceloomTest

// A named controller belongs to one piece of the view; the unnamed one is the window's own.
Item {
    width: 100
    height: 100
    TestController { objectName: "pieceController"; tag: "named" }
    TestController { tag: "unnamed" }
}
