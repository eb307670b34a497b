/*
 * Turns the theme's JSON files into colour sets and gives the application one place to look them
 * up. A design-system file holds its colours as numbers, while a theme file names colours from a
 * palette read from colors.json; an empty palette is what tells the readers to expect numbers.
 * loadTheme() merges both kinds into one map. The functions at the end answer from the
 * WThemeColorSets object the application has registered, or with invalid sets when there is none.
 */
#include "WThemeUtils.h"

#include "WThemeColorSets.h"

#include <QDebug>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>

#include <cmath>
#include <optional>
#include <utility>
#include <vector>

namespace {

const QString kNormal = QStringLiteral("normal");
const QString kHovered = QStringLiteral("hovered");
const QString kPressed = QStringLiteral("pressed");
const QString kDisabled = QStringLiteral("disabled");
const QString kFocused = QStringLiteral("focused");
const QString kChecked = QStringLiteral("checked");

// {"r","g","b","a"} with a in 0..1; a missing part makes the colour invalid.
QColor colorFromNumbers(const QJsonValue& value)
{
    // A value that is no object reads as an empty one, so its parts are all missing and the colour
    // is invalid.
    const QJsonObject rgba = value.toObject();
    auto component = [&rgba](const char* key) {
        const QJsonValue part = rgba.value(QLatin1String(key));
        // A part of another type, such as the string "12", also becomes -1 and fails the range
        // check.
        return part.isUndefined() ? -1.0 : part.toDouble(-1.0);
    };
    const double r = component("r");
    const double g = component("g");
    const double b = component("b");
    const double a = component("a");
    auto inRange = [](double v, double top) { return v >= 0 && v <= top; };
    // DesignScanner::color() applies the same limits without building the colour; the two must
    // change together.
    if (!inRange(r, 255) || !inRange(g, 255) || !inRange(b, 255) || !inRange(a, 1.0)) {
        return QColor();
    }
    // Alpha is truncated, not rounded: 0.5 is 127.
    return QColor(static_cast<int>(r), static_cast<int>(g), static_cast<int>(b), static_cast<int>(a * 255.0));
}

QColor readState(const QJsonObject& states, const QString& key, const QColor& fallback, const WPalette& palette)
{
    // An empty palette selects numeric colours, otherwise the state's value is a palette name.
    // Either way a state that is missing or cannot be resolved takes the fallback.
    if (palette.empty()) {
        if (!states.contains(key)) {
            return fallback;
        }
        const QColor color = colorFromNumbers(states.value(key));
        return color.isValid() ? color : fallback;
    }
    const QString name = states.value(key).toString();
    const auto found = palette.find(name.toStdString());
    return found == palette.end() ? fallback : found->second;
}

} // namespace

namespace WThemeUtils {

std::optional<WColorSet> colorSetFromJson(const QString& token, const QJsonObject& states, const WPalette& palette)
{
    // The one state without a usable fallback: a token with no normal colour gives no set. With
    // only normal present, the other five states all take its colour.
    const QColor normal = readState(states, kNormal, QColor(), palette);
    if (!normal.isValid()) {
        return std::nullopt;
    }
    WColorSet set(token, normal, readState(states, kHovered, normal, palette),
                  readState(states, kPressed, normal, palette), readState(states, kDisabled, normal, palette),
                  readState(states, kFocused, normal, palette), readState(states, kChecked, normal, palette));
    // The states have fallen back to a valid normal by now, so with numeric colours this catches
    // an empty token name.
    if (!set.isValid()) {
        return std::nullopt;
    }
    return set;
}

} // namespace WThemeUtils

namespace {

void addTransparent(WColorSetMap& sets, const char* token)
{
    sets.emplace(token, WColorSet(QStringLiteral("transparent"), QColor(0, 0, 0, 0)));
}

} // namespace

namespace WThemeUtils {

// The leading colon makes this a path into the Qt resources compiled into the program, not a
// folder on disk.
const QString kThemeFolder = QStringLiteral(":/Themes/");

WColorSetMap loadTheme(const QString& mode)
{
    return loadTheme(mode, kThemeFolder);
}

WColorSetMap loadTheme(const QString& mode, const QString& folder)
{
    // Read first because the merge below keeps what is already there. For mode "dark" the files
    // are kantel_dark.json, colors.json and dark.json.
    WColorSetMap result =
        parseWColorSetsFromJson(folder + QStringLiteral("kantel_%1.json").arg(mode), WPalette());
    // If the palette comes back empty, the theme file's colour names are taken for numeric
    // colours, no token gets a normal colour, and the theme file adds no sets.
    const WPalette palette = parseWColorsFromJson(folder + QStringLiteral("colors.json"));
    WColorSetMap themed = parseWColorSetsFromJson(folder + QStringLiteral("%1.json").arg(mode), palette);
    result.reserve(result.size() + themed.size() + 2);
    for (auto& entry : themed) {
        // A name the design-system file has already defined keeps that set; the theme file only
        // fills in the rest.
        result.emplace(entry.first, std::move(entry.second));
    }
    // Added after both files, so a set either of them defines under these names stays in place.
    addTransparent(result, "transparent");
    addTransparent(result, "#00000000");
    return result;
}

WColorSetMap parseWColorSetsFromJson(const QString& path, const WPalette& palette)
{
    return parseWColorSetsFromJson(readJsonObject(path), palette);
}

WColorSetMap parseWColorSetsFromJson(const QJsonObject& object, const WPalette& palette)
{
    const QJsonObject tokens = object.value(QLatin1String("tokens")).toObject();
    // A missing "tokens", one that is no object and an empty one all look the same here and give
    // no sets.
    if (tokens.isEmpty()) {
        qWarning("Could not find the 'tokens' object in the json file");
        return {};
    }
    WColorSetMap sets;
    sets.reserve(static_cast<size_t>(tokens.size()));
    for (auto it = tokens.constBegin(); it != tokens.constEnd(); ++it) {
        const std::optional<WColorSet> set = colorSetFromJson(it.key(), it.value().toObject(), palette);
        if (!set) {
            qWarning().noquote() << "Unable to parse ColorSet:" << it.key();
            // All or nothing: one token without a set discards those already made, so callers
            // never see a partly loaded file. DesignScanner relies on this when it declines a
            // whole file for a single bad token.
            return {};
        }
        sets.emplace(it.key().toStdString(), *set);
    }
    return sets;
}

WPalette parseWColorsFromJson(const QString& path)
{
    return parseWColorsFromJson(readJsonObject(path));
}

WPalette parseWColorsFromJson(const QJsonObject& object)
{
    const QJsonArray families = object.value(QLatin1String("colors")).toArray();
    WPalette palette;
    palette.reserve(static_cast<size_t>(families.size()));
    // Aliases are put aside until the direct colours are in the palette, which lets an alias stand
    // before its target in the file.
    std::vector<std::pair<std::string, std::string>> aliases;
    for (const QJsonValue& family : families) {
        const QJsonArray variations = family.toObject().value(QLatin1String("variations")).toArray();
        for (const QJsonValue& variation : variations) {
            const QJsonObject entry = variation.toObject();
            const QString name = entry.value(QLatin1String("name")).toString();
            if (name.isEmpty()) {
                // As with the sets, one bad entry empties the whole palette.
                return {};
            }
            const QString alias = entry.value(QLatin1String("alias")).toString();
            if (!alias.isEmpty()) {
                aliases.emplace_back(name.toStdString(), alias.toStdString());
                // An entry with an alias is not asked for its own rgba value, even if it has one.
                continue;
            }
            const QColor color = colorFromNumbers(entry.value(QLatin1String("rgba")));
            if (!color.isValid()) {
                qWarning().noquote() << "Invalid color for: " + name;
                return {};
            }
            // The first colour under a name stays; a later one with the same name is ignored.
            palette.emplace(name.toStdString(), color);
        }
    }
    // In file order: an alias may name a direct colour anywhere, or an alias resolved before it.
    for (const auto& [name, target] : aliases) {
        // If a points to b and b to the direct colour c, b has to come before a in the file. The
        // other way round b is not in the palette yet when a is resolved, and the whole palette is
        // dropped.
        const auto found = palette.find(target);
        if (found == palette.end()) {
            qWarning().noquote() << "Unable to parse colors.json! The color: " + QString::fromStdString(target)
                                        + QStringLiteral(" doesn't exist!");
            return {};
        }
        const QColor color = found->second;
        palette.emplace(name, color);
    }
    return palette;
}

QJsonObject readJsonObject(const QString& path)
{
    QFile file(path);
    // A file that cannot be opened, text that is no JSON and a root that is no object all give an
    // empty object, which the parsers above treat as having no entries.
    if (!file.open(QIODevice::ReadOnly)) {
        return QJsonObject();
    }
    return QJsonDocument::fromJson(file.readAll()).object();
}

namespace {
// Set by the toolkit application for its lifetime; read and written on the GUI thread only.
const WThemeColorSets* gAppColorSets = nullptr;
} // namespace

WColorSet lookUpColorSet(const WColorSetMap& sets, const QString& colorSetName)
{
    static const WColorSet invalid;
    if (colorSetName.isEmpty()) {
        return invalid;
    }
    // Searches just the given map. The transparent names are found because loadTheme() puts them
    // there, not through special handling as in WThemeColorSets::lookUp().
    const auto found = sets.find(colorSetName.toStdString());
    if (found != sets.end()) {
        return found->second;
    }
    qWarning().noquote() << "ColorSet name does not exist! " + colorSetName;
    return invalid;
}

void setAppWColorSets(const WThemeColorSets* sets)
{
    // The pointer is borrowed: the caller keeps the object alive until it sets another one or
    // null.
    gAppColorSets = sets;
}

const WColorSetMap& getAppWColorSets()
{
    static const WColorSetMap empty;
    // The first call makes each set the design-system file holds, so getColorSet() is cheaper for
    // a single name. The static empty map gives the returned reference something lasting to refer
    // to when no sets are registered.
    return gAppColorSets != nullptr ? gAppColorSets->all() : empty;
}

WColorSet getColorSet(const std::string& name)
{
    if (gAppColorSets != nullptr) {
        return gAppColorSets->lookUp(QString::fromStdString(name));
    }
    // Searching an empty map gives the usual answer for an unknown name: a warning unless the name
    // is empty, and an invalid set.
    return lookUpColorSet(WColorSetMap(), QString::fromStdString(name));
}

} // namespace WThemeUtils
