#pragma once

// A test's screen reader: the accessible tree of a running program, read over AT-SPI the way
// assistive technology reads it (the accessibility bus that org.a11y.Bus names on the session
// bus, the registry's desktop, the application of the program's name, and each element's role,
// name, states and extents). Tests find the controls a user sees by role and name and wait, on
// what the tree shows, for them to appear or go.

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

struct sd_bus;

namespace system_tests {

// An element of the tree as the registry names it: the application's bus name and the object path.
struct AccessibleRef {
    std::string bus;
    std::string path;
    bool operator==(const AccessibleRef&) const = default;
};

struct Extents {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    int centreX() const { return x + width / 2; }
    int centreY() const { return y + height / 2; }
};

// AT-SPI's states (the bit numbers of AtspiStateType) that tests look at.
enum class AccessibleState : uint32_t {
    Checked = 4,
    Enabled = 8,
    Focused = 12,
    Sensitive = 24,
    Showing = 25,
    Visible = 30,
};

struct AccessibleElement {
    AccessibleRef ref;
    std::string role; // AT-SPI's role name: "push button", "label", "slider", "check box", ...
    std::string name;
    std::string description;
    uint64_t states = 0;
    bool has(AccessibleState state) const { return (states >> static_cast<uint32_t>(state)) & 1U; }
};

class AccessibleTree {
public:
    // Connects to the accessibility bus of the session bus at address, once the launcher answers
    // there (within the limit). `application` is the name the program gives its accessible root.
    AccessibleTree(const std::string& sessionBusAddress, std::string application,
                   std::chrono::milliseconds limit = std::chrono::seconds(120));
    ~AccessibleTree();
    AccessibleTree(const AccessibleTree&) = delete;
    AccessibleTree& operator=(const AccessibleTree&) = delete;

    bool connected() const { return mBus != nullptr; }

    // Every element of the application's windows that is showing on screen, depth first; empty
    // while the application has not joined the registry.
    std::vector<AccessibleElement> showing();

    // The first showing element of the role whose name is name, or that match accepts.
    std::optional<AccessibleElement> find(const std::string& role, const std::string& name);
    std::optional<AccessibleElement> findWhere(const std::function<bool(const AccessibleElement&)>& match);

    // Waits until find answers, or until it no longer does; the limit only guards a hang.
    std::optional<AccessibleElement> waitFor(const std::string& role, const std::string& name,
                                             std::chrono::milliseconds limit = std::chrono::seconds(120));
    std::optional<AccessibleElement> waitWhere(const std::function<bool(const AccessibleElement&)>& match,
                                               std::chrono::milliseconds limit = std::chrono::seconds(120));
    bool waitUntilGone(const std::string& role, const std::string& name,
                       std::chrono::milliseconds limit = std::chrono::seconds(120));

    // The element's box in screen coordinates, its states now, the text of a text field and, for
    // a value control (a slider), its current value.
    std::optional<Extents> extents(const AccessibleRef& element);
    std::optional<uint64_t> states(const AccessibleRef& element);
    std::optional<std::string> text(const AccessibleRef& element);
    std::optional<double> currentValue(const AccessibleRef& element);

    // The showing elements as lines of role and name, for a failing test's message.
    std::string describe();

private:
    std::optional<AccessibleRef> application();
    void collect(const AccessibleRef& element, int depth, std::vector<AccessibleElement>& into);

    sd_bus* mBus = nullptr;
    std::string mApplication;
};

} // namespace system_tests
