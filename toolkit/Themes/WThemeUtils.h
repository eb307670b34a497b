#pragma once

#include "FaceloomExport.h"
#include "WColorSet.h"

#include <QColor>
#include <QJsonObject>
#include <QString>

#include <optional>
#include <string>
#include <unordered_map>

class WThemeColorSets;

using WColorSetMap = std::unordered_map<std::string, WColorSet>;
using WPalette = std::unordered_map<std::string, QColor>;

// Reads the theme files: a design-system file with numeric colours, the shared palette and a theme
// file whose colours are palette names. The design-system file wins where both define a token.
namespace WThemeUtils {

// Where the resource bundle puts the theme files.
FACELOOM_EXPORT extern const QString kThemeFolder;

FACELOOM_EXPORT WColorSetMap loadTheme(const QString& mode);
// The same from another folder (path ending in '/'); tests and tools point it at their own files.
FACELOOM_EXPORT WColorSetMap loadTheme(const QString& mode, const QString& folder);

FACELOOM_EXPORT WColorSetMap parseWColorSetsFromJson(const QString& path, const WPalette& palette);
FACELOOM_EXPORT WColorSetMap parseWColorSetsFromJson(const QJsonObject& object, const WPalette& palette);
// One token's set from its states object ("normal" and the other states; numbers where the palette
// is empty, else palette names); nothing when its normal colour is missing or not a colour.
FACELOOM_EXPORT std::optional<WColorSet> colorSetFromJson(const QString& token, const QJsonObject& states,
                                                          const WPalette& palette);
FACELOOM_EXPORT WPalette parseWColorsFromJson(const QString& path);
FACELOOM_EXPORT WPalette parseWColorsFromJson(const QJsonObject& object);
// The file's top-level object; empty, without a message, when it does not open or is no object.
FACELOOM_EXPORT QJsonObject readJsonObject(const QString& path);

// The lookup behind the application's getColorSet: a copy of the named set, or an invalid one (with
// a warning when the name is not empty).
FACELOOM_EXPORT WColorSet lookUpColorSet(const WColorSetMap& sets, const QString& colorSetName);

// The toolkit application hands its colour sets here while it lives (null when it goes), so the
// theme code reads them without knowing the application class.
FACELOOM_EXPORT void setAppWColorSets(const WThemeColorSets* sets);
// The application's colour sets, or an empty map when the application is not a toolkit one. Makes
// every set of the theme: a single set is cheaper through getColorSet.
FACELOOM_EXPORT const WColorSetMap& getAppWColorSets();
FACELOOM_EXPORT WColorSet getColorSet(const std::string& name);

} // namespace WThemeUtils
