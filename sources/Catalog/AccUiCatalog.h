#pragma once

// Constant tables shared by the pages and the accessory view models. Products are matched by the
// model name the core reports ("Varen 462 MS"), settings by their dotted key, both exactly and
// case-sensitively. The tables are complete before main and never change, so any thread may read
// them without a lock.
//
// A resource id of 0, like a key without an entry, stands for the empty text.

#include <QHash>
#include <QList>
#include <QString>

#include <map>
#include <string>
#include <vector>

namespace AccUiCatalog {

// "Display", "Image", "Camera", "Audio", "Sensors", "General": the settings view model relies on
// positions 1 and 2.
extern const std::vector<std::string> settingCategories;
// Addressed by position everywhere; the order never changes.
extern const std::vector<std::string> settingKeys;
// Category or group name to its icon in the design system's set.
extern const std::map<std::string, std::string> categoryIcons;
// Position of a setting, list entry, group or section name in its list; lower first.
extern const QHash<QString, int> settingDisplayOrder;
// Setting key to the resource id of its section heading, title and description.
extern const std::map<std::string, int> settingSectionIds;
extern const std::map<std::string, int> settingTitleIds;
extern const std::map<std::string, int> settingDescriptionIds;
extern const std::map<std::string, int> categoryTitleIds;
extern const std::map<std::string, int> categoryDescriptionIds;
// Section-heading resource id to the name under which settingDisplayOrder orders the section.
extern const std::map<int, std::string> sectionNames;
// Product name to "qrc:/Resources/" + picture stem. A product is in at most one of the three.
extern const QHash<QString, QString> productImages;
extern const QHash<QString, QString> productImagesGolden;
extern const QHash<QString, QString> productImagesDark;
extern const QHash<QString, QString> productHelpLinks;
extern const QList<QString> cameraProductNames;
// Product names the settings view model replaces in the accessory records it hands out.
extern const std::map<std::string, std::string> cameraProductAliases;
// Position 0 repeats frame 7: a silent microphone shows the resting frame.
extern const QList<QString> micLevelFrames;

extern const std::string usbHdAdapterName;
extern const std::string usbCHdAdapterName;
extern const std::string earbudsModelName;
extern const std::string audibleCategoryName;
extern const std::string bluetoothCategoryName;

// The picture of the product in the given colour ("white", "golden", anything else or empty for
// the default variant); empty when the product has none.
QString productImagePath(const QString& productName, const QString& colour);
// Empty when the product has no help page.
QString productHelpLink(const QString& productName);
bool isCameraProduct(const QString& productName);
// A key or name without an entry counts as 0.
int displayOrderOf(const QString& keyOrName);
// The animation frame for a microphone level; the level is cut to a whole number in 0..10.
QString micLevelFrame(double level);

} // namespace AccUiCatalog
