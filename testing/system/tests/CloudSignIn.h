#pragma once

// The desktop program pointed at the loopback maker's cloud and signed in as a user does it: the
// sign-in window, the e-mail typed with real keys, the identity page in the program's own browser
// filled in and sent with real clicks and keys. For tests that start from a signed-in program.

#include "SystemRun.h"
#include "WindowRun.h"

#include "testing/NssTrust.h"
#include "testing/cloud/MakerCloud.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace system_tests {

// The program's environment for the cloud: its policy file and authority in the run's folder, and
// the browser's NSS database in the program's home (the same folder); `added` entries go with them.
inline WindowRun::SetUp pointedAt(testing_cloud::MakerCloud& cloud, std::vector<std::string> added = {})
{
    return [&cloud, added](const std::filesystem::path& folder) -> std::vector<std::string> {
        const auto policy = cloud.writePolicy(folder);
        if (!testing_support::trustInNssDatabase(folder, cloud.authority().authorityPem())) {
            ADD_FAILURE() << "certutil could not make the browser's NSS database";
        }
        std::vector<std::string> environment{"VAREN_PERIVOX_POLICY_FILE=" + policy.string(),
                                             "SSL_CERT_FILE=" + (folder / "authority.pem").string()};
        // The browser engine refuses to start its sandbox as root (Chromium exits the program), as
        // test machines and containers often run; a user's program never runs as root.
        if (::geteuid() == 0) {
            environment.push_back("QTWEBENGINE_DISABLE_SANDBOX=1");
        }
        // The engine frees one of its own objects through a base of another size (its own tests
        // turn that check off too); the program's own code is checked as in every run.
        environment.push_back("ASAN_OPTIONS=detect_leaks=0:new_delete_type_mismatch=0");
        environment.insert(environment.end(), added.begin(), added.end());
        return environment;
    };
}

// The requests the cloud received, one a line, for a failing test's message.
inline std::string requestLines(const testing_cloud::MakerCloud& cloud)
{
    std::string text;
    for (const auto& request : cloud.received()) {
        text += request.method + " " + request.path + "\n";
    }
    return text;
}

// How many lines of text hold `part`.
inline size_t countLines(const std::string& text, const std::string& part)
{
    std::istringstream lines(text);
    size_t count = 0;
    for (std::string line; std::getline(lines, line);) {
        count += line.find(part) != std::string::npos ? 1 : 0;
    }
    return count;
}

// How many lines of the program's log hold `part`.
inline size_t linesWith(const std::filesystem::path& log, const std::string& part)
{
    return countLines(testing_support::readWholeFile(log), part);
}

// The first start's sign-in as a user does it: Sign in, the e-mail typed into the window, and the
// identity page (asked for once) in the program's browser filled in and sent, up to the window's
// word that the sign-in succeeded and the main window that follows Done.
inline void signInThroughTheWindow(WindowRun& run, testing_cloud::MakerCloud& cloud)
{
    constexpr const char* kButton = "push button";
    // A text field is named by its placeholder while it is empty.
    constexpr const char* kEmailField = "name@example.com";
    auto& tree = run.tree();
    // On a loaded machine a click or key can reach the window before the control under it is
    // ready for it, and nothing happens; a user then does it again, and so does this sign-in,
    // only where doing it twice does no harm (no request to the cloud).
    std::optional<AccessibleElement> field;
    ASSERT_TRUE(run.click(kButton, "Sign in")) << run.program().output() << tree.describe();
    field = tree.waitFor("text", kEmailField, std::chrono::seconds(30));
    for (int attempt = 0; attempt < 3 && !field; ++attempt) {
        if (const auto button = tree.find(kButton, "Sign in")) {
            run.click(*button);
        }
        field = tree.waitFor("text", kEmailField, std::chrono::seconds(30));
    }
    ASSERT_TRUE(field) << tree.describe();
    const auto typed = [&] {
        const auto text = tree.findWhere([](const AccessibleElement& e) { return e.role == "text"; });
        return text && tree.text(text->ref) == cloud.account().email;
    };
    for (int attempt = 0; attempt < 4 && !typed(); ++attempt) {
        const auto text = tree.findWhere([](const AccessibleElement& e) { return e.role == "text"; });
        ASSERT_TRUE(text) << tree.describe();
        ASSERT_TRUE(run.click(*text));
        run.input().pressKey(keys::kEnd);
        for (size_t i = 0; i < cloud.account().email.size() + 8; ++i) {
            run.input().pressKey(keys::kBackSpace);
        }
        ASSERT_TRUE(run.input().type(cloud.account().email));
        testing_support::eventually(typed, std::chrono::seconds(30));
    }
    ASSERT_TRUE(typed()) << tree.describe();
    ASSERT_TRUE(run.click(kButton, "Next"));

    // The engine shows the identity page as a web document with no content open to a screen
    // reader, so its controls are found by the view's box and the page's own layout.
    const auto page = tree.waitWhere([](const AccessibleElement& e) { return e.role == "web document"; },
                                     std::chrono::minutes(5));
    ASSERT_TRUE(page) << tree.describe() << "\n" << requestLines(cloud);
    const auto pages = cloud.logOf(testing_cloud::Endpoint::Authorize);
    ASSERT_EQ(std::count_if(pages.begin(), pages.end(), [](const auto& entry) { return entry.method == "GET"; }), 1)
        << requestLines(cloud);
    using Layout = testing_cloud::SignInPageLayout;
    const auto submitted = [&] {
        const auto entries = cloud.logOf(testing_cloud::Endpoint::Authorize);
        return std::any_of(entries.begin(), entries.end(), [](const auto& entry) { return entry.method == "POST"; });
    };
    // The engine drops input that reaches a page before its first paint, which nothing open to a
    // screen reader shows; so, as a user whose clicks did nothing, a try whose form never reached
    // the cloud clears the fields and fills them in again. A form that reached the cloud is never
    // sent again.
    for (int attempt = 0; attempt < 4 && !submitted(); ++attempt) {
        // The document has no box of its own: the view that holds it (the element just above it) has.
        std::optional<Extents> view;
        const auto all = tree.showing();
        for (size_t i = 1; i < all.size(); ++i) {
            if (all[i].ref == page->ref) {
                view = tree.extents(all[i - 1].ref);
            }
        }
        ASSERT_TRUE(view && view->width > 0 && view->height > 0) << tree.describe();
        const auto clickAt = [&](int top) {
            run.input().click(view->x + Layout::kLeft + Layout::kWidth / 2, view->y + top + Layout::kHeight / 2);
        };
        const auto fillIn = [&](int top, const std::string& text) {
            clickAt(top);
            run.input().pressKey(keys::kEnd);
            for (size_t i = 0; i < text.size() + 8; ++i) {
                run.input().pressKey(keys::kBackSpace);
            }
            return run.input().type(text);
        };
        ASSERT_TRUE(fillIn(Layout::kEmailTop, cloud.account().email));
        ASSERT_TRUE(fillIn(Layout::kPasswordTop, cloud.account().password));
        clickAt(Layout::kSubmitTop);
        testing_support::eventually(submitted, std::chrono::seconds(45));
    }
    ASSERT_TRUE(testing_support::eventually([&] { return cloud.formsAccepted() == 1; }, std::chrono::minutes(3)))
        << requestLines(cloud);

    ASSERT_TRUE(tree.waitFor("label", "You have successfully signed in with your Halvo account.",
                             std::chrono::minutes(3)))
        << tree.describe() << "\n" << requestLines(cloud);
    ASSERT_TRUE(run.click(kButton, "Done"));
    ASSERT_TRUE(tree.waitFor(kButton, "Accessories", std::chrono::minutes(3))) << tree.describe();
}

} // namespace system_tests
