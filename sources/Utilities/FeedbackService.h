#pragma once

#include <memory>
#include <string>
#include <vector>

class IFileUtils;

// Gathers the main program's current and previous-run logs and the crash dump from the data folder
// into a feedback folder, zips it into "<folder>_FB.zip" for an issue report, and cleans both up.
// The caller creates the feedback folder (getFeedbackFolder) before asking for the zip.
//
// A feedback name must be a plain name (no "/", not "." or ".."): it is joined to the data folder,
// and every operation refuses other names (empty path, empty result, nothing removed).
// No lock: the operations touch only files, on the caller's thread.
class FeedbackService {
public:
    // `fileUtils` is the core's shared file utilities.
    explicit FeedbackService(std::shared_ptr<IFileUtils> fileUtils);

    // <data folder>/<name>; empty for a name that is not a plain name.
    std::string getFeedbackFolder(const std::string& name) const;
    // The path of the zip, or empty on failure (then neither the folder nor a partial zip remains).
    std::string zipFeedbackLogs(const std::string& name);
    // Removes the feedback folder and the zip.
    void cleanFeedbackFiles(const std::string& name);

private:
    void copyFiles(const std::vector<std::string>& names, const std::string& targetFolder,
                   const std::string& subfolder = std::string());
    bool copyFile(const std::string& from, const std::string& to);
    void removeFolderAndBundle(const std::string& folder, const std::string& bundle);

    std::shared_ptr<IFileUtils> mFileUtils;
};
