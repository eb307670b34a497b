#include "IWApplication.h"

#include "SvgImageProvider.h"
#include "WQmlEngine.h"

#include <QDebug>
#include <QSettings>

namespace {
const QString kThemeModeKey = QStringLiteral("ThemeMode");
} // namespace

IWApplication::IWApplication(int& argc, char** argv) : QApplication(argc, argv)
{
    qRegisterMetaType<WColorSet>();
    QSettings settings;
    mThemeMode = settings.value(kThemeModeKey, QStringLiteral("default")).toString();
    mColorSets = WThemeColorSets::load(mThemeMode);
    // The theme code and the engine's lookup reach the application through these two hooks, which
    // hold it no longer than it lives.
    WThemeUtils::setAppWColorSets(&mColorSets);
    WQmlEngine::setEngineSource([this] { return getQmlEngine(); });
}

IWApplication::~IWApplication()
{
    // No event loop runs any more to carry out a deferred delete, which would leave the engine and
    // everything QML made on it behind; nothing of the application runs after this.
    delete mEngine.data();
    WQmlEngine::setEngineSource(nullptr);
    WThemeUtils::setAppWColorSets(nullptr);
}

void IWApplication::setLanguage(const QString& language)
{
    if (language == mLanguage) {
        return;
    }
    mLanguage = language;
    emit languageChanged();
}

QString IWApplication::language() const
{
    return mLanguage;
}

bool IWApplication::isDarkMode() const
{
    return mThemeMode == QLatin1String("default");
}

void IWApplication::setThemeMode(const QString& mode)
{
    if (mode == mThemeMode) {
        return;
    }
    mThemeMode = mode;
    QSettings settings;
    settings.setValue(kThemeModeKey, mode);
    mColorSets = WThemeColorSets::load(mode);
    qDebug().noquote() << "setThemeMode: " + mode;
    emit themeModeChanged();
}

QString IWApplication::themeMode() const
{
    return mThemeMode;
}

WColorSet IWApplication::getColorSet(const QString& colorSetName, const QString& /*themeMode*/) const
{
    return mColorSets.lookUp(colorSetName);
}

WColorSet IWApplication::getColorSet(const QString& colorSetName) const
{
    return getColorSet(colorSetName, QString());
}

bool IWApplication::animationsDisabled() const
{
    return false;
}

const WColorSetMap& IWApplication::getColorSets() const
{
    return mColorSets.all();
}

WQmlEngine* IWApplication::getQmlEngine() const
{
    if (!mEngine) {
        qDebug("Creating WQmlEngine.");
        auto* engine = new WQmlEngine();
        mEngine = engine;
        const_cast<IWApplication*>(this)->registerQmlTypes(engine);
        engine->addImageProvider(QStringLiteral("svg"), new SvgImageProvider());
        qDebug("Finished creating WQmlEngine.");
    }
    return mEngine.data();
}

IWMovieProviderSource* IWApplication::getMovieProviderSource()
{
    return nullptr;
}

WColorSet IWApplication::lookUpColorSet(const WColorSetMap& sets, const QString& colorSetName)
{
    return WThemeUtils::lookUpColorSet(sets, colorSetName);
}
