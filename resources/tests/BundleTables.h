#pragma once

// The toolkit's test support: readable Qt values in failure messages and the Qt message capture.
#include "ToolkitTestSupport.h"

#include <QGuiApplication>
#include <QString>
#include <QStringList>

#include <memory>

// The bundle's published tree: the program and the toolkit open these paths by name, so the tables
// are written out here rather than read back from the build.
namespace {

inline const QStringList& languageTags()
{
    static const QStringList tags = {
        "ar-SA", "bg-BG", "ca-ES", "cs-CZ", "da-DK", "de-DE", "en-GB", "en-US", "es-CO", "es-ES", "fr-CA",
        "fr-FR", "he-IL", "hr-HR", "hu-HU", "id-ID", "it-IT", "ja-JP", "ko-KR", "nb-NO", "nl-NL", "pl-PL",
        "pt-BR", "ro-RO", "ru-RU", "sr-RS", "sv-SE", "tr-TR", "uk-UA", "zh-CN", "zh-TW"};
    return tags;
}

inline QString cataloguePath(const QString& tag)
{
    return QStringLiteral(":/languages/tessary-app-windows-client.%1.qm").arg(tag);
}

inline const QStringList& themeFiles()
{
    static const QStringList files = {"colors.json", "default.json", "light.json", "kantel_default.json",
                                      "kantel_light.json"};
    return files;
}

// Icons drawn in their own colours: several elements with fills of their own. Every other icon is
// one element without a fill, which the icon provider recolours.
inline QStringList microphoneFrames()
{
    QStringList frames;
    for (int frame = 1; frame <= 10; ++frame) {
        frames << QStringLiteral("animation_microphone_on_f%1").arg(frame, 2, 10, QLatin1Char('0'));
    }
    return frames;
}

inline const QStringList& ownColourIcons()
{
    static const QStringList icons = [] {
        QStringList names = {"adapter-paired-indicator", "avatar", "check-circle-badge-filled", "dark-theme",
                             "error-legacy-badge-filled", "halvo-helix", "halvo_logo", "info-badge-filled",
                             "light-theme", "priority-badge-filled", "shield-lock", "success_flag",
                             "varen-logo", "warning-badge-filled"};
        return names + microphoneFrames();
    }();
    return icons;
}

inline const QStringList& iconNames()
{
    static const QStringList names = [] {
        QStringList all = {
            "adapter-paired-indicator", "adjust-video-bold", "adjust-video-regular", "admin", "alert-bold",
            "alert-muted-bold", "announcement-regular", "application-panel-bold", "application-panel-filled",
            "arrow-down-bold", "arrow-down-filled", "arrow-down-tail-circle", "arrow-down_12",
            "arrow-left-bold", "arrow-right-bold", "arrow-right-light", "arrow-right-regular",
            "arrow-tail-up-bold", "arrow-up-bold", "arrow-up-filled", "arrow-up_12", "attachment-bold",
            "audio-broadcast-bold", "audio-broadcast-regular", "avatar", "back-regular_14",
            "battery-charging-bold", "battery-empty-bold", "battery-high-bold", "battery-low-bold",
            "battery-medium-bold", "blocked-bold", "bluetooth-bold", "bluetooth-circle-bold",
            "bluetooth-circle-regular", "call-outgoing-bold", "camera-muted-filled", "cancel-bold",
            "chat-active_24", "check-bold", "check-circle-badge-filled", "check-regular", "dark-theme",
            "delete-bold", "dot-divide", "dot-reset", "draft-indicator-bold", "edit-bold", "emoji-happy-bold",
            "enter-room-bold", "error-legacy-badge-filled", "favorite-bold", "favorite-filled", "flag-bold",
            "flag-regular", "folder-bold", "folder-regular", "halvo-helix", "halvo_logo", "headset-bold",
            "help-circle-active-filled", "help-circle-bold", "hide-bold", "home-bold", "home-filled",
            "info-badge-filled", "info-circle-bold", "info-circle-filled", "info-circle-regular", "launch-bold",
            "light-theme", "link-bold", "mention-bold", "microphone-bold", "microphone-muted-bold",
            "minus-bold", "mirror-bold", "mirror-filled", "more-bold", "more-regular", "open-in-folder-bold",
            "open-in-folder-regular", "pause-regular", "pen-bold", "play-regular", "plus-bold", "pop-out-bold",
            "priority-badge-filled", "record-filled", "refresh-bold", "screenshot-bold", "search-bold",
            "settings-bold", "settings-filled", "settings-regular", "shape-circle-record",
            "shape-square-filled", "shield", "shield-lock", "show-bold", "sign-out", "success_flag",
            "unread-bold", "usb-bold", "varen-logo", "video-layout-video-dominant-bold",
            "video-layout-video-dominant-regular", "warning-badge-filled", "warning-bold", "warning-regular",
            "zoom-in-bold", "zoom-out-bold"};
        return all + microphoneFrames();
    }();
    return names;
}

inline const QStringList& deviceStems()
{
    static const QStringList stems = {
        "blenna_461_dark", "blenna_461_ms_dark", "blenna_462_dark", "blenna_462_ms_dark", "dongle_adapter",
        "ob_470", "ob_470_dark", "px_281_davuvevud", "px_281_standardbase", "px_282_davuvevud",
        "px_282_standardbase", "qaro_261", "qaro_262", "qaro_272", "qnl_610", "qnl_610_earbuds",
        "qnl_610_earbuds_golden", "qnl_610_golden", "qnl_640", "qnl_640_dark", "sorvo_adapter", "vistora_4K",
        "vistora_4K_dark", "vistora_HD_dark", "zintra_141", "zintra_142"};
    return stems;
}

inline const QStringList& otherPictures()
{
    static const QStringList files = {"accessory-multiple-avatar.png", "home_page_background.png",
                                      "report_issue_sent.png"};
    return files;
}

// Pictures the upgrade window names that are not among the 26: the white models it picks by colour,
// and the picture of several or unknown accessories under the "@1x" name it builds.
inline const QStringList& extraPictures()
{
    static const QStringList files = {"accessory-multiple-avatar@1x.png", "blenna_461@1x.png", "blenna_462@1x.png",
                                      "vistora_HD@1x.png"};
    return files;
}

// Every file name under "/Resources/".
inline QStringList resourceFiles()
{
    QStringList files = {"quenlologo.ico", "quenlologo_128.ico", "splash.mp4"};
    for (const QString& icon : iconNames()) {
        files << icon + ".svg";
    }
    for (const QString& stem : deviceStems()) {
        files << stem + "@1x.png";
    }
    files << otherPictures() << extraPictures();
    return files;
}

// A GUI application for the tests that draw; made per test, so none leans on another's.
inline std::unique_ptr<QGuiApplication> makeGuiApplication()
{
    static int argc = 1;
    static char name[] = "Skinvault_tests";
    static char* argv[] = {name, nullptr};
    return std::make_unique<QGuiApplication>(argc, argv);
}

} // namespace
