import QtQuick

WTabBar {
}
