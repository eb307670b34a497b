// Leaks of ours, made on purpose, that the leak check must report under the suppressions the
// programs that make them run with. A suppression that names a frame beneath our code, rather than
// the exact frame of the report it was written for, hides these too, and the canary test fails.
//
//   leak_canary qml-tree         a QML object tree made by a component of ours, holding a model of
//                                ours, and dropped (the window program's suppressions)
//   leak_canary checkable-tree   the same with a Switch in the tree, run under a virtual X server
//                                with the accessibility bridge on (the system tests' window): the
//                                switch's first declarative record, lost inside Qt, points at the
//                                tree and our model
//   leak_canary checkable-sound  that tree, deleted with the model: only Qt's lost record is left
//   leak_canary cancelled-task   a continuation of ours that leaks, run as a task<void> of ours is
//                                cancelled (the browser programs' suppressions)
// Each mode returns 0 once it has made its leak; the leak check at exit says the rest.

// Qt before the REST library: its text macro (U) breaks Qt's templates.
#include <QAccessible>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QGuiApplication>
#include <QObject>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QUrl>
#include <QVariant>
#include <QVariantMap>

#include <pplx/pplxtasks.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <utility>

namespace {

// The tree's objects are Qt's to allocate; with full stacks their reports name this function. The
// tree is given a model of ours, as the window's views are given their view models: the engine
// gives the model a declarative record of its own as it takes it.
__attribute__((noinline)) void canaryLeakQmlTree(QQmlEngine& engine)
{
    auto* model = new QObject;
    model->setObjectName(QStringLiteral("canary model"));
    QQmlComponent component(&engine);
    // Bindings and a handler, as the window's views have them: each object's declarative record
    // then holds its bindings, which point back at the object.
    component.setData("import QtQuick\n"
                      "Item { id: root; property QtObject model; width: inner.width + (model ? 1 : 0)\n"
                      "  Item { id: inner; width: 10; onWidthChanged: root.height = width; Item { height: inner.width } }\n"
                      "}",
                      QUrl());
    QObject* tree = component.createWithInitialProperties({{QStringLiteral("model"), QVariant::fromValue(model)}});
    if (!tree) {
        std::fprintf(stderr, "leak_canary: %s\n", qPrintable(component.errorString()));
        std::exit(3);
    }
    // Neither the tree nor the model is ever deleted.
}

// A tree of Qt Quick controls holding a model of ours: with the accessibility bridge on, the
// switch's constructor gives it a declarative record that Qt loses once the engine gives it another.
QObject* makeCheckableTree(QQmlEngine& engine, QObject* model)
{
    QQmlComponent component(&engine);
    component.setData("import QtQuick\n"
                      "import QtQuick.Controls\n"
                      "Item { property QtObject model; Switch { checked: model !== null } }\n",
                      QUrl());
    QObject* tree = component.createWithInitialProperties({{QStringLiteral("model"), QVariant::fromValue(model)}});
    if (!tree) {
        std::fprintf(stderr, "leak_canary: %s\n", qPrintable(component.errorString()));
        std::exit(3);
    }
    return tree;
}

__attribute__((noinline)) void canaryLeakCheckableTree(QQmlEngine& engine)
{
    auto* model = new QObject;
    model->setObjectName(QStringLiteral("canary model"));
    makeCheckableTree(engine, model);
    // Neither the tree nor the model is ever deleted.
}

int checkableTree(int argc, char** argv, bool leak)
{
    QGuiApplication app(argc, argv);
    // The bridge comes on once the accessibility bus answers, in the event loop; the controls made
    // before then get no accessible property.
    QDeadlineTimer deadline(60000);
    while (!QAccessible::isActive() && !deadline.hasExpired()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 100);
    }
    if (!QAccessible::isActive()) {
        std::fprintf(stderr, "leak_canary: the accessibility bridge did not come on\n");
        return 3;
    }
    QQmlEngine engine;
    if (leak) {
        canaryLeakCheckableTree(engine);
        return 0;
    }
    auto model = std::make_unique<QObject>();
    delete makeCheckableTree(engine, model.get());
    return 0;
}

int qmlTree(int argc, char** argv)
{
    QGuiApplication app(argc, argv);
    QQmlEngine engine;
    canaryLeakQmlTree(engine);
    return 0;
}

__attribute__((noinline)) void* canaryCancelledTaskLeak()
{
    void* volatile lost = std::malloc(4343);
    lost = nullptr;
    return lost;
}

// Runs each piece of work at once, on the thread that hands it over.
class InlineScheduler final : public pplx::scheduler_interface {
public:
    void schedule(pplx::TaskProc_t proc, void* param) override { proc(param); }
};

// Keeps each piece of work until run() is called.
class HeldScheduler final : public pplx::scheduler_interface {
public:
    void schedule(pplx::TaskProc_t proc, void* param) override { mWork.emplace_back(proc, param); }
    void run()
    {
        while (!mWork.empty()) {
            auto [proc, param] = mWork.front();
            mWork.pop_front();
            proc(param);
        }
    }

private:
    std::deque<std::pair<pplx::TaskProc_t, void*>> mWork;
};

int cancelledTask()
{
    // The task waits on a scheduler of ours until it has its continuation and is cancelled; the
    // cancellation then runs the continuations on the spot (the ambient and the continuation's
    // schedulers run work at once), so the continuation runs beneath the task's cancellation.
    auto inlineScheduler = std::make_shared<InlineScheduler>();
    auto held = std::make_shared<HeldScheduler>();
    pplx::set_ambient_scheduler(inlineScheduler);
    pplx::cancellation_token_source cancellation;
    pplx::task_options options(held);
    options.set_cancellation_token(cancellation.get_token());
    pplx::task<void> task = pplx::create_task([] {}, options);
    bool ran = false;
    auto after = task.then([&ran](const pplx::task<void>&) {
        ran = true;
        canaryCancelledTaskLeak();
    }, pplx::task_options(inlineScheduler));
    cancellation.cancel();
    held->run();
    if (!ran || !task.is_done()) {
        std::fprintf(stderr, "leak_canary: the continuation did not run as the task was cancelled\n");
        return 3;
    }
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc == 2 && std::strcmp(argv[1], "qml-tree") == 0) {
        return qmlTree(argc, argv);
    }
    if (argc == 2 && std::strcmp(argv[1], "checkable-tree") == 0) {
        return checkableTree(argc, argv, true);
    }
    if (argc == 2 && std::strcmp(argv[1], "checkable-sound") == 0) {
        return checkableTree(argc, argv, false);
    }
    if (argc == 2 && std::strcmp(argv[1], "cancelled-task") == 0) {
        return cancelledTask();
    }
    std::fprintf(stderr, "usage: leak_canary qml-tree|checkable-tree|checkable-sound|cancelled-task\n");
    return 2;
}
