#pragma once

#include "FaceloomExport.h"

#include <QQmlEngine>

#include <functional>

// The one QML engine of the program (IWApplication::getQmlEngine makes it).
class FACELOOM_EXPORT WQmlEngine : public QQmlEngine {
    Q_OBJECT

public:
    explicit WQmlEngine(QObject* parent = nullptr);
    ~WQmlEngine() override;

    // The application's engine, or null with a warning when the application is not a toolkit one.
    static WQmlEngine* getEngine();
    // The toolkit application names where its engine comes from while it lives, and clears it (an
    // empty function) when it goes. GUI thread only.
    static void setEngineSource(std::function<WQmlEngine*()> source);

public slots:
    // Signals sceneGraphCriticalError the first time only: one lost graphics context is reported
    // once for the whole run, however many views notice it.
    void onSceneGraphCriticalError();

signals:
    void sceneGraphCriticalError();

protected:
    // "QML2_IMPORT_PATH", when it names an existing folder, replaces the import paths.
    void fixImportPath();

private:
    bool mCriticalErrorSignalled = false;
};
