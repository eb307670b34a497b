/*
 * Hands out the application's QML engine through an installed callback. setEngineSource has to run
 * before getEngine, which otherwise warns and returns null. Each engine also limits its import
 * path to the existing directories named in the environment, and reports a critical scene graph
 * error once.
 */
#include "WQmlEngine.h"

#include <QDebug>
#include <QDir>

#include <utility>

namespace {
// The toolkit application's engine maker, set for its lifetime; GUI thread only.
std::function<WQmlEngine*()>& engineSource()
{
    static std::function<WQmlEngine*()> source;
    return source;
}
} // namespace

WQmlEngine::WQmlEngine(QObject* parent) : QQmlEngine(parent)
{
    fixImportPath();
}

WQmlEngine::~WQmlEngine()
{
    qDebug("WQmlEngine destroyed.");
}

WQmlEngine* WQmlEngine::getEngine()
{
    const auto& source = engineSource();
    // An empty std::function throws when called, hence the test.
    WQmlEngine* engine = source ? source() : nullptr;
    if (engine == nullptr) {
        qWarning("Unable to create QML view! WQmlEngine is not attached to WApplication! This should never happen!");
    }
    return engine;
}

void WQmlEngine::setEngineSource(std::function<WQmlEngine*()> source)
{
    engineSource() = std::move(source);
}

void WQmlEngine::onSceneGraphCriticalError()
{
    if (mCriticalErrorSignalled) {
        return;
    }
    // Set before the emit, so a slot that leads back here does not signal twice.
    mCriticalErrorSignalled = true;
    emit sceneGraphCriticalError();
}

void WQmlEngine::fixImportPath()
{
    const QString value = QString::fromUtf8(qgetenv("QML2_IMPORT_PATH")).trimmed();
    const QStringList parts = value.split(QDir::listSeparator(), Qt::SkipEmptyParts);
    // An unset or blank variable leaves the engine's default list in place.
    if (parts.isEmpty()) {
        return;
    }
    if (parts.size() > 1) {
        qWarning("QML2_IMPORT_PATH should have only one path! This should NEVER happen!");
    }
    QStringList kept;
    for (const QString& part : parts) {
        const QString path = QDir::fromNativeSeparators(part);
        if (path.isEmpty()) {
            continue;
        }
        if (QDir(path).exists()) {
            kept.append(path);
            continue;
        }
        qWarning() << "QML2_IMPORT_PATH is invalid! This should NEVER happen!"
                   << "isEmpty:" << QDir(path).isEmpty() << "isRelative:" << QDir::isRelativePath(path);
    }
    if (kept.isEmpty()) {
        qWarning("QML2_IMPORT_PATH isn't being set! This should NEVER happen!");
        return;
    }
    // Replaces the whole list, defaults included. With two entries of which one does not exist,
    // two warnings are logged and the list holds the one existing path.
    setImportPathList(kept);
}
