/*
 * Gathers the log files and the crash dump into a named folder under the app data folder, zips it
 * and hands back the path of the bundle. The folder is only a staging place and is removed whether
 * zipping works or not; the bundle stays until cleanFeedbackFiles is called with the same name. An
 * empty path means failure throughout, both for a refused name and for a bundle that could not be
 * made.
 */
#include "Utilities/FeedbackService.h"

#include "Utilities/CommandLineOptions.h"
#include "Utilities/FileUtils.h"
#include "Utilities/LogArchive.h"
#include "Utilities/PathUtils.h"
#include "Utilities/RootLogger.h"

namespace {

const char kLogPrefix[] = "[Feedback] ";
const char kBundleSuffix[] = "_FB.zip";

bool isPlainName(const std::string& name)
{
    // The name ends up in a path that is removed recursively, so "..", an empty name or one with a
    // slash must not pass: they would point at a folder other than a direct child of the app data
    // folder.
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
           name.find('\0') == std::string::npos;
}

std::string bundleOf(const std::string& feedbackFolder)
{
    // The bundle lies beside the folder, not in it: "report" gives "report" and "report_FB.zip".
    // Removing the folder therefore leaves the bundle in place.
    return feedbackFolder + kBundleSuffix;
}

} // namespace

FeedbackService::FeedbackService(std::shared_ptr<IFileUtils> fileUtils) : mFileUtils(std::move(fileUtils)) {}

std::string FeedbackService::getFeedbackFolder(const std::string& name) const
{
    if (!isPlainName(name)) {
        return std::string();
    }
    return PathUtils::getAppDataFolder() + mFileUtils->getPathSeparator() + name;
}

std::string FeedbackService::zipFeedbackLogs(const std::string& name)
{
    const std::string folder = getFeedbackFolder(name);
    if (folder.empty()) {
        DOVRA_LOG_ERROR(std::string(kLogPrefix) + "Feedback name refused: not a plain file name.");
        return std::string();
    }
    const std::string bundle = bundleOf(folder);
    try {
        // The last-run names carry their own prefix, so both sets fit in one flat folder without
        // overwriting each other.
        copyFiles(LogFileNames::currentLogs(), folder);
        copyFiles(LogFileNames::lastRunLogs(), folder);
        copyFiles({LogFileNames::crashDump()}, folder);

        if (ZipUtils::zipFolder(folder, bundle, true)) {
            // The error code is not read: the bundle is already made, so a folder that cannot be
            // removed does not change the result.
            std::error_code ignored;
            mFileUtils->removeAll(folder, ignored);
            DOVRA_LOG_DEBUG(std::string(kLogPrefix) + "Successfully zipped logs: " + bundle);
            return bundle;
        }
        DOVRA_LOG_ERROR(std::string(kLogPrefix) + "Failed to zip the temp dir: " + folder + ", doing cleanup of temp dir.");
    } catch (const std::exception& e) {
        DOVRA_LOG_ERROR(std::string(kLogPrefix) + "Exception encountered while zipping the logs. " + e.what());
    }
    // Reached after a failed zip and after an exception alike, so a partly written bundle does not
    // stay behind.
    removeFolderAndBundle(folder, bundle);
    return std::string();
}

void FeedbackService::cleanFeedbackFiles(const std::string& name)
{
    const std::string folder = getFeedbackFolder(name);
    if (folder.empty()) {
        return;
    }
    removeFolderAndBundle(folder, bundleOf(folder));
}

void FeedbackService::copyFiles(const std::vector<std::string>& names, const std::string& targetFolder,
                                const std::string& subfolder)
{
    const std::string separator = mFileUtils->getPathSeparator();
    std::string sourceFolder = PathUtils::getAppDataFolder() + separator;
    if (!subfolder.empty()) {
        sourceFolder += subfolder + separator;
    }
    for (const auto& name : names) {
        const std::string source = sourceFolder + name;
        // A file that does not exist, such as the dump when there was no crash, is skipped without
        // a log line. A failed copy is logged and the loop goes on, so the bundle holds whatever
        // could be copied.
        if (!mFileUtils->exists(source)) {
            continue;
        }
        if (!copyFile(source, targetFolder + separator + name)) {
            DOVRA_LOG_ERROR(std::string(kLogPrefix) + "Failed copy file: " + name + " into folder to be zipped.");
        }
    }
}

bool FeedbackService::copyFile(const std::string& from, const std::string& to)
{
    return mFileUtils->copyFile(from, to);
}

void FeedbackService::removeFolderAndBundle(const std::string& folder, const std::string& bundle)
{
    std::error_code ignored;
    mFileUtils->removeAll(folder, ignored);
    mFileUtils->removeFile(bundle);
}
