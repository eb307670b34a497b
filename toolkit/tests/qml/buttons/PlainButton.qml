import QtQuick
import Faceloom 1.0

Item {
    property int buttonStyle: FlButtonStyle.Secondary
    FlPillButtonData.style: buttonStyle
    FlPillButtonData.size: FlButtonSize.XL
    FlRoundButtonData.style: buttonStyle
    FlRoundButtonData.size: FlButtonSize.XL
    FlIconButtonData.type: FlButtonType.Favorite
}
