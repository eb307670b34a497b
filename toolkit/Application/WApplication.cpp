/*
 * Adds fonts, logos and a theme name to the base application. The constructor creates the font
 * manager and the movie source, installs the hooks through which font code calls back into the
 * application, and only then builds the default font. Setters store a value and signal it; the
 * destructor takes the hooks away.
 */
#include "WApplication.h"

#include "IWMovieProviderSource.h"

#include "WFont.h"
#include "WFontManager.h"

#include <QDebug>
#include <QGuiApplication>

WApplication::WApplication(int& argc, char** argv) : IWApplication(argc, argv)
{
    mFontManager = new WFontManager(this);
    mMovieProviderSource = new WMovieProviderSource(this);
    // The font code reads the scale factor and finds the manager through these hooks, which hold the
    // application no longer than it lives.
    WFont::setScaleSource([this] { return getFontScaleFactor(); });
    WFontManager::setApplicationSource([this] { return getWFontManager(); });
    WFont font(WFont::Default, false);
    font.setFamily(QStringLiteral("Segoe UI"));
    QApplication::setFont(font);
}

WApplication::~WApplication()
{
    // Runs before the base destructors, so font code can't call into a half-destroyed application.
    WFontManager::setApplicationSource(nullptr);
    WFont::setScaleSource(nullptr);
}

WColorSet WApplication::getColorSet(const QString& colorSetName) const
{
    return IWApplication::getColorSet(colorSetName, QString());
}

bool WApplication::animationsDisabled() const
{
    return false;
}

float WApplication::getFontScaleFactor() const
{
    return mFontScaleFactor;
}

void WApplication::setFontScaleFactor(float scale)
{
    // Both limits are allowed: 0.5 and 1.5 are stored, 1.6 is refused without a signal.
    if (scale < 0.5f || scale > 1.5f) {
        qWarning().noquote() << "WApplication::setFontScaleFactor - Invalid fontScaleFactor " + QString::number(scale);
        return;
    }
    mFontScaleFactor = scale;
    emit fontScaleFactorChanged(scale);
}

QString WApplication::getLogoPngPath() const
{
    return mLogoPngPath;
}

QString WApplication::getLogoSvgPath() const
{
    return mLogoSvgPath;
}

void WApplication::setLogoPngPath(const QString& path)
{
    // Signals even when the path is the same, unlike setThemeName.
    mLogoPngPath = path;
    emit logoPngPathChanged(mLogoPngPath);
}

void WApplication::setLogoSvgPath(const QString& path)
{
    mLogoSvgPath = path;
    emit logoSvgPathChanged(mLogoSvgPath);
}

QString WApplication::getThemeName() const
{
    return mTheme;
}

void WApplication::setThemeName(const QString& theme)
{
    if (theme == mTheme) {
        return;
    }
    mTheme = theme;
    emit themeChanged(mTheme);
}

WFontManager* WApplication::getWFontManager() const
{
    // Null once the manager has been destroyed, since the QPointer clears itself.
    return mFontManager.data();
}

bool WApplication::isInFocus()
{
    return QGuiApplication::applicationState() == Qt::ApplicationActive;
}

IWMovieProviderSource* WApplication::getMovieProviderSource()
{
    return mMovieProviderSource;
}
