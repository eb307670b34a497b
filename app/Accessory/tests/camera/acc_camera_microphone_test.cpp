// The camera's microphone for real: a private PulseAudio daemon offers a virtual source described
// with the camera's model (a desk camera's microphone as Qt Multimedia lists it), fed with a tone
// through a null sink. Its own program, since Qt's PulseAudio client connects once per process.

#include "CameraPaneRig.h"

#include <QAudioInput>
#include <QAudioSource>
#include <QFile>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <cmath>
#include <csignal>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

// POSIX leaves it to the program to declare this. Spawned::start copies it into the child's
// environment.
extern char** environ;

namespace {

using camera_testing::CameraPaneRig;
using testing_support::eventually;

const QString kFrame07 = QStringLiteral("qrc:/Resources/animation_microphone_on_f07.svg");

// A program started with posix_spawn (the race detector cannot follow QProcess's fork with code
// run in the child), its output in a file. setpriv ends it with the test program even when that
// one dies.
class Spawned {
public:
    // Runs the arguments behind setpriv with this process's environment, in which the given
    // "NAME=value" entries replace those of the same name. True only means that setpriv was
    // started: a command it can't run shows later, when running() turns false. Call it with no
    // child running, since it overwrites mPid.
    bool start(const QStringList& arguments, const QStringList& environment, const QString& logFile)
    {
        QStringList argv = {QStringLiteral("setpriv"), QStringLiteral("--pdeathsig"), QStringLiteral("KILL"),
                            QStringLiteral("--")};
        argv += arguments;
        std::vector<QByteArray> argText;
        for (const QString& argument : argv) {
            argText.push_back(argument.toLocal8Bit());
        }
        // posix_spawnp takes a null-terminated array of writable pointers. These point into
        // argText, which therefore has to stay alive and unchanged until the call is made; envp
        // relies on envText in the same way.
        std::vector<char*> args;
        for (QByteArray& text : argText) {
            args.push_back(text.data());
        }
        args.push_back(nullptr);
        std::vector<QByteArray> envText;
        for (char** entry = environ; *entry != nullptr; ++entry) {
            const QByteArray text(*entry);
            // The name keeps its equals sign, so a given "HOME=/tmp/x" replaces the inherited
            // "HOME=/root" but leaves "HOMEPAGE=y" alone.
            const QByteArray name = text.left(text.indexOf('=') + 1);
            bool replaced = false;
            for (const QString& extra : environment) {
                replaced = replaced || extra.toLocal8Bit().startsWith(name);
            }
            // An inherited PULSE_SERVER is dropped even when nothing replaces it, because
            // SetUpTestSuite sets it in this process. A child gets a server only from its
            // arguments or from an entry given here.
            if (!replaced && !text.startsWith("PULSE_SERVER=")) {
                envText.push_back(text);
            }
        }
        for (const QString& extra : environment) {
            envText.push_back(extra.toLocal8Bit());
        }
        std::vector<char*> envp;
        for (QByteArray& text : envText) {
            envp.push_back(text.data());
        }
        envp.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        const QByteArray log = logFile.toLocal8Bit();
        // The actions run in the order they are added: standard output is opened on the log first,
        // then standard error is made a copy of it, so both end up in one file.
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, log.constData(), O_WRONLY | O_CREAT | O_APPEND, 0600);
        posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
        const int failed = ::posix_spawnp(&mPid, "setpriv", &actions, nullptr, args.data(), envp.data());
        posix_spawn_file_actions_destroy(&actions);
        // After a failed spawn the pid's value is unspecified, so it is reset before stop() could
        // signal some other process.
        if (failed != 0) {
            mPid = -1;
        }
        return mPid > 0;
    }
    // Not a plain query: it also reaps a child that has ended and forgets its pid, which the
    // system may then give to another process.
    bool running()
    {
        if (mPid <= 0) {
            return false;
        }
        if (::waitpid(mPid, nullptr, WNOHANG) == mPid) {
            mPid = -1;
            return false;
        }
        return true;
    }
    // Kills without a chance to clean up, then waits, so no zombie is left and the child no longer
    // uses its files on return. Does nothing when no child is left, so the destructor may repeat
    // it.
    void stop()
    {
        if (mPid > 0) {
            ::kill(mPid, SIGKILL);
            ::waitpid(mPid, nullptr, 0);
            mPid = -1;
        }
    }
    ~Spawned() { stop(); }

private:
    // -1 while there is no child or once it is reaped. The checks for a positive value matter:
    // kill() with -1 signals every process this user may signal.
    pid_t mPid = -1;
};

// The daemon runs as the test's user (root here: it only warns), with its state in a temporary
// folder and no configuration file of the machine's.
class PulseDaemon {
public:
    // Returns once the daemon's socket exists. On failure it returns false and fills why, the text
    // with which the fixture skips its tests.
    bool start(QString& why)
    {
        if (QStandardPaths::findExecutable(QStringLiteral("pulseaudio")).isEmpty() || !mFolder.isValid()) {
            why = QStringLiteral("pulseaudio is not installed (scripts/setup installs it)");
            return false;
        }
        mSocket = mFolder.filePath(QStringLiteral("native"));
        // The modules form a chain: what is played into camera_feed comes out of its monitor,
        // which camera_mic offers as a source. The description, "Varen Vistora 4K Microphone", is
        // what ties that source to the camera's model. An idle time of -1 keeps the daemon up
        // while no client is connected.
        const QStringList arguments = {
            QStringLiteral("pulseaudio"), QStringLiteral("-n"), QStringLiteral("--daemonize=no"),
            QStringLiteral("--exit-idle-time=-1"), QStringLiteral("--log-target=stderr"), QStringLiteral("-F"),
            QStringLiteral("/dev/null"),
            QStringLiteral("--load=module-native-protocol-unix auth-anonymous=1 socket=") + mSocket,
            QStringLiteral("--load=module-null-sink sink_name=camera_feed"),
            QStringLiteral("--load=module-virtual-source source_name=camera_mic master=camera_feed.monitor "
                           "source_properties='device.description=\"%1 Microphone\"'")
                .arg(camera_testing::kModel)};
        const QStringList environment = {QStringLiteral("HOME=") + mFolder.path(),
                                         QStringLiteral("PULSE_RUNTIME_PATH=") + mFolder.path(),
                                         QStringLiteral("PULSE_STATE_PATH=") + mFolder.path()};
        if (!mDaemon.start(arguments, environment, logFile())) {
            why = QStringLiteral("pulseaudio cannot be started");
            return false;
        }
        // The daemon's death ends the wait too, so a failed start is reported at once instead of
        // after the time limit. The check below then tells the two outcomes apart.
        const bool listening = eventually([this] { return QFile::exists(mSocket) || !mDaemon.running(); });
        if (!listening || !mDaemon.running()) {
            why = QStringLiteral("pulseaudio did not start: ") + log();
            return false;
        }
        return true;
    }

    QString server() const { return QStringLiteral("unix:") + mSocket; }
    QString folder() const { return mFolder.path(); }
    QString logFile() const { return mFolder.filePath(QStringLiteral("daemon.log")); }
    QString log() const
    {
        QFile file(logFile());
        return file.open(QIODevice::ReadOnly) ? QString::fromLocal8Bit(file.readAll()) : QString();
    }

private:
    QTemporaryDir mFolder;
    QString mSocket;
    // Stopped before the folder goes.
    Spawned mDaemon;
};

// One daemon serves the whole suite, while each test plays its own tone. Without a daemon every
// test is skipped, not failed.
class CameraMicrophone : public testing::Test {
protected:
    static void SetUpTestSuite()
    {
        daemon = new PulseDaemon();
        if (!daemon->start(why)) {
            return;
        }
        // Before Qt's PulseAudio client first connects.
        qputenv("PULSE_SERVER", daemon->server().toLocal8Bit());
        camera_testing::ensureApplication();
    }
    static void TearDownTestSuite()
    {
        delete daemon;
        daemon = nullptr;
    }
    void SetUp() override
    {
        if (!why.isEmpty()) {
            GTEST_SKIP() << "No PulseAudio for the microphone tests: " << why.toStdString();
        }
    }
    // Ends the tone with its test, so the next one starts with nothing playing into the sink.
    void TearDown() override { mTone.stop(); }

    // A 440 Hz tone of amplitude 0.49 played into the null sink whose monitor feeds the microphone,
    // looping until the test ends.
    void playTone()
    {
        const QString file = daemon->folder() + QStringLiteral("/tone.raw");
        QFile raw(file);
        ASSERT_TRUE(raw.open(QIODevice::WriteOnly));
        QByteArray samples;
        // One minute of mono sound at 48000 samples a second: 2,880,000 values of two bytes.
        for (int i = 0; i < 48000 * 60; ++i) {
            // The peak is 0.49 * 32767, rounded to 16056. The bytes are appended in the machine's
            // own order, which matches pacat's s16le on a little-endian machine.
            const auto value = static_cast<qint16>(std::lround(0.49 * 32767 * std::sin(2 * M_PI * 440 * i / 48000.0)));
            samples.append(reinterpret_cast<const char*>(&value), sizeof value);
        }
        raw.write(samples);
        raw.close();
        ASSERT_TRUE(mTone.start({QStringLiteral("pacat"), QStringLiteral("--playback"),
                                 QStringLiteral("--server=") + daemon->server(), QStringLiteral("--device=camera_feed"),
                                 QStringLiteral("--format=s16le"), QStringLiteral("--rate=48000"),
                                 QStringLiteral("--channels=1"), file},
                                {}, daemon->folder() + QStringLiteral("/pacat.log")))
            << "pacat (pulseaudio-utils) is needed";

    }

    // Handles events on each try, because the levels reach the pane through the event loop and
    // would not change otherwise. False when no level fell within the bounds, both included,
    // before the time limit.
    static bool levelReaches(AccContentController& pane, double low, double high)
    {
        return eventually([&] {
            QCoreApplication::processEvents();
            return pane.cameraMicLevel() >= low && pane.cameraMicLevel() <= high;
        });
    }

    static inline PulseDaemon* daemon = nullptr;
    // Empty means the daemon runs; any text makes SetUp skip the test.
    static inline QString why;
    Spawned mTone;
};

TEST_F(CameraMicrophone, ShowsTheLevelOfAToneAndFrameSevenWhileMuted)
{
    CameraPaneRig rig;
    // Declared after the rig so that it is destroyed first: the services the pane uses refer to
    // the rig.
    auto pane = rig.makePane();
    rig.connectCamera(*pane);
    // Both objects belong to the pane. The test keeps these pointers through muting and unmuting,
    // so it relies on the pane keeping the same input and source instead of making new ones.
    auto* input = pane->findChild<QAudioInput*>();
    auto* source = pane->findChild<QAudioSource*>();
    ASSERT_NE(input, nullptr) << "no microphone of the model; daemon: " << daemon->log().toStdString();
    ASSERT_NE(source, nullptr);
    EXPECT_EQ(input->device().description(), camera_testing::kModel + QStringLiteral(" Microphone"));
    EXPECT_EQ(rig.camera->microphone(), input); // recordings take the same microphone
    EXPECT_EQ(input->volume(), 1.0F);

    playTone();
    // The expected level is ten times the tone's amplitude: 0.49 gives 4.9, and the bounds are
    // that value plus or minus 0.3.
    ASSERT_TRUE(levelReaches(*pane, 4.6, 5.2)) << "level " << pane->cameraMicLevel();
    EXPECT_NEAR(pane->cameraMicLevel(), 4.9, 0.3);
    // A running source is idle whenever it has no data at the moment, so either state shows that
    // the microphone is monitored.
    EXPECT_EQ(source->state() == QAudio::ActiveState || source->state() == QAudio::IdleState, true);

    pane->setCameraMicMuted(true);
    // Read before any event is handled: muting itself has to clear the level, not a later reading
    // of silence.
    EXPECT_EQ(pane->cameraMicLevel(), 0.0);
    EXPECT_EQ(pane->cameraMicLevelIcon(), kFrame07);
    EXPECT_TRUE(input->isMuted());
    EXPECT_EQ(source->state(), QAudio::StoppedState);
    EXPECT_TRUE(rig.configure->getCameraMicrophoneMuted());
    // The stopped source sends nothing more: every level still queued is handled and none arrives.
    QCoreApplication::processEvents();
    EXPECT_EQ(pane->cameraMicLevel(), 0.0);

    // Unmuting monitors again with a fresh level sink.
    pane->setCameraMicMuted(false);
    EXPECT_FALSE(input->isMuted());
    ASSERT_TRUE(levelReaches(*pane, 4.6, 5.2)) << "level " << pane->cameraMicLevel();

    // Volumes reach both the recorded input and the monitored source.
    pane->setCameraMicVolume(0);
    // Volumes of 0 to 100 become factors of 0.0 to 1.0.
    EXPECT_EQ(input->volume(), 0.0F);
    EXPECT_EQ(source->volume(), 0.0);
    pane->setCameraMicVolume(100);
    EXPECT_EQ(input->volume(), 1.0F);
    EXPECT_EQ(source->volume(), 1.0);
}

TEST_F(CameraMicrophone, StartsWithTheStoredVolumeAndMuteState)
{
    CameraPaneRig rig;
    // Stored before the pane is made, as the program would find them from an earlier run. The pane
    // has to apply them to the input and the source when it finds the microphone, with 40 becoming
    // 0.4.
    rig.configure->setCameraMicrophoneVolume(40);
    rig.configure->setCameraMicrophoneMuted(true);
    auto pane = rig.makePane();
    rig.connectCamera(*pane);
    auto* input = pane->findChild<QAudioInput*>();
    auto* source = pane->findChild<QAudioSource*>();
    ASSERT_NE(input, nullptr);
    EXPECT_EQ(pane->cameraMicVolume(), 40);
    EXPECT_TRUE(pane->cameraMicMuted());
    EXPECT_TRUE(input->isMuted());
    EXPECT_NEAR(input->volume(), 0.4F, 0.001F);
    EXPECT_NEAR(source->volume(), 0.4, 0.001);
    EXPECT_EQ(source->state(), QAudio::StoppedState); // a muted microphone is not monitored
}

} // namespace
