pragma Singleton
import QtQuick

// Pixel sizes, the two families and the named fonts every toolkit text takes its font from.
QtObject {
    readonly property int extraLarge: 32
    readonly property int large: 26
    readonly property int medium: 20
    readonly property int mediumSmall: 16
    readonly property int small: 14
    readonly property int extraSmall: 12

    readonly property string defaultFamily: "Segoe UI"
    readonly property string monospace: "Consolas"

    readonly property font codeBlocks: Qt.font({family: monospace, pixelSize: mediumSmall})
    readonly property font bodySecondary: Qt.font({family: defaultFamily, pixelSize: small, weight: Font.Normal})
    readonly property font bodySecondaryBold: Qt.font({family: defaultFamily, pixelSize: small, weight: Font.Bold})
    readonly property font bodySecondarySemibold: Qt.font({family: defaultFamily, pixelSize: small, weight: Font.Medium})
    readonly property font bodySecondaryItalic: Qt.font({family: defaultFamily, pixelSize: small, italic: true})
    readonly property font bodyPrimary: Qt.font({family: defaultFamily, pixelSize: mediumSmall, weight: Font.Normal})
    readonly property font bodyPrimaryBold: Qt.font({family: defaultFamily, pixelSize: mediumSmall, weight: Font.Bold})
    readonly property font bodyPrimarySemibold: Qt.font({family: defaultFamily, pixelSize: mediumSmall, weight: Font.Medium})
    readonly property font spaceHeaderBold: Qt.font({family: defaultFamily, pixelSize: medium, weight: Font.Bold})
    readonly property font header: Qt.font({family: defaultFamily, pixelSize: mediumSmall, weight: Font.Bold})
    readonly property font subheaderPrimary: Qt.font({family: defaultFamily, pixelSize: mediumSmall, weight: Font.DemiBold})
    readonly property font subheaderSecondary: Qt.font({family: defaultFamily, pixelSize: small, weight: Font.DemiBold})
    readonly property font extraLargeNormal: Qt.font({family: defaultFamily, pixelSize: extraLarge, weight: Font.Normal})
    readonly property font extraLargeSemibold: Qt.font({family: defaultFamily, pixelSize: extraLarge, weight: Font.DemiBold})
    readonly property font titleNormal: Qt.font({family: defaultFamily, pixelSize: medium, weight: Font.Normal})
    readonly property font title: Qt.font({family: defaultFamily, pixelSize: medium, weight: Font.DemiBold})
    readonly property font bannerPrimary: Qt.font({family: defaultFamily, pixelSize: 26, weight: Font.DemiBold})
    readonly property font bannerSecondary: Qt.font({family: defaultFamily, pixelSize: large, weight: Font.Normal})
    readonly property font hyperlinkPrimary: Qt.font({family: defaultFamily, pixelSize: mediumSmall, underline: false})
    readonly property font hyperlinkSecondary: Qt.font({family: defaultFamily, pixelSize: small, underline: false})
    readonly property font bannerTertiary: Qt.font({family: defaultFamily, pixelSize: large, weight: Font.Bold})
    readonly property font bodyTertiaryBold: Qt.font({family: defaultFamily, pixelSize: extraSmall, weight: Font.Bold})
    readonly property font bodyTertiarySemiBold: Qt.font({family: defaultFamily, pixelSize: extraSmall, weight: Font.Medium})
    readonly property font bodyTertiary: Qt.font({family: defaultFamily, pixelSize: extraSmall, weight: Font.Normal})
    readonly property font bodyLight: Qt.font({family: defaultFamily, pixelSize: small, weight: Font.Light})
}
