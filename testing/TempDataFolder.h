#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <sys/stat.h>

namespace testing_support {

// A file from the offset on, or nothing when it cannot be read (a process's /proc entry that is
// gone) or is shorter. Tests poll growing logs with this many times a second, so it reads into one
// buffer of the size the file has, and then appends only what was written after that: a stream
// copied into a string stream grows by doubling, a copy each time, and in the sanitizer builds
// each larger buffer is fresh pages from the kernel.
inline std::string readFileFrom(const std::filesystem::path& path, size_t offset)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return {};
    }
    // /proc files tell no size (and some refuse a seek to their end): the loop below reads them.
    std::error_code error;
    const auto size = std::filesystem::file_size(path, error);
    std::string text;
    if (!error && size > 0) {
        if (size <= offset) {
            return {};
        }
        text.resize(static_cast<size_t>(size) - offset);
        in.seekg(static_cast<std::streamoff>(offset));
        in.read(text.data(), static_cast<std::streamsize>(text.size()));
        text.resize(static_cast<size_t>(in.gcount()));
        in.clear();
    } else if (offset > 0) {
        in.ignore(static_cast<std::streamsize>(offset));
    }
    char chunk[16384];
    while (in.read(chunk, sizeof chunk) || in.gcount() > 0) {
        text.append(chunk, static_cast<size_t>(in.gcount()));
    }
    return text;
}

// The whole of a file, or nothing when it cannot be read.
inline std::string readWholeFile(const std::filesystem::path& path)
{
    return readFileFrom(path, 0);
}

// A file's size now, or 0 when there is none.
inline size_t fileSize(const std::filesystem::path& path)
{
    std::error_code error;
    const auto size = std::filesystem::file_size(path, error);
    return error ? 0 : static_cast<size_t>(size);
}

// A folder where a test that runs a child as another user can make that child's folders: $TMPDIR
// (or /tmp) when every folder on its way lets others pass, else /tmp or /var/tmp; empty when none
// does. A private $TMPDIR (0700, as a per-user one is) would keep the child out, and the child then
// fails or waits for what never comes.
inline std::filesystem::path baseReachableByOtherUsers()
{
    const auto passable = [](const std::filesystem::path& folder) {
        std::error_code error;
        const auto real = std::filesystem::canonical(folder, error);
        if (error) {
            return false;
        }
        for (auto step = real;; step = step.parent_path()) {
            struct stat info {};
            if (::stat(step.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || (info.st_mode & S_IXOTH) == 0) {
                return false;
            }
            if (step == step.parent_path()) {
                return true;
            }
        }
    };
    const char* tmp = std::getenv("TMPDIR");
    for (const auto& candidate : {std::filesystem::path((tmp && *tmp) ? tmp : "/tmp"), std::filesystem::path("/tmp"),
                                  std::filesystem::path("/var/tmp")}) {
        if (passable(candidate)) {
            return candidate;
        }
    }
    return {};
}

// A fresh folder under $TMPDIR (or /tmp) for one test, removed with everything in it when the
// object goes. Tests that need real store, key or log files put them here.
class TempDataFolder {
public:
    explicit TempDataFolder(const std::string& prefix = "perivox") : TempDataFolder(defaultBase(), prefix) {}

    // The folder in `base` instead.
    TempDataFolder(const std::filesystem::path& base, const std::string& prefix)
    {
        // The digit after the dash keeps the random letters from reading as a language tag such
        // as "ad-MV" (from "upgrade-road-MVxxxx"): firmware files take their language from
        // anywhere in their path.
        std::string pattern = (base / (prefix + "-0XXXXXX")).string();
        std::vector<char> buffer(pattern.begin(), pattern.end());
        buffer.push_back('\0');
        if (::mkdtemp(buffer.data()) == nullptr) {
            throw std::runtime_error("cannot create a temporary folder from " + pattern);
        }
        mPath = buffer.data();
    }

    ~TempDataFolder()
    {
        std::error_code ignored;
        std::filesystem::permissions(mPath, std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::add, ignored);
        std::filesystem::remove_all(mPath, ignored);
    }

    TempDataFolder(const TempDataFolder&) = delete;
    TempDataFolder& operator=(const TempDataFolder&) = delete;

    const std::filesystem::path& path() const { return mPath; }
    std::string str() const { return mPath.string(); }

    // The path of a file (or folder) inside; nothing is created.
    std::filesystem::path operator/(const std::string& relative) const { return mPath / relative; }

    // Writes the bytes to a file inside, creating its folders.
    std::filesystem::path writeFile(const std::string& relative, const std::string& bytes) const
    {
        const auto file = mPath / relative;
        std::filesystem::create_directories(file.parent_path());
        std::ofstream out(file, std::ios::binary | std::ios::trunc);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        if (!out) {
            throw std::runtime_error("cannot write " + file.string());
        }
        return file;
    }

    std::string readFile(const std::string& relative) const
    {
        return readWholeFile(mPath / relative);
    }

private:
    static std::filesystem::path defaultBase()
    {
        const char* tmp = std::getenv("TMPDIR");
        return (tmp && *tmp) ? tmp : "/tmp";
    }

    std::filesystem::path mPath;
};

} // namespace testing_support
