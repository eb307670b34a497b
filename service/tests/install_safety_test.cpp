// The word Install with systemd's own service manager, its unit folder and systemctl pointed at the
// test's: the service runs as root at every boot, so it is installed only from where nobody but
// root can change the program or the plug-in it loads, and its unit confines it. The program
// files are small stand-ins (a copy of /bin/true): Install reads only who may change them.

#include "ServiceProgram.h"

#include "testing/ChildProcess.h"
#include "testing/LogCapture.h"
#include "testing/TempDataFolder.h"

#include "platform/service_manager.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

using testing_support::ChildProcess;
using testing_support::LogCapture;
using testing_support::TempDataFolder;

namespace {

namespace fs = std::filesystem;

constexpr uid_t kNobody = 65534;
const fs::path kAnalyze = "/usr/bin/systemd-analyze";
const std::string kUnitName = "VarenPerivoxService.service";

// A folder whose every folder from / down belongs to root and can be written by nobody else, or
// empty when none of the usual ones is.
fs::path rootOnlyFolder()
{
    for (const fs::path candidate : {"/run", "/var/lib", "/opt", "/var/cache"}) {
        bool safe = fs::is_directory(candidate);
        for (fs::path step = candidate; safe; step = step.parent_path()) {
            struct stat st {};
            safe = ::lstat(step.c_str(), &st) == 0 && st.st_uid == 0 && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
            if (step == step.parent_path()) {
                break;
            }
        }
        if (safe) {
            return candidate;
        }
    }
    return {};
}

std::string messages()
{
    std::string text;
    for (const auto& line : LogCapture::instance().lines()) {
        text += line.message + "\n";
    }
    return text;
}

// An installation tree "<tree>/bin/VarenPerivoxService" with "accessories/libVarenPluginControl.so"
// beside it, made by whoever runs the test (root here: a root-owned 0755 tree), and the word
// Install run on it against a unit folder and a systemctl of the test's.
class InstallSafety : public ::testing::Test {
public:
    void SetUp() override { prepare(); }

    // A fresh tree and work folder (the previous ones go).
    void prepare()
    {
        scratch.reset();
        work.reset();
        if (::geteuid() == 0) {
            const fs::path base = rootOnlyFolder();
            ASSERT_FALSE(base.empty()) << "no folder here belongs to root alone";
            scratch = std::make_unique<TempDataFolder>(base, "perivox-install");
        } else {
            scratch = std::make_unique<TempDataFolder>("perivox-install");
        }
        work = std::make_unique<TempDataFolder>("install-work");
        units = *work / "units";
        tree = *scratch / "Varen Perivox";
        program = tree / "bin" / "VarenPerivoxService";
        plugin = tree / "bin" / "accessories" / "libVarenPluginControl.so";
        fs::create_directories(plugin.parent_path());
        for (const auto& folder : {scratch->path(), tree, tree / "bin", plugin.parent_path()}) {
            fs::permissions(folder, fs::perms(0755));
        }
        fs::copy_file("/bin/true", program);
        fs::permissions(program, fs::perms(0755));
        scratch->writeFile("Varen Perivox/bin/accessories/libVarenPluginControl.so", "plug-in");
        fs::permissions(plugin, fs::perms(0644));

        // show answers "loaded" once the unit is in the unit folder; every call is recorded.
        const auto stub = work->writeFile(
            "stub/systemctl", "#!/bin/sh\n"
                              "printf '%s\\n' \"$*\" >> '" + (*work / "calls").string() + "'\n"
                              "case \"$*\" in *LoadState*) [ -f '" + (units / kUnitName).string() +
                                  "' ] && echo loaded || echo not-found ;; esac\n"
                              "exit 0\n");
        fs::permissions(stub, fs::perms::owner_all);
    }

    int install()
    {
        platform::SystemdServiceManager::Options options;
        options.unitFolder = units;
        options.systemFolders = {*work / "stub"};
        service::ServiceProgramParts parts;
        parts.dataFolder = (*work / "data").string();
        parts.makeServiceManager = [options] { return std::make_shared<platform::SystemdServiceManager>(options); };
        parts.executablePath = program.string();
        parts.serviceWritableFolders = {(*work / "service data").string(), (*work / "keys").string()};
        parts.sleep = [](std::chrono::milliseconds) {};
        LogCapture::instance().clear();
        return service::serviceWinMain("Install", parts);
    }

    // Refused: exit status 1, the reason in the log, and nothing registered or made.
    void expectRefused(const std::string& reason)
    {
        EXPECT_EQ(install(), 1);
        const std::string log = messages();
        EXPECT_NE(log.find("Refusing to install the service: " + reason), std::string::npos) << log;
        EXPECT_FALSE(fs::exists(units / kUnitName));
        EXPECT_FALSE(fs::exists(*work / "service data"));
        EXPECT_EQ(testing_support::readWholeFile(*work / "calls"),
                  "show --property=LoadState --value " + kUnitName + "\n");
    }

    static bool root() { return ::geteuid() == 0; }

    std::unique_ptr<TempDataFolder> scratch;
    std::unique_ptr<TempDataFolder> work;
    fs::path units;
    fs::path tree;
    fs::path program;
    fs::path plugin;
};

TEST_F(InstallSafety, FromARootOwnedTreeWritesAConfinedUnitThatSystemdReads)
{
    if (!root()) {
        GTEST_SKIP() << "a tree that belongs to root can only be made as root";
    }
    ASSERT_EQ(install(), 0) << messages();

    const std::string unit = testing_support::readWholeFile(units / kUnitName);
    for (const std::string& line :
         {"ExecStart=\"" + program.string() + "\"\n", std::string("NoNewPrivileges=yes\n"),
          std::string("ProtectSystem=full\n"), std::string("ProtectHome=read-only\n"), std::string("PrivateTmp=yes\n"),
          "ReadWritePaths=\"-" + (*work / "service data").string() + "\" \"-" + (*work / "keys").string() + "\"\n"}) {
        EXPECT_NE(unit.find(line), std::string::npos) << line << unit;
    }
    // The accessories' hidraw and video nodes stay reachable.
    for (const char* closing : {"PrivateDevices", "DevicePolicy", "DeviceAllow"}) {
        EXPECT_EQ(unit.find(closing), std::string::npos) << unit;
    }
    // The folders it may write are there when it starts, open to root alone.
    for (const char* folder : {"service data", "keys"}) {
        EXPECT_EQ(fs::status(*work / folder).permissions(), fs::perms::owner_all) << folder;
    }
    EXPECT_EQ(testing_support::readWholeFile(*work / "calls"),
              "show --property=LoadState --value " + kUnitName + "\ndaemon-reload\nenable " + kUnitName +
                  "\nshow --property=LoadState --value " + kUnitName + "\nshow --property=LoadState --value " +
                  kUnitName + "\nstart --no-block " + kUnitName + "\n");

    if (!fs::exists(kAnalyze)) {
        GTEST_SKIP() << "systemd-analyze is not installed, so systemd's own reading of the unit cannot be checked";
    }
    ChildProcess verify(kAnalyze.string(), {}, {"verify", (units / kUnitName).string()});
    const std::string verified = verify.readRest();
    EXPECT_EQ(verify.wait(), 0) << verified;
    EXPECT_EQ(verified, "");
    // systemd reads each setting as meant: the service cannot gain privileges, sees the system and
    // the home folders read-only and its own /tmp, and may still open devices.
    ChildProcess security(kAnalyze.string(), {}, {"security", "--offline=true", (units / kUnitName).string()});
    const std::string assessment = security.readRest();
    security.wait();
    for (const char* reading : {"Service processes cannot acquire new privileges",
                                "Service has very limited write access to the OS file hierarchy",
                                "Service has read-only access to home directories",
                                "Service has no access to other software's temporary files",
                                "Service potentially has access to hardware devices"}) {
        EXPECT_NE(assessment.find(reading), std::string::npos) << reading << "\n" << assessment;
    }
}

// Links only root can change are followed, however many: the plug-in's folder reached through two
// of them, each in a folder of root's, installs.
TEST_F(InstallSafety, LinksInRootsFoldersAreFollowed)
{
    if (!root()) {
        GTEST_SKIP() << "a tree that belongs to root can only be made as root";
    }
    const fs::path real = *scratch / "root accessories";
    const fs::path links = *scratch / "root links";
    fs::create_directories(real);
    fs::create_directories(links);
    fs::permissions(real, fs::perms(0755));
    fs::permissions(links, fs::perms(0755));
    fs::rename(plugin, real / plugin.filename());
    fs::remove(plugin.parent_path());
    fs::create_directory_symlink("../root accessories", links / "hop");
    fs::create_directory_symlink(links / "hop", plugin.parent_path());
    EXPECT_EQ(install(), 0) << messages();
    EXPECT_TRUE(fs::exists(units / kUnitName));
}

// Each way someone other than root could change what the service runs. As an ordinary user the
// whole tree is that user's, which is refused too (the first entry named is then another one).
TEST_F(InstallSafety, RefusesWhatAnotherUserCouldChange)
{
    struct Case {
        std::string title;
        std::function<void(InstallSafety&)> spoil;
        std::function<std::string(const InstallSafety&)> reason;
    };
    const std::vector<Case> cases{
        {"the program's folder belongs to a user",
         [](InstallSafety& t) { ASSERT_EQ(::chown((t.tree / "bin").c_str(), kNobody, kNobody), 0); },
         [](const InstallSafety& t) { return "'" + (t.tree / "bin").string() + "' belongs to uid 65534"; }},
        {"a folder above it can be written by its group",
         [](InstallSafety& t) { fs::permissions(t.tree, fs::perms(0775)); },
         [](const InstallSafety& t) { return "'" + t.tree.string() + "' can be written by group or others"; }},
        {"the program can be written by others",
         [](InstallSafety& t) { fs::permissions(t.program, fs::perms(0757)); },
         [](const InstallSafety& t) { return "'" + t.program.string() + "' can be written by group or others"; }},
        {"the plug-in belongs to a user",
         [](InstallSafety& t) { ASSERT_EQ(::chown(t.plugin.c_str(), kNobody, kNobody), 0); },
         [](const InstallSafety& t) { return "'" + t.plugin.string() + "' belongs to uid 65534"; }},
        {"the plug-in's folder is a link into a user's folder",
         [](InstallSafety& t) {
             const fs::path own = *t.scratch / "own accessories";
             fs::create_directories(own);
             fs::rename(t.plugin, own / t.plugin.filename());
             fs::remove(t.plugin.parent_path());
             fs::create_directory_symlink(own, t.plugin.parent_path());
             ASSERT_EQ(::chown(own.c_str(), kNobody, kNobody), 0);
         },
         [](const InstallSafety& t) { return "'" + (*t.scratch / "own accessories").string() + "' belongs to uid 65534"; }},
        {"the plug-in's folder is a link to a link that lies in a user's folder",
         [](InstallSafety& t) {
             // <bin>/accessories -> <scratch>/user/hop -> <scratch>/root accessories: the folder
             // the second link lies in is the user's, who could repoint it at any time.
             const fs::path real = *t.scratch / "root accessories";
             fs::create_directories(real);
             fs::permissions(real, fs::perms(0755));
             fs::rename(t.plugin, real / t.plugin.filename());
             fs::remove(t.plugin.parent_path());
             const fs::path user = *t.scratch / "user";
             fs::create_directories(user);
             fs::create_directory_symlink(real, user / "hop");
             fs::create_directory_symlink(user / "hop", t.plugin.parent_path());
             ASSERT_EQ(::chown(user.c_str(), kNobody, kNobody), 0);
         },
         [](const InstallSafety& t) { return "'" + (*t.scratch / "user").string() + "' belongs to uid 65534"; }},
        {"a library of a user's beside the program",
         [](InstallSafety& t) {
             const auto library = t.scratch->writeFile("Varen Perivox/bin/libFaceloom.so", "library");
             fs::permissions(library, fs::perms(0644));
             ASSERT_EQ(::chown(library.c_str(), kNobody, kNobody), 0);
         },
         [](const InstallSafety& t) { return "'" + (t.tree / "bin" / "libFaceloom.so").string() + "' belongs to uid 65534"; }},
        {"a library of a user's beside the plug-in",
         [](InstallSafety& t) {
             const auto library = t.scratch->writeFile("Varen Perivox/bin/accessories/libhidapi-hidraw.so.0", "library");
             fs::permissions(library, fs::perms(0644));
             ASSERT_EQ(::chown(library.c_str(), kNobody, kNobody), 0);
         },
         [](const InstallSafety& t) {
             return "'" + (t.plugin.parent_path() / "libhidapi-hidraw.so.0").string() + "' belongs to uid 65534";
         }},
        {"a library beside the program that others can write",
         [](InstallSafety& t) {
             const auto library = t.scratch->writeFile("Varen Perivox/bin/libSkinvault.so", "library");
             fs::permissions(library, fs::perms(0666));
         },
         [](const InstallSafety& t) {
             return "'" + (t.tree / "bin" / "libSkinvault.so").string() + "' can be written by group or others";
         }},
        {"a link beside the program into a user's folder",
         [](InstallSafety& t) {
             const fs::path user = *t.scratch / "user libraries";
             fs::create_directories(user);
             t.scratch->writeFile("user libraries/libFaceloom.so", "library");
             ASSERT_EQ(::chown(user.c_str(), kNobody, kNobody), 0);
             fs::create_symlink(user / "libFaceloom.so", t.tree / "bin" / "libFaceloom.so");
         },
         [](const InstallSafety& t) { return "'" + (*t.scratch / "user libraries").string() + "' belongs to uid 65534"; }},
        {"the plug-in is missing", [](InstallSafety& t) { fs::remove(t.plugin); },
         [](const InstallSafety& t) {
             return "'" + t.plugin.string() + "' cannot be resolved: No such file or directory";
         }},
    };
    // Made by another user the tree is refused for its owner before any row's spoiling is looked
    // at, so a row would pass on that first refusal alone.
    if (!root()) {
        GTEST_SKIP() << "each row spoils a tree that belongs to root, which only root can make";
    }
    for (const auto& each : cases) {
        SCOPED_TRACE(each.title);
        prepare();
        each.spoil(*this);
        expectRefused(each.reason(*this));
    }
}

} // namespace
