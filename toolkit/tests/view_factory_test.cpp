/*
 * Checks how WQmlViewFactory turns a QML file name into a window, dialog, popup, widget or bare
 * component, and what it logs on the way. The fixture makes a toolkit application first, then the
 * factory, then the message capture, so the tests read only messages logged after the application
 * is up. A table of view kinds lets one test body run the same checks on each kind, using the root
 * object it hands back. Windows and widgets are checked as soon as the factory returns, while
 * components are awaited through the event loop. The last test runs under a plain QApplication to
 * cover the case without an engine.
 */
#include "ViewTestSupport.h"

#include "WCustomAccessibleQuickWidget.h"
#include "WPopupQuickView.h"
#include "WQmlController.h"
#include "WQmlEngine.h"
#include "WQmlViewFactory.h"
#include "WQuickView.h"
#include "WQuickWidget.h"

#include <QApplication>
#include <QQmlError>
#include <QQuickItem>
#include <QSignalSpy>
#include <QWidget>
#include <QWindow>

#include <functional>
#include <vector>

namespace {

// These texts must match the factory's warnings character for character, so rewording a warning
// there means changing it here too.
const QString kEmptySource =
    QStringLiteral("[WQmlViewFactory] Trying to create a Qml view for an empty source! This should never happen!");
// Compared for equality as well as counted, so nothing may be added before or after this text in
// the view warnings.
const QString kNoEngine = QStringLiteral(
    "Unable to create QML view! WQmlEngine is not attached to WApplication! This should never happen!");

// Stores the map passed to each init() call, so a test can tell how often the QML called it and
// with what. Q_OBJECT in a source file needs the .moc include at the end of the file.
class RecordingController : public WQmlController {
    Q_OBJECT

public:
    using WQmlController::WQmlController;
    void init(const QVariantMap& initialProperties) override { calls.push_back(initialProperties); }
    std::vector<QVariantMap> calls;
};

class ViewFactoryTest : public ::testing::Test {
protected:
    // Members are built in this order and destroyed in reverse. The capture therefore starts after
    // the application exists and stops before it is torn down, which keeps startup and shutdown
    // messages out of the counts.
    SoftwareScene scene;
    SettingsFolder settings;
    std::unique_ptr<TestIWApplication> app = makeApplication<TestIWApplication>();
    WQmlViewFactory factory;
    MessageCapture messages;
};

// A missing property gives an invalid QVariant, whose value is a null pointer. A null result can
// thus mean no root, no such property or no controller set.
QObject* controllerOf(QObject* root)
{
    return root != nullptr ? root->property("controller").value<QObject*>() : nullptr;
}

// Every kind of view: made with the controller, it hands back its root object (and, through
// `owner`, the object the test must delete).
struct ViewKind {
    const char* name;
    std::function<QObject*(const WQmlViewFactory&, const QString&, QWidget*, QObject*, QObject**)> make;
};

// The lambdas capture nothing and take the factory as an argument, so one static table can serve
// all tests although each test has its own factory.
const std::vector<ViewKind>& viewKinds()
{
    static const std::vector<ViewKind> kinds = {
        {"window",
         [](const WQmlViewFactory& f, const QString& file, QWidget*, QObject* c, QObject** owner) -> QObject* {
             // The owner is stored before the root is looked at, so a window without a root can
             // still be deleted by the caller.
             auto view = f.createQmlWindow(file, nullptr, c);
             *owner = view;
             return view ? view->rootObject() : nullptr;
         }},
        {"dialog",
         [](const WQmlViewFactory& f, const QString& file, QWidget*, QObject* c, QObject** owner) -> QObject* {
             // The last argument asks for the dialog to be sized to its root object.
             auto view = f.createQmlDialog(file, nullptr, c, true);
             *owner = view;
             return view ? view->rootObject() : nullptr;
         }},
        {"popup",
         [](const WQmlViewFactory& f, const QString& file, QWidget*, QObject* c, QObject** owner) -> QObject* {
             auto view = f.createQmlPopup(file, nullptr, c, false);
             *owner = view;
             return view ? view->rootObject() : nullptr;
         }},
        {"widget",
         [](const WQmlViewFactory& f, const QString& file, QWidget* parent, QObject* c, QObject**) -> QObject* {
             // The widget becomes a child of `parent`, so there is nothing to report through
             // `owner`.
             auto widget = f.createQmlWidget(file, parent, c);
             return widget ? widget->rootObject() : nullptr;
         }},
        {"accessible widget",
         [](const WQmlViewFactory& f, const QString& file, QWidget* parent, QObject* c, QObject**) -> QObject* {
             auto widget = f.createCustomAccessibleQmlWidget(file, parent, c);
             return widget ? widget->rootObject() : nullptr;
         }},
    };
    return kinds;
}

TEST_F(ViewFactoryTest, EveryViewKindHandsItsControllerToTheRootWhichInitialisesIt)
{
    for (const ViewKind& kind : viewKinds()) {
        SCOPED_TRACE(kind.name);
        // The capture is shared by all passes of the loop, so it is emptied to make the warning
        // check apply to this kind only.
        messages.clear();
        QWidget parent;
        RecordingController controller(nullptr);
        // Stays null for the two widget kinds, which makes the delete at the end of the pass a
        // no-op for them; their widget goes when `parent` leaves scope.
        QObject* owner = nullptr;
        QObject* root = kind.make(factory, QStringLiteral("ControllerView.qml"), &parent, &controller, &owner);
        ASSERT_NE(root, nullptr);
        EXPECT_EQ(controllerOf(root), &controller);
        ASSERT_EQ(controller.calls.size(), 1u) << "called by the QML, once";
        EXPECT_TRUE(controller.calls.front().isEmpty()) << "init() without an argument gives an empty map";
        // The streamed front() is evaluated only when the check fails, so it never reads an empty
        // list.
        EXPECT_TRUE(messages.warnings().empty()) << messages.warnings().front().toStdString();
        delete owner;
    }
}

TEST_F(ViewFactoryTest, TheBaseControllerInitDoesNothingAndTheViewLoadsClean)
{
    // Declared before the view, so the view is destroyed first and its QML never outlives the
    // controller it refers to.
    WQmlController controller(nullptr);
    Owned<WQuickView> view(factory.createQmlWindow(QStringLiteral("ControllerView.qml"), nullptr, &controller));
    ASSERT_TRUE(view);
    EXPECT_EQ(view->status(), QQuickView::Ready);
    EXPECT_EQ(controllerOf(view->rootObject()), &controller);
    EXPECT_TRUE(messages.warnings().empty());
}

TEST_F(ViewFactoryTest, AWindowIsNamedAfterItsFileAndLogsReadyAndDestroyed)
{
    WQmlController controller(nullptr);
    // A QPointer rather than Owned, because the test deletes the view itself and then looks at
    // what was logged.
    QPointer<WQuickView> view = factory.createQmlWindow(QStringLiteral("ControllerView.qml"), nullptr, &controller);
    ASSERT_TRUE(view);
    // The name is the file name without its suffix: "ControllerView.qml" gives "ControllerView",
    // while the source puts "qrc:/Qml/" before the full file name.
    EXPECT_EQ(view->objectName(), QStringLiteral("ControllerView"));
    EXPECT_EQ(view->resizeMode(), QQuickView::SizeRootObjectToView);
    EXPECT_EQ(view->source(), QUrl(QStringLiteral("qrc:/Qml/ControllerView.qml")));
    // No events are processed between creation and this check, so the view must be ready, and
    // logged as such, when createQmlWindow returns.
    EXPECT_EQ(messages.countInfos(QStringLiteral("[WQmlViewFactory] Qml view ready: ControllerView")), 1u);

    delete view.data();
    EXPECT_EQ(messages.countInfos(QStringLiteral("[WQmlViewFactory] Qml view destroyed: ControllerView")), 1u);
}

TEST_F(ViewFactoryTest, AViewWithTwoErrorsLogsBothDescriptionsJoinedOnce)
{
    Owned<WQuickView> view(factory.createQmlWindow(QStringLiteral("TwoErrors.qml"), nullptr, nullptr));
    ASSERT_TRUE(view) << "a view that failed to load is still returned";
    EXPECT_EQ(view->status(), QQuickView::Error);
    EXPECT_EQ(view->rootObject(), nullptr);
    const QList<QQmlError> errors = view->errors();
    // Must stop the test on failure, since the lines below read entries 0 and 1.
    ASSERT_EQ(errors.size(), 2);
    // With two equal descriptions, the joined text could not show that both errors were logged.
    EXPECT_NE(errors.at(0).description(), errors.at(1).description());

    const QString prefix = QStringLiteral("[WQmlViewFactory] Qml failed to load: ");
    // Only the start of the message is counted here. One match also guarantees that the list is
    // not empty when back() is read below.
    ASSERT_EQ(messages.countWarnings(prefix), 1u);
    EXPECT_EQ(messages.warnings().back(),
              prefix + errors.at(0).description() + QStringLiteral(", ") + errors.at(1).description());
}

TEST_F(ViewFactoryTest, AnEmptyNameMakesNothingAndWarns)
{
    QWidget parent;
    RecordingController controller(nullptr);
    for (const ViewKind& kind : viewKinds()) {
        SCOPED_TRACE(kind.name);
        messages.clear();
        QObject* owner = nullptr;
        EXPECT_EQ(kind.make(factory, QString(), &parent, &controller, &owner), nullptr);
        // Shows that no window was made at all, which the null root alone would not prove.
        EXPECT_EQ(owner, nullptr);
        EXPECT_EQ(messages.countWarnings(kEmptySource), 1u);
    }
    // The parent is never shown and so has no window of its own; any entry here would come from
    // the factory.
    EXPECT_TRUE(QGuiApplication::allWindows().isEmpty()) << "no window was made";
    EXPECT_TRUE(parent.children().isEmpty()) << "no widget was made";
    EXPECT_TRUE(controller.calls.empty());

    messages.clear();
    bool called = false;
    factory.createQmlComponent(QString(), &parent, &controller, [&](QObject*) { called = true; });
    // A callback could be posted rather than called at once, so pending events are run before
    // checking that it was not called.
    drainPostedEvents();
    // For components the same warning continues with " Resource: ", so the longer text is needed
    // to tell it from the view warning.
    EXPECT_EQ(messages.countWarnings(kEmptySource + QStringLiteral(" Resource: ")), 1u);
    EXPECT_FALSE(called);
    EXPECT_TRUE(parent.children().isEmpty());
}

TEST_F(ViewFactoryTest, AWidgetWithoutParentWarnsAndIsStillMade)
{
    struct Case {
        const char* name;
        // Returns a raw pointer the caller must delete, since a widget made without a parent has
        // no other owner.
        std::function<QWidget*()> make;
        QString warning;
    };
    // Not static, unlike viewKinds(): the lambdas capture this test's factory by reference.
    const std::vector<Case> cases = {
        {"widget",
         [&] { return factory.createQmlWidget(QStringLiteral("SizedDialog.qml"), nullptr, nullptr).data(); },
         QStringLiteral("[WQmlViewFactory] WQuickWidget should be created with a valid parent! Use "
                        "WQmlViewFactory::createQmlWindow to create a popout window!")},
        {"accessible widget",
         [&] {
             return factory.createCustomAccessibleQmlWidget(QStringLiteral("SizedDialog.qml"), nullptr, nullptr)
                 .data();
         },
         QStringLiteral("[WQmlViewFactory] WCustomAccessibleQuickWidget should be created with a valid parent! Use "
                        "WQmlViewFactory::createQmlWindow to create a popout window!")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        messages.clear();
        std::unique_ptr<QWidget> widget(c.make());
        ASSERT_NE(widget, nullptr);
        EXPECT_EQ(messages.countWarnings(c.warning), 1u);
        // Both widget classes are reached through their QQuickWidget base, so one set of checks
        // serves both cases.
        auto* quick = static_cast<QQuickWidget*>(widget.get());
        ASSERT_NE(quick->rootObject(), nullptr);
        // 240 is the width SizedDialog.qml gives its root, so this shows that the file was really
        // loaded.
        EXPECT_EQ(quick->rootObject()->width(), 240);
        EXPECT_TRUE(widget->testAttribute(Qt::WA_AcceptTouchEvents));
        EXPECT_EQ(quick->quickWindow()->title(), QString());
    }
}

TEST_F(ViewFactoryTest, AWidgetWhoseComponentFailsWarnsAndStaysEmpty)
{
    QWidget parent;
    RecordingController controller(nullptr);
    // The widget belongs to `parent`; the QPointer only watches it. A failed load still returns
    // the widget, just without a root object.
    QPointer<WQuickWidget> widget = factory.createQmlWidget(QStringLiteral("TwoErrors.qml"), &parent, &controller);
    ASSERT_TRUE(widget);
    EXPECT_EQ(widget->rootObject(), nullptr);
    EXPECT_EQ(messages.countWarnings(QStringLiteral("[WQmlViewFactory] Component creation failed (TwoErrors) , object: ")),
              1u);
    // The error text follows the counted prefix in the same message. Checking one of the file's
    // two errors is enough to show that the QML errors are passed on.
    EXPECT_TRUE(messages.warnings().back().contains(QStringLiteral("Duplicate property name")));
}

TEST_F(ViewFactoryTest, AComponentWithoutCallbackIsStillParentedNamedAndLogged)
{
    QObject parent;
    RecordingController controller(nullptr);
    // An empty callback is allowed. The object is then reachable only through its parent, which is
    // why the search below goes by parent and name.
    factory.createQmlComponent(QStringLiteral("FreeObject.qml"), &parent, &controller, {});
    EXPECT_EQ(messages.countInfos(QStringLiteral("[WQmlViewFactory] Creating Qml View: FreeObject")), 1u);

    QObject* object = nullptr;
    // The object may arrive after createQmlComponent has returned, so events are run until it
    // appears. Searching direct children by object name proves the parent and the name in one
    // step.
    ASSERT_TRUE(processUntil([&] {
        object = parent.findChild<QObject*>(QStringLiteral("FreeObject"), Qt::FindDirectChildrenOnly);
        return object != nullptr;
    }));
    EXPECT_EQ(object->property("greeting").toString(), QStringLiteral("ready"));
    EXPECT_EQ(controllerOf(object), &controller);
    EXPECT_EQ(messages.countInfos(QStringLiteral("[WQmlViewFactory] Qml component ready: FreeObject")), 1u);

    // Deleted here rather than by `parent`, so the message is logged while the test can still
    // count it.
    delete object;
    EXPECT_EQ(messages.countInfos(QStringLiteral("[WQmlViewFactory] Qml component destroyed: FreeObject")), 1u);
}

TEST_F(ViewFactoryTest, AComponentWithoutParentGoesToTheCallbackAndItsCompilationIsFreed)
{
    std::unique_ptr<QObject> object;
    factory.createQmlComponent(QStringLiteral("FreeObject.qml"), nullptr, nullptr,
                               [&](QObject* created) { object.reset(created); });
    ASSERT_TRUE(processUntil([&] { return object != nullptr; }));
    EXPECT_EQ(object->parent(), nullptr);
    EXPECT_EQ(object->objectName(), QStringLiteral("FreeObject"));
    EXPECT_EQ(controllerOf(object.get()), nullptr) << "no controller given, none set";
    // The component made for it has nothing to hang on: it is freed (LeakSanitizer holds this).
    drainDeferredDeletes();
}

TEST_F(ViewFactoryTest, AComponentThatFailsWarnsWithItsErrors)
{
    QObject parent;
    bool called = false;
    factory.createQmlComponent(QStringLiteral("TwoErrors.qml"), &parent, nullptr, [&](QObject*) { called = true; });
    const QString prefix = QStringLiteral("[WQmlViewFactory] Qml component error (TwoErrors) : ");
    // The warning is the sign that loading has finished. Checking `called` before it would pass
    // even if the callback came later.
    ASSERT_TRUE(processUntil([&] { return messages.hasWarning(prefix); }));
    EXPECT_FALSE(called);
    EXPECT_TRUE(messages.warnings().back().contains(QStringLiteral("Property value set multiple times")));
}

TEST_F(ViewFactoryTest, ADialogSizedToItsRootFollowsLaterRootSizeChanges)
{
    // Declared before the dialogs so that it outlives them, as they refer to it as their transient
    // parent.
    QWindow parent;
    Owned<WQuickView> sized(factory.createQmlDialog(QStringLiteral("SizedDialog.qml"), &parent, nullptr, true));
    Owned<WQuickView> unsized(factory.createQmlDialog(QStringLiteral("SizedDialog.qml"), &parent, nullptr, false));
    ASSERT_TRUE(sized);
    ASSERT_TRUE(unsized);
    EXPECT_EQ(sized->size(), QSize(240, 120));
    EXPECT_TRUE(sized->flags().testFlag(Qt::Dialog));
    EXPECT_EQ(sized->transientParent(), &parent);
    // The window passed in is only the transient parent. With no QObject parent, the dialog is
    // left for the test to delete.
    EXPECT_EQ(sized->parent(), nullptr);
    EXPECT_TRUE(sized->getViewOptions().deleteOnClose);

    sized->rootObject()->setWidth(300);
    // A fractional height is used on purpose, because item sizes are real numbers and window sizes
    // whole: 90.4 becomes 90.
    sized->rootObject()->setHeight(90.4);
    EXPECT_EQ(sized->size(), QSize(300, 90)) << "rounded to whole pixels";
    // Asking for the adjustment again must not stop the window from following its root: 300 still
    // becomes 310 below.
    sized->adjustViewSize();
    sized->rootObject()->setWidth(310);
    EXPECT_EQ(sized->width(), 310);

    // The initial size is not laid down here, so the test compares with whatever it was before the
    // root changed.
    const QSize before = unsized->size();
    unsized->rootObject()->setWidth(300);
    EXPECT_EQ(unsized->size(), before) << "without sizing to the root, the window keeps its size";
}

TEST_F(ViewFactoryTest, AFactoryWindowGoesFramelessWhenShown)
{
    Owned<WQuickView> view(factory.createQmlWindow(QStringLiteral("SizedDialog.qml"), nullptr, nullptr));
    ASSERT_TRUE(view);
    // Checked before the show as well, so the flag found afterwards must come from showing the
    // window.
    EXPECT_FALSE(view->flags().testFlag(Qt::FramelessWindowHint));
    view->show();
    EXPECT_TRUE(view->flags().testFlag(Qt::FramelessWindowHint)) << "the native handler ran before the show";
}

TEST_F(ViewFactoryTest, ALostGraphicsContextIsReportedPerViewAndSignalledOnce)
{
    Owned<WQuickView> first(factory.createQmlWindow(QStringLiteral("SizedDialog.qml"), nullptr, nullptr));
    Owned<WQuickView> second(factory.createQmlDialog(QStringLiteral("SizedDialog.qml"), nullptr, nullptr, false));
    QSignalSpy critical(app->getQmlEngine(), &WQmlEngine::sceneGraphCriticalError);

    // The signals are emitted by hand, so no graphics context has to be lost for the handlers to
    // run.
    emit first->sceneGraphError(QQuickWindow::ContextNotAvailable, QStringLiteral("gone"));
    emit second->sceneGraphError(QQuickWindow::ContextNotAvailable, QStringLiteral("gone too"));
    // Zero differs from ContextNotAvailable, so this error must be neither logged as critical nor
    // signalled.
    emit first->sceneGraphError(static_cast<QQuickWindow::SceneGraphError>(0), QStringLiteral("other kind"));

    // The expected text ends in "gone", which is also how "gone too" begins. Both views use the
    // same file and thus the same name, so one text matches both messages.
    EXPECT_EQ(messages.countWarnings(QStringLiteral(
                  "[WQmlViewFactory] Critical Scene Graph Error creating: SizedDialog with message: gone")),
              2u);
    EXPECT_FALSE(messages.hasWarning(QStringLiteral("other kind")));
    // Two views reported the loss, but the engine they share signals it a single time.
    EXPECT_EQ(critical.count(), 1);
}

// Outside a toolkit application there is no engine: every operation warns once and makes nothing.
TEST(ViewFactoryWithoutEngine, EveryOperationWarnsAndMakesNothing)
{
    SoftwareScene scene;
    // A plain application in place of the fixture's one. Qt allows one application object at a
    // time, so this test cannot use ViewFactoryTest.
    QApplication plain(testArgc(), testArgv());
    WQmlViewFactory factory;
    MessageCapture messages;
    QWidget parent;
    QObject* owner = nullptr;
    for (const ViewKind& kind : viewKinds()) {
        SCOPED_TRACE(kind.name);
        messages.clear();
        EXPECT_EQ(kind.make(factory, QStringLiteral("SizedDialog.qml"), &parent, nullptr, &owner), nullptr);
        EXPECT_EQ(owner, nullptr);
        // Counts all warnings, not just the expected one, and guards the front() below.
        ASSERT_EQ(messages.warnings().size(), 1u);
        EXPECT_EQ(messages.warnings().front(), kNoEngine);
    }
    messages.clear();
    bool called = false;
    factory.createQmlComponent(QStringLiteral("FreeObject.qml"), &parent, nullptr, [&](QObject*) { called = true; });
    drainPostedEvents();
    EXPECT_FALSE(called);
    EXPECT_EQ(messages.countWarnings(kNoEngine), 1u);
    EXPECT_TRUE(parent.children().isEmpty());
    EXPECT_TRUE(QGuiApplication::allWindows().isEmpty());
}

} // namespace

#include "view_factory_test.moc"
