#include "testing/qml/Screenshots.h"

#include "IWApplication.h"
#include "testing/Eventually.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QRegularExpression>
#include <QSaveFile>
#include <QUrl>

namespace testing_support {

namespace {

// Qt Quick's image items (Image, AnimatedImage, BorderImage) share this base; its "status" is
// Null 0, Ready 1, Loading 2, Error 3.
constexpr int kReady = 1;
constexpr int kLoading = 2;
constexpr int kError = 3;

// A test's stand-in resource loader answers "#<id>": a picture showing one is not what users see.
const QRegularExpression kTextId(QStringLiteral("(?:^|\\s)#\\d+\\b"));

void collectUnsettled(QQuickItem* item, QStringList& out)
{
    if (!item) {
        return;
    }
    if (item->isVisible() && (item->inherits("QQuickText") || item->inherits("QQuickTextInput") ||
                              item->inherits("QQuickTextEdit"))) {
        const QString text = item->property("text").toString();
        if (kTextId.match(text).hasMatch()) {
            out << QStringLiteral("text id shown: %1").arg(text);
        }
    }
    if (item->inherits("QQuickImageBase") && item->isVisible()) {
        const int status = item->property("status").toInt();
        const QUrl source = item->property("source").toUrl();
        if (!source.isEmpty() && status != kReady) {
            out << QStringLiteral("%1 %2").arg(status == kLoading ? QStringLiteral("loading")
                                               : status == kError ? QStringLiteral("failed")
                                                                  : QStringLiteral("not loaded"),
                                               source.toString());
        }
    }
    for (QQuickItem* child : item->childItems()) {
        collectUnsettled(child, out);
    }
}

QString settle(QQuickItem* root, bool needsExposedWindow)
{
    QStringList unsettled;
    const bool settled = eventually([&] {
        QCoreApplication::processEvents();
        unsettled = Screenshots::unsettledImages(root);
        // A failed image or a text id stays so: no need to wait out the bound for it.
        for (const QString& line : unsettled) {
            if (!line.startsWith(QLatin1String("loading"))) {
                return true;
            }
        }
        return unsettled.isEmpty() && (!needsExposedWindow || root->window()->isExposed());
    });
    if (!settled || !unsettled.isEmpty()) {
        return unsettled.join(QLatin1String("; "));
    }
    return {};
}

} // namespace

QString Screenshots::folder()
{
    const QByteArray chosen = qgetenv("PERIVOX_SCREENSHOT_DIR");
    if (!chosen.isEmpty()) {
        return QString::fromLocal8Bit(chosen);
    }
    // Test programs are built into the build tree's "tests" folder; the pictures go beside it.
    const QString program = QFileInfo(QStringLiteral("/proc/self/exe")).symLinkTarget();
    return QDir::cleanPath(QFileInfo(program).absolutePath() + QStringLiteral("/../screenshots"));
}

QString Screenshots::pathOf(const QString& name, const QString& theme) const
{
    return QDir(folder()).filePath(QStringLiteral("%1_%2.png").arg(name, theme));
}

QStringList Screenshots::unsettledImages(QQuickItem* root)
{
    QStringList out;
    collectUnsettled(root, out);
    return out;
}

QString Screenshots::saveBothThemes(QQuickWindow* window, const QString& name)
{
    return window ? saveBothThemes(window->contentItem(), name) : QStringLiteral("no window");
}

QString Screenshots::saveBothThemes(QQuickItem* item, const QString& name)
{
    QQuickWindow* window = item ? item->window() : nullptr;
    if (!window) {
        return QStringLiteral("no window for %1").arg(name);
    }
    // Hidden items are neither drawn nor checked: a picture of one would show and prove nothing.
    if (!item->isVisible()) {
        return QStringLiteral("%1 is not shown").arg(name);
    }
    const QColor colourBefore = window->color();
    const QString problems = saveBothThemes(window->contentItem(), name, [item, window] {
        // The main window's background; themes of test fixtures may not have it.
        const auto* application = qobject_cast<IWApplication*>(QCoreApplication::instance());
        const auto background = application->getColorSets().find("modal-secondary-background");
        if (background != application->getColorSets().end()) {
            window->setColor(background->second.normal);
        }
        QImage picture = window->grabWindow();
        if (item != window->contentItem()) {
            const QRectF area = item->mapRectToScene(QRectF(0, 0, item->width(), item->height()));
            const qreal ratio = picture.devicePixelRatio();
            picture = picture.copy(QRectF(area.topLeft() * ratio, area.size() * ratio).toAlignedRect());
        }
        return picture;
    });
    window->setColor(colourBefore);
    return problems;
}

QString Screenshots::saveBothThemes(QQuickItem* root, const QString& name, const std::function<QImage()>& grab)
{
    auto* application = qobject_cast<IWApplication*>(QCoreApplication::instance());
    if (!application || !root || !root->window()) {
        return QStringLiteral("no application object or no scene for %1").arg(name);
    }
    if (!QDir().mkpath(folder())) {
        return QStringLiteral("cannot make %1").arg(folder());
    }
    // A scene drawn into a widget has a window of its own that is never exposed.
    const bool ownWindow = root->window()->isVisible();
    const QString themeBefore = application->themeMode();
    QString problems;
    for (const auto& [mode, suffix] : {std::pair{"default", "dark"}, std::pair{"light", "light"}}) {
        application->setThemeMode(QString::fromLatin1(mode));
        if (const QString unsettled = settle(root, ownWindow); !unsettled.isEmpty()) {
            problems += QStringLiteral("%1 (%2): %3\n").arg(name, QLatin1String(suffix), unsettled);
        }
        const QImage picture = grab();
        const QString path = Screenshots().pathOf(name, QLatin1String(suffix));
        // Written beside and renamed into place: whoever reads the picture meanwhile (another run
        // of the same tests in this build tree, a reviewer's viewer) sees the old one or the new one,
        // never an emptied file.
        QSaveFile file(path);
        if (picture.isNull() || !file.open(QIODevice::WriteOnly) || !picture.save(&file, "PNG") || !file.commit()) {
            problems += QStringLiteral("%1 not saved\n").arg(path);
        }
    }
    application->setThemeMode(themeBefore);
    QCoreApplication::processEvents();
    return problems.trimmed();
}

void registerScreenshots()
{
    static const bool registered = [] {
        qmlRegisterSingletonType<Screenshots>("PerivoxTesting", 1, 0, "Screenshots",
                                              [](QQmlEngine*, QJSEngine*) -> QObject* { return new Screenshots; });
        return true;
    }();
    (void)registered;
}

} // namespace testing_support
