#pragma once

#include "FaceloomExport.h"
#include "FontManagerEnum.h"

#include <QObject>

#include <functional>
#include <map>

class WScaledFonts;

// One set of scaled fonts per view type, made on first request and owned (as QObject children) by
// the manager.
class FACELOOM_EXPORT WFontManager : public QObject {
    Q_OBJECT

public:
    explicit WFontManager(QObject* parent = nullptr);

    // The running WApplication's manager; null with a warning in any other application.
    static WFontManager* get();
    // A WApplication names its manager here for its lifetime and clears it (an empty function) when
    // it goes. GUI thread only.
    static void setApplicationSource(std::function<WFontManager*()> source);

    WScaledFonts* getFont(FontManagerEnum::FontType view);
    Q_INVOKABLE void setScalingFactor(FontManagerEnum::FontType view, FontManagerEnum::FontScalingFactor factor);

private:
    std::map<FontManagerEnum::FontType, WScaledFonts*> mFonts;
};
