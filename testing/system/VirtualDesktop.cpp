#include "VirtualDesktop.h"

#include "testing/TestPaths.h"
#include "testing/system/SystemEventually.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <xcb/randr.h>
#include <xcb/xcb.h>
#include <xcb/xcbext.h>

#include <sys/uio.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <utility>

extern char** environ;

namespace system_tests {

namespace {

constexpr int kAnswerDescriptor = 3;

// Reads fd until a line has ended or the deadline passed; the line without its end, or nothing.
std::string readLine(int fd, std::chrono::steady_clock::time_point deadline)
{
    std::string text;
    while (text.find('\n') == std::string::npos) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
        pollfd wait{fd, POLLIN, 0};
        if (left <= 0 || ::poll(&wait, 1, static_cast<int>(left)) <= 0) {
            return {};
        }
        char buffer[256];
        const ssize_t count = ::read(fd, buffer, sizeof buffer);
        if (count <= 0) {
            return {};
        }
        text.append(buffer, static_cast<size_t>(count));
    }
    return text.substr(0, text.find('\n'));
}

// RandR's SetMonitor with the monitor's outputs behind its fixed part. libxcb's own request
// builder asserts on a monitor record with outputs, so the request is put together here.
bool setMonitor(xcb_connection_t* c, xcb_window_t root, const xcb_randr_monitor_info_t& info,
                const std::vector<xcb_randr_output_t>& outputs)
{
    struct {
        uint8_t major;
        uint8_t minor;
        uint16_t length;
        uint32_t window;
    } header{0, XCB_RANDR_SET_MONITOR, 0, root};
    std::vector<uint8_t> body(sizeof info + outputs.size() * sizeof(xcb_randr_output_t));
    std::memcpy(body.data(), &info, sizeof info);
    if (!outputs.empty()) {
        std::memcpy(body.data() + sizeof info, outputs.data(), outputs.size() * sizeof(xcb_randr_output_t));
    }
    // xcb_send_request writes in front of the parts it is given: two spare entries first.
    iovec parts[4];
    parts[2].iov_base = &header;
    parts[2].iov_len = sizeof header;
    parts[3].iov_base = body.data();
    parts[3].iov_len = body.size();
    xcb_protocol_request_t request{2, &xcb_randr_id, XCB_RANDR_SET_MONITOR, 1};
    const xcb_void_cookie_t cookie{xcb_send_request(c, XCB_REQUEST_CHECKED, parts + 2, &request)};
    xcb_generic_error_t* error = xcb_request_check(c, cookie);
    std::free(error);
    return error == nullptr && xcb_connection_has_error(c) == 0;
}

// Whether any process of the group is still there.
bool groupAlive(pid_t group)
{
    return ::kill(-group, 0) == 0 || errno == EPERM;
}

// Reaps every process of group that is (or has become, through the subreaper) a child of ours.
void reapGroup(pid_t group)
{
    while (::waitpid(-group, nullptr, WNOHANG) > 0) {
    }
}

} // namespace

VirtualDesktop::VirtualDesktop(const std::filesystem::path& folder, std::chrono::milliseconds limit,
                               Layout layout)
    : mFolder(folder), mLayout(std::move(layout))
{
    // The accessibility bus launcher starts a bus daemon and the registry that outlive it when it
    // is killed; as a subreaper this process inherits them and can reap them.
    ::prctl(PR_SET_CHILD_SUBREAPER, 1);
    const auto runtime = folder / "desktop-run";
    std::filesystem::create_directories(runtime);
    std::filesystem::permissions(runtime, std::filesystem::perms::owner_all);

    std::string displayNumber;
    startDaemon({"/usr/bin/Xvfb", "-displayfd", std::to_string(kAnswerDescriptor), "-screen", "0",
                 std::to_string(mLayout.width) + "x" + std::to_string(mLayout.height) + "x24",
                 "-nolisten", "tcp", "-noreset"},
                {}, folder / "xvfb.log", &displayNumber, limit);
    if (displayNumber.empty() || displayNumber.find_first_not_of("0123456789") != std::string::npos) {
        mFailure = "the X server gave no display number";
        return;
    }
    mDisplay = ":" + displayNumber;
    mFailure = arrange();
    if (!mFailure.empty()) {
        return;
    }

    startDaemon({"/usr/bin/dbus-daemon", "--session", "--nofork", "--nopidfile",
                 "--address=unix:path=" + (runtime / "session-bus").string(),
                 "--print-address=" + std::to_string(kAnswerDescriptor)},
                {}, folder / "session-bus.log", &mSessionBusAddress, limit);
    if (mSessionBusAddress.empty()) {
        mFailure = "the session bus gave no address";
        return;
    }

    // The launcher answers on the session bus (org.a11y.Bus), which the accessibility client waits
    // for; it keeps its bus's socket in the runtime folder.
    startDaemon({"/usr/libexec/at-spi-bus-launcher", "--launch-immediately"},
                {"DISPLAY=" + mDisplay, "DBUS_SESSION_BUS_ADDRESS=" + mSessionBusAddress,
                 "XDG_RUNTIME_DIR=" + runtime.string(), "HOME=" + folder.string()},
                folder / "accessibility-bus.log", nullptr, limit);
    if (mGroups.size() != 3) {
        mFailure = "the accessibility bus launcher did not start";
    }
}

VirtualDesktop::~VirtualDesktop()
{
    stopAll();
}

std::vector<std::string> VirtualDesktop::environment() const
{
    // The programs draw with OpenGL through Mesa's software driver, as on a desktop without a GPU.
    // The driver is preloaded so that it stays until the process ends: unloaded when the display
    // closes, before the leak check at exit, it would take with it the data that points at its
    // blocks, which would then be reported as leaks of no module:
    //   Direct leak of 128 byte(s) in 1 object(s) allocated from:
    //     #0 realloc
    //     #1 (<unknown module>) (swrast_dri.so+0xbfed5, Mesa 22.3.6, unloaded at exit)
    return {"DISPLAY=" + mDisplay, "DBUS_SESSION_BUS_ADDRESS=" + mSessionBusAddress, "QT_QPA_PLATFORM=xcb",
            std::string("LD_PRELOAD=") + testing_support::testPath("MESA_SOFTWARE_DRIVER"),
            "QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1"};
}

pid_t VirtualDesktop::startDaemon(const std::vector<std::string>& argv, const std::vector<std::string>& environment,
                                  const std::filesystem::path& log, std::string* firstLine,
                                  std::chrono::milliseconds limit)
{
    int answer[2];
    if (::pipe2(answer, O_CLOEXEC) != 0) {
        return -1;
    }
    std::vector<std::string> entries = environment;
    for (char** entry = environ; *entry; ++entry) {
        const std::string text = *entry;
        if (text.rfind("PATH=", 0) == 0) {
            entries.push_back(text);
        }
    }
    std::vector<char*> envp;
    for (auto& text : entries) {
        envp.push_back(text.data());
    }
    envp.push_back(nullptr);
    std::vector<std::string> arguments = argv;
    std::vector<char*> args;
    for (auto& text : arguments) {
        args.push_back(text.data());
    }
    args.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    posix_spawn_file_actions_adddup2(&actions, answer[1], kAnswerDescriptor);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setpgroup(&attributes, 0);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    pid_t pid = -1;
    if (::posix_spawn(&pid, arguments[0].c_str(), &actions, &attributes, args.data(), envp.data()) != 0) {
        pid = -1;
    }
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    ::close(answer[1]);
    if (pid > 0) {
        mGroups.push_back(pid);
        if (firstLine) {
            *firstLine = readLine(answer[0], std::chrono::steady_clock::now() + limit);
        }
    }
    ::close(answer[0]);
    return pid;
}

std::string VirtualDesktop::arrange() const
{
    if (mLayout.monitors.empty()) {
        return {};
    }
    int screenNumber = 0;
    const std::unique_ptr<xcb_connection_t, void (*)(xcb_connection_t*)> connection(
        xcb_connect(mDisplay.c_str(), &screenNumber), &xcb_disconnect);
    if (xcb_connection_has_error(connection.get()) != 0) {
        return "the X server took no connection";
    }
    xcb_connection_t* c = connection.get();
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
    const auto checked = [c](xcb_void_cookie_t cookie) {
        xcb_generic_error_t* error = xcb_request_check(c, cookie);
        std::free(error);
        return error == nullptr;
    };

    if (!mLayout.monitors.empty()) {
        // The server's outputs join the first monitor: a monitor that holds an output stands in
        // for the one the server would make of it, so that only the layout's are seen.
        // Monitors are RandR 1.5's; the server answers a client by the version it asked for.
        xcb_randr_query_version_reply_t* version =
            xcb_randr_query_version_reply(c, xcb_randr_query_version(c, 1, 5), nullptr);
        const bool monitors = version != nullptr && (version->major_version > 1 || version->minor_version >= 5);
        std::free(version);
        if (!monitors) {
            return "the X server has no RandR monitors";
        }
        std::vector<xcb_randr_output_t> outputs;
        xcb_randr_get_screen_resources_current_reply_t* resources = xcb_randr_get_screen_resources_current_reply(
            c, xcb_randr_get_screen_resources_current(c, root), nullptr);
        if (resources == nullptr) {
            return "the X server has no RandR";
        }
        const xcb_randr_output_t* first = xcb_randr_get_screen_resources_current_outputs(resources);
        outputs.assign(first, first + xcb_randr_get_screen_resources_current_outputs_length(resources));
        std::free(resources);
        for (size_t i = 0; i < mLayout.monitors.size(); ++i) {
            const Area& area = mLayout.monitors[i];
            const std::string name = "MONITOR-" + std::to_string(i);
            xcb_intern_atom_reply_t* atom = xcb_intern_atom_reply(
                c, xcb_intern_atom(c, 0, static_cast<uint16_t>(name.size()), name.c_str()), nullptr);
            if (atom == nullptr) {
                return "no atom for a monitor's name (X connection error " +
                       std::to_string(xcb_connection_has_error(c)) + ")";
            }
            xcb_randr_monitor_info_t info{};
            info.name = atom->atom;
            std::free(atom);
            info.primary = i == 0 ? 1 : 0;
            info.automatic = 0;
            info.nOutput = static_cast<uint16_t>(i == 0 ? outputs.size() : 0);
            info.x = static_cast<int16_t>(area.x);
            info.y = static_cast<int16_t>(area.y);
            info.width = static_cast<uint16_t>(area.width);
            info.height = static_cast<uint16_t>(area.height);
            info.width_in_millimeters = static_cast<uint32_t>(area.width * 254 / 960);
            info.height_in_millimeters = static_cast<uint32_t>(area.height * 254 / 960);
            if (!setMonitor(c, root, info, i == 0 ? outputs : std::vector<xcb_randr_output_t>())) {
                return "the X server refused monitor " + name;
            }
        }
    }

    return {};
}

void VirtualDesktop::stopAll()
{
    // The last started depends on the earlier ones: the accessibility bus goes first, the X
    // server last. SIGTERM lets each end its children; whatever is left after the limit is killed.
    for (auto group = mGroups.rbegin(); group != mGroups.rend(); ++group) {
        ::kill(-*group, SIGTERM);
        const auto gone = [group] {
            reapGroup(*group);
            return !groupAlive(*group);
        };
        if (!system_tests::eventually(gone, std::chrono::seconds(30))) {
            ::kill(-*group, SIGKILL);
            system_tests::eventually(gone, std::chrono::seconds(30));
        }
        reapGroup(*group);
    }
    mGroups.clear();
}

} // namespace system_tests
