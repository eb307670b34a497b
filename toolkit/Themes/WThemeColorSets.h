#pragma once

#include "FaceloomExport.h"
#include "WColorSet.h"
#include "WThemeUtils.h"

#include <QByteArray>
#include <QString>

#include <memory>
#include <string>

// A theme's colour sets as the application looks them up: the same sets WThemeUtils::loadTheme
// gives, but the design-system file (about 800 tokens, where a window asks for a few dozen) is only
// checked when the theme is loaded and each of its sets is made when first asked for. A file the
// quick check does not fully understand (escapes, repeated names, a colour out of range, anything
// unusual) is parsed whole as loadTheme does, so every lookup answers what the full parse gives.
// Lookups may come from any thread.
class FACELOOM_EXPORT WThemeColorSets {
public:
    // No sets at all.
    WThemeColorSets();
    ~WThemeColorSets();
    WThemeColorSets(WThemeColorSets&&) noexcept;
    WThemeColorSets& operator=(WThemeColorSets&&) noexcept;

    // The theme files of `mode` in `folder` (a path ending in '/'), as loadTheme reads them.
    static WThemeColorSets load(const QString& mode, const QString& folder = WThemeUtils::kThemeFolder);
    // A design-system file's text (numeric colours, no palette) and the theme file's sets made
    // already; what load() reads, without the files. Fuzz targets and tests start here.
    static WThemeColorSets fromDesignText(const QByteArray& designText, WColorSetMap themed);

    // The named set, or an invalid one (with a warning when the name is not empty and unknown).
    WColorSet lookUp(const QString& colorSetName) const;
    // Every set, made on the first call; the map lives as long as this object.
    const WColorSetMap& all() const;
    // True when the design-system file is read set by set; false when it was parsed whole.
    bool readsLazily() const;

private:
    struct Data;
    std::unique_ptr<Data> mData;
};
