#pragma once

#include "Strings/IResourceLoader.h"

#include <QString>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

// The texts of resource ids 0 to 460, and the program's own texts from 461 to kLastOwnId, kept as
// their English sources and handed to the Qt
// translation system (context "QObject") at every lookup, so a translator installed or replaced
// later applies to the next lookup. Nothing is cached and nothing is locked: the maps are filled
// by the constructor and only read afterwards.
class ResourceLoader : public IResourceLoader {
public:
    struct StringMaps {
        std::map<int32_t, std::string> nonLocalizedStrings;
        std::map<int32_t, QString> localizedStrings;
        std::map<int32_t, QString> localizedStringsWithParams;
    };

    // The first and last ids of the localized texts; both are empty texts that bound the range.
    static constexpr int32_t kFirstLocalizedId = 0;
    static constexpr int32_t kLastLocalizedId = 460;
    // The program's own texts follow that bound, from 461 to this id.
    static constexpr int32_t kLastOwnId = 463;

    ResourceLoader();
    ~ResourceLoader() override;

    std::string getNonLocalizedString(int resourceId) override;
    std::string getLocalizedString(int resourceId) override;
    std::string getLocalizedStringWithParams(int resourceId, const std::vector<std::string>& params) override;
    std::string getLocalizedStringTemplate(int resourceId) override;

    // How many localized texts the loader holds.
    size_t localizedStringCount() const { return mStringMaps.localizedStrings.size(); }

private:
    void fillStringMaps();

    StringMaps mStringMaps;
};
