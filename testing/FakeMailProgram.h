#pragma once

// A stand-in for the desktop's `xdg-email`: a script in a folder of its own that a test puts first on
// PATH. Each run records its arguments (NUL-separated, so texts with line breaks survive) and exits
// with the status the test chose. The real program starts the user's mail client and exits 0 once
// the compose window was handed the mail.

#include "testing/ScopedEnvironment.h"
#include "testing/TempDataFolder.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

namespace testing_support {

class FakeMailProgram {
public:
    FakeMailProgram()
    {
        const auto script = mFolder.writeFile("bin/xdg-email",
                                              "#!/bin/sh\n"
                                              "for a in \"$@\"; do printf '%s\\0' \"$a\"; done >> \"" +
                                                  (mFolder / "argv").string() +
                                                  "\"\n"
                                                  "echo >> \"" + (mFolder / "runs").string() +
                                                  "\"\n"
                                                  "exit \"$(cat \"" + (mFolder / "status").string() +
                                                  "\" 2>/dev/null || echo 0)\"\n");
        std::filesystem::permissions(script, std::filesystem::perms::owner_all);
        const char* path = std::getenv("PATH");
        mEnvironment.set("PATH", (mFolder / "bin").string() + ":" + (path ? path : "/usr/bin:/bin"));
    }

    void exitWith(int status) const { mFolder.writeFile("status", std::to_string(status) + "\n"); }

    // The arguments of every run so far, one after the other.
    std::vector<std::string> arguments() const
    {
        std::vector<std::string> out;
        const std::string bytes = read("argv");
        size_t start = 0;
        for (size_t end = bytes.find('\0'); end != std::string::npos; end = bytes.find('\0', start)) {
            out.push_back(bytes.substr(start, end - start));
            start = end + 1;
        }
        return out;
    }
    size_t runs() const
    {
        const std::string bytes = read("runs");
        return static_cast<size_t>(std::count(bytes.begin(), bytes.end(), '\n'));
    }

private:
    std::string read(const std::string& name) const
    {
        return readWholeFile(mFolder / name);
    }

    TempDataFolder mFolder{"fake-mail"};
    ScopedEnvironment mEnvironment;
};

} // namespace testing_support
