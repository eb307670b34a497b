/*
 * Runs the real Qt back end through a full photo and recording sequence where Qt lists no video
 * input. Each call must leave the object without camera, session or recorder and send no signal.
 */
#include "QtCameraBackEnd.h"

#include <QCoreApplication>
#include <QSignalSpy>
#include <QVideoSink>

#include <gtest/gtest.h>

namespace {

// Qt keeps references to argc and argv, so they are static like the application. An application
// that already exists is used as it is, since a process may have only one.
void ensureApplication()
{
    if (QCoreApplication::instance() == nullptr) {
        static int argc = 1;
        static char name[] = "camera_tests";
        static char* argv[] = {name, nullptr};
        static QCoreApplication application(argc, argv);
    }
}

// This machine has no video input: the real back end lists none and every operation is harmless.
TEST(QtCameraWithoutDevice, ListsNoInputAndDoesNothingWithoutACamera)
{
    ensureApplication();
    QtCameraBackEnd backEnd;
    QSignalSpy states(&backEnd, &ICameraBackEnd::recorderStateChanged);
    QSignalSpy saved(&backEnd, &ICameraBackEnd::imageSaved);

    EXPECT_TRUE(backEnd.videoInputs().isEmpty());
    EXPECT_FALSE(backEnd.openCamera("/dev/video0"));
    EXPECT_FALSE(backEnd.hasCamera());
    backEnd.setActive(true);
    EXPECT_FALSE(backEnd.isActive());
    backEnd.setFormat(0);
    QVideoSink sink;
    backEnd.setupCaptureSession(&sink, nullptr);
    EXPECT_FALSE(backEnd.hasCaptureSession());
    backEnd.capturePhoto(QStringLiteral("/tmp/never.jpg"));
    backEnd.startRecording(QUrl::fromLocalFile(QStringLiteral("/tmp/never.mp4")));
    EXPECT_FALSE(backEnd.hasRecorder());
    backEnd.pauseRecording();
    backEnd.resumeRecording();
    backEnd.stopRecording();
    // Delivers anything still queued, so that a late signal would show in the counts below.
    QCoreApplication::processEvents();
    EXPECT_EQ(states.count(), 0);
    EXPECT_EQ(saved.count(), 0);
}

} // namespace
