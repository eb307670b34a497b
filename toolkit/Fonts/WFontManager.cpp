#include "WFontManager.h"

#include "WApplication.h"
#include "WScaledFonts.h"

#include <QCoreApplication>
#include <QDebug>

WFontManager::WFontManager(QObject* parent) : QObject(parent) {}

WFontManager* WFontManager::get()
{
    const auto* app = qobject_cast<WApplication*>(QCoreApplication::instance());
    if (app == nullptr) {
        qWarning("Unable to find WApplication");
        return nullptr;
    }
    return app->getWFontManager();
}

WScaledFonts* WFontManager::getFont(FontManagerEnum::FontType view)
{
    auto found = mFonts.find(view);
    if (found == mFonts.end()) {
        found = mFonts.emplace(view, new WScaledFonts(this)).first;
    }
    return found->second;
}

void WFontManager::setScalingFactor(FontManagerEnum::FontType view, FontManagerEnum::FontScalingFactor factor)
{
    getFont(view)->setScalingFactor(factor);
}
