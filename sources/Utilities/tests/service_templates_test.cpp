/*
 * Exercises small generic building blocks one after another: a replaceable function slot, a weak
 * reference that throws once expired, listener lists, a delegate, a counting latch, a value kept
 * behind its lock and a tagged value type. Listener and delegate tests write each call as text
 * into a shared vector, so one comparison shows who was called, with what and in which order.
 * Lifetime is the recurring theme: the lists do not keep their listeners alive, so a test ends one
 * by resetting its shared_ptr and watches the next firing. Tests with several threads synchronise
 * through gates, latches and atomic counters.
 */
#include "TestSync.h"
#include "Utilities/ConditionWait.h"
#include "Utilities/Delegate.h"
#include "Utilities/Handle.h"
#include "Utilities/Lockable.h"
#include "Utilities/NotificationHelper.h"
#include "Utilities/Overrideable.h"
#include "Utilities/StrongType.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

namespace fake {
// Lives in a named namespace because the tests compare the type's spelled-out name,
// "fake::ICoreFramework", with the text a handle gives.
struct ICoreFramework {
    virtual ~ICoreFramework() = default;
};
struct CoreFramework : ICoreFramework {};
} // namespace fake

namespace {

// ---- overrideable --------------------------------------------------------------------------

int twice(int value)
{
    return value * 2;
}

TEST(Overrideable, CallsTheDefaultUntilAFunctionIsSetAndAfterReset)
{
    dovra::overrideable<int(int)> slot(&twice);
    EXPECT_EQ(slot(4), 8);
    EXPECT_FALSE(slot.isOverridden());

    slot.set([](int value) { return value + 1; });
    EXPECT_TRUE(slot.isOverridden());
    EXPECT_EQ(slot(4), 5);
    // get hands out the function in force at that moment, here the override: 10 + 1 = 11.
    EXPECT_EQ(slot.get()(10), 11);

    slot.reset();
    EXPECT_EQ(slot(4), 8);

    // Sets an override first, so that the empty function on the next line has something to take
    // away.
    slot.set([](int) { return 0; });
    slot.set(nullptr); // an empty function puts the default back
    EXPECT_EQ(slot(4), 8);
    EXPECT_EQ(slot.get()(1), 2);
}

// A caller must get either the default or the override as a whole, whatever moment the swap
// happens: 3 gives 6 from the default and 4 from the override, and any other result is counted as
// wrong.
TEST(Overrideable, CanBeReplacedWhileOtherThreadsCallIt)
{
    dovra::overrideable<int(int)> slot(&twice);
    std::atomic<bool> stop{false};
    std::atomic<int> wrong{0};
    std::vector<std::thread> callers;
    for (int index = 0; index < 3; ++index) {
        callers.emplace_back([&] {
            while (!stop) {
                const int result = slot(3);
                if (result != 6 && result != 4) {
                    ++wrong;
                }
            }
        });
    }
    for (int round = 0; round < 2000; ++round) {
        slot.set([](int value) { return value + 1; });
        slot.reset();
    }
    // Has to come before the joins, because the callers loop until they see it.
    stop = true;
    for (std::thread& caller : callers) {
        caller.join();
    }
    EXPECT_EQ(wrong, 0);
}

// ---- handle --------------------------------------------------------------------------------

TEST(Handle, LocksWhileTheServiceLivesAndThrowsNamedAfterTheWeakReferenceType)
{
    auto service = std::make_shared<fake::CoreFramework>();
    // Made from a weak_ptr, so the handle does not keep the service alive and the test's own
    // shared_ptr decides how long it lives.
    const dovra::handle<fake::ICoreFramework> handle{std::weak_ptr<fake::ICoreFramework>(service)};
    EXPECT_TRUE(handle.isValid());
    EXPECT_EQ(handle.lock().get(), service.get());

    // A copy refers to the same service without owning it, so one reset further down expires both
    // handles.
    const dovra::handle<fake::ICoreFramework> copy = handle;
    service.reset();
    EXPECT_FALSE(handle.isValid());
    EXPECT_FALSE(copy.isValid());
    try {
        copy.lock();
        FAIL() << "an expired handle must throw";
    } catch (const dovra::expired_reference_exception& error) {
        // The name comes from the handle's declared type, not from the object's real class,
        // CoreFramework.
        EXPECT_STREQ(error.what(), "std::weak_ptr<fake::ICoreFramework> reference has expired");
    }
}

TEST(Handle, ExplicitAndEmptyNames)
{
    // An explicit name takes the place of the type's. The weak_ptr is empty, so this handle counts
    // as expired from the start.
    const dovra::handle<fake::ICoreFramework> named(std::weak_ptr<fake::ICoreFramework>(), "CoreFramework");
    EXPECT_FALSE(named.isValid());
    EXPECT_THROW(
        {
            try {
                named.lock();
            } catch (const std::runtime_error& error) {
                EXPECT_STREQ(error.what(), "CoreFramework reference has expired");
                // Rethrows the same exception object, so the outer check still sees its exact type
                // after the text was read through the base class.
                throw;
            }
        },
        dovra::expired_reference_exception);

    // A default-made handle has no name at all, which is why the expected message starts with a
    // blank.
    const dovra::handle<fake::ICoreFramework> empty;
    EXPECT_EQ(empty.name(), "");
    try {
        empty.lock();
        FAIL() << "an empty handle must throw";
    } catch (const dovra::expired_reference_exception& error) {
        EXPECT_STREQ(error.what(), " reference has expired");
    }
}

TEST(Handle, MadeFromASharedPointerOfADerivedType)
{
    auto service = std::make_shared<fake::CoreFramework>();
    dovra::handle<fake::ICoreFramework> handle(service);
    EXPECT_EQ(handle.lock().get(), service.get());
    // Moving takes both the reference and the name along. The name is still that of the interface,
    // although the handle was made from a pointer to the derived type.
    dovra::handle<fake::ICoreFramework> moved(std::move(handle));
    EXPECT_TRUE(moved.isValid());
    EXPECT_EQ(moved.name(), "std::weak_ptr<fake::ICoreFramework>");
}

// ---- NotificationHelper --------------------------------------------------------------------

struct IListener {
    virtual ~IListener() = default;
    virtual void onEvent(int value) = 0;
};

// Writes each call as "name:value". It keeps a reference to the vector, so the tests declare the
// vector first and it outlives the listeners.
struct Listener : IListener {
    Listener(std::vector<std::string>& log, std::string name) : log(log), name(std::move(name)) {}
    void onEvent(int value) override { log.push_back(name + ":" + std::to_string(value)); }
    std::vector<std::string>& log;
    std::string name;
};

// Opens the helper's inner state to the tests and counts how many expired listeners are reported.
class Notifier : public NotificationHelper<IListener> {
public:
    void onCallbackExpired(std::weak_ptr<IListener>) override { ++expiredReports; }
    void notify(int value)
    {
        fireNotification([value](std::shared_ptr<IListener> listener) { listener->onEvent(value); });
    }
    // Looks at the stored list under the helper's own lock and leaves it as it is, so entries of
    // dead listeners are counted too.
    std::size_t storedCount()
    {
        std::lock_guard lock(mCallbacksMutex);
        return callbacks.size();
    }
    int expiredReports = 0;
};

TEST(NotificationHelper, CallsLiveListenersOnceEachInRegistrationOrder)
{
    std::vector<std::string> log;
    Notifier notifier;
    auto first = std::make_shared<Listener>(log, "first");
    auto second = std::make_shared<Listener>(log, "second");
    notifier.registerCallback(second);
    notifier.registerCallback(first);
    // A listener that is already registered is not added again and keeps its first place. The null
    // pointer on the next line is ignored, which leaves two entries.
    notifier.registerCallback(second);
    notifier.registerCallback(nullptr);

    notifier.notify(1);
    EXPECT_EQ(log, (std::vector<std::string>{"second:1", "first:1"}));
    EXPECT_EQ(notifier.getCallbacks().size(), 2U);
}

TEST(NotificationHelper, DropsAnExpiredListenerAndReportsItOnce)
{
    std::vector<std::string> log;
    Notifier notifier;
    auto kept = std::make_shared<Listener>(log, "kept");
    auto gone = std::make_shared<Listener>(log, "gone");
    notifier.registerCallback(gone);
    notifier.registerCallback(kept);
    // Drops the last owner. The list still holds the entry until the firing below comes across it.
    gone.reset();

    notifier.notify(7);
    EXPECT_EQ(log, (std::vector<std::string>{"kept:7"}));
    EXPECT_EQ(notifier.expiredReports, 1);
    EXPECT_EQ(notifier.storedCount(), 1U);

    // Goes through the listeners once more: the expired one is already gone and must not be
    // reported a second time.
    notifier.getCallbacks();
    EXPECT_EQ(notifier.expiredReports, 1);
}

TEST(NotificationHelper, AListenerMayRegisterAnotherWhileBeingCalled)
{
    std::vector<std::string> log;
    Notifier notifier;
    auto late = std::make_shared<Listener>(log, "late");

    struct Registering : IListener {
        Notifier& notifier;
        std::shared_ptr<IListener> toAdd;
        Registering(Notifier& n, std::shared_ptr<IListener> a) : notifier(n), toAdd(std::move(a)) {}
        // Changes the list from inside a firing. This works only if the helper calls its listeners
        // from a copy of the list and not while walking the list itself.
        void onEvent(int) override { notifier.registerCallback(toAdd); }
    };
    auto registering = std::make_shared<Registering>(notifier, late);
    notifier.registerCallback(registering);

    notifier.notify(1); // works on its snapshot: "late" joins for the next firing
    EXPECT_TRUE(log.empty());
    // The registering listener is called again here and adds "late" a second time. The duplicate
    // is ignored, so "late" is called just once.
    notifier.notify(2);
    EXPECT_EQ(log, (std::vector<std::string>{"late:2"}));
}

// The exception reaches whoever fired the notification, and listeners registered after the failing
// one are not called in that round.
TEST(NotificationHelper, AThrowingListenerStopsTheFiring)
{
    std::vector<std::string> log;
    Notifier notifier;
    struct Throwing : IListener {
        void onEvent(int) override { throw std::runtime_error("listener failed"); }
    };
    auto throwing = std::make_shared<Throwing>();
    auto after = std::make_shared<Listener>(log, "after");
    notifier.registerCallback(throwing);
    notifier.registerCallback(after);
    EXPECT_THROW(notifier.notify(1), std::runtime_error);
    EXPECT_TRUE(log.empty());
}

TEST(NotificationHelper, PredicateChoosesTheListeners)
{
    std::vector<std::string> log;
    Notifier notifier;
    auto a = std::make_shared<Listener>(log, "a");
    auto b = std::make_shared<Listener>(log, "b");
    notifier.registerCallback(a);
    notifier.registerCallback(b);
    // The predicate is asked per listener and gets a weak_ptr, so it has to lock it before
    // comparing. Only b passes.
    notifier.fireNotification([](std::shared_ptr<IListener> listener) { listener->onEvent(3); },
                              [&](std::weak_ptr<IListener> listener) { return listener.lock() == b; });
    EXPECT_EQ(log, (std::vector<std::string>{"b:3"}));
}

// ---- StringAssociativeNotificationHelper ---------------------------------------------------

class KeyedNotifier : public StringAssociativeNotificationHelper<IListener> {
public:
    void notify(const std::string& key, bool flag, int value)
    {
        fireNotification([value](std::shared_ptr<IListener> listener) { listener->onEvent(value); },
                         key, flag);
    }
    // Counts the stored names-and-flag registrations under the helper's lock, to show when the one
    // of a dead listener goes away.
    std::size_t registrationCount()
    {
        std::lock_guard lock(mCallbacksMutex);
        return registrations.size();
    }
};

TEST(StringAssociativeNotificationHelper, NamesAndFlagsChooseTheListeners)
{
    std::vector<std::string> log;
    KeyedNotifier notifier;
    auto plain = std::make_shared<Listener>(log, "plain");   // names x and y, flag false
    auto flagged = std::make_shared<Listener>(log, "flagged"); // names x and y, flag true
    notifier.registerCallback(plain, {"x", "y"}, false);
    notifier.registerCallback(flagged, {"x", "y"}, true);

    struct Case {
        std::string key;
        bool flag;
        std::vector<std::string> called;
    };
    // Firing with the flag false reaches both listeners; with the flag true it reaches only the
    // one registered with true. Names must match exactly: "X" is not "x", and an empty key matches
    // nobody.
    const std::vector<Case> cases = {
        {"x", false, {"plain:0", "flagged:0"}},
        {"y", false, {"plain:0", "flagged:0"}},
        {"x", true, {"flagged:0"}},
        {"y", true, {"flagged:0"}},
        {"z", false, {}},
        {"X", false, {}},
        {"", true, {}},
    };
    for (const Case& c : cases) {
        // The cases share one log, so it is emptied to keep the calls of one case out of the next.
        log.clear();
        notifier.notify(c.key, c.flag, 0);
        EXPECT_EQ(log, c.called) << c.key << (c.flag ? " flagged" : "");
    }
}

TEST(StringAssociativeNotificationHelper, RegisteringAgainReplacesNamesAndExpiryForgetsThem)
{
    std::vector<std::string> log;
    KeyedNotifier notifier;
    auto listener = std::make_shared<Listener>(log, "l");
    notifier.registerCallback(listener, {"old"}, false);
    // The second registration replaces the names of the first and does not add to them: "old" no
    // longer reaches the listener, and it is still stored as one callback.
    notifier.registerCallback(listener, {"new"}, false);

    notifier.notify("old", false, 1);
    notifier.notify("new", false, 2);
    EXPECT_EQ(log, (std::vector<std::string>{"l:2"}));
    EXPECT_EQ(notifier.getCallbacks().size(), 1U);

    listener.reset();
    // The death of a listener does not touch the registration by itself. The next firing finds it
    // expired and removes it.
    EXPECT_EQ(notifier.registrationCount(), 1U);
    notifier.notify("new", false, 3);
    EXPECT_EQ(notifier.registrationCount(), 0U);
}

// ---- delegate ------------------------------------------------------------------------------

struct Target {
    explicit Target(std::vector<std::string>& log, std::string name) : log(log), name(std::move(name)) {}
    // Joins name, text and number, so firing "v" with 1 on target a logs "a:v1".
    void onChange(const std::string& what, int value)
    {
        log.push_back(name + ":" + what + std::to_string(value));
    }
    std::vector<std::string>& log;
    std::string name;
};

using ChangeDelegate = dovra::delegate<void(const std::string&, int), dovra::policy::invoke_live>;

TEST(Delegate, CallsEntriesInOrderAndAddedTwiceMeansCalledTwice)
{
    std::vector<std::string> log;
    ChangeDelegate changed;
    auto a = std::make_shared<Target>(log, "a");
    auto b = std::make_shared<Target>(log, "b");
    changed.add(ChangeDelegate::entry_from_member_function(a, &Target::onChange));
    changed.add(ChangeDelegate::entry_from_member_function(b, &Target::onChange));
    // The same target a second time. Unlike the notification helper, the delegate keeps both
    // entries and calls the target twice.
    changed.add(ChangeDelegate::entry_from_member_function(a, &Target::onChange));

    changed.fire("v", 1);
    EXPECT_EQ(log, (std::vector<std::string>{"a:v1", "b:v1", "a:v1"}));
}

TEST(Delegate, SkipsAndDropsADeadTarget)
{
    std::vector<std::string> log;
    ChangeDelegate changed;
    auto kept = std::make_shared<Target>(log, "kept");
    auto dead = std::make_shared<Target>(log, "dead");
    changed.add(ChangeDelegate::entry_from_member_function(dead, &Target::onChange));
    changed.add(ChangeDelegate::entry_from_member_function(kept, &Target::onChange));
    dead.reset();
    // The dead target's entry still counts here; only firing removes it.
    EXPECT_EQ(changed.size(), 2U);

    changed.fire("v", 2);
    EXPECT_EQ(log, (std::vector<std::string>{"kept:v2"}));
    EXPECT_EQ(changed.size(), 1U);
}

// Whether a target is alive has to be checked when its turn comes, not once at the start, because
// an earlier entry can destroy it in the middle of a firing.
TEST(Delegate, ATargetDestroyedByAnEarlierEntryIsSkipped)
{
    std::vector<std::string> log;
    ChangeDelegate changed;
    auto victim = std::make_shared<Target>(log, "victim");

    struct Killer {
        // Points at the test's own shared_ptr, so resetting it through here drops the owner of the
        // victim.
        std::shared_ptr<Target>* victim;
        void onChange(const std::string&, int) { victim->reset(); }
    };
    auto killer = std::make_shared<Killer>(Killer{&victim});
    changed.add(ChangeDelegate::entry_from_member_function(killer, &Killer::onChange));
    changed.add(ChangeDelegate::entry_from_member_function(victim, &Target::onChange));

    changed.fire("v", 3);
    EXPECT_TRUE(log.empty());
    // An entry whose target dies during a firing is skipped in that round but still stored after
    // it. The next firing drops it and leaves only the killer's.
    EXPECT_EQ(changed.size(), 2U);
    changed.fire("v", 4);
    EXPECT_EQ(changed.size(), 1U);
}

TEST(Delegate, EntriesAddedDuringAFiringAreCalledFromTheNextOne)
{
    std::vector<std::string> log;
    ChangeDelegate changed;
    auto late = std::make_shared<Target>(log, "late");

    struct Adder {
        ChangeDelegate* changed;
        std::shared_ptr<Target> late;
        void onChange(const std::string&, int)
        {
            // Adds to the delegate that is calling it at this moment. The new entry must neither
            // disturb the running firing nor be called by it.
            changed->add(ChangeDelegate::entry_from_member_function(late, &Target::onChange));
        }
    };
    auto adder = std::make_shared<Adder>(Adder{&changed, late});
    changed.add(ChangeDelegate::entry_from_member_function(adder, &Adder::onChange));

    changed.fire("v", 1);
    EXPECT_TRUE(log.empty());
    // Without this, the second firing would add yet another entry for "late". Its own entry is now
    // dead and skipped, and "late" lives on through the test's pointer.
    adder.reset();
    changed.fire("v", 2);
    EXPECT_EQ(log, (std::vector<std::string>{"late:v2"}));
}

// The first target destroys the delegate while fire is still running on it. fire therefore has to
// work on state that outlives the delegate object, and the entry after the owner must still be
// called.
TEST(Delegate, SurvivesBeingDestroyedByOneOfItsTargets)
{
    std::vector<std::string> log;
    auto changed = std::make_unique<ChangeDelegate>();
    auto after = std::make_shared<Target>(log, "after");

    struct Owner {
        std::unique_ptr<ChangeDelegate>* changed;
        void onChange(const std::string&, int) { changed->reset(); }
    };
    auto owner = std::make_shared<Owner>(Owner{&changed});
    changed->add(ChangeDelegate::entry_from_member_function(owner, &Owner::onChange));
    changed->add(ChangeDelegate::entry_from_member_function(after, &Target::onChange));

    changed->fire("v", 5);
    EXPECT_EQ(changed, nullptr);
    EXPECT_EQ(log, (std::vector<std::string>{"after:v5"}));
}

// Three threads fire without pause while the main thread destroys the 200 targets one by one.
TEST(Delegate, ConcurrentFiringsWhileTargetsDieStaySound)
{
    // Each firing erases the entries of dead targets while the others walk the list.
    using CountDelegate = dovra::delegate<void(int), dovra::policy::invoke_live>;
    struct Counter {
        // Points to a counter outside the target, so the count remains when the target is gone.
        std::atomic<int>* calls;
        void onFire(int) { ++*calls; }
    };
    std::atomic<int> calls{0};
    CountDelegate fired;
    std::vector<std::shared_ptr<Counter>> targets;
    for (int index = 0; index < 200; ++index) {
        targets.push_back(std::make_shared<Counter>(Counter{&calls}));
        fired.add(CountDelegate::entry_from_member_function(targets.back(), &Counter::onFire));
    }

    std::atomic<bool> stop{false};
    std::vector<std::thread> firing;
    for (int index = 0; index < 3; ++index) {
        firing.emplace_back([&] {
            while (!stop) {
                fired.fire(1);
            }
        });
    }
    // Waits until firing is well under way, so that targets die during it and not before. It
    // counts 200 calls in total, not one call per target.
    while (calls < 200) {
        std::this_thread::yield();
    }
    while (!targets.empty()) {
        // Gives up the test's ownership of one target. A firing that is calling it at this moment
        // may hold it a little longer.
        targets.pop_back();
        std::this_thread::yield();
    }
    stop = true;
    for (std::thread& thread : firing) {
        thread.join();
    }
    // A target may have died after the last concurrent firing had passed it. One more firing, now
    // on a single thread, clears out what is left before the size is checked.
    fired.fire(1);
    EXPECT_EQ(fired.size(), 0U);
}

// ---- condition_wait ------------------------------------------------------------------------

TEST(ConditionWait, ReleasesOnlyOnceTheWholeCountIsUsedUp)
{
    // A short time-out makes "not yet" observable without guessing how long a waiter needs.
    dovra::condition_wait latch(1, 2);
    // One of two is used up, so the wait below runs into its time-out of one millisecond. A wait
    // that timed out leaves the latch usable.
    latch.countDown();
    EXPECT_FALSE(latch.wait()) << "one of two count-downs must not release";
    latch.countDown();
    EXPECT_TRUE(latch.wait());
}

TEST(ConditionWait, WithoutTimeOutAWaiterIsReleasedByTheLastCountDownOnAnotherThread)
{
    // A time-out of 0 means waiting without a limit, not giving up at once.
    dovra::condition_wait latch(0, 2);
    std::atomic<int> countedDown{0};
    std::thread waiter([&] {
        EXPECT_TRUE(latch.wait());
        EXPECT_EQ(countedDown.load(), 2);
    });
    // Set before each count-down, so a waiter released too early, by the first one, could still
    // read 1. Setting it afterwards would let even a correct release read too low a number.
    countedDown = 1;
    latch.countDown();
    countedDown = 2;
    latch.countDown();
    waiter.join();
}

TEST(ConditionWait, ACountAlreadyUsedUpReturnsAtOnce)
{
    dovra::condition_wait latch(0, 1);
    // Counted down before anybody waits. The latch remembers the count, so this is not lost as a
    // bare condition variable's signal would be.
    latch.countDown();
    EXPECT_TRUE(latch.wait());

    // Starts at 0 with a time-out of a minute: the wait must return true without using any of it.
    dovra::condition_wait withTimeOut(60'000, 0);
    EXPECT_TRUE(withTimeOut.wait());
}

TEST(ConditionWait, TimesOutWhenNobodyCountsDown)
{
    dovra::condition_wait latch(20, 1);
    // Uses the steady clock, which changes of the system time do not move. Only a lower bound is
    // checked, since a busy machine may wake the waiter late.
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(latch.wait());
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(20));
}

TEST(ConditionWait, WithTimeOutReturnsTrueWhenCountedDownInTime)
{
    // The long time-out is only a limit for failure; the count-down ends the wait. It may come
    // before or after the wait begins, and both must give true.
    dovra::condition_wait latch(60'000, 1);
    std::thread counter([&] { latch.countDown(); });
    EXPECT_TRUE(latch.wait());
    counter.join();
}

TEST(ConditionWait, CountingUpHoldsTheWaiterUntilEveryStartedPieceCountedDown)
{
    // A latch that starts at 0 and counts work as it starts: a wait before any start returns at
    // once, and each countUp needs its own countDown.
    dovra::condition_wait latch(1, 0);
    EXPECT_TRUE(latch.wait());
    // The count now goes 0, 1, 2, then back to 1, where the wait times out, and to 0, where it
    // returns true. The last countUp closes the latch again.
    latch.countUp();
    latch.countUp();
    latch.countDown();
    EXPECT_FALSE(latch.wait());
    latch.countDown();
    EXPECT_TRUE(latch.wait());
    latch.countUp();
    EXPECT_FALSE(latch.wait()) << "the latch can be used again after reaching 0";
}

// ---- Lockable ------------------------------------------------------------------------------

TEST(Lockable, GivesAccessOnlyThroughAnAttachedPtr)
{
    Lockable<std::map<std::string, int>> values;
    // The temporary Ptr gives the lock back at the end of this statement, so the same thread can
    // lock again just below.
    values.lock()->emplace("a", 1);
    {
        auto locked = values.lock();
        EXPECT_EQ(locked->at("a"), 1);
        (*locked)["b"] = 2;
        // The lock moves along with the Ptr. The old one is left detached and must throw when it
        // is used.
        auto moved = std::move(locked);
        EXPECT_EQ(moved->size(), 2U);
        try {
            locked->size();
            // Reached only when nothing was thrown. The handler below takes a const char* because
            // the Ptr throws a plain text, not a std::exception.
            FAIL() << "a moved-from Ptr must throw";
        } catch (const char* message) {
            EXPECT_STREQ(message, "Attempt to dereference a detached Lockable::Ptr");
        }
    }
    // A Ptr made by default has never been attached and behaves like a moved-from one.
    Lockable<int>::Ptr detached;
    EXPECT_THROW(*detached, const char*);
}

// A mutex that tells when a thread found it taken and has to wait. Lockable makes its own, so the
// signal is shared by all of them; one test uses it.
class ObservedMutex {
public:
    // Tries first without blocking. If the mutex is taken, it opens the gate and only then blocks,
    // because after the blocking call the moment to report would be over.
    void lock()
    {
        if (mMutex.try_lock()) {
            return;
        }
        contended.release();
        mMutex.lock();
    }
    void unlock() { mMutex.unlock(); }

    static inline dovra::testing::Gate contended;

private:
    std::mutex mMutex;
};

TEST(Lockable, HoldsTheLockWhileAPtrLives)
{
    Lockable<int, ObservedMutex> value;
    auto held = value.lock();
    std::atomic<bool> entered{false};
    std::thread other([&] {
        *value.lock() += 1;
        entered = true;
    });
    // Without this wait, entered could be false just because the other thread had not started yet.
    ASSERT_TRUE(ObservedMutex::contended.wait()) << "the other thread must find the lock taken";
    EXPECT_FALSE(entered);
    *held = 41;
    // Assigning an empty Ptr gives up the lock. The other thread can add its 1 only now, on top of
    // the 41, so 42 shows that it really waited.
    held = Lockable<int, ObservedMutex>::Ptr();
    other.join();
    EXPECT_TRUE(entered);
    EXPECT_EQ(*value.lock(), 42);
}

TEST(Lockable, ARecursiveMutexLetsTheSameThreadLockAgain)
{
    // Builds the value in place from the arguments after the tag: a vector of three sevens.
    Lockable<std::vector<int>, std::recursive_mutex> list(std::in_place, 3, 7);
    auto outer = list.lock();
    // Both Ptrs are alive at once on one thread. With a plain std::mutex this second lock would
    // not be allowed.
    auto inner = list.lock();
    EXPECT_EQ(inner->size(), 3U);
    EXPECT_EQ(outer->front(), 7);
}

// ---- DovraStrongType -----------------------------------------------------------------------

using FinishedBool = dovra::DovraStrongType<dovra::FinishedBoolTag, bool>;
// Carries no data; it only makes a second strong type over bool that differs from the first.
struct OtherTag {};

TEST(StrongType, KeepsItsValueAndIsADistinctType)
{
    // Checked at compile time: a plain bool does not turn into the strong type by itself, and
    // another tag gives another type even over the same value type.
    static_assert(!std::is_convertible_v<bool, FinishedBool>);
    static_assert(!std::is_same_v<FinishedBool, dovra::DovraStrongType<OtherTag, bool>>);
    const FinishedBool finished(true);
    EXPECT_TRUE(finished.get());
    // Without a value the wrapped bool starts as false and is not left uninitialised.
    EXPECT_FALSE(FinishedBool().get());
    EXPECT_EQ(finished, FinishedBool(true));
    EXPECT_NE(finished, FinishedBool(false));
}

} // namespace
