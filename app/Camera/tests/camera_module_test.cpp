#include "CameraModule.h"

#include "testing/LogCapture.h"

#include <QObject>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// A program without the module beside it has no camera media, says why once (a camera page may be
// opened many times) and goes on.
TEST(CameraModule, MissingModuleGivesNoMediaAndOneErrorLine)
{
    QTemporaryDir folder;
    QObject parent;
    testing_support::LogCapture::instance().clear();
    EXPECT_EQ(camera_module::loadCameraMedia(folder.path().toStdString(), &parent), nullptr);
    EXPECT_EQ(camera_module::loadCameraMedia(folder.path().toStdString(), &parent), nullptr);
    EXPECT_EQ(testing_support::LogCapture::instance().count("The camera module could not be loaded: ", "Error"), 1U);
    EXPECT_TRUE(parent.children().isEmpty());
}

} // namespace
