/*
 * Sends synthetic key events straight to QML buttons and counts the signals they emit. The fixture
 * brings up an application with a QML engine, make loads a button from the resources, and hold
 * plays a key that is kept down and finally let go. The tests then require one activation per
 * hold, and none from a repeated release alone.
 */
#include "ToolkitTestSupport.h"

#include "WQmlEngine.h"

#include "testing/qml/QmlTestApplication.h"

#include <QCoreApplication>
#include <QKeyEvent>
#include <QQmlComponent>
#include <QSignalSpy>

#include <vector>

namespace {

using testing_support::QmlTestApplication;

// Keys reach the toolkit's buttons as the window delivers them to the focused item. A held key
// arrives as release/press pairs flagged as auto-repeat, which Qt Quick Test cannot send.
class ButtonKeys : public ::testing::Test {
protected:
    // Runs after the members below are initialised, so the application exists by now, and before a
    // test can load a component.
    ButtonKeys() { testing_support::registerQmlTestModules(); }

    // The caller owns the object, which outlives the local component. If loading fails, the error
    // text is reported and null is returned, so tests assert the pointer before using it.
    std::unique_ptr<QObject> make(const char* name, bool checkable = false)
    {
        QQmlComponent component(mApp->getQmlEngine(), QUrl(QStringLiteral("qrc:/Qml/%1.qml").arg(QLatin1String(name))));
        std::unique_ptr<QObject> button(component.create());
        EXPECT_TRUE(button) << component.errorString().toStdString();
        if (button) {
            button->setProperty("checkable", checkable);
        }
        return button;
    }

    // sendEvent delivers synchronously: the event may live on the stack, and signal counts can be
    // read as soon as this returns.
    static void send(QObject* target, QEvent::Type type, Qt::Key key, bool autoRepeat)
    {
        QKeyEvent event(type, key, Qt::NoModifier, QString(), autoRepeat);
        QCoreApplication::sendEvent(target, &event);
    }

    // Press, `repeats` auto-repeated release/press pairs, then the real release; `beforeRelease`
    // counts what happened before the real release.
    static void hold(QObject* target, Qt::Key key, int repeats, const std::function<void()>& beforeRelease)
    {
        send(target, QEvent::KeyPress, key, false);
        // With 3 repeats the target gets 8 events: the press, three release/press pairs and the
        // real release.
        for (int i = 0; i < repeats; ++i) {
            send(target, QEvent::KeyRelease, key, true);
            send(target, QEvent::KeyPress, key, true);
        }
        beforeRelease();
        send(target, QEvent::KeyRelease, key, false);
    }

    // Must stay above mApp: members are built in order and destroyed in reverse, so the settings
    // folder is there before the application starts and until after it has gone.
    SettingsFolder mSettings;
    std::unique_ptr<QmlTestApplication> mApp = makeApplication<QmlTestApplication>();
};

TEST_F(ButtonKeys, HeldKeyActivatesAButtonOnceOnTheRealRelease)
{
    for (Qt::Key key : {Qt::Key_Space, Qt::Key_Enter, Qt::Key_Return}) {
        auto button = make("WButton");
        ASSERT_TRUE(button);
        // The button is known here only as a QObject, so its QML signals are named by string.
        QSignalSpy clicked(button.get(), SIGNAL(clicked()));
        QSignalSpy triggered(button.get(), SIGNAL(triggered(bool)));
        hold(button.get(), key, 3, [&] {
            EXPECT_EQ(clicked.count(), 0) << "key " << key;
            EXPECT_EQ(triggered.count(), 0) << "key " << key;
        });
        EXPECT_EQ(clicked.count(), 1) << "key " << key;
        ASSERT_EQ(triggered.count(), 1) << "key " << key;
        EXPECT_TRUE(triggered.at(0).at(0).toBool()) << "triggered by key";
        EXPECT_FALSE(button->property("pressed").toBool()) << "a held Space never presses the button";
    }
}

TEST_F(ButtonKeys, AutoRepeatedReleaseAloneDoesNothing)
{
    auto button = make("WButton");
    ASSERT_TRUE(button);
    QSignalSpy clicked(button.get(), SIGNAL(clicked()));
    send(button.get(), QEvent::KeyRelease, Qt::Key_Space, true);
    send(button.get(), QEvent::KeyRelease, Qt::Key_Return, true);
    EXPECT_EQ(clicked.count(), 0);
}

TEST_F(ButtonKeys, StyledButtonsToggleOrClickOnceWhileHeld)
{
    struct Row {
        bool checkable;
        int toggled;
        int clicked;
        bool checked;
    };
    // Two repeats and the real release make three releases. Toggling on each would also end
    // checked, three being odd, so it is the toggled count that tells the difference.
    for (const Row& row : std::vector<Row>{{true, 1, 0, true}, {false, 0, 1, false}}) {
        auto button = make("FlButtonBase", row.checkable);
        ASSERT_TRUE(button);
        QSignalSpy toggled(button.get(), SIGNAL(toggled()));
        QSignalSpy clicked(button.get(), SIGNAL(clicked()));
        hold(button.get(), Qt::Key_Enter, 2, [] {});
        EXPECT_EQ(toggled.count(), row.toggled) << "checkable " << row.checkable;
        EXPECT_EQ(clicked.count(), row.clicked) << "checkable " << row.checkable;
        EXPECT_EQ(button->property("checked").toBool(), row.checked) << "checkable " << row.checkable;
    }
}

} // namespace
