// The emitters deliver view-model callbacks as Qt signals on the GUI thread, however the callback
// arrived, and never filter, merge or keep anything.

#include "AccessoriesMultiUpgradeEmitter.h"
#include "AccessoriesSettingEmitter.h"
#include "ApplicationConfigureEmitter.h"
#include "ApplicationSupportEmitter.h"
#include "MakeEmitter.h"
#include "OnboardingEmitter.h"

#include "Utilities/NotificationHelper.h"

#include <QCoreApplication>
#include <QMetaType>
#include <QThread>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace holmar::viewModels;

// Built on the first call, and the thread of that call becomes the GUI thread of these tests. Qt
// keeps references to argc and argv, so both are static and live as long as the application.
QCoreApplication& application()
{
    static int argc = 1;
    static char name[] = "emitters_tests";
    static char* argv[] = {name, nullptr};
    static QCoreApplication app(argc, argv);
    return app;
}

class EmittersTest : public ::testing::Test {
protected:
    // Makes sure the application exists before a test creates its first emitter or posts a call.
    void SetUp() override { application(); }
    // Runs everything posted so far; posted calls are all a test waits for.
    static void drain() { QCoreApplication::sendPostedEvents(); }
};

TEST_F(EmittersTest, ForeignThreadCallbackReachesAnAutoReceiverOnTheGuiThread)
{
    // Plain make_shared is enough here, as the last reference goes on the emitter's own thread.
    const auto emitter = std::make_shared<ApplicationSupportEmitter>();
    // As the context object of the connection, it decides where the lambda runs: emitted from
    // another thread, the call is queued to the thread this object lives on.
    QObject receiver;
    std::vector<std::pair<QThread*, std::string>> calls;
    QObject::connect(emitter.get(), &ApplicationSupportEmitter::upgradeAvailableEvent, &receiver,
                     [&calls](bool available, std::string version) {
                         calls.emplace_back(QThread::currentThread(), std::to_string(available) + version);
                     });
    // Joined before the checks, so the emission is over by then. An empty list proves that the
    // call was posted and not run on the foreign thread.
    std::thread([&emitter] { emitter->onUpgradeAvailableEvent(true, "4.3.0.0"); }).join();
    EXPECT_TRUE(calls.empty());
    drain();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].first, application().thread());
    EXPECT_EQ(calls[0].second, "14.3.0.0");
}

TEST_F(EmittersTest, OnTheGuiThreadAutoRunsInsideTheCallbackAndQueuedAfterIt)
{
    const auto emitter = std::make_shared<OnboardingEmitter>();
    QObject receiver;
    std::vector<std::string> order;
    QObject::connect(emitter.get(), &OnboardingEmitter::userInfoNotification, &receiver,
                     [&order](UserInfo info) { order.push_back("auto " + info.userName); });
    QObject::connect(
        emitter.get(), &OnboardingEmitter::userInfoNotification, &receiver,
        [&order](UserInfo info) { order.push_back("queued " + info.userName); }, Qt::QueuedConnection);
    UserInfo info{"Ada", "ada@example.com", true};
    // The automatic connection runs here, before the callback returns; the queued one only stores
    // its arguments until the drain.
    emitter->onUserInfoNotification(info);
    order.push_back("returned");
    info.userName = "changed"; // the queued call holds its own copy
    drain();
    EXPECT_EQ(order, (std::vector<std::string>{"auto Ada", "returned", "queued Ada"}));
}

// Receiver and emitter share a thread, so both calls have run when the callbacks return and no
// drain is needed.
TEST_F(EmittersTest, IdenticalNotificationsAreAllForwarded)
{
    const auto emitter = std::make_shared<AccessoriesMultiUpgradeEmitter>();
    QObject receiver;
    std::vector<int> percentages;
    QObject::connect(emitter.get(), &AccessoriesMultiUpgradeEmitter::preAlertUpgPercentageChanged, &receiver,
                     [&percentages](int value) { percentages.push_back(value); });
    emitter->onPreAlertUpgPercentageChanged(40);
    emitter->onPreAlertUpgPercentageChanged(40);
    EXPECT_EQ(percentages, (std::vector<int>{40, 40}));
}

// The refused account check's message reaches a receiver as its own signal, like every other
// callback, from whatever thread told it.
TEST_F(EmittersTest, ActivationFailureMessageIsForwarded)
{
    const auto emitter = std::make_shared<OnboardingEmitter>();
    QObject receiver;
    std::vector<std::pair<QThread*, std::string>> messages;
    QObject::connect(emitter.get(), &OnboardingEmitter::userActivationCheckFailed, &receiver,
                     [&messages](std::string message) { messages.emplace_back(QThread::currentThread(), message); });
    // The string is a temporary that is gone once the thread ends, so the queued call has to
    // deliver its own copy.
    std::thread([&emitter] { emitter->onUserActivationCheckFailed("Email not registered. Please try again."); })
        .join();
    EXPECT_TRUE(messages.empty());
    drain();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].first, application().thread());
    EXPECT_EQ(messages[0].second, "Email not registered. Please try again.");
    // methodCount includes inherited methods, so QObject's own are subtracted. What is left are
    // the five signals; the callbacks are ordinary functions and do not count.
    EXPECT_EQ(emitter->metaObject()->methodCount() - QObject::staticMetaObject.methodCount(), 5);
}

TEST_F(EmittersTest, ListSkipsADeadOwnerAndKeepsOneEntryPerEmitter)
{
    NotificationHelper<IApplicationConfigureViewModelCallback> list;
    auto gone = std::make_shared<ApplicationConfigureEmitter>();
    const auto kept = std::make_shared<ApplicationConfigureEmitter>();
    list.registerCallback(gone);
    list.registerCallback(kept);
    // Registered a second time on purpose: a double entry would bring deliveries to 2.
    list.registerCallback(kept);
    QObject receiver;
    int deliveries = 0;
    QObject::connect(kept.get(), &ApplicationConfigureEmitter::adminModeEnabledChanged, &receiver,
                     [&deliveries](bool) { ++deliveries; });
    // The list must not keep an emitter alive. Were this one still held, two callbacks would be
    // left below and not one.
    gone.reset();
    list.fireNotification([](const std::shared_ptr<IApplicationConfigureViewModelCallback>& listener) {
        listener->onAdminModeEnabledChanged(true);
    });
    // The notification runs on this thread, so the delivery is complete as soon as
    // fireNotification returns.
    EXPECT_EQ(deliveries, 1);
    EXPECT_EQ(list.getCallbacks().size(), 1u);
}

TEST_F(EmittersTest, ConstructionRegistersTheRecordNamesAndCastsToTheInterface)
{
    // Constructing the four emitters is what registers the names looked up below; no signal is
    // emitted.
    const auto onboarding = std::make_shared<OnboardingEmitter>();
    const auto support = std::make_shared<ApplicationSupportEmitter>();
    const auto settings = std::make_shared<AccessoriesSettingEmitter>();
    const auto upgrade = std::make_shared<AccessoriesMultiUpgradeEmitter>();
    for (const char* name :
         {"holmar::viewModels::OnboardingModel", "holmar::viewModels::UserInfo", "holmar::viewModels::AccessoryLogButton",
          "holmar::viewModels::AccessoriesSettingAlertModel", "holmar::viewModels::AccessoriesAdvSettingAlertModel",
          "holmar::viewModels::AccessoryUpgStatusAlertModel", "holmar::viewModels::AccessoriesMultiUpgPreAlertModel",
          "holmar::viewModels::AccessoriesMultiUpgAlertModel", "holmar::viewModels::AccessoriesMultiUpgAlertItem",
          "holmar::viewModels::AccessoriesMultiUpgBanner", "holmar::viewModels::AccessoriesMultiUpgButton"}) {
        // The lookup goes by text, so a name registered with another spelling or without its
        // namespace would fail here.
        EXPECT_TRUE(QMetaType::fromName(name).isValid()) << name;
    }
    // The interface is the second base class, so its address may differ from the object's. The
    // result is therefore compared with a static_cast to the interface, while asking for the class
    // itself gives the object's own address.
    void* part = support->qt_metacast("holmar::viewModels::IApplicationSupportViewModelCallback");
    EXPECT_EQ(part, static_cast<IApplicationSupportViewModelCallback*>(support.get()));
    EXPECT_EQ(support->qt_metacast("ApplicationSupportEmitter"), support.get());
    // An interface the class does not list gives null, even though another emitter implements it.
    EXPECT_EQ(support->qt_metacast("holmar::viewModels::IOnboardingViewModelCallback"), nullptr);
}

TEST_F(EmittersTest, SupportSignalsCarryTheirArgumentsAcrossThreads)
{
    const auto emitter = std::make_shared<ApplicationSupportEmitter>();
    QObject receiver;
    std::vector<std::string> seen;
    // Both connections share one receiver and so one queue, which keeps the order of the two
    // callbacks.
    QObject::connect(emitter.get(), &ApplicationSupportEmitter::AccessoryLogButtonChanged, &receiver,
                     [&seen](AccessoryLogButton button) {
                         seen.push_back(button.buttonText + std::to_string(button.buttonEnabled));
                     });
    QObject::connect(emitter.get(), &ApplicationSupportEmitter::installerDownloadResult, &receiver,
                     [&seen](bool success, std::string path) { seen.push_back(std::to_string(success) + path); });
    std::thread([&emitter] {
        // The disabled button is written as 0 behind its text; the successful download puts 1
        // before its path.
        emitter->onAccessoryLogButtonChanged({"Collecting ...", false});
        emitter->onInstallerDownloadResult(true, "/tmp/setup.msi");
    }).join();
    drain();
    EXPECT_EQ(seen, (std::vector<std::string>{"Collecting ...0", "1/tmp/setup.msi"}));
}

// The view model's notifying thread still holds the emitter when its controller lets go: the
// emitter must still be destroyed on its own thread.
TEST_F(EmittersTest, TheLastReferenceGoneOnANotifyingThreadDeletesTheEmitterOnItsOwn)
{
    // makeEmitter supplies the deleter under test; with make_shared the object would be destroyed
    // on whichever thread dropped it last.
    auto owner = makeEmitter<ApplicationSupportEmitter>();
    std::vector<QThread*> destroyedOn;
    // Connected without a context object, so the lambda runs directly on the thread that destroys
    // the emitter. A receiver here would have the call queued and hide a deletion on the wrong
    // thread.
    QObject::connect(owner.get(), &QObject::destroyed, [&destroyedOn] { destroyedOn.push_back(QThread::currentThread()); });
    std::shared_ptr<ApplicationSupportEmitter> held = owner;
    owner.reset();
    // The reference is moved, not copied, so none stays behind on this thread and the reset inside
    // drops the last one. The lambda is mutable because reset changes its captured pointer.
    std::thread([held = std::move(held)]() mutable {
        held->onUpgradeCheckFailed();
        held.reset();
    }).join();
    // The thread has ended, yet the emitter still exists: the deleter has only posted its
    // deletion.
    EXPECT_TRUE(destroyedOn.empty());
    // The event type has to be named: no event loop is running, and a plain sendPostedEvents would
    // leave deferred deletions waiting.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(destroyedOn, std::vector<QThread*>{QCoreApplication::instance()->thread()});

    // On its own thread the last reference deletes at once.
    auto local = makeEmitter<ApplicationConfigureEmitter>();
    bool gone = false;
    QObject::connect(local.get(), &QObject::destroyed, [&gone] { gone = true; });
    // The deleter finds itself on the emitter's own thread and deletes directly, so the flag is
    // set with no events processed.
    local.reset();
    EXPECT_TRUE(gone);
}

} // namespace
