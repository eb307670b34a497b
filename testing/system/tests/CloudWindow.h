#pragma once

// The shipped desktop program against the loopback maker's cloud (testing/cloud/), first started
// with nobody signed in, and signed in as a user does it: the sign-in window, the e-mail typed with
// real keys, the identity page in the program's own browser filled in and sent with real clicks and
// keys. The program is pointed at the cloud only by the policy file, trusts it through
// SSL_CERT_FILE (OpenSSL) and an NSS database in its home (the browser).

#include "SystemRun.h"
#include "WindowRun.h"

#include "testing/NssTrust.h"
#include "testing/Sanitizers.h"
#include "testing/TestPaths.h"
#include "testing/cloud/MakerCloud.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>
#include <unistd.h>
#include <vector>

namespace system_tests {

using testing_cloud::Endpoint;
using testing_cloud::MakerCloud;

inline constexpr const char* kButton = "push button";
// A text field is named by its placeholder while it is empty.
inline constexpr const char* kEmailField = "name@example.com";

// The program's environment for the cloud: its policy file and authority in the run's folder, and
// the browser's NSS database in the program's home (the same folder).
inline WindowRun::SetUp pointedAt(MakerCloud& cloud)
{
    return [&cloud](const std::filesystem::path& folder) -> std::vector<std::string> {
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
#ifdef PERIVOX_ADDRESS_SANITIZER
        // The engine frees one of its own objects through a base of another size: the sanitizer
        // goes on after a report, and the engine delete gate stops the program at every report but
        // that one and checks for leaks at exit (testing/canary/EngineDeleteGate.h); full stacks,
        // as the window's other runs have them (SystemRun.h).
        environment.push_back("ASAN_OPTIONS=detect_leaks=1:halt_on_error=0:fast_unwind_on_malloc=0:leak_check_at_exit=0");
        environment.push_back(std::string("LD_PRELOAD=") + testing_support::testPath("ENGINE_DELETE_GATE_PRELOAD"));
#else
        environment.push_back("ASAN_OPTIONS=detect_leaks=1");
#endif
        // The program loads the engine: the suppressions of the programs that load it.
        // The leak gate the engine delete gate runs at exit reads the leaked blocks' addresses.
        environment.push_back(std::string("LSAN_OPTIONS=suppressions=") +
                              testing_support::testPath("LSAN_WEBENGINE_SUPPRESSIONS") + ":report_objects=1");
        return environment;
    };
}

inline size_t countOf(const MakerCloud& cloud, Endpoint endpoint, const std::string& method)
{
    size_t count = 0;
    for (const auto& entry : cloud.logOf(endpoint)) {
        count += entry.method == method ? 1 : 0;
    }
    return count;
}

// Every request the cloud received: no token in any address, and the ones that carry a token
// carry it in the Authorization header.
inline void expectTokensOnlyInHeaders(const MakerCloud& cloud)
{
    for (const auto& entry : cloud.log()) {
        EXPECT_FALSE(entry.tokenInUrl) << entry.method << " " << entry.path;
        for (const auto& header : entry.tokenHeaders) {
            EXPECT_EQ(header, "Authorization") << entry.method << " " << entry.path;
        }
    }
}

// The value of a form field in a request body (no token is one of the fields asked for here).
inline std::string formField(const std::string& body, const std::string& name)
{
    const auto at = ("&" + body).find("&" + name + "=");
    if (at == std::string::npos) {
        return {};
    }
    const auto from = at + name.size() + 1;
    return body.substr(from, body.find('&', from) - from);
}

// A time of the cloud's log as the program's log writes its own ("2026-12-16T23:11:23.567Z"), so
// that a failing test's two logs can be read side by side.
inline std::string systemTimeOf(std::chrono::steady_clock::time_point at)
{
    const auto now = std::chrono::system_clock::now();
    const auto when = now - std::chrono::duration_cast<std::chrono::system_clock::duration>(
                                std::chrono::steady_clock::now() - at);
    const std::time_t seconds = std::chrono::system_clock::to_time_t(when);
    const auto milliseconds =
        std::chrono::duration_cast<std::chrono::milliseconds>(when.time_since_epoch()).count() % 1000;
    std::tm parts{};
    ::gmtime_r(&seconds, &parts);
    char text[40];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", parts.tm_year + 1900, parts.tm_mon + 1,
                  parts.tm_mday, parts.tm_hour, parts.tm_min, parts.tm_sec, static_cast<int>(milliseconds));
    return text;
}

// The requests the cloud received, for a failing test's message: when each was answered, the
// token requests with their grant and scope, and those that came to the impostor.
inline std::string requestsOf(const MakerCloud& cloud)
{
    std::string text;
    // The log's entries and the requests are kept side by side, in the order they came.
    const auto received = cloud.received();
    const auto log = cloud.log();
    for (size_t index = 0; index < received.size(); ++index) {
        const auto& request = received[index];
        if (index < log.size()) {
            text += systemTimeOf(log[index].at) + (log[index].atImpostor ? " (impostor) " : " ");
        }
        text += request.method + " " + request.path;
        if (request.path == "/v1/oauth2/token") {
            text += " grant_type=" + formField(request.body, "grant_type") + " scope=" + formField(request.body, "scope");
        }
        text += "\n";
    }
    return text;
}

// Checks the quit that SIGTERM starts: exit status 0 and no sanitizer report. Answers what the
// program wrote.
inline std::string expectCleanQuit(WindowRun& run)
{
    const auto [status, output] = run.stopProgram();
    EXPECT_EQ(status, 0) << output;
    EXPECT_NE(output.find("Quit requested by signal 15"), std::string::npos) << output;
    EXPECT_FALSE(system_tests::hasSanitizerReport(output)) << output;
    return output;
}

// The sign-in window's e-mail page as a user fills it in: Sign in on the first start's welcome
// page (when it shows), the e-mail (the account's unless another is given) typed with real keys,
// and Next.
inline void submitEmailThroughTheWindow(WindowRun& run, MakerCloud& cloud, const std::string& address = {})
{
    const std::string email = address.empty() ? cloud.account().email : address;
    auto& tree = run.tree();
    // On a loaded machine a click or key can reach the window before the control under it is
    // ready for it, and nothing happens; a user then does it again, and so does this sign-in,
    // only where doing it twice does no harm (no request to the cloud).
    const auto isField = [](const AccessibleElement& e) { return e.role == "text"; };
    const auto ready = tree.waitWhere(
        [&](const AccessibleElement& e) { return isField(e) || (e.role == kButton && e.name == "Sign in"); },
        std::chrono::minutes(3));
    ASSERT_TRUE(ready) << run.program().output() << tree.describe();
    auto field = tree.findWhere(isField);
    for (int attempt = 0; attempt < 4 && !field; ++attempt) {
        if (const auto button = tree.find(kButton, "Sign in")) {
            run.click(*button);
        }
        field = tree.waitWhere(isField, std::chrono::seconds(30));
    }
    ASSERT_TRUE(field) << tree.describe();
    const auto typedText = [&] {
        const auto text = tree.findWhere(isField);
        return text ? tree.text(text->ref) : std::string();
    };
    const auto typed = [&] { return typedText() == email; };
    for (int attempt = 0; attempt < 4 && !typed(); ++attempt) {
        const auto text = tree.findWhere(isField);
        ASSERT_TRUE(text) << tree.describe();
        ASSERT_TRUE(run.click(*text));
        run.input().pressKey(keys::kEnd);
        for (size_t i = 0; i < email.size() + 8; ++i) {
            run.input().pressKey(keys::kBackSpace);
        }
        ASSERT_TRUE(run.input().type(email));
        system_tests::eventually(typed, std::chrono::seconds(30));
    }
    ASSERT_TRUE(typed()) << tree.describe();
    // Next moves the window to its busy page, where the field goes; a click that did nothing is
    // made again (a second click could not reach the busy page, which has no Next).
    const auto moved = [&] { return !tree.findWhere(isField); };
    for (int attempt = 0; attempt < 4 && !moved(); ++attempt) {
        ASSERT_TRUE(run.click(kButton, "Next")) << tree.describe();
        system_tests::eventually(moved, std::chrono::seconds(30));
    }
    ASSERT_TRUE(moved()) << tree.describe();
}

// The identity page in the program's browser, filled in and sent: answers once the cloud has
// accepted one more form than `formsBefore`.
inline void fillInTheIdentityPage(WindowRun& run, MakerCloud& cloud, size_t formsBefore = 0)
{
    auto& tree = run.tree();
    // The engine shows the page as a web document with no content open to a screen reader (Qt
    // WebEngine 6.4 under AT-SPI), so its controls are found by the view's box and the page's own
    // layout, which the cloud serves.
    const auto isDocument = [](const AccessibleElement& e) { return e.role == "web document"; };
    ASSERT_TRUE(tree.waitWhere(isDocument, std::chrono::minutes(5))) << tree.describe() << "\n" << requestsOf(cloud);
    using Layout = testing_cloud::SignInPageLayout;
    // The engine drops input that reaches a page before its first paint, which nothing open to a
    // screen reader shows; so, as a user whose clicks did nothing, a try whose form never reached
    // the cloud clears the fields and fills them in again. A form the cloud refused (on a loaded
    // machine a key can be lost, and the cloud shows the page again with its error) is filled in
    // again too, and the output says so. A form the cloud took is never sent again.
    bool refused = false;
    for (int attempt = 0; attempt < 4 && cloud.formsAccepted() == formsBefore; ++attempt) {
        if (attempt > 0 && refused) {
            std::cerr << "The cloud refused the form as typed; it is filled in again.\n";
        }
        const size_t postsBefore = countOf(cloud, Endpoint::Authorize, "POST");
        const size_t refusedBefore = cloud.formsRefused();
        const auto submitted = [&] { return countOf(cloud, Endpoint::Authorize, "POST") > postsBefore; };
        // A refused form's page is a new document.
        const auto page = tree.waitWhere(isDocument, std::chrono::minutes(1));
        ASSERT_TRUE(page) << tree.describe();
        // The document has no box of its own: the view that holds it (the element just above it) has.
        std::optional<system_tests::Extents> view;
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
        system_tests::eventually(submitted, std::chrono::seconds(45));
        if (submitted()) {
            system_tests::eventually(
                [&] { return cloud.formsAccepted() > formsBefore || cloud.formsRefused() > refusedBefore; },
                std::chrono::seconds(45));
            refused = cloud.formsRefused() > refusedBefore;
            if (!refused) {
                break;
            }
        }
    }
    ASSERT_TRUE(system_tests::eventually([&] { return cloud.formsAccepted() == formsBefore + 1; },
                                            std::chrono::minutes(3)))
        << requestsOf(cloud);
}

// The code page ends the browser's part: the program exchanges the code, and the window says the
// user is signed in; Done leads to the main window.
inline void finishSignInThroughTheWindow(WindowRun& run, MakerCloud& cloud)
{
    auto& tree = run.tree();
    ASSERT_TRUE(tree.waitFor("label", "You have successfully signed in with your Halvo account.",
                             std::chrono::minutes(3)))
        << tree.describe() << "\n" << requestsOf(cloud);
    ASSERT_TRUE(run.click(kButton, "Done"));
    ASSERT_TRUE(tree.waitFor(kButton, "Accessories", std::chrono::minutes(3))) << tree.describe();
}

// The first start's sign-in as a user does it: Sign in, the e-mail typed into the window, and the
// identity page in the program's browser filled in and sent, up to the window's word that the
// sign-in succeeded and the main window that follows Done.
inline void signInThroughTheWindow(WindowRun& run, MakerCloud& cloud)
{
    submitEmailThroughTheWindow(run, cloud);
    if (testing::Test::HasFatalFailure()) {
        return;
    }
    // The e-mail check, then the identity page in the program's browser.
    const auto page = run.tree().waitWhere([](const AccessibleElement& e) { return e.role == "web document"; },
                                           std::chrono::minutes(5));
    ASSERT_TRUE(page) << run.tree().describe() << "\n" << requestsOf(cloud);
    ASSERT_EQ(countOf(cloud, Endpoint::Authorize, "GET"), 1U) << requestsOf(cloud);
    fillInTheIdentityPage(run, cloud);
    if (testing::Test::HasFatalFailure()) {
        return;
    }
    finishSignInThroughTheWindow(run, cloud);
}

// The first start's sign-in done through the window, the program's sign-in completed and the
// device registered: what every test of the signed-in window starts from.
inline void signInAsAUserDoes(WindowRun& run, MakerCloud& cloud)
{
    ASSERT_TRUE(cloud.eventChannelOnServicePort())
        << "the loopback cloud could not listen on port 443, which the program's event channel always "
           "dials: run the system tests as root or with CAP_NET_BIND_SERVICE";
    ASSERT_EQ(run.failure(), "");
    signInThroughTheWindow(run, cloud);
    if (testing::Test::HasFatalFailure()) {
        return;
    }
    EXPECT_TRUE(system_tests::waitForLine(run.log(), {"Login completed successfully"}));
    EXPECT_TRUE(system_tests::eventually(
        [&] { return countOf(cloud, Endpoint::Registration, "POST") >= 1; }, std::chrono::minutes(3)))
        << requestsOf(cloud);
}

class SignedInAgainstTheCloud : public testing::Test {
protected:
    void SetUp() override { signInAsAUserDoes(run, cloud); }

    MakerCloud cloud;
    WindowRun run{true, pointedAt(cloud)};
};

} // namespace system_tests
