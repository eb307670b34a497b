/*
 * Checks how WMovieProvider turns the answers of a movie source into what it shows, and how WMovie
 * handles the memory it plays from. The provider passes a request to the source it gets from the
 * application, then listens for movieFetched and movieFetchFailed; the tests emit these signals by
 * hand to control order, timing and thread. Its stackIndex is 0 while nothing has arrived, 1 with
 * a movie and 2 with a fallback image. Much of the rest concerns ownership: who is the parent of a
 * movie, and when it is deleted.
 */
#include "ToolkitTestSupport.h"

#include "IWMovieProviderSource.h"
#include "WMovie.h"
#include "WMovieProvider.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QEvent>
#include <QFile>
#include <QPointer>
#include <QSignalSpy>
#include <QThread>

#include <thread>

namespace {

// A source the test answers for by hand; it remembers what it was asked.
class ScriptedSource : public IWMovieProviderSource {
public:
    // Has no QObject parent because it is a plain member of SourceApplication, and a parent would
    // try to delete it.
    ScriptedSource() : IWMovieProviderSource(nullptr) {}
    void fetchMovie(const QString& source) override { requests.push_back(source); }
    std::vector<QString> requests;
};

// Puts the scripted source in the place where a provider looks for the application's own. The
// source lives inside the application, so providers in a test body are gone before it is.
template <typename Base>
class SourceApplication : public CountingApplication<Base> {
public:
    using CountingApplication<Base>::CountingApplication;
    IWMovieProviderSource* getMovieProviderSource() override { return &source; }
    ScriptedSource source;
};

// No event loop runs in these tests, so deleteLater would not take effect by itself. Asking for
// DeferredDelete events by type carries out the pending deletions now.
void drainDeletes()
{
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// A GIF of one 1x1 frame.
const QByteArray& tinyGif()
{
    // Built once; copies of it share the same bytes until one of them is modified.
    static const QByteArray gif = QByteArray::fromBase64("R0lGODlhAQABAIAAAP///wAAACH5BAEAAAAALAAAAAABAAEAAAICRAEAOw==");
    return gif;
}

// mSettings is declared before mApp, so the settings folder exists before the application is made
// and goes only after it.
class MovieProvider : public ::testing::Test {
protected:
    SettingsFolder mSettings;
    std::unique_ptr<SourceApplication<IWApplication>> mApp = makeApplication<SourceApplication<IWApplication>>();
    ScriptedSource& source() { return mApp->source; }
};

// Answers are matched by the source string they carry. After a and then b were requested, both a
// late movie and a late failure for a are ignored.
TEST_F(MovieProvider, TakesOnlyTheAnswerForTheLastRequestedSource)
{
    WMovieProvider provider;
    QSignalSpy index(&provider, &WMovieProvider::stackIndexChanged);
    QSignalSpy movie(&provider, &WMovieProvider::movieChanged);
    provider.fetch(QStringLiteral("a"));
    provider.fetch(QStringLiteral("b"));
    EXPECT_EQ(source().requests, (std::vector<QString>{QStringLiteral("a"), QStringLiteral("b")}));

    auto* late = new WMovie(static_cast<QObject*>(nullptr));
    QPointer<WMovie> lateGuard(late);
    emit source().movieFetched(late, QStringLiteral("a"));
    emit source().movieFetchFailed(QStringLiteral("qrc:/x.png"), QStringLiteral("a"));
    EXPECT_EQ(provider.stackIndex(), 0);
    EXPECT_EQ(provider.movie(), nullptr);
    EXPECT_TRUE(provider.fallbackSource().isEmpty());
    EXPECT_EQ(index.count() + movie.count(), 0);
    // The provider did not adopt the late movie, so it still belongs to the test.
    delete late;

    auto* first = new WMovie(static_cast<QObject*>(nullptr));
    emit source().movieFetched(first, QStringLiteral("b"));
    EXPECT_EQ(provider.movie(), first);
    EXPECT_EQ(first->parent(), &provider);
    EXPECT_EQ(provider.stackIndex(), 1);
    EXPECT_EQ(index.count(), 1);
    EXPECT_EQ(movie.count(), 1);
}

// The replaced movie goes through deleteLater, so it is still alive right after the switch and
// disappears once deletions are drained. stackIndexChanged is sent for each new movie, here twice
// although the second time it goes from 1 to 1.
TEST_F(MovieProvider, ASecondMovieReplacesTheFirstWhichIsDeletedLater)
{
    WMovieProvider provider;
    provider.fetch(QStringLiteral("s"));
    QSignalSpy index(&provider, &WMovieProvider::stackIndexChanged);
    QPointer<WMovie> first = new WMovie(static_cast<QObject*>(nullptr));
    QPointer<WMovie> second = new WMovie(static_cast<QObject*>(nullptr));
    emit source().movieFetched(first, QStringLiteral("s"));
    emit source().movieFetched(second, QStringLiteral("s"));
    EXPECT_EQ(provider.movie(), second.data());
    EXPECT_EQ(index.count(), 2) << "sent again although the index stayed 1";
    ASSERT_TRUE(first) << "only deleted later";
    drainDeletes();
    EXPECT_FALSE(first);
    EXPECT_TRUE(second);

    // The movie it already holds comes again: kept, nothing sent.
    emit source().movieFetched(second, QStringLiteral("s"));
    drainDeletes();
    EXPECT_TRUE(second);
    EXPECT_EQ(index.count(), 2);
}

// Both providers hear the same signal. The first to be called becomes the parent, and the second
// sees a movie that already has an owner and leaves it alone.
TEST_F(MovieProvider, AMovieAnotherProviderOwnsIsLeftToIt)
{
    WMovieProvider one;
    WMovieProvider two;
    one.fetch(QStringLiteral("s"));
    two.fetch(QStringLiteral("s"));
    QPointer<WMovie> shared = new WMovie(static_cast<QObject*>(nullptr));
    emit source().movieFetched(shared, QStringLiteral("s"));
    EXPECT_EQ(one.movie(), shared.data());
    EXPECT_EQ(two.movie(), nullptr);
    EXPECT_EQ(shared->parent(), &one);

    // A movie set through the property is not the provider's to delete.
    QMovie own;
    two.setMovie(&own);
    QSignalSpy movie(&two, &WMovieProvider::movieChanged);
    two.setMovie(&own);
    EXPECT_EQ(movie.count(), 0);
    // Makes provider one ignore answers for s, so the next movie is free for two. That replaces
    // own, which lives on the stack and must be neither deleted nor given a parent.
    one.fetch(QStringLiteral("other"));
    QPointer<WMovie> next = new WMovie(static_cast<QObject*>(nullptr));
    emit source().movieFetched(next, QStringLiteral("s"));
    drainDeletes();
    EXPECT_EQ(two.movie(), next.data());
    EXPECT_TRUE(shared);
    EXPECT_EQ(own.parent(), nullptr);
}

// An empty fallback leaves the index at 0, as there would be nothing to show. A usable one
// switches to 2, even from a movie already on display, and that movie is kept.
TEST_F(MovieProvider, AFailureShowsTheFallbackButAnEmptyOneOnlyWarns)
{
    WMovieProvider provider;
    provider.fetch(QStringLiteral("s"));
    MessageCapture messages;
    emit source().movieFetchFailed(QString(), QStringLiteral("s"));
    EXPECT_EQ(provider.stackIndex(), 0);
    EXPECT_TRUE(messages.hasWarning(QStringLiteral("image download failed and empty fallbackImage source")));

    QPointer<WMovie> shown = new WMovie(static_cast<QObject*>(nullptr));
    emit source().movieFetched(shown, QStringLiteral("s"));
    emit source().movieFetchFailed(QStringLiteral("qrc:/Resources/still.png"), QStringLiteral("s"));
    EXPECT_EQ(provider.stackIndex(), 2);
    EXPECT_EQ(provider.fallbackSource(), QStringLiteral("qrc:/Resources/still.png"));
    drainDeletes();
    EXPECT_TRUE(shown) << "stays the provider's child";
}

// The signal is emitted on another thread than the one the provider lives in, so Qt queues the
// call instead of running it there. Nothing changes until the main thread delivers its MetaCall
// events.
TEST_F(MovieProvider, AnAnswerFromAWorkerThreadArrivesQueued)
{
    WMovieProvider provider;
    provider.fetch(QStringLiteral("s"));
    QPointer<WMovie> movie = new WMovie(static_cast<QObject*>(nullptr));
    std::thread worker([&] { emit source().movieFetched(movie.data(), QStringLiteral("s")); });
    worker.join();
    EXPECT_EQ(provider.stackIndex(), 0) << "not delivered on the worker";
    QCoreApplication::sendPostedEvents(nullptr, QEvent::MetaCall);
    EXPECT_EQ(provider.stackIndex(), 1);
    EXPECT_EQ(provider.movie(), movie.data());
}

// The inner scope ends the first application before the second starts, since only one may exist at
// a time. In both cases a request without an answer leaves the index at 0.
TEST(MovieProviderWithoutSource, StaysLoadingForBothApplicationKinds)
{
    SettingsFolder settings;
    {
        auto app = makeApplication<TestIWApplication>();
        WMovieProvider provider;
        provider.fetch(QStringLiteral("s"));
        EXPECT_EQ(provider.stackIndex(), 0);
    }
    auto app = makeApplication<TestWApplication>();
    ASSERT_NE(app->getMovieProviderSource(), nullptr);
    EXPECT_EQ(app->getMovieProviderSource()->parent(), app.get());
    WMovieProvider provider;
    provider.fetch(QStringLiteral("s"));
    QCoreApplication::sendPostedEvents();
    EXPECT_EQ(provider.stackIndex(), 0);
}

// Without a copy the buffer points straight into bytes, so bytes must outlive the movie; declaring
// it first ensures that.
TEST(Movie, PlaysFromMemoryCopiedOrInPlace)
{
    SettingsFolder settings;
    auto app = makeApplication<TestIWApplication>();
    for (bool copy : {true, false}) {
        QByteArray bytes = tinyGif();
        WMovie movie(nullptr, bytes.constData(), int(bytes.size()), copy);
        ASSERT_NE(movie.device(), nullptr);
        EXPECT_EQ(movie.device()->parent(), &movie);
        EXPECT_TRUE(movie.isValid()) << copy;
        EXPECT_TRUE(movie.jumpToFrame(0)) << copy;
        EXPECT_EQ(movie.currentImage().size(), QSize(1, 1)) << copy;
        auto* buffer = qobject_cast<QBuffer*>(movie.device());
        ASSERT_TRUE(buffer);
        // The addresses must be the same exactly when no copy was asked for.
        EXPECT_EQ(buffer->data().constData() == bytes.constData(), !copy) << "copy " << copy;
    }
}

// The buffer reads from the array and the movie from the buffer, so the movie has to stop and let
// go of its device before they are released. The movie itself stays usable afterwards.
TEST(Movie, DestroyStopsTheMovieBeforeReleasingItsDevice)
{
    SettingsFolder settings;
    auto app = makeApplication<TestIWApplication>();
    QByteArray bytes = tinyGif();
    QMovie movie;
    auto* array = new QByteArray(bytes);
    auto* buffer = new QBuffer(array);
    movie.setDevice(buffer);
    movie.start();
    QPointer<QBuffer> guard(buffer);
    WMovie::destroy(&movie, array, buffer);
    EXPECT_EQ(movie.state(), QMovie::NotRunning);
    EXPECT_EQ(movie.device(), nullptr);
    // Already null without drainDeletes, so the buffer is deleted at once and not later.
    EXPECT_FALSE(guard);
    // Null for both array and buffer is accepted, also on a movie that has no device any more.
    WMovie::destroy(&movie, nullptr, nullptr);
}

} // namespace
