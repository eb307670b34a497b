/*
 * Checks what QML code can reach through the Faceloom module: names that refuse to be created,
 * types, enumerators and singletons that resolve, and the fonts and sizes behind the constants.
 * Most tests pass a QML snippet to the fixture's create(), which builds it on an engine the test
 * owns, and then read the object's properties back in C++. One test instead loads a view from the
 * resources on the application's own engine. Objects must not outlive their engine, so the snippet
 * tests declare the engine before the object.
 */
#include "ToolkitTestSupport.h"

#include "FlButtonData.h"
#include "QmlUtils.h"
#include "WQmlEngine.h"

#include "testing/qml/QmlTestApplication.h"

#include <QFont>
#include <QQmlComponent>
#include <QQmlEngine>

namespace {

using testing_support::QmlTestApplication;

class QmlModule : public ::testing::Test {
protected:
    // Member initialisers run before this body, so the application already exists when the modules
    // are registered, and registration is done before a test body uses an engine.
    QmlModule() { testing_support::registerQmlTestModules(); }

    // The caller owns the result. It is null when the snippet does not compile or cannot be
    // instantiated, and error then holds the reason; after a success error is empty.
    std::unique_ptr<QObject> create(QQmlEngine& engine, const QByteArray& body, QString* error = nullptr)
    {
        QQmlComponent component(&engine);
        component.setData("import QtQuick\nimport Faceloom 1.0\n" + body, QUrl(QStringLiteral("qrc:/Qml/Inline.qml")));
        std::unique_ptr<QObject> object(component.create());
        if (error) {
            *error = component.errorString();
        }
        return object;
    }

    // Declared before mApp, so it is set up before the application starts and is destroyed after
    // it.
    SettingsFolder mSettings;
    std::unique_ptr<QmlTestApplication> mApp = makeApplication<QmlTestApplication>();
};

TEST_F(QmlModule, UncreatableEntriesFailWithTheirReason)
{
    const struct {
        const char* type;
        const char* reason;
    } cases[] = {
        {"FlPillButtonData", "FlPillButtonData cannot be created from QML"},
        {"FlRoundButtonData", "FlRoundButtonData cannot be created from QML"},
        {"FlIconButtonData", "FlIconButtonData cannot be created from QML"},
        {"FlColorData", "FlColorData cannot be created from QML"},
        {"FlButtonStyle", "FlButtonStyle enum property."},
        {"FlButtonSize", "FlButtonSize enum property."},
        {"FlButtonType", "FlButtonType enum property."},
    };
    QQmlEngine engine;
    for (const auto& c : cases) {
        QString error;
        EXPECT_FALSE(create(engine, QByteArray(c.type) + " {}", &error)) << c.type;
        // errorString() wraps the reason in the URL and position of the failure, so the test looks
        // for the reason inside the text instead of comparing the whole.
        EXPECT_TRUE(error.contains(QLatin1String(c.reason))) << error.toStdString();
    }
}

TEST_F(QmlModule, CreatableTypesSingletonsAndEnumeratorsAreReachable)
{
    QQmlEngine engine;
    QString error;
    // A type name that does not resolve makes the whole component fail, so the elements that only
    // carry an id are covered by the null check below. Enumerators and singleton members are
    // evaluated at run time, so their values are read back through properties.
    auto object = create(engine,
                         "Item {\n"
                         "  property int primary: FlButtonStyle.Primary\n"
                         "  property int scrollbar: UiConstants.ScrollbarSize\n"
                         "  property string keys: Utils.getKeySequence(Qt.ControlModifier, Qt.Key_A)\n"
                         "  WBalloon { id: balloon }\n"
                         "  WHalfPill { id: pill }\n"
                         "  WQmlPopupController { id: controller }\n"
                         "  FlEventData { id: events }\n"
                         "  WMovieProvider { id: provider }\n"
                         "  property int stackIndex: provider.stackIndex\n"
                         "  Component.onCompleted: Logger.info(\"ready\")\n"
                         "}",
                         &error);
    ASSERT_TRUE(object) << error.toStdString();
    EXPECT_EQ(object->property("primary").toInt(), int(FlButtonStyle::Primary));
    EXPECT_EQ(object->property("scrollbar").toInt(), 16);
    EXPECT_EQ(object->property("keys").toString(), QStringLiteral("Ctrl + A"));
    EXPECT_EQ(object->property("stackIndex").toInt(), 0);
}

TEST_F(QmlModule, EveryEngineGetsItsOwnUtils)
{
    // Singletons have no id to look up from C++, so the snippet stores them in properties whose
    // pointers can be compared.
    const QByteArray body = "QtObject { property QtObject utils: Utils; property QtObject logger: Logger }";
    QObject* firstUtils = nullptr;
    {
        QQmlEngine engine;
        auto object = create(engine, body);
        ASSERT_TRUE(object);
        // This pointer is compared only while its engine is alive. Once the engine is gone a new
        // object could get the same address, and a comparison would prove nothing.
        firstUtils = object->property("utils").value<QObject*>();
        ASSERT_TRUE(qobject_cast<QmlUtils*>(firstUtils));
        auto again = create(engine, body);
        EXPECT_EQ(again->property("utils").value<QObject*>(), firstUtils) << "one per engine";
    }
    QQmlEngine engine;
    auto object = create(engine, body);
    ASSERT_TRUE(object);
    auto* secondUtils = qobject_cast<QmlUtils*>(object->property("utils").value<QObject*>());
    ASSERT_TRUE(secondUtils);
    // Both engines are alive at this point, so two different addresses really mean two instances.
    QQmlEngine other;
    auto parallel = create(other, body);
    EXPECT_NE(parallel->property("utils").value<QObject*>(), secondUtils);
}

TEST_F(QmlModule, ProgramViewsFindSharedFolderComponentsBesideTheModule)
{
    // A qrc URL loads synchronously, so create() can follow at once without waiting for the
    // component's status to change.
    QQmlComponent component(mApp->getQmlEngine(), QUrl(QStringLiteral("qrc:/Qml/ProgramView.qml")));
    std::unique_ptr<QObject> view(component.create());
    ASSERT_TRUE(view) << component.errorString().toStdString();
    // The toolkit's own button, found by file name from the program's view.
    const QObject* button = view->property("button").value<QObject*>();
    ASSERT_TRUE(button);
    EXPECT_EQ(button->property("backgroundColorSetName").toString(), QStringLiteral("button-primary"));
    EXPECT_EQ(view->property("scrollbar").toInt(), 16);
    // Compared with the application's current mode and not with a fixed text, so the check holds
    // whichever theme is active.
    EXPECT_EQ(view->property("theme").toString(), mApp->themeMode());
    EXPECT_EQ(view->property("stackIndex").toInt(), 0);
}

TEST_F(QmlModule, FontConstantsGiveTheNamedFonts)
{
    QQmlEngine engine;
    QString error;
    auto object = create(engine,
                         "QtObject {\n"
                         "  property var sizes: [FontConstants.extraLarge, FontConstants.large, FontConstants.medium,\n"
                         "                       FontConstants.mediumSmall, FontConstants.small, FontConstants.extraSmall]\n"
                         "  property string family: FontConstants.defaultFamily\n"
                         "  property font code: FontConstants.codeBlocks\n"
                         "  property font semibold: FontConstants.bodySecondarySemibold\n"
                         "  property font italic: FontConstants.bodySecondaryItalic\n"
                         "  property font banner: FontConstants.bannerPrimary\n"
                         "  property font link: FontConstants.hyperlinkSecondary\n"
                         "  property font light: FontConstants.bodyLight\n"
                         "}",
                         &error);
    ASSERT_TRUE(object) << error.toStdString();
    // The order follows the array in the snippet, from extraLarge at 32 pixels down to extraSmall
    // at 12.
    EXPECT_EQ(object->property("sizes").toList(), (QVariantList{32, 26, 20, 16, 14, 12}));
    EXPECT_EQ(object->property("family").toString(), QStringLiteral("Segoe UI"));
    const struct {
        const char* name;
        const char* family;
        int pixelSize;
        int weight;
        bool italic;
    } fonts[] = {
        {"code", "Consolas", 16, QFont::Normal, false},
        {"semibold", "Segoe UI", 14, QFont::Medium, false},
        {"italic", "Segoe UI", 14, QFont::Normal, true},
        {"banner", "Segoe UI", 26, QFont::DemiBold, false},
        {"link", "Segoe UI", 14, QFont::Normal, false},
        {"light", "Segoe UI", 14, QFont::Light, false},
    };
    for (const auto& f : fonts) {
        const QFont font = object->property(f.name).value<QFont>();
        // QFont::family() gives the requested name, not the font that was matched, so the check
        // does not need these fonts installed.
        EXPECT_EQ(font.family(), QString::fromLatin1(f.family)) << f.name;
        EXPECT_EQ(font.pixelSize(), f.pixelSize) << f.name;
        EXPECT_EQ(font.weight(), f.weight) << f.name;
        EXPECT_EQ(font.italic(), f.italic) << f.name;
        // Holds for every row, the hyperlink font included: the font itself carries no underline.
        EXPECT_FALSE(font.underline()) << f.name;
    }
}

} // namespace
