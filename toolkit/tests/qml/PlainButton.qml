import QtQuick
import FaceloomButtons

Item {
    property int buttonStyle: FlButtonStyle.Secondary
    FlPillButtonData.style: buttonStyle
    FlPillButtonData.size: FlButtonSize.XL
    FlRoundButtonData.style: buttonStyle
    FlRoundButtonData.size: FlButtonSize.XL
    FlIconButtonData.type: FlButtonType.Favorite
}
