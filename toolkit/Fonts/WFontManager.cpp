/*
 * Finds the application's font manager through a registered function and creates the scaled fonts
 * of each view type when they are first asked for. Scaling one view type leaves the others as they
 * are.
 */
#include "WFontManager.h"

#include "WScaledFonts.h"

#include <QDebug>

#include <utility>

namespace {

std::function<WFontManager*()>& applicationSource()
{
    static std::function<WFontManager*()> source;
    return source;
}

} // namespace

WFontManager::WFontManager(QObject* parent) : QObject(parent) {}

WFontManager* WFontManager::get()
{
    const auto& source = applicationSource();
    if (!source) {
        qWarning("Unable to find WApplication");
        return nullptr;
    }
    return source();
}

void WFontManager::setApplicationSource(std::function<WFontManager*()> source)
{
    applicationSource() = std::move(source);
}

WScaledFonts* WFontManager::getFont(FontManagerEnum::FontType view)
{
    auto found = mFonts.find(view);
    if (found == mFonts.end()) {
        // The manager becomes the QObject parent and deletes the set; the map only holds plain
        // pointers for lookup.
        found = mFonts.emplace(view, new WScaledFonts(this)).first;
    }
    return found->second;
}

void WFontManager::setScalingFactor(FontManagerEnum::FontType view, FontManagerEnum::FontScalingFactor factor)
{
    getFont(view)->setScalingFactor(factor);
}
