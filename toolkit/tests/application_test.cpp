/*
 * Exercises the toolkit's application classes end to end: how a theme mode is read, stored and
 * turned into colour sets, how the QML engine is made, registered, given import paths and
 * destroyed, and how the native event filter treats window edges and window states. Each test that
 * makes a toolkit application declares a SettingsFolder before it, so the application is destroyed
 * before the folder that holds its settings file. MessageCapture objects record the debug and
 * warning texts logged while they live, and are placed so that earlier start-up output is left
 * out. Several tests run a table of cases against one object, where the order of the rows matters.
 */
#include "ToolkitTestSupport.h"

#include "AppUtils.h"
#include "NativeEventFilter.h"
#include "WQmlEngine.h"

#include "testing/ScopedEnvironment.h"

#include <QDir>
#include <QFile>
#include <QFont>
#include <QMouseEvent>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlEngine>
#include <QShowEvent>
#include <QSignalSpy>
#include <QWindow>

namespace {

// Reads the stored mode by path instead of asking the application, so a test can tell what was
// saved from what is merely held in memory. A missing file or key gives an empty string.
QString themeModeInFile(const SettingsFolder& settings)
{
    return QSettings(settings.file(), QSettings::IniFormat).value(QStringLiteral("ThemeMode")).toString();
}

TEST(ApplicationTheme, FirstStartLoadsTheDarkThemeFromTheResources)
{
    SettingsFolder settings;
    auto app = makeApplication<TestIWApplication>();
    EXPECT_EQ(app->themeMode(), QStringLiteral("default"));
    EXPECT_TRUE(app->isDarkMode());
    EXPECT_FALSE(QFile::exists(settings.file())) << "reading the default writes nothing";

    // The mode is passed along as the second argument, as QML bindings do. Calls without it
    // elsewhere in these tests resolve against the current mode as well.
    const QString mode = app->themeMode();
    EXPECT_EQ(app->getColorSet(QStringLiteral("button-primary-background"), mode).normal, QColor(0, 0, 255));
    // The fourth QColor argument is alpha, so the hovered colour is about half transparent (127 of
    // 255) and not just a darker blue.
    EXPECT_EQ(app->getColorSet(QStringLiteral("button-primary-background"), mode).hovered, QColor(0, 0, 128, 127));
    const WColorSet list = app->getColorSet(QStringLiteral("listItem-primary"), mode);
    EXPECT_EQ(list.normal.alpha(), 0);
    EXPECT_EQ(list.hovered, QColor(26, 26, 26));
    EXPECT_EQ(list.disabled, list.normal);
    // Counts the whole dark theme, so adding or dropping a token in the theme resource changes
    // this number too.
    EXPECT_EQ(app->getColorSets().size(), 5u);
}

TEST(ApplicationTheme, SwitchingToLightWritesReloadsAndSignalsOnce)
{
    SettingsFolder settings;
    {
        // The inner scope destroys this application before the restarted one is made, because Qt
        // allows only one application object at a time.
        auto app = makeApplication<TestIWApplication>();
        QSignalSpy changed(app.get(), &IWApplication::themeModeChanged);
        // Created after the application so that the exact count of one debug line below covers the
        // switch alone.
        MessageCapture messages;

        app->setThemeMode(QStringLiteral("light"));
        EXPECT_EQ(changed.count(), 1);
        EXPECT_FALSE(app->isDarkMode());
        EXPECT_EQ(themeModeInFile(settings), QStringLiteral("light"));
        EXPECT_EQ(app->getColorSet(QStringLiteral("textinput-border")).normal, QColor(230, 230, 230));
        EXPECT_EQ(app->getColorSet(QStringLiteral("button-primary-background")).normal, QColor(255, 255, 255));
        ASSERT_EQ(messages.debugs().size(), 1u);
        EXPECT_EQ(messages.debugs().front(), QStringLiteral("setThemeMode: light"));

        // The same mode again: no write (the file stays gone), no reload, no signal.
        QSettings(settings.file(), QSettings::IniFormat).sync();
        // With the file gone, a repeated write would show up as the file coming back. The sync
        // comes first so that no pending change is flushed after the removal.
        ASSERT_TRUE(QFile::remove(settings.file()));
        messages.clear();
        app->setThemeMode(QStringLiteral("light"));
        EXPECT_EQ(changed.count(), 1);
        EXPECT_TRUE(messages.debugs().empty());
        EXPECT_FALSE(QFile::exists(settings.file()));

        // The mode is already light and the file is gone, so setting light alone would write
        // nothing. Going through default makes the next call a real change, which puts the file
        // back for the restart below to read.
        app->setThemeMode(QStringLiteral("default"));
        EXPECT_EQ(changed.count(), 2);
        app->setThemeMode(QStringLiteral("light"));
    }
    auto restarted = makeApplication<TestIWApplication>();
    EXPECT_EQ(restarted->themeMode(), QStringLiteral("light")) << "the mode survives a restart";
    EXPECT_EQ(restarted->getColorSet(QStringLiteral("textinput-border")).normal, QColor(230, 230, 230));
}

// Separates three kinds of name: an empty one gives an invalid set silently, an unknown one gives
// an invalid set and exactly one warning, and a transparent colour literal gives a valid set
// although it is no theme token.
TEST(ApplicationTheme, LookupOfEmptyUnknownAndTransparentNames)
{
    SettingsFolder settings;
    auto app = makeApplication<TestIWApplication>();
    MessageCapture messages;
    EXPECT_FALSE(app->getColorSet(QString()).isValid());
    EXPECT_TRUE(messages.warnings().empty()) << "an empty name is no mistake";

    EXPECT_FALSE(app->getColorSet(QStringLiteral("no-such-token"), app->themeMode()).isValid());
    ASSERT_EQ(messages.warnings().size(), 1u);
    EXPECT_EQ(messages.warnings().front(), QStringLiteral("ColorSet name does not exist! no-such-token"));

    EXPECT_TRUE(app->getColorSet(QStringLiteral("#00000000")).isValid());
    EXPECT_EQ(WThemeUtils::getColorSet("textinput-border"), app->getColorSet(QStringLiteral("textinput-border")));
    // Comparing addresses shows that both routes hand out the very same container and not equal
    // copies, so a theme reload is seen through either.
    EXPECT_EQ(&WThemeUtils::getAppWColorSets(), &app->getColorSets());
}

// A QML method call has no change signal of its own. A binding follows a theme switch only because
// it reads App.themeMode for the second argument, which makes it depend on themeModeChanged.
TEST(ApplicationTheme, QmlBindingsThroughTheThemeModeFollowASwitch)
{
    SettingsFolder settings;
    auto app = makeApplication<TestIWApplication>();
    WQmlEngine* engine = app->getQmlEngine();
    // The context property has to be set before the component is created, since the bindings
    // resolve App on their first evaluation.
    engine->rootContext()->setContextProperty(QStringLiteral("App"), app.get());
    QQmlComponent component(engine);
    component.setData(QByteArrayLiteral(R"(
        import QtQuick
        QtObject {
            property color border: App.getColorSet("textinput-border", App.themeMode).normal
            property bool unknownValid: App.getColorSet("no-such-token", App.themeMode).isValid
            property string name: App.getColorSet("transparent").name
        })"),
                      QUrl());
    // Declared after the application, so the object is destroyed while the engine that made it
    // still exists.
    std::unique_ptr<QObject> object(component.create());
    ASSERT_TRUE(object) << component.errorString().toStdString();
    EXPECT_EQ(object->property("border").value<QColor>(), QColor(51, 51, 51));
    EXPECT_FALSE(object->property("unknownValid").toBool());
    EXPECT_EQ(object->property("name").toString(), QStringLiteral("transparent"));
    // No event loop runs between the switch and the next check: the signal re-evaluates the
    // binding directly, taking the border from 51 to 230 in each channel. This also needs the new
    // colours to be loaded before the signal goes out.
    app->setThemeMode(QStringLiteral("light"));
    EXPECT_EQ(object->property("border").value<QColor>(), QColor(230, 230, 230));
}

TEST(ApplicationTheme, LanguageSignalsOnlyOnChange)
{
    SettingsFolder settings;
    auto app = makeApplication<TestIWApplication>();
    QSignalSpy changed(app.get(), &IWApplication::languageChanged);
    EXPECT_TRUE(app->language().isEmpty());
    app->setLanguage(QStringLiteral("en-US"));
    app->setLanguage(QStringLiteral("en-US"));
    // setProperty returns true only for a declared, writable property, so this line also proves
    // that language can be written from QML. Of the three writes, the second repeats en-US, which
    // leaves two signals.
    EXPECT_TRUE(app->setProperty("language", QStringLiteral("de-DE")));
    EXPECT_EQ(app->language(), QStringLiteral("de-DE"));
    EXPECT_EQ(changed.count(), 2);
}

TEST(ApplicationEngine, MadeOnceWithOneRegistrationAndTheSvgProvider)
{
    SettingsFolder settings;
    auto app = makeApplication<TestIWApplication>();
    WQmlEngine* engine = app->getQmlEngine();
    ASSERT_NE(engine, nullptr);
    // A second call must return the same engine without registering again, so the registration
    // count below stays at 1 after several calls.
    EXPECT_EQ(app->getQmlEngine(), engine);
    EXPECT_EQ(WQmlEngine::getEngine(), engine);
    EXPECT_EQ(app->registrations, 1);
    EXPECT_EQ(app->lastEngine, engine);
    EXPECT_NE(engine->imageProvider(QStringLiteral("svg")), nullptr);
    // Without a QObject parent the engine is not deleted through the object tree, so the
    // application has to destroy it itself.
    EXPECT_EQ(engine->parent(), nullptr);
}

TEST(ApplicationEngine, ADestroyedEngineIsMadeAndRegisteredAgain)
{
    SettingsFolder settings;
    auto app = makeApplication<TestIWApplication>();
    // Deletes the engine behind the application's back. The application must notice this and not
    // return a dangling pointer from the next call.
    delete app->getQmlEngine();
    WQmlEngine* again = app->getQmlEngine();
    ASSERT_NE(again, nullptr);
    // The registration count tells the two engines apart. Comparing pointers would not do, because
    // the new engine may be allocated at the old address.
    EXPECT_EQ(app->registrations, 2);
    EXPECT_EQ(app->lastEngine, again);
    EXPECT_NE(again->imageProvider(QStringLiteral("svg")), nullptr);
}

// The QPointer turns null as soon as the engine is destroyed, so it can be checked after the
// application has gone. Ending the application with reset, and not at the end of the scope, leaves
// room for those checks.
TEST(ApplicationEngine, TheEngineGoesWithTheApplication)
{
    SettingsFolder settings;
    auto app = makeApplication<TestIWApplication>();
    QPointer<WQmlEngine> engine = app->getQmlEngine();
    MessageCapture messages;
    app.reset();
    EXPECT_TRUE(engine.isNull()) << "no event loop runs after the application, so a deferred delete would leak it";
    EXPECT_EQ(messages.debugs().back(), QStringLiteral("WQmlEngine destroyed."));
}

// With a bare QGuiApplication the static helpers have no toolkit application to ask. They must
// fall back to null or empty results, and the engine lookup must also log its warning.
TEST(ApplicationEngine, OutsideAToolkitApplicationThereIsNoEngine)
{
    QGuiApplication plain(testArgc(), testArgv());
    MessageCapture messages;
    EXPECT_EQ(WQmlEngine::getEngine(), nullptr);
    EXPECT_TRUE(messages.hasWarning(
        QStringLiteral("Unable to create QML view! WQmlEngine is not attached to WApplication! This should never happen!")));
    EXPECT_TRUE(WThemeUtils::getAppWColorSets().empty());
    EXPECT_TRUE(AppUtils::getAppSvgIconPath().isEmpty());
}

// The handler latches: however often the scene graph reports an error, listeners hear of the first
// report only, so three calls give one signal.
TEST(ApplicationEngine, CriticalSceneGraphErrorIsSignalledOnce)
{
    SettingsFolder settings;
    auto app = makeApplication<TestIWApplication>();
    WQmlEngine* engine = app->getQmlEngine();
    QSignalSpy critical(engine, &WQmlEngine::sceneGraphCriticalError);
    engine->onSceneGraphCriticalError();
    engine->onSceneGraphCriticalError();
    engine->onSceneGraphCriticalError();
    EXPECT_EQ(critical.count(), 1);
}

// Each case sets the variable, then compares a WQmlEngine with a plain QQmlEngine built under the
// same environment. Blank values and bare separators count as no path at all and give no warning.
TEST(ApplicationEngine, ImportPathFromTheEnvironment)
{
    SettingsFolder settings;
    auto app = makeApplication<TestIWApplication>();
    QTemporaryDir first;
    QTemporaryDir second;
    const QString separator = QDir::listSeparator();
    struct Case {
        const char* what;
        // No value means the variable is removed, which is a different case from a blank one.
        std::optional<QString> value;
        std::optional<QStringList> replaced; // none: the engine keeps the paths a plain engine has
        // Compared as a whole list, so the number and order of the warnings matter as well as
        // their text.
        std::vector<QString> warnings;
    };
    // A valid list replaces the engine's default paths entirely. More than one entry is warned
    // about but still used in order, and each missing folder is dropped with its own warning. For
    // two missing folders that makes four warnings: one for the count, one per folder, and one
    // because nothing is left to set.
    const Case cases[] = {
        {"unset", std::nullopt, std::nullopt, {}},
        {"blank", QStringLiteral("  "), std::nullopt, {}},
        {"only separators", separator + separator, std::nullopt, {}},
        {"one folder", first.path(), QStringList{first.path()}, {}},
        {"two folders", first.path() + separator + second.path(), QStringList{first.path(), second.path()},
         {QStringLiteral("QML2_IMPORT_PATH should have only one path! This should NEVER happen!")}},
        {"a missing folder beside a real one", QStringLiteral("/no/such/folder") + separator + second.path(),
         QStringList{second.path()},
         {QStringLiteral("QML2_IMPORT_PATH should have only one path! This should NEVER happen!"),
          QStringLiteral("QML2_IMPORT_PATH is invalid! This should NEVER happen! isEmpty: true isRelative: false")}},
        {"only missing folders", QStringLiteral("/no/such/a") + separator + QStringLiteral("relative/b"), std::nullopt,
         {QStringLiteral("QML2_IMPORT_PATH should have only one path! This should NEVER happen!"),
          QStringLiteral("QML2_IMPORT_PATH is invalid! This should NEVER happen! isEmpty: true isRelative: false"),
          QStringLiteral("QML2_IMPORT_PATH is invalid! This should NEVER happen! isEmpty: true isRelative: true"),
          QStringLiteral("QML2_IMPORT_PATH isn't being set! This should NEVER happen!")}},
    };
    for (const Case& c : cases) {
        testing_support::ScopedEnvironment environment;
        if (c.value) {
            environment.set("QML2_IMPORT_PATH", c.value->toStdString());
        } else {
            environment.unset("QML2_IMPORT_PATH");
        }
        // Taken after the variable is set, because QQmlEngine reads QML2_IMPORT_PATH itself and
        // its default list therefore differs from case to case. It also comes before the capture,
        // which then sees only what WQmlEngine logs.
        const QStringList plain = QQmlEngine().importPathList();
        MessageCapture messages;
        WQmlEngine engine;
        EXPECT_EQ(engine.importPathList(), c.replaced.value_or(plain)) << c.what;
        EXPECT_EQ(messages.warnings(), c.warnings) << c.what;
    }
}

TEST(WApplicationProperties, FontScaleIsKeptBetweenHalfAndOneAndAHalf)
{
    SettingsFolder settings;
    auto app = makeApplication<TestWApplication>();
    QSignalSpy changed(app.get(), &WApplication::fontScaleFactorChanged);
    struct Case {
        float scale;
        float expected;
        bool accepted;
    };
    // The rows run in order on one application. 0.49 is refused while the factor stands at 0.5, so
    // 0.5 remains and no signal is sent. 1.5 appears twice around the refused 1.51, and the second
    // time it signals although the value is already 1.5.
    const Case cases[] = {{0.5f, 0.5f, true}, {0.49f, 0.5f, false}, {1.5f, 1.5f, true},
                          {1.51f, 1.5f, false}, {1.5f, 1.5f, true}, {1.0f, 1.0f, true}};
    for (const Case& c : cases) {
        MessageCapture messages;
        // The spy keeps counting across all rows, so each row looks only at the difference it
        // made.
        const int before = changed.count();
        app->setFontScaleFactor(c.scale);
        EXPECT_FLOAT_EQ(app->getFontScaleFactor(), c.expected) << c.scale;
        EXPECT_EQ(changed.count() - before, c.accepted ? 1 : 0) << "an unchanged value signals too: " << c.scale;
        EXPECT_EQ(messages.hasWarning(QStringLiteral("WApplication::setFontScaleFactor - Invalid fontScaleFactor ")),
                  !c.accepted)
            << c.scale;
    }
}

TEST(WApplicationProperties, ApplicationFontThemeNameAndLogos)
{
    SettingsFolder settings;
    auto app = makeApplication<TestWApplication>();
    EXPECT_EQ(QApplication::font().family(), QStringLiteral("Segoe UI"));
    EXPECT_EQ(QApplication::font().pixelSize(), 16);
    EXPECT_NE(app->getWFontManager(), nullptr);
    EXPECT_FALSE(app->animationsDisabled());
    // Its own source, which never answers (the movie tests show the provider staying on its spinner).
    EXPECT_NE(app->getMovieProviderSource(), nullptr);

    QSignalSpy theme(app.get(), &WApplication::themeChanged);
    // Writing the theme through its property name signals on change only, unlike the logo paths
    // below, which signal on each write.
    app->setProperty("theme", QStringLiteral("Kantel"));
    app->setProperty("theme", QStringLiteral("Kantel"));
    EXPECT_EQ(theme.count(), 1);
    EXPECT_EQ(app->getThemeName(), QStringLiteral("Kantel"));

    QSignalSpy svg(app.get(), &WApplication::logoSvgPathChanged);
    app->setLogoSvgPath(QStringLiteral(":/logo.svg"));
    app->setLogoSvgPath(QStringLiteral(":/logo.svg"));
    EXPECT_EQ(svg.count(), 2) << "logo paths signal even when unchanged";
    app->setLogoPngPath(QStringLiteral(":/logo.png"));
    EXPECT_EQ(AppUtils::getAppSvgIconPath(), QStringLiteral(":/logo.svg"));
    EXPECT_EQ(AppUtils::getAppPngIconPath(), QStringLiteral(":/logo.png"));

    EXPECT_FALSE(AppUtils::isRTLLayoutDirection());
    QGuiApplication::setLayoutDirection(Qt::RightToLeft);
    EXPECT_TRUE(AppUtils::isRTLLayoutDirection());
    // The layout direction is a static setting of QGuiApplication, so it is put back before
    // anything else depends on it.
    QGuiApplication::setLayoutDirection(Qt::LeftToRight);
    EXPECT_EQ(app->getColorSet(QStringLiteral("textinput-border")).normal, QColor(51, 51, 51));
}

// With an application that is not a WApplication, AppUtils reports left-to-right even while Qt
// itself is set to right-to-left, and both logo paths are empty.
TEST(AppUtilsOnPlainApplication, GivesNeutralValues)
{
    SettingsFolder settings;
    auto app = makeApplication<TestIWApplication>();
    QGuiApplication::setLayoutDirection(Qt::RightToLeft);
    EXPECT_FALSE(AppUtils::isRTLLayoutDirection());
    QGuiApplication::setLayoutDirection(Qt::LeftToRight);
    EXPECT_TRUE(AppUtils::getAppPngIconPath().isEmpty());
    EXPECT_TRUE(AppUtils::getAppSvgIconPath().isEmpty());

    // Asking for a blank icon gives a real icon with transparent pixels, which still fills its 32
    // by 32 space. That differs from the null icon returned when a logo is wanted but no path is
    // set.
    const QIcon blank = AppUtils::getDialogIcon(true);
    const QImage image = blank.pixmap(QSize(32, 32)).toImage();
    ASSERT_EQ(image.size(), QSize(32, 32));
    EXPECT_EQ(image.pixelColor(16, 16).alpha(), 0);
    EXPECT_TRUE(AppUtils::getDialogIcon(false).isNull()) << "no logo path, no icon";
}

// Each band is four rows deep and lies inside the frame: rows 200 to 203 are the top and 246 to
// 249 the bottom. Rows 199 and 250 are just outside and hit nothing, and a maximised or
// full-screen window has no bands at all.
TEST(WindowEdges, HitTestFindsTheTopAndBottomBands)
{
    const QRect frame(100, 200, 300, 50); // rows 200..249
    struct Case {
        int y;
        bool maximised;
        bool fullScreen;
        NativeEventFilter::HitCode expected;
    };
    const Case cases[] = {
        {199, false, false, NativeEventFilter::kNone}, {200, false, false, NativeEventFilter::kTop},
        {203, false, false, NativeEventFilter::kTop},  {204, false, false, NativeEventFilter::kNone},
        {225, false, false, NativeEventFilter::kNone}, {245, false, false, NativeEventFilter::kNone},
        {246, false, false, NativeEventFilter::kBottom}, {249, false, false, NativeEventFilter::kBottom},
        {250, false, false, NativeEventFilter::kNone}, {200, true, false, NativeEventFilter::kNone},
        {249, true, false, NativeEventFilter::kNone},  {200, false, true, NativeEventFilter::kNone},
        {249, false, true, NativeEventFilter::kNone},
    };
    for (const Case& c : cases) {
        // x is never looked at: only the top and bottom edges resize.
        for (int x : {0, 150, 5000}) {
            EXPECT_EQ(NativeEventFilter::hitTest(frame, QPoint(x, c.y), c.maximised, c.fullScreen), c.expected)
                << "y " << c.y << " maximised " << c.maximised << " full screen " << c.fullScreen;
        }
    }
}

TEST(WindowEdges, APressOnAnEdgeBandIsTakenForResizing)
{
    SettingsFolder settings;
    auto app = makeApplication<TestIWApplication>();
    QWindow window;
    window.setGeometry(100, 200, 300, 50);
    // The event carries both a window-local and a global position: for y 201 the local row is 1
    // and the global row 201. The result is true only if the event was both handled and accepted,
    // which is how a press taken for resizing shows.
    auto press = [&window](int y, Qt::MouseButton button) {
        QMouseEvent event(QEvent::MouseButtonPress, QPointF(10, y - 200), QPointF(110, y), button, button,
                          Qt::NoModifier);
        return QCoreApplication::sendEvent(&window, &event) && event.isAccepted();
    };
    {
        // Nothing here installs the filter, so the presses below reach it only because it attaches
        // itself to the window. The block ends its life before a second filter for the same window
        // is made.
        auto filter = std::make_shared<NativeEventFilter>(QPointer<QWindow>(&window), true);
        EXPECT_TRUE(press(201, Qt::LeftButton));
        EXPECT_TRUE(press(248, Qt::LeftButton));
        EXPECT_FALSE(filter->handleMousePress(QPointF(110, 225), Qt::LeftButton)) << "the middle is the client's";
        EXPECT_FALSE(filter->handleMousePress(QPointF(110, 201), Qt::RightButton));
        // The native hook has to report the event as not consumed, and it must cope with null
        // message and result pointers.
        EXPECT_FALSE(filter->nativeEventFilter(QByteArrayLiteral("xcb_generic_event_t"), nullptr, nullptr));
    }
    // The second constructor argument says whether the frame may be resized. With false, even row
    // 201, which lies in the top band, is left alone.
    auto fixed = std::make_shared<NativeEventFilter>(QPointer<QWindow>(&window), false);
    EXPECT_FALSE(fixed->handleMousePress(QPointF(110, 201), Qt::LeftButton)) << "a fixed frame never resizes";
    NativeEventFilter windowless;
    EXPECT_FALSE(windowless.handleMousePress(QPointF(110, 201), Qt::LeftButton));
}

TEST(WindowEdges, ShowingMakesTheWindowFramelessForGood)
{
    SettingsFolder settings;
    auto app = makeApplication<TestIWApplication>();
    QWindow window;
    NativeEventFilter filter(QPointer<QWindow>(&window), true);
    QShowEvent show;
    // The handler is called directly, so the window is never really shown. Calling it again guards
    // against toggling the hint, which would bring the frame back on a second show.
    filter.handleShowEvent(&show, QPointer<QWindow>(&window));
    EXPECT_TRUE(window.flags() & Qt::FramelessWindowHint);
    filter.handleShowEvent(&show, QPointer<QWindow>(&window));
    EXPECT_TRUE(window.flags() & Qt::FramelessWindowHint) << "a second show keeps the hint";
    filter.handleShowEvent(&show, QPointer<QWindow>()); // no window: nothing to do, no crash
}

// The filter remembers whether the window was maximised right before it was minimised. Full screen
// in between clears that memory, while a repeated minimise must not overwrite it.
TEST(WindowStates, LeavingMinimisedRestoresMaximisedOnlyAfterMaximised)
{
    SettingsFolder settings;
    auto app = makeApplication<TestIWApplication>();
    struct Case {
        const char* what;
        std::vector<Qt::WindowState> states;
        bool endsMaximised;
    };
    const Case cases[] = {
        {"maximise, minimise, restore", {Qt::WindowMaximized, Qt::WindowMinimized, Qt::WindowNoState}, true},
        {"normal, minimise, restore", {Qt::WindowNoState, Qt::WindowMinimized, Qt::WindowNoState}, false},
        {"minimise, restore", {Qt::WindowMinimized, Qt::WindowNoState}, false},
        {"maximise, full screen, minimise, restore",
         {Qt::WindowMaximized, Qt::WindowFullScreen, Qt::WindowMinimized, Qt::WindowNoState}, false},
        {"maximise, minimise, minimise again, restore",
         {Qt::WindowMaximized, Qt::WindowMinimized, Qt::WindowMinimized, Qt::WindowNoState}, true},
    };
    for (const Case& c : cases) {
        // A new window and filter for each row, since the remembered state would otherwise carry
        // over from the row before.
        QWindow window;
        NativeEventFilter filter(QPointer<QWindow>(&window), true);
        for (Qt::WindowState state : c.states) {
            // Only the filter is told of the state; the window itself is never put into it. A
            // maximised window at the end can therefore only be the filter's doing.
            filter.onWindowStateChanged(state);
        }
        EXPECT_EQ(bool(window.windowStates() & Qt::WindowMaximized), c.endsMaximised) << c.what;
    }
    NativeEventFilter windowless;
    for (Qt::WindowState state : {Qt::WindowMaximized, Qt::WindowMinimized, Qt::WindowNoState}) {
        windowless.onWindowStateChanged(state); // nothing to restore, and no crash
    }
}

// Here the states come from the window's own change signal and not from direct calls, so this
// fails if the filter is not connected to its window.
TEST(WindowStates, TheFilterFollowsTheWindowsOwnStateChanges)
{
    SettingsFolder settings;
    auto app = makeApplication<TestIWApplication>();
    QWindow window;
    window.setGeometry(100, 200, 300, 50);
    NativeEventFilter filter(QPointer<QWindow>(&window), true);
    window.setWindowState(Qt::WindowMaximized);
    // Row 201 would be in the top band of the normal geometry, so the refusal comes from the
    // maximised state.
    EXPECT_FALSE(filter.handleMousePress(QPointF(110, 201), Qt::LeftButton)) << "no resizing while maximised";
    window.setWindowState(Qt::WindowMinimized);
    window.setWindowState(Qt::WindowNoState);
    EXPECT_TRUE(window.windowStates() & Qt::WindowMaximized) << "came back maximised";
}

} // namespace
