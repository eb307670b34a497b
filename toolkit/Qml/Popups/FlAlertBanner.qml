import QtQuick
import QtQuick.Layouts
import QtQuick.Templates as T
import Faceloom 1.0
import Perivox 1.0
import "ThemeUtils.js" as ThemeUtils

// A message banner whose colours, icon and buttons follow its type. Type -1 hides it.
T.Control {
    id: root

    enum Type {
        Error, ErrorWithDismiss, ErrorWithButton, ErrorWithRefresh, ErrorWithInfoButton,
        Warning, WarningWithDismiss, WarningWithButton, WarningWithInfoButton,
        Success, SuccessWithDismiss, SuccessWithButton, SuccessWithInfoButton,
        Announcement, AnnouncementWithDismiss, AnnouncementWithButton, AnnouncementWithInfoButton,
        Transient
    }

    property int bannerType: -1
    property string text: ""
    property string buttonText: qsTr("Button")
    property string buttonTooltip: ""
    property int bannerHeight: 0
    property string themeType: App.themeMode

    // Worked out by configure().
    property string backgroundColorSetName: ""
    property string textColorSetName: ""
    property int indicatorType: -1
    property bool showSpinner: false
    property bool showDismiss: false
    property bool showAction: false
    property bool showRefresh: false
    property bool showInfo: false
    property bool centred: false

    readonly property var backgroundColorSet: App.getColorSet(backgroundColorSetName, themeType)
    readonly property var textColorSet: App.getColorSet(textColorSetName, themeType)
    readonly property alias actionButton: actionButton
    readonly property alias infoButton: infoButton
    readonly property alias dismissButton: dismissButton
    readonly property alias refreshButton: refreshButton
    readonly property alias iconItem: icon
    readonly property alias spinner: spinner
    readonly property alias label: label

    signal clicked()
    signal bannerDismissed()

    function configure() {
        var families = [
            {first: FlAlertBanner.Error, last: FlAlertBanner.ErrorWithInfoButton, word: "error", indicator: FlIndicatorBadge.Error},
            {first: FlAlertBanner.Warning, last: FlAlertBanner.WarningWithInfoButton, word: "issue", indicator: FlIndicatorBadge.Warning},
            {first: FlAlertBanner.Success, last: FlAlertBanner.SuccessWithInfoButton, word: "success", indicator: FlIndicatorBadge.Success},
            {first: FlAlertBanner.Announcement, last: FlAlertBanner.AnnouncementWithInfoButton, word: "announcement", indicator: FlIndicatorBadge.Info},
            {first: FlAlertBanner.Transient, last: FlAlertBanner.Transient, word: "transient", indicator: -1}
        ]
        var family = null
        for (var i = 0; i < families.length; ++i) {
            if (bannerType >= families[i].first && bannerType <= families[i].last)
                family = families[i]
        }
        showDismiss = showAction = showRefresh = showInfo = centred = showSpinner = false
        if (family === null) {
            backgroundColorSetName = ""
            textColorSetName = ""
            indicatorType = -1
            return
        }
        backgroundColorSetName = "banner-" + family.word + "-background"
        textColorSetName = "banner-" + family.word + "-text"
        indicatorType = family.indicator
        showSpinner = bannerType === FlAlertBanner.Transient
        if (showSpinner)
            return
        // Errors have one variant more (refresh) than the other families.
        var variant = bannerType - family.first
        if (family.first !== FlAlertBanner.Error && variant >= 3)
            variant += 1
        centred = variant === 0
        showDismiss = variant === 1 || variant === 3 || variant === 4
        showAction = variant === 2
        showRefresh = variant === 3
        showInfo = variant === 4
    }

    visible: bannerType !== -1
    implicitWidth: 300
    width: 300
    implicitHeight: bannerHeight > 0 ? bannerHeight : Math.max(34, label.implicitHeight + topPadding + bottomPadding)
    padding: 8
    onBannerTypeChanged: configure()
    onThemeTypeChanged: configure()
    Component.onCompleted: configure()
    Accessible.role: Accessible.AlertMessage
    Accessible.name: text
    LayoutMirroring.enabled: Qt.application.layoutDirection === Qt.RightToLeft
    LayoutMirroring.childrenInherit: true

    background: Rectangle {
        radius: 4
        color: ThemeUtils.getColor(null, root.backgroundColorSet)
    }

    contentItem: RowLayout {
        spacing: 4

        Item {
            Layout.preferredWidth: 34
            Layout.fillHeight: true
            Layout.fillWidth: root.centred && !label.wraps

            FlIndicatorBadge {
                id: icon
                anchors.verticalCenter: parent.verticalCenter
                anchors.right: root.centred && !label.wraps ? parent.right : undefined
                anchors.horizontalCenter: root.centred && !label.wraps ? undefined : parent.horizontalCenter
                visible: root.indicatorType !== -1
                indicatorType: root.indicatorType === -1 ? FlIndicatorBadge.Disconnect : root.indicatorType
            }

            WSvgSpinner {
                id: spinner
                anchors.centerIn: parent
                visible: root.showSpinner
                width: 16
                height: 16
            }
        }

        Text {
            id: label
            // One 34-pixel line or less: the plain types centre it with the icon.
            readonly property bool wraps: implicitHeight > 34
            Layout.fillWidth: !root.centred || wraps
            text: qsTranslate("FlAlertBanner", root.text)
            font: FontConstants.bodyPrimary
            wrapMode: Text.WordWrap
            color: ThemeUtils.getColor(null, root.textColorSet)
        }

        Item {
            Layout.fillWidth: root.centred && !label.wraps
            visible: Layout.fillWidth
        }

        FlPillButton {
            id: actionButton
            visible: root.showAction
            text: root.buttonText
            buttonStyle: FlButtonStyle.Secondary
            buttonSize: FlButtonSize.S
            onClicked: root.clicked()
        }

        WSvgIconButton {
            id: infoButton
            visible: root.showInfo
            width: 16
            height: 16
            iconWidth: 16
            iconHeight: 16
            iconName: "help-circle-bold"
            iconColorSetName: root.textColorSetName
            backgroundColorSetName: ""
            tooltip: root.buttonTooltip
            Accessible.name: qsTr("%1, %2").arg(root.text).arg(root.buttonText)
            onClicked: root.clicked()
        }

        WSvgIconButton {
            id: refreshButton
            visible: root.showRefresh
            width: 16
            height: 16
            iconWidth: 16
            iconHeight: 16
            iconName: "refresh-bold"
            iconColorSetName: root.textColorSetName
            backgroundColorSetName: ""
            tooltip: qsTr("Refresh")
            onClicked: root.clicked()
        }

        WSvgIconButton {
            id: dismissButton
            visible: root.showDismiss
            width: 16
            height: 16
            iconWidth: 12
            iconHeight: 12
            iconName: "cancel-bold"
            iconColorSetName: root.textColorSetName
            backgroundColorSetName: ""
            tooltip: qsTr("Dismiss")
            onClicked: root.bannerDismissed()
        }
    }
}
