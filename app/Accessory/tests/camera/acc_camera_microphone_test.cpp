// The camera's microphone for real: a private PulseAudio daemon offers a virtual source described
// with the camera's model (a desk camera's microphone as Qt Multimedia lists it), fed with a tone
// through a null sink. Its own program, since Qt's PulseAudio client connects once per process.

#include "CameraPaneRig.h"

#include <QAudioInput>
#include <QAudioSource>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <cmath>
#include <csignal>
#include <gtest/gtest.h>
#include <sys/prctl.h>

namespace {

using camera_testing::CameraPaneRig;
using testing_support::eventually;

const QString kFrame07 = QStringLiteral("qrc:/Resources/animation_microphone_on_f07.svg");

// The daemon runs as the test's user (root here: it only warns), with its state in a temporary
// folder and no configuration file of the machine's.
class PulseDaemon {
public:
    bool start(QString& why)
    {
        const QString program = QStandardPaths::findExecutable(QStringLiteral("pulseaudio"));
        if (program.isEmpty() || !mFolder.isValid()) {
            why = QStringLiteral("pulseaudio is not installed (scripts/setup installs it)");
            return false;
        }
        mSocket = mFolder.filePath(QStringLiteral("native"));
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("HOME"), mFolder.path());
        environment.insert(QStringLiteral("PULSE_RUNTIME_PATH"), mFolder.path());
        environment.insert(QStringLiteral("PULSE_STATE_PATH"), mFolder.path());
        environment.remove(QStringLiteral("PULSE_SERVER"));
        mDaemon.setProcessEnvironment(environment);
        mDaemon.setProcessChannelMode(QProcess::MergedChannels);
        // The daemon goes with the test program even when that one dies.
        mDaemon.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGKILL); });
        mDaemon.start(program,
                      {QStringLiteral("-n"), QStringLiteral("--daemonize=no"), QStringLiteral("--exit-idle-time=-1"),
                       QStringLiteral("--log-target=stderr"), QStringLiteral("-F"), QStringLiteral("/dev/null"),
                       QStringLiteral("--load=module-native-protocol-unix auth-anonymous=1 socket=") + mSocket,
                       QStringLiteral("--load=module-null-sink sink_name=camera_feed"),
                       QStringLiteral("--load=module-virtual-source source_name=camera_mic master=camera_feed.monitor "
                                      "source_properties='device.description=\"%1 Microphone\"'")
                           .arg(camera_testing::kModel)});
        if (!mDaemon.waitForStarted()) {
            why = QStringLiteral("pulseaudio cannot start: ") + mDaemon.errorString();
            return false;
        }
        const bool listening = eventually([this] {
            return QFile::exists(mSocket) || mDaemon.state() == QProcess::NotRunning;
        });
        if (!listening || mDaemon.state() == QProcess::NotRunning) {
            why = QStringLiteral("pulseaudio did not start: ") + QString::fromLocal8Bit(mDaemon.readAll());
            return false;
        }
        return true;
    }

    ~PulseDaemon()
    {
        if (mDaemon.state() != QProcess::NotRunning) {
            mDaemon.kill();
            mDaemon.waitForFinished();
        }
    }

    QString server() const { return QStringLiteral("unix:") + mSocket; }
    QString folder() const { return mFolder.path(); }
    QString log() { return QString::fromLocal8Bit(mDaemon.readAll()); }

private:
    QTemporaryDir mFolder;
    QString mSocket;
    QProcess mDaemon;
};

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
    void TearDown() override
    {
        if (mTone.state() != QProcess::NotRunning) {
            mTone.kill();
            mTone.waitForFinished();
        }
    }

    // A 440 Hz tone of amplitude 0.49 played into the null sink whose monitor feeds the microphone,
    // looping until the test ends.
    void playTone()
    {
        const QString file = daemon->folder() + QStringLiteral("/tone.raw");
        QFile raw(file);
        ASSERT_TRUE(raw.open(QIODevice::WriteOnly));
        QByteArray samples;
        for (int i = 0; i < 48000 * 60; ++i) {
            const auto value = static_cast<qint16>(std::lround(0.49 * 32767 * std::sin(2 * M_PI * 440 * i / 48000.0)));
            samples.append(reinterpret_cast<const char*>(&value), sizeof value);
        }
        raw.write(samples);
        raw.close();
        mTone.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGKILL); });
        mTone.start(QStandardPaths::findExecutable(QStringLiteral("pacat")),
                    {QStringLiteral("--playback"), QStringLiteral("--server=") + daemon->server(),
                     QStringLiteral("--device=camera_feed"), QStringLiteral("--format=s16le"),
                     QStringLiteral("--rate=48000"), QStringLiteral("--channels=1"), file});
        ASSERT_TRUE(mTone.waitForStarted()) << "pacat (pulseaudio-utils) is needed";
    }

    static bool levelReaches(AccContentController& pane, double low, double high)
    {
        return eventually([&] {
            QCoreApplication::processEvents();
            return pane.cameraMicLevel() >= low && pane.cameraMicLevel() <= high;
        });
    }

    static inline PulseDaemon* daemon = nullptr;
    static inline QString why;
    QProcess mTone;
};

TEST_F(CameraMicrophone, ShowsTheLevelOfAToneAndFrameSevenWhileMuted)
{
    CameraPaneRig rig;
    auto pane = rig.makePane();
    rig.connectCamera(*pane);
    auto* input = pane->findChild<QAudioInput*>();
    auto* source = pane->findChild<QAudioSource*>();
    ASSERT_NE(input, nullptr) << "no microphone of the model; daemon: " << daemon->log().toStdString();
    ASSERT_NE(source, nullptr);
    EXPECT_EQ(input->device().description(), camera_testing::kModel + QStringLiteral(" Microphone"));
    EXPECT_EQ(rig.camera->microphone(), input); // recordings take the same microphone
    EXPECT_EQ(input->volume(), 1.0F);

    playTone();
    ASSERT_TRUE(levelReaches(*pane, 4.6, 5.2)) << "level " << pane->cameraMicLevel();
    EXPECT_NEAR(pane->cameraMicLevel(), 4.9, 0.3);
    EXPECT_EQ(source->state() == QAudio::ActiveState || source->state() == QAudio::IdleState, true);

    pane->setCameraMicMuted(true);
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
    EXPECT_EQ(input->volume(), 0.0F);
    EXPECT_EQ(source->volume(), 0.0);
    pane->setCameraMicVolume(100);
    EXPECT_EQ(input->volume(), 1.0F);
    EXPECT_EQ(source->volume(), 1.0);
}

TEST_F(CameraMicrophone, StartsWithTheStoredVolumeAndMuteState)
{
    CameraPaneRig rig;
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
