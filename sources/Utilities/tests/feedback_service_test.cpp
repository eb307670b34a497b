/*
 * Checks how a feedback bundle is named, filled and cleaned up, using real files in a temporary
 * data folder. The fixture directs the program's data folder to that place, so zipFeedbackLogs
 * picks up the logs a test has planted there. A normal run makes the feedback folder, zips, reads
 * the archive back entry by entry and then cleans up. Two further tests leave the folder out or
 * pass paths in place of names, and check that the planted files survive.
 */
#include "Utilities/FeedbackService.h"

#include "LogLineCapture.h"
#include "testing/ScopedEnvironment.h"
#include "ZipReader.h"
#include "Utilities/FileUtils.h"
#include "Utilities/PathUtils.h"
#include "testing/TempDataFolder.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

namespace fs = std::filesystem;
using testing::Pair;
using testing::UnorderedElementsAre;
using testing_support::readZip;

namespace {

class FeedbackServiceTest : public testing::Test {
protected:
    // The service member is already built when this runs, so the tests hold only if the data
    // folder is looked up at each call and not stored by the constructor.
    void SetUp() override { env.set(platform::KnownFolders::kDataFolderVariable, data.str()); }

    // What the support view model does before asking for the zip.
    std::string prepareFolder(const std::string& name)
    {
        const std::string folder = service.getFeedbackFolder(name);
        // zipFeedbackLogs returns an empty path without this folder, so a test that expects a
        // bundle has to come through here first.
        fs::create_directory(folder);
        return folder;
    }

    testing_support::TempDataFolder data{"feedback"};
    testing_support::ScopedEnvironment env;
    FeedbackService service{std::make_shared<FileUtils>()};
};

TEST_F(FeedbackServiceTest, FolderAndBundleLieInTheDataFolder)
{
    EXPECT_EQ(service.getFeedbackFolder("issue-42"), data.str() + "/issue-42");
    EXPECT_EQ(PathUtils::getAppDataFolder(), data.str());
}

TEST_F(FeedbackServiceTest, BundleHoldsTheLogsAndTheCrashDump)
{
    data.writeFile("current_log.txt", "current");
    data.writeFile("current_log1.txt", "current older");
    data.writeFile("last_run_current_log.txt", "last run");
    data.writeFile("last_run_current_log1.txt", "last run older");
    data.writeFile("crash.dmp", "signal 11");
    // From here on the files are decoys: a log header, an old archive, and a log with a wanted
    // name but in a subfolder. The exact match on the archive's entries fails if one of them gets
    // in.
    data.writeFile("current_log_header.txt", "not wanted");
    data.writeFile("logArchive_2024-05-06_07-08-09.zip", "not wanted");
    data.writeFile("service/current_log.txt", "the service's own log");
    prepareFolder("issue-42");

    const std::string bundle = service.zipFeedbackLogs("issue-42");
    EXPECT_EQ(bundle, data.str() + "/issue-42_FB.zip");
    EXPECT_THAT(readZip(bundle), UnorderedElementsAre(Pair("current_log.txt", "current"),
                                                      Pair("current_log1.txt", "current older"),
                                                      Pair("last_run_current_log.txt", "last run"),
                                                      Pair("last_run_current_log1.txt", "last run older"),
                                                      Pair("crash.dmp", "signal 11")));
    EXPECT_FALSE(fs::exists(data / "issue-42")) << "the feedback folder goes once zipped";

    service.cleanFeedbackFiles("issue-42");
    EXPECT_FALSE(fs::exists(bundle));
}

TEST_F(FeedbackServiceTest, WithoutCrashDumpOrPreviousRunOnlyTheExistingLogsGo)
{
    data.writeFile("current_log.txt", "current");
    prepareFolder("issue");

    const std::string bundle = service.zipFeedbackLogs("issue");
    ASSERT_FALSE(bundle.empty());
    EXPECT_THAT(readZip(bundle), UnorderedElementsAre(Pair("current_log.txt", "current")));
}

TEST_F(FeedbackServiceTest, WithoutTheFeedbackFolderNothingIsLeftBehind)
{
    data.writeFile("current_log.txt", "current");
    auto& capture = testing_support::LogLineCapture::instance();
    // The capture is one shared instance, so the mark keeps errors logged before this point out of
    // the check.
    const size_t mark = capture.mark();

    EXPECT_EQ(service.zipFeedbackLogs("never-made"), "");
    EXPECT_FALSE(fs::exists(data / "never-made"));
    EXPECT_FALSE(fs::exists(data / "never-made_FB.zip"));
    const auto errors = capture.messagesSince(mark, "Error");
    EXPECT_THAT(errors, testing::Contains("[Feedback] Failed copy file: current_log.txt into folder to be zipped."));
    EXPECT_THAT(errors, testing::Contains("[Feedback] Failed to zip the temp dir: " + data.str() +
                                          "/never-made, doing cleanup of temp dir."));
    EXPECT_TRUE(fs::exists(data / "current_log.txt")) << "the sources stay";
}

TEST_F(FeedbackServiceTest, NamesThatAreNotPlainNamesAreRefused)
{
    data.writeFile("current_log.txt", "current");
    data.writeFile("keep/precious.txt", "x");
    // An empty name, "." and "keep/.." lead back to the data folder itself, and ".." and
    // "../outside" lead out of it. Joined to the path unchecked, they would aim the clean-up at
    // files that are not feedback.
    for (const std::string name : {"", ".", "..", "../outside", "keep/..", "a/b"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(service.getFeedbackFolder(name), "");
        EXPECT_EQ(service.zipFeedbackLogs(name), "");
        service.cleanFeedbackFiles(name);
    }
    EXPECT_TRUE(fs::exists(data / "current_log.txt")) << "an empty name must not clean the data folder itself";
    EXPECT_TRUE(fs::exists(data / "keep/precious.txt"));
}

} // namespace
