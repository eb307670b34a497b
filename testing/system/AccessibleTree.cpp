/*
 * Reads what one application shows on screen by asking the desktop's accessibility bus over D-Bus.
 * The constructor gets that bus's address from the session bus and opens the connection that all
 * later queries share. A search goes from the registry to the application with the wanted name,
 * then down through its windows, and the finding and waiting methods are filters over that walk.
 * Nothing is cached between calls, so each search sees the tree as it is then, and an element
 * found earlier may be gone when it is used. Failed calls come back as empty results, not as
 * errors.
 */
#include "AccessibleTree.h"

#include "testing/system/SystemEventually.h"

#include <systemd/sd-bus.h>

#include <sstream>

namespace system_tests {

namespace {

constexpr const char* kAccessible = "org.a11y.atspi.Accessible";
// The registry's children under the root path are the running applications, which is where every
// search starts.
constexpr const char* kRegistry = "org.a11y.atspi.Registry";
constexpr const char* kRootPath = "/org/a11y/atspi/accessible/root";
// Deeper than any window of ours; it only stops a tree that names itself among its descendants.
constexpr int kDepthLimit = 64;

// Owns a message or an error for the length of one call.
struct Reply {
    // Both members start empty, so the destructor is also right when the call was never sent.
    // Strings read from the message point into it and must be copied before the Reply goes out of
    // scope.
    sd_bus_message* message = nullptr;
    sd_bus_error error = SD_BUS_ERROR_NULL;
    ~Reply()
    {
        sd_bus_message_unref(message);
        sd_bus_error_free(&error);
    }
};

// The caller owns the returned connection; null means that it could not be set up.
sd_bus* openBus(const std::string& address)
{
    sd_bus* bus = nullptr;
    if (sd_bus_new(&bus) < 0) {
        return nullptr;
    }
    // The address and the client mode have to be set before the start. Client mode makes the
    // connection register with the bus daemon, without which it could not address other programs
    // by name.
    if (sd_bus_set_address(bus, address.c_str()) < 0 || sd_bus_set_bus_client(bus, 1) < 0 || sd_bus_start(bus) < 0) {
        sd_bus_unref(bus);
        return nullptr;
    }
    return bus;
}

// Calls a method that takes no arguments, or only the uint32 given. The accessibility bus starts its
// registry when first asked; on the session bus activation is off, which would otherwise start a
// launcher of its own (outside the desktop's process groups) when ours has not claimed its name yet.
bool call(sd_bus* bus, const AccessibleRef& target, const char* interface, const char* method, Reply& reply,
          std::optional<uint32_t> argument = std::nullopt)
{
    sd_bus_message* request = nullptr;
    if (sd_bus_message_new_method_call(bus, &request, target.bus.c_str(), target.path.c_str(), interface, method) < 0) {
        return false;
    }
    // Other destinations keep the default, which lets the bus start them. When the launcher's name
    // is not claimed yet the call simply fails, and the constructor asks again.
    bool ok = target.bus != "org.a11y.Bus" || sd_bus_message_set_auto_start(request, 0) >= 0;
    if (ok && argument) {
        ok = sd_bus_message_append(request, "u", *argument) >= 0;
    }
    // A timeout of 0 selects the library's default. The request is released whether or not the
    // call succeeded; the reply is a message of its own and stays with the caller.
    ok = ok && sd_bus_call(bus, request, 0, &reply.error, &reply.message) >= 0;
    sd_bus_message_unref(request);
    return ok;
}

// Asks for a property; the value is then read from the reply as a variant.
bool getProperty(sd_bus* bus, const AccessibleRef& target, const char* interface, const char* name, Reply& reply)
{
    sd_bus_message* request = nullptr;
    if (sd_bus_message_new_method_call(bus, &request, target.bus.c_str(), target.path.c_str(),
                                       "org.freedesktop.DBus.Properties", "Get") < 0) {
        return false;
    }
    // Get takes the interface and the property's name as two strings, which is why this does not
    // go through call().
    const bool sent = sd_bus_message_append(request, "ss", interface, name) >= 0 &&
                      sd_bus_call(bus, request, 0, &reply.error, &reply.message) >= 0;
    sd_bus_message_unref(request);
    return sent;
}

std::optional<std::string> textProperty(sd_bus* bus, const AccessibleRef& target, const char* interface, const char* name)
{
    Reply reply;
    // A variant holding anything but a string fails to read, so the caller gets nullopt for a
    // wrong type just as for a failed call.
    const char* value = nullptr;
    if (!getProperty(bus, target, interface, name, reply) || sd_bus_message_read(reply.message, "v", "s", &value) < 0 ||
        !value) {
        return std::nullopt;
    }
    return std::string(value);
}

// A failed call gives an empty list, the same as an element without children.
std::vector<AccessibleRef> children(sd_bus* bus, const AccessibleRef& parent)
{
    std::vector<AccessibleRef> result;
    Reply reply;
    if (!call(bus, parent, kAccessible, "GetChildren", reply) ||
        sd_bus_message_enter_container(reply.message, 'a', "(so)") < 0) {
        return result;
    }
    const char* name = nullptr;
    const char* path = nullptr;
    // Each entry pairs a bus name with an object path, since a child may belong to another
    // connection than its parent. The read returns 0 at the end of the array and a negative number
    // on an error; either ends the loop and keeps what was read.
    while (sd_bus_message_read(reply.message, "(so)", &name, &path) > 0) {
        result.push_back({name, path});
    }
    return result;
}

std::string roleName(sd_bus* bus, const AccessibleRef& element)
{
    Reply reply;
    const char* role = nullptr;
    if (!call(bus, element, kAccessible, "GetRoleName", reply) || sd_bus_message_read(reply.message, "s", &role) < 0) {
        return {};
    }
    // The returned string is copied out of the message before the Reply releases it.
    return role;
}

} // namespace

AccessibleTree::AccessibleTree(const std::string& sessionBusAddress, std::string application,
                               std::chrono::milliseconds limit)
    : mApplication(std::move(application))
{
    sd_bus* session = openBus(sessionBusAddress);
    if (!session) {
        return;
    }
    std::string address;
    // The launcher may still be starting, so the question is repeated until it gives a non-empty
    // address or the limit passes. After the limit the address stays empty and no accessibility
    // connection is opened.
    system_tests::eventually(
        [&] {
            Reply reply;
            const char* answer = nullptr;
            if (call(session, {"org.a11y.Bus", "/org/a11y/bus"}, "org.a11y.Bus", "GetAddress", reply) &&
                sd_bus_message_read(reply.message, "s", &answer) >= 0 && answer && *answer) {
                address = answer;
            }
            return !address.empty();
        },
        limit);
    sd_bus_unref(session);
    if (!address.empty()) {
        mBus = openBus(address);
    }
}

AccessibleTree::~AccessibleTree()
{
    // Sends what is still queued, closes the connection and drops the reference; a null connection
    // is accepted.
    sd_bus_flush_close_unref(mBus);
}

std::optional<AccessibleRef> AccessibleTree::application()
{
    if (!mBus) {
        return std::nullopt;
    }
    // The registry is started on the accessibility bus when first asked for.
    for (const auto& candidate : children(mBus, {kRegistry, kRootPath})) {
        // An application that does not answer yields nullopt, which never equals a name, so it is
        // passed over. With two of the same name the first one listed wins.
        if (textProperty(mBus, candidate, kAccessible, "Name") == mApplication) {
            return candidate;
        }
    }
    return std::nullopt;
}

// The list is in depth-first order, a parent before its children. The application's own root is
// not in it. Every element costs several calls made one after another, so the tree may change
// during the walk.
std::vector<AccessibleElement> AccessibleTree::showing()
{
    std::vector<AccessibleElement> elements;
    if (const auto root = application()) {
        for (const auto& window : children(mBus, *root)) {
            collect(window, 0, elements);
        }
    }
    return elements;
}

void AccessibleTree::collect(const AccessibleRef& element, int depth, std::vector<AccessibleElement>& into)
{
    // The state is asked for first, so a hidden subtree costs a single call; an element that has
    // vanished gives no state and is skipped alike. Windows start at depth 0, so elements down to
    // depth 64 are still collected.
    const auto now = states(element);
    // Nothing under an element that is not on screen is on screen: hidden windows and pages are
    // not walked.
    if (!now || depth > kDepthLimit || !((*now >> static_cast<uint32_t>(AccessibleState::Showing)) & 1U)) {
        return;
    }
    // An element may lack a name or description, or vanish between two calls; it is then listed
    // with empty strings.
    into.push_back({element, roleName(mBus, element), textProperty(mBus, element, kAccessible, "Name").value_or(""),
                    textProperty(mBus, element, kAccessible, "Description").value_or(""), *now});
    for (const auto& child : children(mBus, element)) {
        collect(child, depth + 1, into);
    }
}

std::optional<AccessibleElement> AccessibleTree::findWhere(const std::function<bool(const AccessibleElement&)>& match)
{
    // The whole tree is collected before the first match is looked for, so the result is the first
    // in tree order.
    for (auto& element : showing()) {
        if (match(element)) {
            return element;
        }
    }
    return std::nullopt;
}

std::optional<AccessibleElement> AccessibleTree::find(const std::string& role, const std::string& name)
{
    return findWhere([&](const AccessibleElement& element) { return element.role == role && element.name == name; });
}

std::optional<AccessibleElement> AccessibleTree::waitWhere(const std::function<bool(const AccessibleElement&)>& match,
                                                           std::chrono::milliseconds limit)
{
    std::optional<AccessibleElement> found;
    // Each try walks the tree anew and overwrites the last result, so after a timeout what is
    // returned is nullopt.
    system_tests::eventually([&] { return (found = findWhere(match)).has_value(); }, limit);
    return found;
}

std::optional<AccessibleElement> AccessibleTree::waitFor(const std::string& role, const std::string& name,
                                                         std::chrono::milliseconds limit)
{
    return waitWhere([&](const AccessibleElement& element) { return element.role == role && element.name == name; },
                     limit);
}

bool AccessibleTree::waitUntilGone(const std::string& role, const std::string& name, std::chrono::milliseconds limit)
{
    // Hidden counts as gone, because find() only sees what is showing. So does an application that
    // has left the bus, or a tree that has no connection.
    return system_tests::eventually([&] { return !find(role, name); }, limit);
}

std::optional<Extents> AccessibleTree::extents(const AccessibleRef& element)
{
    Reply reply;
    Extents box;
    // Passed as the method's one uint32 argument; it chooses the coordinates in which the position
    // is given.
    constexpr uint32_t kScreenCoordinates = 0;
    if (!mBus || !call(mBus, element, "org.a11y.atspi.Component", "GetExtents", reply, kScreenCoordinates) ||
        sd_bus_message_read(reply.message, "(iiii)", &box.x, &box.y, &box.width, &box.height) < 0) {
        return std::nullopt;
    }
    return box;
}

std::optional<uint64_t> AccessibleTree::states(const AccessibleRef& element)
{
    Reply reply;
    if (!mBus || !call(mBus, element, kAccessible, "GetState", reply) ||
        sd_bus_message_enter_container(reply.message, 'a', "u") < 0) {
        return std::nullopt;
    }
    uint64_t bits = 0;
    uint32_t word = 0;
    // The first word holds states 0 to 31 and the second 32 to 63: a second word of 2 sets bit 33.
    // The cast comes before the shift because a 32-bit value cannot be shifted by 32. A missing
    // second word leaves the upper bits zero.
    for (int index = 0; index < 2 && sd_bus_message_read(reply.message, "u", &word) > 0; ++index) {
        bits |= static_cast<uint64_t>(word) << (32 * index);
    }
    return bits;
}

// Builds its own request because call() passes at most one uint32, while GetText takes two signed
// offsets.
std::optional<std::string> AccessibleTree::text(const AccessibleRef& element)
{
    Reply reply;
    sd_bus_message* request = nullptr;
    if (!mBus || sd_bus_message_new_method_call(mBus, &request, element.bus.c_str(), element.path.c_str(),
                                                "org.a11y.atspi.Text", "GetText") < 0) {
        return std::nullopt;
    }
    // From the first character to the end.
    const bool sent = sd_bus_message_append(request, "ii", 0, -1) >= 0 &&
                      sd_bus_call(mBus, request, 0, &reply.error, &reply.message) >= 0;
    sd_bus_message_unref(request);
    const char* value = nullptr;
    // The reply is read only when the call went through, since otherwise there is no message.
    if (!sent || sd_bus_message_read(reply.message, "s", &value) < 0 || !value) {
        return std::nullopt;
    }
    return std::string(value);
}

std::optional<double> AccessibleTree::currentValue(const AccessibleRef& element)
{
    Reply reply;
    double value = 0;
    // The value must arrive as a double; a variant of another type gives nullopt.
    if (!mBus || !getProperty(mBus, element, "org.a11y.atspi.Value", "CurrentValue", reply) ||
        sd_bus_message_read(reply.message, "v", "d", &value) < 0) {
        return std::nullopt;
    }
    return value;
}

// Writes a line per showing element in tree order, such as: button "Save" (Stores the file). Depth
// and states are left out, and an empty text means that nothing was found showing.
std::string AccessibleTree::describe()
{
    std::ostringstream lines;
    for (const auto& element : showing()) {
        lines << element.role << " \"" << element.name << "\"";
        if (!element.description.empty()) {
            lines << " (" << element.description << ")";
        }
        lines << "\n";
    }
    return lines.str();
}

} // namespace system_tests
