#pragma once

// A test's side of the simulated HID bus inside a shipped program started with the preload
// library (testing/hid/preload/): the environment that preloads it, and a client of its control
// socket that plugs and unplugs accessories, reads the reports the program wrote to them and
// scripts their answers (the line protocol of SimHidControlProtocol.h).

#include "testing/ChildProcess.h"
#include "testing/Eventually.h"
#include "testing/hid/SimHidControlProtocol.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace testing_support {

// The environment entries that preload the simulated bus into `program` and name its control
// socket. A program built with a sanitizer must have the sanitizer's runtime first among its
// libraries (ASan checks this at start); a preloaded library comes before the program's own, so
// the runtime the program names is preloaded first, ahead of the bus, and the check still holds.
inline std::vector<std::string> simHidPreloadEnvironment(const std::string& program, const std::string& preloadLibrary,
                                                         const std::filesystem::path& socketPath)
{
    std::string preload;
    for (const auto& name : neededLibraries(program)) {
        if (name.rfind("libasan.so", 0) == 0 || name.rfind("libtsan.so", 0) == 0) {
            preload += name + " ";
        }
    }
    preload += preloadLibrary;
    return {"LD_PRELOAD=" + preload, std::string(sim_hid_control::kSocketVariable) + "=" + socketPath.string()};
}

class SimHidControl {
public:
    // What a plugged device says of itself; empty texts keep the family's own.
    struct Device {
        uint16_t productId = 0;
        uint16_t vendorId = 0; // 0: the maker's
        std::string serial;
        std::string product;
        std::string model;
        std::string version;
        int deviceType = 0; // accessories: 16-18 audio, 32-35 camera; 0 keeps the family's
        // Accessories: the size of the firmware image it takes (0: it takes none); after a whole
        // image it reports the version the image carries (its return from the reboot, the status
        // 7/4 with code 0, is the test's to send).
        std::size_t imageSize = 0;
    };

    // Connects to the socket, which the program opens when its plug-in first looks for the HID
    // layer; the limit only guards a hang.
    explicit SimHidControl(const std::filesystem::path& socketPath,
                           std::chrono::milliseconds limit = std::chrono::seconds(120))
    {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        if (socketPath.string().size() >= sizeof(address.sun_path)) {
            return;
        }
        std::snprintf(address.sun_path, sizeof(address.sun_path), "%s", socketPath.c_str());
        eventually(
            [&] {
                const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
                if (fd >= 0 && ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
                    mFd = fd;
                    return true;
                }
                if (fd >= 0) {
                    ::close(fd);
                }
                return false;
            },
            limit);
    }
    ~SimHidControl()
    {
        if (mFd >= 0) {
            ::close(mFd);
        }
    }
    SimHidControl(const SimHidControl&) = delete;
    SimHidControl& operator=(const SimHidControl&) = delete;

    bool connected() const { return mFd >= 0; }

    // One request and its answer line; "error ..." when the channel is gone.
    std::string request(const std::string& line)
    {
        const std::string sent = line + "\n";
        if (mFd < 0 || ::send(mFd, sent.data(), sent.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(sent.size())) {
            return "error the channel is closed";
        }
        for (;;) {
            const auto end = mPending.find('\n');
            if (end != std::string::npos) {
                std::string answer = mPending.substr(0, end);
                mPending.erase(0, end + 1);
                return answer;
            }
            pollfd wait{mFd, POLLIN, 0};
            char buffer[4096];
            // The limit only guards a hang: the program answers as soon as it reads the line.
            if (::poll(&wait, 1, 60000) <= 0) {
                return "error no answer";
            }
            const ssize_t count = ::recv(mFd, buffer, sizeof buffer, 0);
            if (count <= 0) {
                return "error the channel is closed";
            }
            mPending.append(buffer, static_cast<size_t>(count));
        }
    }

    // Waits until the program's plug-in runs a hot-plug monitor, which hears later arrivals.
    bool waitForMonitor(std::chrono::milliseconds limit = std::chrono::seconds(120))
    {
        return eventually([&] { return count("monitors").value_or(0) > 0; }, limit);
    }

    // "ok" or the reason the device was not plugged.
    std::string plug(const std::string& family, const std::string& path, const Device& device)
    {
        std::string line = "plug " + family + " " + path;
        if (device.productId != 0) {
            line += " pid=" + std::to_string(device.productId);
        }
        if (device.vendorId != 0) {
            line += " vid=" + std::to_string(device.vendorId);
        }
        if (device.deviceType != 0) {
            line += " type=" + std::to_string(device.deviceType);
        }
        if (device.imageSize != 0) {
            line += " image=" + std::to_string(device.imageSize);
        }
        for (const auto& [key, text] : {std::pair<const char*, const std::string&>{"serial", device.serial},
                                        {"product", device.product},
                                        {"model", device.model},
                                        {"version", device.version}}) {
            if (!text.empty()) {
                line += std::string(" ") + key + "=" + sim_hid_control::toHex(text);
            }
        }
        return request(line);
    }

    std::string unplug(const std::string& path) { return request("unplug " + path); }

    // The output reports the program wrote to the device at path, in order.
    std::vector<std::vector<uint8_t>> writes(const std::string& path) { return reports("writes " + path); }
    std::vector<std::vector<uint8_t>> features(const std::string& path) { return reports("features " + path); }

    // A written report beginning with prefix is answered with replies, ahead of the family.
    std::string answer(const std::string& path, const std::vector<uint8_t>& prefix,
                       const std::vector<std::vector<uint8_t>>& replies)
    {
        std::string line = "answer " + path + " " + sim_hid_control::toHex(prefix);
        for (const auto& reply : replies) {
            line += " " + sim_hid_control::toHex(reply);
        }
        return request(line);
    }

    std::string sendInput(const std::string& path, const std::vector<uint8_t>& report)
    {
        return request("input " + path + " " + sim_hid_control::toHex(report));
    }

    std::string setVersion(const std::string& path, const std::string& version)
    {
        return request("version " + path + " " + sim_hid_control::toHex(version));
    }

    // The version an accessory reports now; nothing when it cannot be read back.
    std::optional<std::string> reportedVersion(const std::string& path)
    {
        const auto parts = sim_hid_control::words(request("version " + path));
        if (parts.empty() || parts[0] != "ok") {
            return std::nullopt;
        }
        const auto text = sim_hid_control::fromHex(parts.size() > 1 ? parts[1] : std::string());
        return text ? std::optional<std::string>(std::string(text->begin(), text->end())) : std::nullopt;
    }

    // The firmware image an accessory took, at its offsets (zeros where nothing came yet).
    std::vector<uint8_t> receivedImage(const std::string& path)
    {
        const auto taken = reports("image " + path);
        return taken.empty() ? std::vector<uint8_t>{} : taken.front();
    }

    // How often the program opened the device, and how many ports it holds open now.
    std::optional<int> opens(const std::string& path) { return count("opens " + path); }
    std::optional<int> openPorts(const std::string& path) { return count("ports " + path); }

private:
    std::optional<int> count(const std::string& line)
    {
        const auto parts = sim_hid_control::words(request(line));
        if (parts.size() != 2 || parts[0] != "ok") {
            return std::nullopt;
        }
        return std::stoi(parts[1]);
    }

    std::vector<std::vector<uint8_t>> reports(const std::string& line)
    {
        std::vector<std::vector<uint8_t>> result;
        const auto parts = sim_hid_control::words(request(line));
        for (size_t at = 1; !parts.empty() && parts[0] == "ok" && at < parts.size(); ++at) {
            if (auto bytes = sim_hid_control::fromHex(parts[at])) {
                result.push_back(std::move(*bytes));
            }
        }
        return result;
    }

    int mFd = -1;
    std::string mPending;
};

} // namespace testing_support
