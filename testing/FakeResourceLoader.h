#pragma once

#include "Strings/IResourceLoader.h"

#include <string>
#include <vector>

namespace testing_support {

// Answers every id with "#<id>", or "#<id>:{{0}}" for the ids given as templates, so a test reads
// which id a text came from and whether a placeholder was filled.
class FakeResourceLoader : public IResourceLoader {
public:
    explicit FakeResourceLoader(std::vector<int> templateIds = {}) : mTemplateIds(std::move(templateIds)) {}

    std::string getNonLocalizedString(int resourceId) override { return textOf(resourceId); }
    std::string getLocalizedString(int resourceId) override { return textOf(resourceId); }
    std::string getLocalizedStringWithParams(int resourceId, const std::vector<std::string>& params) override
    {
        std::string text = textOf(resourceId);
        for (const auto& param : params) {
            text += "|" + param;
        }
        return text;
    }
    std::string getLocalizedStringTemplate(int resourceId) override { return textOf(resourceId); }

private:
    std::string textOf(int resourceId) const
    {
        std::string text = "#" + std::to_string(resourceId);
        for (const int id : mTemplateIds) {
            if (id == resourceId) {
                text += ":{{0}}";
            }
        }
        return text;
    }

    const std::vector<int> mTemplateIds;
};

} // namespace testing_support
