#pragma once

#include "FaceloomExport.h"
#include "WColorSet.h"
#include "WThemeColorSets.h"
#include "WThemeUtils.h"

#include <QApplication>
#include <QPointer>
#include <QString>

class QQmlEngine;
class WQmlEngine;
class IWMovieProviderSource;

// The application object of every toolkit program: the UI language, the theme mode with the colour
// sets loaded for it, and the one QML engine of the process. The organisation and application
// names must be set before it is constructed, because the theme mode is read from the settings.
class FACELOOM_EXPORT IWApplication : public QApplication {
    Q_OBJECT
    Q_PROPERTY(QString themeMode READ themeMode WRITE setThemeMode NOTIFY themeModeChanged)
    Q_PROPERTY(QString language READ language WRITE setLanguage NOTIFY languageChanged)

public:
    IWApplication(int& argc, char** argv);
    ~IWApplication() override;

    void setLanguage(const QString& language);
    QString language() const;

    // True for the dark theme, whose mode is "default".
    bool isDarkMode() const;
    void setThemeMode(const QString& mode);
    QString themeMode() const;

    // The theme mode is not read: QML passes App.themeMode so that its bindings run again when the
    // theme changes.
    Q_INVOKABLE WColorSet getColorSet(const QString& colorSetName, const QString& themeMode) const;
    Q_INVOKABLE WColorSet getColorSet(const QString& colorSetName) const;
    Q_INVOKABLE virtual bool animationsDisabled() const;

    // Every set of the theme, made on the first call (a lookup through getColorSet makes only the
    // set it asks for).
    const WColorSetMap& getColorSets() const;

    // Made, with the program's QML types registered and the "svg" icon provider added, on the first
    // call; made again after it was destroyed. Null only while the engine is being destroyed.
    WQmlEngine* getQmlEngine() const;

    virtual IWMovieProviderSource* getMovieProviderSource();
    virtual void registerQmlTypes(QQmlEngine* engine) = 0;

    // The lookup behind getColorSet: a copy of the named set, or an invalid one (with a warning when
    // the name is not empty).
    static WColorSet lookUpColorSet(const WColorSetMap& sets, const QString& colorSetName);

signals:
    void languageChanged();
    void themeModeChanged();

private:
    QString mLanguage;
    mutable QPointer<WQmlEngine> mEngine;
    WThemeColorSets mColorSets;
    QString mThemeMode;
};
