#pragma once

#include "FaceloomExport.h"
#include "IWApplication.h"

#include <QPointer>
#include <QString>

class WFontManager;
class WMovieProviderSource;

// The fuller application class: a font-scale factor, logo paths, a theme name and a font manager on
// top of IWApplication.
class FACELOOM_EXPORT WApplication : public IWApplication {
    Q_OBJECT
    Q_PROPERTY(QString theme READ getThemeName WRITE setThemeName NOTIFY themeChanged)
    Q_PROPERTY(QString logoSvgPath READ getLogoSvgPath WRITE setLogoSvgPath NOTIFY logoSvgPathChanged)
    Q_PROPERTY(QString logoPngPath READ getLogoPngPath WRITE setLogoPngPath NOTIFY logoPngPathChanged)
    Q_PROPERTY(float fontScaleFactor READ getFontScaleFactor WRITE setFontScaleFactor NOTIFY fontScaleFactorChanged)

public:
    WApplication(int& argc, char** argv);
    ~WApplication() override;

    using IWApplication::getColorSet;
    Q_INVOKABLE WColorSet getColorSet(const QString& colorSetName) const;
    Q_INVOKABLE bool animationsDisabled() const override;

    float getFontScaleFactor() const;
    // Kept between 0.5 and 1.5; anything else warns and keeps the old factor.
    void setFontScaleFactor(float scale);

    QString getLogoPngPath() const;
    QString getLogoSvgPath() const;
    void setLogoPngPath(const QString& path);
    void setLogoSvgPath(const QString& path);

    QString getThemeName() const;
    void setThemeName(const QString& theme);

    WFontManager* getWFontManager() const;

    // The toolkit's source never answers, so animated images stay on their spinner.
    IWMovieProviderSource* getMovieProviderSource() override;

    // True while the application is the active one.
    static bool isInFocus();

signals:
    void themeChanged(QString themeName);
    // For derived classes; the toolkit itself never emits these two.
    void isDarkThemeChanged(bool isDarkTheme);
    void isHighContrastThemeChanged(bool isHighContrastTheme);
    void fontScaleFactorChanged(float scale);
    void logoSvgPathChanged(QString);
    void logoPngPathChanged(QString);

private:
    QString mTheme;
    float mFontScaleFactor = 1.0f;
    QString mLogoSvgPath;
    QString mLogoPngPath;
    QPointer<WFontManager> mFontManager;
    WMovieProviderSource* mMovieProviderSource = nullptr;
};
