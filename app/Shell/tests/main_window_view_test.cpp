// The program's QML through the real application object offscreen: the main window's tab column,
// page stack and sign-in state, the message boxes, and the "Perivox" module's registration.

#include "QuickItemHelpers.h"
#include "ShellTestSupport.h"

#include "AccMultiUpgViewManager.h"
#include "CommonMsgBoxController.h"
#include "MainWindowController.h"

#include "WQuickView.h"
#include "testing/Eventually.h"
#include "testing/FakeViewModels.h"
#include "testing/qml/Screenshots.h"

#include <QCursor>
#include <QDir>
#include <QImage>
#include <QPointer>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQmlExpression>
#include <QQuickItem>
#include <QScreen>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

namespace {

// Delivers queued calls, then deferred deletions. One call does a single round: a deletion posted
// while the deletions run may need another, which is why tests that close a window call it twice.
void drain()
{
    QCoreApplication::sendPostedEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// Runs the expression in the root item's own QML context, so ids declared there, such as
// stackView, can be used by name. An error fails the test but does not stop it; the caller then
// gets an invalid value.
QVariant evaluate(QQuickItem* root, const QString& expression)
{
    QQmlExpression qml(qmlContext(root), root, expression);
    const QVariant result = qml.evaluate();
    EXPECT_FALSE(qml.hasError()) << qml.error().toString().toStdString();
    return result;
}

class MainWindowViewTest : public ::testing::Test {
protected:
    // The application owns the controller, so the reference is good only while the running member
    // lives.
    MainWindowController& controller() const { return *running.app().mainWindowController(); }

    // Made before and ended after each test body, so selections, pushed pages and user info do not
    // carry over from one test to the next.
    RunningApp running;
};

TEST_F(MainWindowViewTest, ClickingATabRowMovesTheSelection)
{
    QQuickItem* support = placedItem(running.root(), "tabRow2");
    click(support);
    EXPECT_EQ(controller().currentIndex(), 2);
    // Row 2 carries the Support id, 3: ids run one ahead of the rows from row 1 on.
    EXPECT_EQ(controller().currentTabId(), MainWindowController::Support);
    EXPECT_TRUE(support->property("selected").toBool());

    click(placedItem(running.root(), "tabRow0"));
    EXPECT_EQ(controller().currentTabId(), MainWindowController::Home);
    EXPECT_FALSE(support->property("selected").toBool());

    // The controller's choice is the list's current row.
    controller().selectByTabId(MainWindowController::About);
    // The list may follow the controller only once events have been processed, so the row is
    // waited for instead of checked at once.
    EXPECT_TRUE(processUntil([&] { return item(running.root(), "tabRow3")->property("selected").toBool(); }));

    // Arrow keys move within the list and select as a click does.
    TessaryApp::mainWindow()->requestActivate();
    // Key presses reach the focused item only in an active window, and activation is asynchronous,
    // so it has to be waited for before the key is sent.
    ASSERT_TRUE(processUntil([] { return TessaryApp::mainWindow()->isActive(); }));
    item(running.root(), "tabList")->forceActiveFocus(Qt::TabFocusReason);
    // About is row 3, so one Up leads to row 2. The controller must follow the list here, the
    // opposite direction to selectByTabId above.
    QTest::keyClick(TessaryApp::mainWindow().data(), Qt::Key_Up);
    EXPECT_EQ(controller().currentIndex(), 2);
    EXPECT_EQ(controller().currentTabId(), MainWindowController::Support);
}

TEST_F(MainWindowViewTest, EscapeAndTheBackButtonLeaveAPushedPage)
{
    QQuickItem* root = running.root();
    QQuickItem* stack = item(root, "pageStack");
    ASSERT_NE(stack, nullptr);
    // A plain item stands in for an accessory's page. It is created with the stack as its parent
    // and kept as a string because the test pushes it twice, once for Escape and once for the
    // button.
    const QString push = QStringLiteral(
        "stackView.push(Qt.createQmlObject('import QtQuick; Item { objectName: \"accessoryPage\" }', stackView))");
    evaluate(root, push);
    // The body and the pushed page. The back button is looked for only now, when there is
    // something to go back to.
    ASSERT_EQ(stack->property("depth").toInt(), 2);
    EXPECT_TRUE(placedItem(root, "backButton"));

    TessaryApp::mainWindow()->requestActivate();
    ASSERT_TRUE(processUntil([] { return TessaryApp::mainWindow()->isActive(); }));
    QTest::keyClick(TessaryApp::mainWindow().data(), Qt::Key_Escape);
    EXPECT_EQ(stack->property("depth").toInt(), 1);
    // With only the body, Escape has nothing to leave.
    QTest::keyClick(TessaryApp::mainWindow().data(), Qt::Key_Escape);
    EXPECT_EQ(stack->property("depth").toInt(), 1);

    evaluate(root, push);
    click(placedItem(root, "backButton"));
    EXPECT_EQ(stack->property("depth").toInt(), 1);
}

TEST_F(MainWindowViewTest, TabColumnShowsTheSignedInUserOrTheWayToSignIn)
{
    QQuickItem* root = running.root();
    QSignalSpy startOnboarding(&controller(), &MainWindowController::startOnbarding);
    // The click only asks for onboarding through the signal; nobody is signed in by it, so the
    // signed-in area stays hidden.
    click(placedItem(root, "signInButton"));
    EXPECT_EQ(startOnboarding.count(), 1);
    EXPECT_FALSE(item(root, "signedInArea")->isVisible());

    controller().setUserInfo({"Ada Example", "ada@example.com", true});
    // Wait for one area to appear before testing the other: the two are alternatives, and the
    // bindings may need events to settle.
    EXPECT_TRUE(processUntil([&] { return item(root, "signedInArea")->isVisible(); }));
    EXPECT_FALSE(item(root, "signedOutArea")->isVisible());
    EXPECT_EQ(item(root, "userNameText")->property("text").toString(), QStringLiteral("Ada Example"));
}

// The avatar sits at the foot of the tab column: its menu opens above it, whole inside the window,
// so that its last item (Sign out) can be seen and clicked.
TEST_F(MainWindowViewTest, TheAvatarsMenuOpensWholeInsideTheWindow)
{
    QQuickItem* root = running.root();
    controller().setUserInfo({"Ada Example", "ada@example.com", true});
    ASSERT_TRUE(processUntil([&] { return item(root, "signedInArea")->isVisible(); }));
    QQuickItem* avatar = placedItem(root, "avatarButton");
    ASSERT_NE(avatar, nullptr);
    // The pointer is where a user's click puts it.
    QCursor::setPos(avatar->window()->mapToGlobal(
        avatar->mapToScene(QPointF(avatar->width() / 2, avatar->height() / 2)).toPoint()));
    click(avatar);

    QQuickWindow* window = TessaryApp::mainWindow().data();
    // Searched from the window's content item rather than from the program's root: an open menu is
    // placed in the window's overlay, outside the tree of the item that opened it.
    QQuickItem* signOut = placedItem(window->contentItem(), "signOutItem");
    ASSERT_NE(signOut, nullptr);
    // The menu fades in, so its item is measured only when fully opaque.
    ASSERT_TRUE(processUntil([&] { return signOut->opacity() == 1.0; }));
    // The item's own rectangle is moved into scene coordinates, which start at the window's top
    // left corner. It can then be compared with a window rectangle starting at 0,0, and contains
    // demands that no edge lies outside.
    const QRectF box = signOut->mapRectToScene(QRectF(0, 0, signOut->width(), signOut->height()));
    EXPECT_TRUE(QRectF(0, 0, window->width(), window->height()).contains(box))
        << box.x() << "," << box.y() << " " << box.width() << "x" << box.height() << " in " << window->width() << "x"
        << window->height();
}

TEST_F(MainWindowViewTest, TrayIconFollowsTheTrayPreferenceAndIsNamedAfterTheProgram)
{
    // Looked up as a QObject, as the tray icon is not relied on to be a visual item that the item
    // helpers could find.
    QObject* tray = running.root()->findChild<QObject*>(QStringLiteral("trayIcon"));
    ASSERT_NE(tray, nullptr);
    EXPECT_EQ(tray->property("tooltip").toString(), QStringLiteral("Varen Perivox"));
    // The preference lives on the Settings page's controller, which is made on request. The tray
    // icon must follow it without that page being opened.
    QObject* settings = controller().getController(MainWindowController::Settings);
    ASSERT_NE(settings, nullptr);
    EXPECT_TRUE(processUntil([&] { return tray->property("visible").toBool(); })) << "shown by default";
    settings->setProperty("trayIconEnabled", false);
    EXPECT_FALSE(tray->property("visible").toBool());
}

TEST_F(MainWindowViewTest, TrayAboutLeavesPushedPagesAndSelectsAbout)
{
    QQuickItem* root = running.root();
    // Gives the tray entry a page to leave; without it the depth check below would hold from the
    // start.
    evaluate(root, QStringLiteral("stackView.push(Qt.createQmlObject('import QtQuick; Item {}', stackView))"));
    QObject* about = root->findChild<QObject*>(QStringLiteral("trayAboutItem"));
    ASSERT_NE(about, nullptr);
    // The entry's signal is sent directly, as a system tray menu has no items in the window that a
    // test could click.
    QMetaObject::invokeMethod(about, "triggered");
    EXPECT_EQ(item(root, "pageStack")->property("depth").toInt(), 1);
    EXPECT_EQ(controller().currentTabId(), MainWindowController::About);
    EXPECT_EQ(controller().currentIndex(), 3);
    EXPECT_TRUE(TessaryApp::mainWindow()->isVisible());
}

// The module "Perivox" 1.0 as any engine sees it once the program registered it.
TEST_F(MainWindowViewTest, QmlWritesToAppReachTheApplicationObject)
{
    QQmlEngine* engine = qmlEngine(running.root());
    QQmlComponent component(engine);
    // The write happens in a function, not a binding, so it takes effect only when enable is
    // invoked, after the spy is in place.
    component.setData("import QtQuick\nimport Perivox 1.0\nQtObject { function enable() { App.adminModeEnabled = true } }",
                      QUrl());
    std::unique_ptr<QObject> object(component.create());
    ASSERT_TRUE(object) << component.errorString().toStdString();
    QSignalSpy changed(&running.app(), &TessaryApp::adminModeEnabledChanged);
    QMetaObject::invokeMethod(object.get(), "enable");
    EXPECT_TRUE(running.app().adminModeEnabled());
    EXPECT_EQ(changed.count(), 1);
}

TEST_F(MainWindowViewTest, ToolkitTypesResolveWithOnlyTheToolkitImported)
{
    QQmlComponent component(qmlEngine(running.root()));
    // The toolkit's object types and its QML singleton, outside the program's QML folder.
    component.setData("import QtQuick\nimport Faceloom 1.0\n"
                      "QtObject { property var data: FlEventData {} property font font: FontConstants.bodyPrimary }",
                      QUrl());
    std::unique_ptr<QObject> object(component.create());
    ASSERT_TRUE(object) << component.errorString().toStdString();
    // A type that failed to resolve would already have stopped create; this adds that the property
    // holds a real object.
    EXPECT_NE(object->property("data").value<QObject*>(), nullptr);
}

TEST_F(MainWindowViewTest, AppOutlivesAnEngineThatUsedIt)
{
    // A QPointer turns null when its object is deleted, so the checks after the block can tell a
    // surviving application object from a dangling address.
    QPointer<QObject> app;
    {
        // Leaves scope last, after the object and the component. An engine deletes the objects it
        // owns, so App must not count as one of them, or the program's application object would go
        // with the first engine that used it.
        QQmlEngine engine;
        QQmlComponent component(&engine);
        component.setData("import QtQuick\nimport Perivox 1.0\nQtObject { property var app: App }", QUrl());
        std::unique_ptr<QObject> object(component.create());
        ASSERT_TRUE(object) << component.errorString().toStdString();
        app = object->property("app").value<QObject*>();
        EXPECT_EQ(app.data(), &running.app());
    }
    // A deletion that the engine had merely posted would be carried out here, before the pointer
    // is checked again.
    drain();
    EXPECT_EQ(app.data(), &running.app());
    EXPECT_EQ(running.app().applicationName(), QStringLiteral("Varen Perivox"));
}

// The components pages and dialogs share, made as the program's QML makes them.
TEST_F(MainWindowViewTest, SharedComponentsFollowTheirProperties)
{
    QQmlComponent component(qmlEngine(running.root()));
    // The source is given a URL in the program's QML folder, so relative names inside it resolve
    // as they do for the program's own files.
    component.setData(R"qml(
import QtQuick
import Faceloom 1.0
import Perivox 1.0
Column {
    width: 400
    spacing: 4
    CommonBanner { objectName: "banner"; width: 300; bannerText: "Heads up"; withDismiss: true }
    CommonSettingSwitch { objectName: "setting"; width: 300; settingName: "Tray"; settingDescription: "Keep running" }
    CurvedRectangle { objectName: "curved"; width: 40; height: 40; cornersRadius: [12, 0, 4, 0]
                      LayoutMirroring.enabled: true }
    CurvedButton { objectName: "curvedButton"; text: "Go" }
    IconButton { objectName: "iconButton"; leftIcon: "halvo-helix"; text: "Sign in" }
    HyperlinkIconButton { objectName: "link"; text: "Help"; svgName: "info-circle-regular" }
}
)qml",
                      QUrl(QStringLiteral("qrc:/Qml/SharedComponentsProbe.qml")));
    std::unique_ptr<QObject> object(component.create());
    ASSERT_TRUE(object) << component.errorString().toStdString();
    auto* root = qobject_cast<QQuickItem*>(object.get());
    // Puts the items into the real window: outside one they have no scene and cannot be clicked.
    // The unique_ptr still owns them and ends them before the application.
    root->setParentItem(running.root()->window()->contentItem());

    QQuickItem* banner = item(root, "banner");
    EXPECT_EQ(banner->height(), 32); // one line of 22, plus 10
    click(placedItem(banner, "bannerDismissButton"));
    // The banner hides itself on dismissal, with no handler attached by its user.
    EXPECT_FALSE(banner->isVisible());

    QQuickItem* toggle = item(root, "settingSwitch");
    ASSERT_NE(toggle, nullptr);
    // Name and description are joined with a comma, so a screen reader announces both for the
    // switch.
    EXPECT_EQ(evaluate(toggle, QStringLiteral("Accessible.name")).toString(), QStringLiteral("Tray, Keep running"));

    const QVariantList corners = item(root, "curved")->property("corners").toList();
    ASSERT_EQ(corners.size(), 4);
    // Mirroring swaps the corners within each pair: the given [12, 0] becomes [0, 12], and [4, 0]
    // becomes [0, 4].
    EXPECT_EQ(corners[0].toInt(), 0);
    EXPECT_EQ(corners[1].toInt(), 12);
    EXPECT_EQ(corners[2].toInt(), 0);
    EXPECT_EQ(corners[3].toInt(), 4);

    // The string form of the signal is used because the button is a QML type, for which this test
    // has no C++ signal to point at.
    QSignalSpy clicked(item(root, "curvedButton"), SIGNAL(clicked()));
    click(placedItem(root, "curvedButton"));
    EXPECT_EQ(clicked.count(), 1);
    // A held Space sends releases marked as auto-repeat; only the real release clicks.
    QQuickItem* curvedButton = item(root, "curvedButton");
    QWindow* window = curvedButton->window();
    window->requestActivate();
    ASSERT_TRUE(processUntil([&] { return window->isActive(); }));
    curvedButton->forceActiveFocus(Qt::TabFocusReason);
    // The events are built by hand because the auto-repeat mark has to be set for each one. They
    // go to the window, which passes them to its focused item, hence the activation and the focus
    // above.
    const auto send = [window](QEvent::Type type, bool autoRepeat) {
        QKeyEvent event(type, Qt::Key_Space, Qt::NoModifier, QStringLiteral(" "), autoRepeat);
        QCoreApplication::sendEvent(window, &event);
    };
    // One real press, then the release and press pairs that a keyboard repeats while the key is
    // held. The count stays at the 1 from the mouse click until the real release makes it 2.
    send(QEvent::KeyPress, false);
    send(QEvent::KeyRelease, true);
    send(QEvent::KeyPress, true);
    send(QEvent::KeyRelease, true);
    send(QEvent::KeyPress, true);
    EXPECT_EQ(clicked.count(), 1);
    QKeyEvent realRelease(QEvent::KeyRelease, Qt::Key_Space, Qt::NoModifier, QStringLiteral(" "), false);
    QCoreApplication::sendEvent(window, &realRelease);
    EXPECT_EQ(clicked.count(), 2);
    EXPECT_TRUE(item(root, "iconButtonIcon")->isVisible());
    EXPECT_TRUE(item(root, "hyperlinkIcon")->isVisible());
    EXPECT_EQ(item(root, "link")->height(), 24);
}

enum class Box { Plain, Update };
enum class Action { Primary, Secondary, Escape, CloseButton };

struct BoxCase {
    const char* name;
    Box box;
    Action action;
    int primarySignals;
    int secondarySignals;
    // Whether the action alone ends the box. A box that stays open has to be closed by the test
    // itself.
    bool closes;
};

class MessageBoxTest : public MainWindowViewTest, public ::testing::WithParamInterface<BoxCase> {
protected:
    // Opens either kind and returns it through the common base type, so one test body serves both.
    // The default texts keep both buttons shown, as an empty text would hide its button.
    QPointer<CommonMsgBoxController> show(Box box, const QString& primary = QStringLiteral("OK"),
                                          const QString& secondary = QStringLiteral("Cancel"))
    {
        if (box == Box::Plain) {
            return CommonMsgBoxController::showMsgBox(QStringLiteral("Title"), QStringLiteral("Caption"),
                                                      QStringLiteral("Description"), primary, secondary);
        }
        QPointer<UpdateMsgBoxController> update = UpdateMsgBoxController::showMsgBox(
            QStringLiteral("Update"), QStringLiteral("Caption"), QStringLiteral("Description"), primary, secondary);
        return update.data();
    }
};

TEST_P(MessageBoxTest, ButtonsAndEscapeCloseAndSignalAsTheBoxKindSays)
{
    const BoxCase& c = GetParam();
    QPointer<CommonMsgBoxController> controller = show(c.box);
    ASSERT_TRUE(controller);
    // Null for the plain box, which has no progress body. The update box opens with its progress
    // body, where no primary button exists, so the Primary case would find nothing to click
    // without this switch.
    if (auto* update = qobject_cast<UpdateMsgBoxController*>(controller.data())) {
        update->setShowInprogress(false); // the two-button body
    }
    // Weak pointers to the window and the controller, because the test checks afterwards whether
    // they were deleted.
    QPointer<WQuickView> view = controller->view();
    ASSERT_TRUE(view);
    EXPECT_EQ(view->modality(), Qt::ApplicationModal);
    QSignalSpy primary(controller.data(), &CommonMsgBoxController::primaryAccepted);
    QSignalSpy secondary(controller.data(), &CommonMsgBoxController::secondaryAccepted);
    QQuickItem* root = view->rootObject();
    switch (c.action) {
    case Action::Primary:
        click(placedItem(root, "primaryButton"));
        break;
    case Action::Secondary:
        click(placedItem(root, "secondaryButton"));
        break;
    case Action::CloseButton:
        click(placedItem(root, "titleBarCloseButton"));
        break;
    case Action::Escape:
        // Only Escape needs the window to be active; the mouse clicks are sent to an item's
        // position.
        view->requestActivate();
        ASSERT_TRUE(processUntil([&] { return view->isActive(); }));
        QTest::keyClick(view.data(), Qt::Key_Escape);
        break;
    }
    // The signals are counted before the drains: they must be sent by the action itself, not by
    // the box's later destruction.
    EXPECT_EQ(primary.count(), c.primarySignals);
    EXPECT_EQ(secondary.count(), c.secondarySignals);
    // Two rounds, as the objects go one after the other: the window's deletion comes first, and
    // the controller's, which follows from it, may be posted too late for the same round.
    drain();
    drain();
    if (c.closes) {
        // The window deletes itself once closed, and the controller follows it.
        EXPECT_FALSE(view);
        EXPECT_FALSE(controller);
    } else {
        ASSERT_TRUE(view);
        EXPECT_TRUE(view->isVisible());
        // Ends the box that the action left open; an application-modal window would otherwise
        // block input to the others.
        controller->closeView();
        drain();
        drain();
        EXPECT_FALSE(controller);
    }
}

// Closing without a button sends neither signal, so a caller must not wait for one of them to
// learn that the box is gone. The update box differs in one way: its primary button signals and
// leaves the window open.
INSTANTIATE_TEST_SUITE_P(
    Table, MessageBoxTest,
    ::testing::Values(BoxCase{"PlainPrimaryCloses", Box::Plain, Action::Primary, 1, 0, true},
                      BoxCase{"PlainSecondaryCloses", Box::Plain, Action::Secondary, 0, 1, true},
                      BoxCase{"PlainEscapeClosesSilently", Box::Plain, Action::Escape, 0, 0, true},
                      BoxCase{"PlainCloseButtonClosesSilently", Box::Plain, Action::CloseButton, 0, 0, true},
                      BoxCase{"UpdatePrimaryLeavesItOpen", Box::Update, Action::Primary, 1, 0, false},
                      BoxCase{"UpdateSecondaryCloses", Box::Update, Action::Secondary, 0, 1, true},
                      BoxCase{"UpdateEscapeClosesSilently", Box::Update, Action::Escape, 0, 0, true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(MessageBoxTest, EmptyTextsTakeNoButtonAndNoLine)
{
    // The primary text is empty from the start, while the other two texts are emptied below in the
    // open box, so both the first layout and a later change are covered.
    QPointer<CommonMsgBoxController> controller = show(Box::Plain, QString(), QStringLiteral("Close"));
    QQuickItem* root = controller->view()->rootObject();
    EXPECT_TRUE(placedItem(root, "secondaryButton"));
    EXPECT_FALSE(item(root, "primaryButton")->isVisible());
    controller->setSecondaryBtnText(QString());
    controller->setContentCaptionText(QString());
    EXPECT_TRUE(processUntil([&] { return !item(root, "secondaryButton")->isVisible(); }));
    EXPECT_FALSE(item(root, "captionText")->isVisible());
    EXPECT_TRUE(item(root, "descriptionText")->isVisible());
    controller->closeView();
    drain();
    drain();
}

TEST_F(MessageBoxTest, UpdateBoxSwapsItsProgressBodyInTheOpenWindow)
{
    QPointer<CommonMsgBoxController> box = show(Box::Update, QStringLiteral("Install"), QStringLiteral("Cancel"));
    auto* update = qobject_cast<UpdateMsgBoxController*>(box.data());
    ASSERT_NE(update, nullptr);
    EXPECT_TRUE(update->showInprogress());
    QPointer<WQuickView> view = update->view();
    QQuickItem* root = view->rootObject();
    ASSERT_TRUE(placedItem(root, "progressBar"));
    // Null, not hidden: the two bodies are swapped, so the items of the inactive one do not exist.
    // Pointers to items inside a body must not be kept across setShowInprogress.
    EXPECT_EQ(item(root, "primaryButton"), nullptr);
    EXPECT_TRUE(item(root, "secondaryButton")->isVisible());

    // The picture of the box while the update downloads.
    EXPECT_EQ(testing_support::Screenshots::saveBothThemes(view.data(), "update_box_in_progress"), QString());

    update->setShowInprogress(false);
    EXPECT_TRUE(placedItem(root, "primaryButton"));
    EXPECT_EQ(item(root, "progressBar"), nullptr);
    // The swap happens inside the same window; a box that closed and reopened would have a new
    // view.
    EXPECT_EQ(update->view(), view);
    EXPECT_TRUE(view->isVisible());
    update->closeView();
    drain();
    drain();
}

TEST(MessageBoxController, InitSetsEveryTextAndAnAbsentKeyEmptiesIt)
{
    // Made without showMsgBox, so no window is involved and the texts can be checked on their own.
    CommonMsgBoxController controller;
    EXPECT_EQ(controller.titleText(), QStringLiteral("MessageBox"));
    controller.init({{QStringLiteral("contentCaptionText"), QStringLiteral("Caption")},
                     {QStringLiteral("primaryBtnText"), 7}});
    // The title key is missing from the map, so the default "MessageBox" is replaced by an empty
    // text. A caller of init has to pass every text it wants to keep.
    EXPECT_EQ(controller.titleText(), QString());
    EXPECT_EQ(controller.contentCaptionText(), QStringLiteral("Caption"));
    EXPECT_EQ(controller.primaryBtnText(), QStringLiteral("7"));
    EXPECT_EQ(controller.secondaryBtnText(), QString());
}

} // namespace

namespace {

// Fills only what the cards need: the serial also serves as the device id and the model as the
// device name. A test that wants them to differ changes the record afterwards.
AccessoryInfoRecord accessoryRecord(const std::string& serial, const std::string& model, int connectionKind)
{
    AccessoryInfoRecord record;
    record.device_id = serial;
    record.product = model;
    record.device_name = model;
    record.serial = serial;
    record.version = "1-0-0-1";
    record.connection_kind = connectionKind;
    return record;
}

// The level is text, as settings carry it, and may be empty, as for earbuds that report each side
// separately. The device goes along so that the receiver knows whose settings these are.
setting_array batterySettings(const AccessoryInfoRecord& device, const std::string& level)
{
    setting_record battery;
    battery.id = "Info.Battery.Percentage";
    battery.current = level;
    setting_array settings;
    settings.device = device;
    settings.settings.push_back(battery);
    return settings;
}

// The home page of the real window, fed by the accessories core through its real view model.
class MainWindowCardsTest : public ::testing::Test {
protected:
    // Before the application starts: the home page reads the list when it is made.
    static bool seedAccessories()
    {
        const auto headset = accessoryRecord("H1", "Varen 462", 3);
        auto earbuds = accessoryRecord("E1", "Q&L Varen 610", 3);
        // The product name keeps its prefix while the device name lacks it, so the two fields
        // differ for this one device.
        earbuds.device_name = "Varen 610";
        auto onAdapter = accessoryRecord("D1", "Varen 462 MS", 2);
        // D1 is the only record with the extra fields filled, and the only one whose card is
        // expected to show an adapter half.
        onAdapter.extra_flag = true;
        onAdapter.extra_number = 1;
        onAdapter.extra_texts = {"Varen USB HD Adapter", "Varen USB HD Adapter", "1-0-1-30", "A1"};
        seededDevices = device_list{{headset, earbuds, onAdapter}};
        // The fake needs both: the list of devices, and the details looked up by serial.
        world().accessories->setDevices(seededDevices);
        for (const auto& device : seededDevices.devices) {
            world().accessories->setDeviceInfo(device.serial, device);
        }
        // The value means nothing in itself; it lets the function run as the initializer of a
        // member.
        return true;
    }

    static inline device_list seededDevices;
    // Members are initialized in the order they are declared, so this seeds the core before
    // running starts the application. Below running, the home page would be made from an empty
    // list.
    bool seeded = seedAccessories();
    RunningApp running;
};

TEST_F(MainWindowCardsTest, TheHomeTabShowsACardPerAccessoryWithTheAdaptersCardFirst)
{
    QQuickItem* root = running.root();
    running.app().mainWindowController()->selectByTabId(MainWindowController::Home);
    ASSERT_TRUE(placedItem(root, "mainHomePage"));
    // Each accessory's settings become ready on a device thread, the adapter's last.
    for (const auto& device : seededDevices.devices) {
        // E1 gets no overall level but one for each ear, 15 and 80, so both ways of giving a
        // battery level reach the cards.
        auto ready = batterySettings(device, device.serial == "E1" ? "" : "60");
        if (device.serial == "E1") {
            ready.settings.front().battery_levels = {{"leftEar", 15}, {"rightEar", 80}};
        }
        // The lambda holds ready by reference, so it must have run before this round of the loop
        // ends.
        testing_support::FakeAccessoriesManager::fireOnThread([&] {
            world().accessories->mSettingEvent->fire(events::AccessoriesSettingEvent::SettingsChanged, ready,
                                                     device_list{});
        });
    }
    ASSERT_TRUE(placedItem(root, "card_H1"));
    ASSERT_TRUE(placedItem(root, "card_E1"));
    QQuickItem* doubleCard = placedItem(root, "card_D1");
    ASSERT_TRUE(doubleCard);
    EXPECT_TRUE(item(doubleCard, "adapterHalf")->isVisible());
    // Compares reading order in one number: the row counts 10000 times as much as the column. A
    // card at x 300, y 20 gives 200300 and comes before one at x 0, y 180, which gives 1800000. D1
    // was last in the list and last to become ready, so its place is due to sorting.
    EXPECT_LT(doubleCard->mapToScene({0, 0}).x() + doubleCard->mapToScene({0, 0}).y() * 10000,
              item(root, "card_H1")->mapToScene({0, 0}).x() + item(root, "card_H1")->mapToScene({0, 0}).y() * 10000);

    EXPECT_EQ(testing_support::Screenshots::saveBothThemes(TessaryApp::mainWindow(), "main_window_with_cards"), QString());
}

} // namespace

// The upgrade windows as the program makes them: through the composition root's view factory, with
// its texts, on the main window's screen; their types are known to any engine by name.
TEST_F(MainWindowViewTest, UpgradePromptOpensThroughTheProgramsFactoryOnTheMainWindowsScreen)
{
    QQmlComponent component(qmlEngine(running.root()));
    // Creating the three types by name in QML proves that they are registered. The titles below
    // are there before any upgrade is offered.
    component.setData("import QtQuick\nimport Perivox 1.0\nQtObject {\n"
                      "  property var prompt: AccMultiUpgPreViewController {}\n"
                      "  property var window: AccMultiUpgViewController {}\n"
                      "  property var rows: AccMultiUpgListModel {}\n}",
                      QUrl());
    std::unique_ptr<QObject> object(component.create());
    ASSERT_TRUE(object) << component.errorString().toStdString();
    EXPECT_EQ(object->property("prompt").value<QObject*>()->property("windowTitleText").toString(), "Firmware Update");
    EXPECT_EQ(object->property("window").value<QObject*>()->property("windowTitleText").toString(), "Firmware Update");

    auto upgrades = std::make_shared<testing_support::FakeMultiUpgradeViewModel>();
    AccMultiUpgViewManager::ViewModels viewModels;
    // The configure getter stays unset, so the prompt must open without a view model to ask for
    // the administrator mode.
    viewModels.multiUpgrade = [upgrades] { return upgrades; };
    AccMultiUpgViewManager manager(viewModels, nullptr);
    manager.initialize();
    holmar::viewModels::AccessoriesMultiUpgPreAlertModel offer;
    offer.accToUpgImage = "accessory-multiple-avatar";
    offer.accToUpgTitleText = "New firmware";
    // The offer is copied into the lambda. The manager opens its window from the GUI thread's
    // queue, hence the drain before the window is asked for.
    upgrades->fireNotification([offer](auto listener) { listener->onPreAlertModelChanged(offer); });
    drain();
    QPointer<QWindow> prompt = manager.preAlertView();
    ASSERT_TRUE(prompt);
    ASSERT_TRUE(qobject_cast<WQuickView*>(prompt) && qobject_cast<WQuickView*>(prompt)->rootObject());
    EXPECT_EQ(prompt->width(), 332);
    const QRect g = TessaryApp::mainWindow()->screen()->geometry();
    // The prompt ends 60 short of the screen's right edge: on a screen 1920 wide that starts at 0,
    // x is 1920 - 332 - 60 = 1528. Adding g.x() keeps this right for a screen that is not the
    // leftmost. The position is waited for, as it may not be final at once.
    EXPECT_TRUE(processUntil([&] { return prompt->x() == g.x() + g.width() - 332 - 60; })) << prompt->x();

    upgrades->fireNotification([](auto listener) { listener->onPreAlertClosed(); });
    drain();
    // The manager must let go of the prompt, and the window itself must be deleted, both within
    // one drain; a prompt that was only hidden would fail the second check.
    EXPECT_FALSE(manager.preAlertView());
    EXPECT_FALSE(prompt) << "a closed prompt goes";
}
