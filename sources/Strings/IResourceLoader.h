#pragma once

#include <memory>
#include <string>
#include <vector>

// The program's user-visible texts that code makes outside the QML views, by resource id, in the
// current language. Placeholders are "{{0}}", "{{1}}", … (StringTemplate::substitute).
//
// One loader per process, shared through dovra::handle. Its texts never change after
// construction, so any thread may ask at any time.
class IResourceLoader : public std::enable_shared_from_this<IResourceLoader> {
public:
    virtual ~IResourceLoader() = default;

    // A text that is never translated; empty (after a failure report) for an unknown id.
    virtual std::string getNonLocalizedString(int resourceId) = 0;
    // The text translated into the current language at this call; empty (after a failure report)
    // for an unknown id.
    virtual std::string getLocalizedString(int resourceId) = 0;
    // The template translated and with parameter i put in place of "{{i}}"; placeholders without a
    // parameter stay.
    virtual std::string getLocalizedStringWithParams(int resourceId, const std::vector<std::string>& params) = 0;
    // The template translated, placeholders untouched; empty (after a failure report) for an
    // unknown id.
    virtual std::string getLocalizedStringTemplate(int resourceId) = 0;
};
