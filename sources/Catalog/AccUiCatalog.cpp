/*
 * Defines the constant tables that give settings and products their texts, icons, order, pictures
 * and help links, plus small lookup functions over some of them. A setting key leads to resource
 * ids for its section, title and description, and to a position in its list; a section id can lead
 * on through sectionNames to the section's own position. A product name leads to a picture stem,
 * which productImagePath completes with a colour part and the file ending. Definitions here are
 * initialised from top to bottom, so a constant must stand above the tables built from it.
 */
#include "Catalog/AccUiCatalog.h"

#include <algorithm>
#include <cmath>

namespace AccUiCatalog {

namespace {

// Kept apart from the ending because the colour part goes between stem and ending: "vistora_4K",
// then "_dark", then "@1x.png".
const QString imagePrefix = QStringLiteral("qrc:/Resources/");
const QString imageSuffix = QStringLiteral("@1x.png");

// Products of one family share a help page.
const QString helpHost = QStringLiteral("https://www.varen.com/go/");
// Built by reading helpHost, so these lines must stay below it; further up they would join onto a
// string not yet constructed.
const QString camera4kHelp = helpHost + QStringLiteral("vistora-4k-support");
const QString camera1080Help = helpHost + QStringLiteral("vistora-1080p-support");
const QString headsets4xxHelp = helpHost + QStringLiteral("headsets-4xx-support");
const QString headsets2xxHelp = helpHost + QStringLiteral("headsets-2xx-support");
const QString headsets1xxHelp = helpHost + QStringLiteral("headsets-1xx-support");
const QString ql640Help = helpHost + QStringLiteral("ql-640-support");
const QString ql610Help = helpHost + QStringLiteral("ql-610-support");
const QString adaptersHelp = helpHost + QStringLiteral("usb-adapters-support");

// Gives prefix plus name, with no colour and no ending. It runs while the picture tables are being
// built, so imagePrefix has to be initialised before them. The name is taken as Latin-1, one byte
// per character.
QString stem(const char* name)
{
    return imagePrefix + QString::fromLatin1(name);
}

} // namespace

// A const at namespace scope is private to its source file unless declared extern first; the
// included header does that for the tables here. Audible and Bluetooth have icons and titles below
// but are not in this list.
const std::vector<std::string> settingCategories = {"Display", "Image", "Camera", "Audio", "Sensors", "General"};

// Holds more names than settingCategories, among them Info and Folder. Display and Image share one
// icon, as do Sensors and General, so changing one of a pair means deciding about the other.
const std::map<std::string, std::string> categoryIcons = {
    {"Display", "video-layout-video-dominant-bold"},
    {"Image", "video-layout-video-dominant-bold"},
    {"Camera", "adjust-video-bold"},
    {"Audio", "audio-broadcast-bold"},
    {"Audible", "flag-bold"},
    {"Sensors", "settings-bold"},
    {"General", "settings-bold"},
    {"Info", "info-circle-bold"},
    {"Folder", "folder-bold"},
    {"Bluetooth", "bluetooth-circle-bold"},
};

// Info and Folder have an icon but no title id. As the map is const, operator[] is not available,
// and at() throws on a missing name; use find() where a name may be absent.
const std::map<std::string, int> categoryTitleIds = {
    {"Display", 132}, {"Image", 132},   {"Camera", 133},  {"Audio", 134},
    {"Audible", 135}, {"Sensors", 137}, {"General", 138}, {"Bluetooth", 139},
};

const std::map<std::string, int> categoryDescriptionIds = {{"Audible", 136}};

// Links a section id to its position: Audible.Calls.End has section 277, which is "Calls" here,
// which settingDisplayOrder puts at 5. By that route the sections run General 4, Calls 5, Mute 6,
// Language 7. The ids are the ones the Audible keys use in settingSectionIds; other section ids,
// such as 301, have no name here.
const std::map<int, std::string> sectionNames = {
    {266, "General"}, {276, "Language"}, {277, "Calls"}, {284, "Mute"}};

// The trailing numbers are plain comments that nothing checks, so they must be kept in step by
// hand. Append a new key at the end: inserting or removing one in the middle shifts each later
// position and makes existing indexes mean another setting. A key may be missing from the tables
// below; Info.Battery.Percentage, for one, has no order, section, title or description.
const std::vector<std::string> settingKeys = {
    "Camera.View.Best", // 0
    "Camera.Zoom", // 1
    "Camera.Pan", // 2
    "Camera.Tilt", // 3
    "Camera.View.Field", // 4
    "Camera.Resolution", // 5
    "Camera.FrameRate", // 6
    "Image.Focus", // 7
    "Image.Balance", // 8
    "Image.Brightness", // 9
    "Image.Contrast", // 10
    "Image.Saturation", // 11
    "Image.Sharpness", // 12
    "Image.Flicker.Anti", // 13
    "Audio.ActiveNoiseCancellation", // 14
    "Audio.NoiseCancellation", // 15
    "Audio.Equalizer", // 16
    "Audio.Speaker.Equalizer", // 17
    "Audio.LowerYourVoice", // 18
    "Audio.Sidetone", // 19
    "Audio.Microphone", // 20
    "Audio.Vad.Microphone", // 21
    "Audio.Vad.Microphones", // 22
    "Audio.Open.Office.Tuning", // 23
    "Audio.Open.Office", // 24
    "Audio.Sound.Modes", // 25
    "Audio.Adaptive.ANC", // 26
    "Audio.Surrounding", // 27
    "Audio.Surrounding.ravor", // 28
    "Audio.Wind.Noise", // 29
    "Audible.Calls.End", // 30
    "Audible.Calls.Ignore", // 31
    "Audible.Calls.Incoming", // 32
    "Audible.Calls.Waiting", // 33
    "Audible.Calls.Reject", // 34
    "Audible.Calls.MicReady", // 35
    "Audible.Meeting.Joinable", // 36
    "Audible.General.Level.Battery", // 37
    "Audible.General.Power.Off", // 38
    "Audible.General.Power.On", // 39
    "Audible.General.Busy.Light", // 40
    "Audible.General.AMB", // 41
    "Audible.General.Connected", // 42
    "Audible.General.Disconnected", // 43
    "Audible.General.Surroundings", // 44
    "Audible.General.Language", // 45
    "Audible.Mute.Off", // 46
    "Audible.Mute.On", // 47
    "Audible.Mute.Unmute", // 48
    "Audible.Mute.Reminder", // 49
    "Audible.Mute", // 50
    "Audible.Unmute", // 51
    "General.Multifunction.Button", // 52
    "General.Call.Answer", // 53
    "General.Call.Mute", // 54
    "General.Call.End", // 55
    "General.Stream.Play", // 56
    "General.DockEvent.EndCallOnDock", // 57
    "General.DockEvent.AnswerCallOffDock", // 58
    "General.Wireless.AlwaysOn_User", // 59
    "General.Voice.Assistant", // 60
    "General.Automatic.Standby", // 61
    "General.Gesture.Assistant", // 62
    "General.Gesture.Call.Controls", // 63
    "General.Gesture.Media.Controls", // 64
    "General.Gesture.Slider.Controls", // 65
    "General.Personalization", // 66
    "General.Simple.Pairing", // 67
    "Info.Battery.Remaining", // 68
    "Info.Battery.Charging", // 69
    "Info.Battery.Percentage", // 70
    "Info.Bluetooth.Name", // 71
    "Bluetooth.Connection.StartPair", // 72
    "Bluetooth.Connection.Disconnect", // 73
    "Bluetooth.History.Connect", // 74
    "Bluetooth.History.Forget", // 75
    "Admin.Secure", // 76
    "Admin.Reset", // 77
};

// Numbers matter only within one list, so they repeat. The Camera and Image keys share a single
// run from 0 to 13, completed by the two list entries that are no setting keys (1 and 6), while
// the Audible keys start again at 0 for each section. The "General" entry serves twice, as a group
// and as the section named in sectionNames, so moving one moves the other. The -1 of Pan and Tilt
// lies below each other position and, unlike 0, cannot be mistaken for a missing entry.
const QHash<QString, int> settingDisplayOrder = {
    {QStringLiteral("Camera.View.Best"), 0},
    {QStringLiteral("Camera.Zoom"), 2},
    {QStringLiteral("Camera.Pan"), -1},
    {QStringLiteral("Camera.Tilt"), -1},
    {QStringLiteral("Camera.View.Field"), 3},
    {QStringLiteral("Camera.Resolution"), 5},
    {QStringLiteral("Camera.FrameRate"), 4},
    {QStringLiteral("Image.Focus"), 9},
    {QStringLiteral("Image.Balance"), 10},
    {QStringLiteral("Image.Brightness"), 11},
    {QStringLiteral("Image.Contrast"), 7},
    {QStringLiteral("Image.Saturation"), 8},
    {QStringLiteral("Image.Sharpness"), 12},
    {QStringLiteral("Image.Flicker.Anti"), 13},
    {QStringLiteral("Audio.ActiveNoiseCancellation"), 2},
    {QStringLiteral("Audio.NoiseCancellation"), 3},
    {QStringLiteral("Audio.Equalizer"), 0},
    {QStringLiteral("Audio.Speaker.Equalizer"), 1},
    {QStringLiteral("Audio.LowerYourVoice"), 4},
    {QStringLiteral("Audio.Sidetone"), 5},
    {QStringLiteral("Audio.Microphone"), 6},
    {QStringLiteral("Audio.Vad.Microphone"), 7},
    {QStringLiteral("Audio.Vad.Microphones"), 8},
    {QStringLiteral("Audio.Open.Office.Tuning"), 9},
    {QStringLiteral("Audio.Open.Office"), 10},
    {QStringLiteral("Audio.Sound.Modes"), 11},
    {QStringLiteral("Audio.Adaptive.ANC"), 12},
    {QStringLiteral("Audio.Surrounding"), 13},
    {QStringLiteral("Audio.Surrounding.ravor"), 13},
    {QStringLiteral("Audio.Wind.Noise"), 14},
    {QStringLiteral("Audible.Calls.End"), 0},
    {QStringLiteral("Audible.Calls.Ignore"), 1},
    {QStringLiteral("Audible.Calls.Incoming"), 3},
    {QStringLiteral("Audible.Calls.Waiting"), 4},
    {QStringLiteral("Audible.Calls.Reject"), 2},
    {QStringLiteral("Audible.Calls.MicReady"), 5},
    {QStringLiteral("Audible.Meeting.Joinable"), 6},
    {QStringLiteral("Audible.General.Level.Battery"), 0},
    {QStringLiteral("Audible.General.Power.Off"), 2},
    {QStringLiteral("Audible.General.Power.On"), 1},
    {QStringLiteral("Audible.General.Busy.Light"), 3},
    {QStringLiteral("Audible.General.AMB"), 4},
    {QStringLiteral("Audible.General.Connected"), 5},
    {QStringLiteral("Audible.General.Disconnected"), 6},
    {QStringLiteral("Audible.General.Surroundings"), 7},
    {QStringLiteral("Audible.General.Language"), 0},
    {QStringLiteral("Audible.Mute.Off"), 2},
    {QStringLiteral("Audible.Mute.On"), 1},
    {QStringLiteral("Audible.Mute.Unmute"), 0},
    {QStringLiteral("Audible.Mute.Reminder"), 3},
    {QStringLiteral("General.Multifunction.Button"), 0},
    {QStringLiteral("General.Call.Answer"), 2},
    {QStringLiteral("General.Call.Mute"), 1},
    {QStringLiteral("General.Call.End"), 4},
    {QStringLiteral("General.Stream.Play"), 3},
    {QStringLiteral("General.DockEvent.EndCallOnDock"), 0},
    {QStringLiteral("General.DockEvent.AnswerCallOffDock"), 1},
    {QStringLiteral("General.Wireless.AlwaysOn_User"), 2},
    {QStringLiteral("General.Automatic.Standby"), 5},
    {QStringLiteral("General.Gesture.Assistant"), 8},
    {QStringLiteral("General.Gesture.Call.Controls"), 6},
    {QStringLiteral("General.Gesture.Media.Controls"), 9},
    {QStringLiteral("General.Gesture.Slider.Controls"), 7},
    {QStringLiteral("General.Personalization"), 10},
    {QStringLiteral("General.Simple.Pairing"), 11},
    {QStringLiteral("Info.Battery.Remaining"), 0},
    {QStringLiteral("Info.Battery.Charging"), 1},
    // List entries that are no setting keys.
    {QStringLiteral("Camera.Advanced.Camera.Control"), 1},
    {QStringLiteral("Image.Settings.Presets"), 6},
    // Groups.
    {QStringLiteral("Camera"), 0},
    {QStringLiteral("Image"), 1},
    {QStringLiteral("Audio"), 2},
    {QStringLiteral("Audible"), 3},
    {QStringLiteral("General"), 4},
    {QStringLiteral("Sensors"), 5},
    // Sections.
    {QStringLiteral("Calls"), 5},
    {QStringLiteral("Mute"), 6},
    {QStringLiteral("Language"), 7},
};

// Settings with the same id belong under the same heading, as the two Open.Office keys do with
// 208. An Audible key given a new section id also needs a row in sectionNames and, for that name,
// one in settingDisplayOrder; otherwise the section has no position of its own.
const std::map<std::string, int> settingSectionIds = {
    {"Camera.View.Best", 0},
    {"Camera.Zoom", 0},
    {"Camera.View.Field", 0},
    {"Image.Focus", 0},
    {"Image.Balance", 0},
    {"Image.Brightness", 0},
    {"Image.Contrast", 0},
    {"Image.Saturation", 0},
    {"Image.Sharpness", 0},
    {"Image.Flicker.Anti", 0},
    {"Audio.ActiveNoiseCancellation", 0},
    {"Audio.Equalizer", 204},
    {"Audio.Speaker.Equalizer", 0},
    {"Audio.Sidetone", 255},
    {"Audio.Microphone", 416},
    {"Audio.Vad.Microphone", 416},
    {"Audio.Vad.Microphones", 416},
    {"Audio.Open.Office.Tuning", 208},
    {"Audio.Open.Office", 208},
    {"Audible.Calls.End", 277},
    {"Audible.Calls.Ignore", 277},
    {"Audible.Calls.Incoming", 277},
    {"Audible.Calls.Waiting", 277},
    {"Audible.Calls.Reject", 277},
    {"Audible.Calls.MicReady", 277},
    {"Audible.Meeting.Joinable", 277},
    {"Audible.General.Level.Battery", 266},
    {"Audible.General.Power.Off", 266},
    {"Audible.General.Power.On", 266},
    {"Audible.General.Busy.Light", 266},
    {"Audible.General.AMB", 266},
    {"Audible.General.Connected", 266},
    {"Audible.General.Disconnected", 266},
    {"Audible.General.Surroundings", 266},
    {"Audible.General.Language", 276},
    {"Audible.Mute.Off", 284},
    {"Audible.Mute.On", 284},
    {"Audible.Mute.Unmute", 284},
    {"Audible.Mute.Reminder", 284},
    {"Audible.Mute", 284},
    {"Audible.Unmute", 284},
    {"General.Multifunction.Button", 309},
    {"General.Call.Answer", 294},
    {"General.Call.Mute", 294},
    {"General.Call.End", 301},
    {"General.Stream.Play", 294},
    {"General.DockEvent.EndCallOnDock", 301},
    {"General.DockEvent.AnswerCallOffDock", 301},
    {"General.Wireless.AlwaysOn_User", 306},
    {"General.Voice.Assistant", 291},
};

// The three keys with title 0 (Audio.Equalizer, Audio.Sidetone, General.Multifunction.Button) each
// have a non-zero section id, so the heading carries their text: Audio.Sidetone has title 0 and
// section 255. Some ids are shared: 302 titles both General.Call.End and
// General.DockEvent.EndCallOnDock, so rewording that resource changes both.
const std::map<std::string, int> settingTitleIds = {
    {"Camera.View.Best", 115},
    {"Camera.Zoom", 117},
    {"Camera.View.Field", 116},
    {"Image.Focus", 127},
    {"Image.Balance", 118},
    {"Image.Brightness", 128},
    {"Image.Contrast", 129},
    {"Image.Saturation", 131},
    {"Image.Sharpness", 130},
    {"Image.Flicker.Anti", 114},
    {"Audio.ActiveNoiseCancellation", 201},
    {"Audio.NoiseCancellation", 199},
    {"Audio.Equalizer", 0},
    {"Audio.Speaker.Equalizer", 204},
    {"Audio.LowerYourVoice", 205},
    {"Audio.Sidetone", 0},
    {"Audio.Vad.Microphone", 206},
    {"Audio.Vad.Microphones", 207},
    {"Audio.Open.Office.Tuning", 208},
    {"Audio.Open.Office", 209},
    {"Audio.Sound.Modes", 210},
    {"Audio.Adaptive.ANC", 201},
    {"Audio.Surrounding", 203},
    {"Audio.Surrounding.ravor", 203},
    {"Audio.Wind.Noise", 211},
    {"Audible.Calls.End", 278},
    {"Audible.Calls.Ignore", 279},
    {"Audible.Calls.Incoming", 281},
    {"Audible.Calls.Waiting", 282},
    {"Audible.Calls.Reject", 280},
    {"Audible.Meeting.Joinable", 283},
    {"Audible.General.Level.Battery", 267},
    {"Audible.General.Power.Off", 269},
    {"Audible.General.Power.On", 268},
    {"Audible.General.Busy.Light", 270},
    {"Audible.General.AMB", 271},
    {"Audible.General.Connected", 272},
    {"Audible.General.Disconnected", 273},
    {"Audible.General.Surroundings", 274},
    {"Audible.General.Language", 276},
    {"Audible.Mute.Off", 287},
    {"Audible.Mute.On", 286},
    {"Audible.Mute.Unmute", 285},
    {"Audible.Mute.Reminder", 288},
    {"Audible.Mute", 289},
    {"Audible.Unmute", 290},
    {"General.Multifunction.Button", 0},
    {"General.Call.Answer", 297},
    {"General.Call.Mute", 295},
    {"General.Call.End", 302},
    {"General.Stream.Play", 299},
    {"General.DockEvent.EndCallOnDock", 302},
    {"General.DockEvent.AnswerCallOffDock", 304},
    {"General.Wireless.AlwaysOn_User", 307},
    {"General.Voice.Assistant", 292},
    {"General.Automatic.Standby", 212},
    {"General.Gesture.Assistant", 214},
    {"General.Gesture.Call.Controls", 218},
    {"General.Gesture.Media.Controls", 226},
    {"General.Gesture.Slider.Controls", 234},
    {"General.Personalization", 314},
    {"General.Simple.Pairing", 236},
};

// Holds Audio and General keys only; settings of the other categories have no description. Texts
// are shared here too: 200 describes Audio.NoiseCancellation and both Surrounding keys, and 249
// both Vad keys.
const std::map<std::string, int> settingDescriptionIds = {
    {"Audio.ActiveNoiseCancellation", 202},
    {"Audio.NoiseCancellation", 200},
    {"Audio.Equalizer", 248},
    {"Audio.Speaker.Equalizer", 247},
    {"Audio.LowerYourVoice", 246},
    {"Audio.Sidetone", 256},
    {"Audio.Vad.Microphone", 249},
    {"Audio.Vad.Microphones", 249},
    {"Audio.Open.Office", 250},
    {"Audio.Sound.Modes", 251},
    {"Audio.Adaptive.ANC", 202},
    {"Audio.Surrounding", 200},
    {"Audio.Surrounding.ravor", 200},
    {"Audio.Wind.Noise", 252},
    {"General.Call.Answer", 298},
    {"General.Call.Mute", 296},
    {"General.Call.End", 303},
    {"General.Stream.Play", 300},
    {"General.DockEvent.EndCallOnDock", 303},
    {"General.DockEvent.AnswerCallOffDock", 305},
    {"General.Wireless.AlwaysOn_User", 308},
    {"General.Voice.Assistant", 293},
    {"General.Automatic.Standby", 213},
    {"General.Gesture.Assistant", 215},
    {"General.Gesture.Call.Controls", 219},
    {"General.Gesture.Media.Controls", 227},
    {"General.Gesture.Slider.Controls", 235},
    {"General.Personalization", 315},
    {"General.Simple.Pairing", 237},
};

const QHash<QString, QString> productImages = {
    {QStringLiteral("Varen Vistora 1080p"), stem("vistora_HD_dark")},
    {QStringLiteral("Varen 462 MS"), stem("blenna_462_ms_dark")},
    {QStringLiteral("Varen 462"), stem("blenna_462_dark")},
    {QStringLiteral("Varen 461 MS"), stem("blenna_461_ms_dark")},
    {QStringLiteral("Varen 461"), stem("blenna_461_dark")},
    {QStringLiteral("Varen 462Q"), stem("blenna_462_ms_dark")},
    {QStringLiteral("Varen 461Q"), stem("blenna_461_ms_dark")},
    {QStringLiteral("Varen 282 Standard Base"), stem("px_282_standardbase")},
    {QStringLiteral("Varen 282 Davuvevud"), stem("px_282_davuvevud")},
    {QStringLiteral("Varen 281 Standard Base"), stem("px_281_standardbase")},
    {QStringLiteral("Varen 281 Davuvevud"), stem("px_281_davuvevud")},
    {QStringLiteral("Varen 270"), stem("qaro_272")},
    {QStringLiteral("Varen 260"), stem("qaro_262")},
    {QStringLiteral("Varen 142 MS"), stem("zintra_142")},
    {QStringLiteral("Varen 142"), stem("zintra_142")},
    {QStringLiteral("Varen 141 MS"), stem("zintra_141")},
    {QStringLiteral("Varen 141"), stem("zintra_141")},
    {QStringLiteral("Varen 142Q"), stem("zintra_142")},
    {QStringLiteral("Varen 141Q"), stem("zintra_141")},
    {QStringLiteral("Varen USB HD Adapter"), stem("dongle_adapter")},
    {QStringLiteral("Varen USB-C HD Adapter"), stem("sorvo_adapter")},
};

const QHash<QString, QString> productImagesGolden = {
    {QStringLiteral("Q&L Varen 610"), stem("qnl_610")},
    {QStringLiteral("Q&L Varen 610 MS"), stem("qnl_610")},
};

const QHash<QString, QString> productImagesDark = {
    {QStringLiteral("Varen Halvo Vistora"), stem("vistora_4K")},
    {QStringLiteral("Varen Vistora 4K"), stem("vistora_4K")},
    {QStringLiteral("Varen 470"), stem("ob_470")},
    {QStringLiteral("Q&L Varen 640"), stem("qnl_640")},
};

// Has a row for exactly the products found in the three picture tables. A new product therefore
// needs a row here as well as in one of those; without it productHelpLink returns an empty string.
const QHash<QString, QString> productHelpLinks = {
    {QStringLiteral("Varen Halvo Vistora"), camera4kHelp},
    {QStringLiteral("Varen Vistora 4K"), camera4kHelp},
    {QStringLiteral("Varen Vistora 1080p"), camera1080Help},
    {QStringLiteral("Varen 470"), headsets4xxHelp},
    {QStringLiteral("Varen 462 MS"), headsets4xxHelp},
    {QStringLiteral("Varen 462"), headsets4xxHelp},
    {QStringLiteral("Varen 461 MS"), headsets4xxHelp},
    {QStringLiteral("Varen 461"), headsets4xxHelp},
    {QStringLiteral("Varen 462Q"), headsets4xxHelp},
    {QStringLiteral("Varen 461Q"), headsets4xxHelp},
    {QStringLiteral("Varen 282 Standard Base"), headsets2xxHelp},
    {QStringLiteral("Varen 282 Davuvevud"), headsets2xxHelp},
    {QStringLiteral("Varen 281 Standard Base"), headsets2xxHelp},
    {QStringLiteral("Varen 281 Davuvevud"), headsets2xxHelp},
    {QStringLiteral("Varen 270"), headsets2xxHelp},
    {QStringLiteral("Varen 260"), headsets2xxHelp},
    {QStringLiteral("Varen 142 MS"), headsets1xxHelp},
    {QStringLiteral("Varen 142"), headsets1xxHelp},
    {QStringLiteral("Varen 141 MS"), headsets1xxHelp},
    {QStringLiteral("Varen 141"), headsets1xxHelp},
    {QStringLiteral("Varen 142Q"), headsets1xxHelp},
    {QStringLiteral("Varen 141Q"), headsets1xxHelp},
    {QStringLiteral("Q&L Varen 640"), ql640Help},
    {QStringLiteral("Q&L Varen 610"), ql610Help},
    {QStringLiteral("Q&L Varen 610 MS"), ql610Help},
    {QStringLiteral("Varen USB HD Adapter"), adaptersHelp},
    {QStringLiteral("Varen USB-C HD Adapter"), adaptersHelp},
};

// Contains both the replaced name and its replacement from cameraProductAliases, so
// isCameraProduct gives the same answer before and after the replacement.
const QList<QString> cameraProductNames = {
    QStringLiteral("Varen Halvo Vistora"), QStringLiteral("Varen Vistora 1080p"), QStringLiteral("Varen Vistora 4K"),
    QStringLiteral("Varen Vistora HD")};

// Both names have the same picture stem and help page, so replacing one by the other changes
// neither lookup.
const std::map<std::string, std::string> cameraProductAliases = {{"Varen Halvo Vistora", "Varen Vistora 4K"}};

// Position n holds frame n for 1 to 10. micLevelFrame relies on there being exactly these eleven
// entries: it uses the first for silence and indexes up to 10, so a shorter list would be read
// past its end.
const QList<QString> micLevelFrames = {
    QStringLiteral("qrc:/Resources/animation_microphone_on_f07.svg"),
    QStringLiteral("qrc:/Resources/animation_microphone_on_f01.svg"),
    QStringLiteral("qrc:/Resources/animation_microphone_on_f02.svg"),
    QStringLiteral("qrc:/Resources/animation_microphone_on_f03.svg"),
    QStringLiteral("qrc:/Resources/animation_microphone_on_f04.svg"),
    QStringLiteral("qrc:/Resources/animation_microphone_on_f05.svg"),
    QStringLiteral("qrc:/Resources/animation_microphone_on_f06.svg"),
    QStringLiteral("qrc:/Resources/animation_microphone_on_f07.svg"),
    QStringLiteral("qrc:/Resources/animation_microphone_on_f08.svg"),
    QStringLiteral("qrc:/Resources/animation_microphone_on_f09.svg"),
    QStringLiteral("qrc:/Resources/animation_microphone_on_f10.svg"),
};

// The two adapter names must stay spelled as in productImages and productHelpLinks, since lookups
// match the whole name. Those tables have QString keys, so these std::string values need
// converting first.
const std::string usbHdAdapterName = "Varen USB HD Adapter";
const std::string usbCHdAdapterName = "Varen USB-C HD Adapter";
// Lacks the prefix that the 610 rows carry in the product tables, so an exact lookup there with
// this value finds nothing.
const std::string earbudsModelName = "Varen 610";
// Equal to the key used in the category tables; if it changes, the icon, title and description
// rows must change with it.
const std::string audibleCategoryName = "Audible";
const std::string bluetoothCategoryName = "Bluetooth";

// Finds which picture table holds the product, since the table decides what the colour means. With
// a product in at most one table, the order of the three searches does not affect the result.
QString productImagePath(const QString& productName, const QString& colour)
{
    if (const auto dark = productImagesDark.constFind(productName); dark != productImagesDark.constEnd()) {
        // Only the exact text "white" drops the "_dark" part; an empty colour, "golden" or "White"
        // all give the dark picture. The parentheses are needed because + binds tighter than ==
        // and ?:.
        return *dark + (colour == QLatin1String("white") ? QString() : QStringLiteral("_dark")) + imageSuffix;
    }
    if (const auto golden = productImagesGolden.constFind(productName); golden != productImagesGolden.constEnd()) {
        return *golden + (colour == QLatin1String("golden") ? QStringLiteral("_golden") : QString()) + imageSuffix;
    }
    if (const auto plain = productImages.constFind(productName); plain != productImages.constEnd()) {
        // The colour is ignored, as these products have a single picture.
        return *plain + imageSuffix;
    }
    return {};
}

QString productHelpLink(const QString& productName)
{
    // value() returns a default-constructed QString for an unknown name and inserts nothing, so
    // the table stays unchanged.
    return productHelpLinks.value(productName);
}

bool isCameraProduct(const QString& productName)
{
    return cameraProductNames.contains(productName);
}

// The 0 for a missing entry is also a real first position, so the two cannot be told apart:
// Audible.Mute has no entry and ties with Audible.Mute.Unmute, which is listed as 0. How ties are
// settled is up to the caller's sort.
int displayOrderOf(const QString& keyOrName)
{
    return settingDisplayOrder.value(keyOrName, 0);
}

// Cuts the level to a whole number and uses it as a list position: 3.7 gives position 3 and frame
// f03, and 12.0 is held at position 10, frame f10. A level of 0.4 becomes position 0 and so shows
// f07, the same picture as 7.2.
QString micLevelFrame(double level)
{
    // Compared as a double first: a huge or NaN level must not reach the integer conversion.
    if (!(level > 0.0)) {
        // Zero, negative and NaN levels end here. NaN > 0.0 is false, so the negated test catches
        // it; writing level <= 0.0 instead would let NaN through to the cast.
        return micLevelFrames.front();
    }
    const double whole = std::trunc(level);
    // The cast is evaluated only when whole is below 10, where it fits; converting a double
    // outside the integer's range is undefined behaviour. Infinity takes the other branch and
    // becomes 10.
    const auto position = whole >= 10.0 ? qsizetype(10) : static_cast<qsizetype>(whole);
    // position is within 0..10 here, which at() requires: QList does not throw on a bad index, it
    // asserts in debug builds.
    return micLevelFrames.at(position);
}

} // namespace AccUiCatalog
