// Leaks of ours, made on purpose, that the leak check must report under the suppressions the
// programs that make them run with. A suppression that names a frame beneath our code, rather than
// the exact frame of the report it was written for, hides these too, and the canary test fails.
//
//   leak_canary qml-tree         a QML object tree made by a component of ours, holding a model of
//                                ours, and dropped (the window program's suppressions)
//   leak_canary cancelled-task   a continuation of ours that leaks, run as a task<void> of ours is
//                                cancelled (the browser programs' suppressions)
// Each mode returns 0 once it has made its leak; the leak check at exit says the rest.

// Qt before the REST library: its text macro (U) breaks Qt's templates.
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
    if (argc == 2 && std::strcmp(argv[1], "cancelled-task") == 0) {
        return cancelledTask();
    }
    std::fprintf(stderr, "usage: leak_canary qml-tree|cancelled-task\n");
    return 2;
}
