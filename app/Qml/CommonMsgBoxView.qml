import QtQuick
import Faceloom 1.0
import Perivox 1.0

MsgBoxFrame {
    id: root

    property CommonMsgBoxController controller: null

    titleText: controller ? controller.titleText : ""

    CommonMsgBoxBody {
        width: parent.width
        controller: root.controller
    }
}
