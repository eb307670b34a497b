#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace testing_support {

// The whole of a file, or nothing when it cannot be read (a process's /proc entry that is gone).
// Copied in one piece by the stream library: tests poll growing logs with this, and a character
// at a time through iterators costs seconds a test in the unoptimised sanitizer builds.
inline std::string readWholeFile(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    if (in) {
        text << in.rdbuf();
    }
    return std::move(text).str();
}

// A fresh folder under $TMPDIR (or /tmp) for one test, removed with everything in it when the
// object goes. Tests that need real store, key or log files put them here.
class TempDataFolder {
public:
    explicit TempDataFolder(const std::string& prefix = "perivox")
    {
        const char* tmp = std::getenv("TMPDIR");
        std::filesystem::path base = (tmp && *tmp) ? tmp : "/tmp";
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
    std::filesystem::path mPath;
};

} // namespace testing_support
