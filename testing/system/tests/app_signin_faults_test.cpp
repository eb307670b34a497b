// The shipped desktop program's first sign-in against the loopback maker's cloud while each
// endpoint the sign-in reaches fails in turn: answered 500, a body cut short, a hang, and a
// certificate of another authority. For each one the sign-in window says so within the program's
// request time-out and two seconds, its Back leads to the e-mail page, and once the fault is
// lifted the user's next try signs in. What the window shows is read as a screen reader reads it,
// what the program asked for from the cloud's log.
//
// While an endpoint hangs, the policy file gives the program a request time-out of a few seconds
// ("RequestTimeoutSeconds"), so the hang costs those seconds rather than the shipped 30. Every
// other exchange has the shipped time-outs: on an overloaded machine a TLS handshake or an answer
// can take longer than those few seconds, and a sign-in meant to succeed would then fail. The
// program's shared REST clients keep the time-out they were made with until the sign-in's next
// token drops them, so the rows whose endpoint comes before the identity page have the short
// time-out from the start and meet the hang first; the rows past the page have it from the page
// on. The last try meets a token endpoint slower than the short time-out, and still signs in.
//
// An endpoint is one program run that meets its faults one after the other, as a user who tries
// again would: a sign-in window opened again from the main window gets no typed keys on this
// desktop (an X server without a window manager), so the first start's window is the one used
// throughout.

#include "CloudWindow.h"
#include "StoreFiles.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <csignal>

#include <iostream>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace {

using namespace system_tests;
using encryption::DatabaseEncryptionKeyType;
using testing_cloud::Fault;
using Clock = std::chrono::steady_clock;

// The request time-out the policy file gives the program. It holds for every request of the step,
// the sound ones before the hanging one too: on a test machine loaded twice over, the sanitizer
// build's TLS handshake for a sound code exchange took four seconds, so it is well past that.
constexpr uint32_t kTimeoutSeconds = 6;
constexpr auto kTimeout = std::chrono::seconds(kTimeoutSeconds);
constexpr auto kSlack = std::chrono::seconds(2);

constexpr const char* kCheckFailed = "We couldn't check your email. Check your connection and try again.";
constexpr const char* kSignInFailed = "We couldn't sign you in. Check your connection and try again.";
constexpr const char* kSignedIn = "You have successfully signed in with your Halvo account.";

// The endpoints of the sign-in, whose requests mark when the program last asked something of it.
constexpr Endpoint kSignInEndpoints[] = {Endpoint::Catalogue,   Endpoint::ActivationCheck, Endpoint::Token,
                                         Endpoint::CodeExchange, Endpoint::Authorize,      Endpoint::Region,
                                         Endpoint::Registration, Endpoint::IdentityLookup};

struct Row {
    Endpoint endpoint;
    const char* message;
    // The identity page is filled in before the endpoint is reached.
    bool pastThePage;
    std::vector<Fault> faults;
    // The program's log line that starts the step (where the program's own work before it, such as
    // opening the user's store, takes time of its own); empty where the cloud's log marks it.
    const char* startLine;
};

using SystemClock = std::chrono::system_clock;

// The time of a program log line ("2026-12-16T23:11:23.567Z <Debug> ..."), if it has one.
std::optional<SystemClock::time_point> timeOfLogLine(const std::string& line)
{
    std::tm parts{};
    int milliseconds = 0;
    if (std::sscanf(line.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d.%3dZ", &parts.tm_year, &parts.tm_mon, &parts.tm_mday,
                    &parts.tm_hour, &parts.tm_min, &parts.tm_sec, &milliseconds) != 7) {
        return std::nullopt;
    }
    parts.tm_year -= 1900;
    parts.tm_mon -= 1;
    return SystemClock::from_time_t(::timegm(&parts)) + std::chrono::milliseconds(milliseconds);
}

// Waits until the label shows; answers when the look that found it began (the label was not there
// at the look before), so that the time a look of the whole tree takes is not counted.
std::optional<SystemClock::time_point> waitForLabel(AccessibleTree& tree, const std::string& label,
                                                    std::chrono::milliseconds limit)
{
    const auto deadline = Clock::now() + limit;
    for (;;) {
        const auto look = SystemClock::now();
        if (tree.find("label", label)) {
            return look;
        }
        if (Clock::now() > deadline) {
            return std::nullopt;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

std::string nameOf(const Row& row)
{
    std::string name = testing_cloud::nameOf(row.endpoint);
    name.erase(std::remove(name.begin(), name.end(), ' '), name.end());
    return name;
}

// The stores of the one user folder in the data folder (a failed sign-in names no previous user),
// not the guest's that the program keeps while nobody is signed in.
std::optional<UserStores> onlyUserStores(const std::filesystem::path& data)
{
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(data, error)) {
        const std::string name = entry.path().filename().string();
        const bool guest = name.size() >= 6 && name.compare(name.size() - 6, 6, "_guest") == 0;
        if (entry.is_directory() && !guest && std::filesystem::exists(entry.path() / "dovra_roaming_store.db")) {
            return UserStores{entry.path(), entry.path().filename().string()};
        }
    }
    return std::nullopt;
}

// The program's request time-out, through its policy file: the short one, or (none) the shipped ones.
bool withShortTimeOut(MakerCloud& cloud, bool shortOne = true)
{
    cloud.setPolicyNumber("RequestTimeoutSeconds", shortOne ? kTimeoutSeconds : 0);
    return shortOne;
}

bool isDocument(const AccessibleElement& element)
{
    return element.role == "web document";
}

// The tokens left in the user's roaming store, by the names they are kept under, read with the
// stand-alone SQLCipher build.
std::vector<std::string> storedTokensIn(const std::filesystem::path& home)
{
    const auto stores = onlyUserStores(home / "data");
    if (!stores) {
        return {};
    }
    const auto key = storeKeyHex(home, *stores, DatabaseEncryptionKeyType(1));
    const auto rows = queryStore(stores->roamingStore(), key,
                                 "SELECT TYPE FROM Credentials WHERE VALUE <> '' AND TYPE IN ('CloudAccessToken', "
                                 "'KmsAccessToken', 'CloudAppsRefreshTokenKey', 'KMSRefreshTokenKey', "
                                 "'RefreshToken');");
    return rows.exitCode == 0 ? rows.rows : std::vector<std::string>{"the store did not open"};
}

// A step that fails prints what the program logged during it.
struct LogOnFailure {
    WindowRun& run;
    size_t from;
    ~LogOnFailure()
    {
        if (testing::Test::HasFailure()) {
            std::cerr << "The program's log during the failed step:\n" << testing_support::readFileFrom(run.log(), from);
        }
    }
};

class SignInFault : public testing::TestWithParam<Row> {
protected:
    void SetUp() override
    {
        ASSERT_EQ(run.failure(), "");
        if (GetParam().endpoint == Endpoint::CodeExchange) {
            // The sign-in page and the code exchange share the identity broker's host: for the page
            // to load in the browser while the program's own exchange meets another authority, the
            // browser (as a user's system might) trusts that authority too. The engine reads its
            // authorities when the first page is asked for.
            ASSERT_TRUE(testing_support::alsoTrustInNssDatabase(run.folder(), cloud.strangerAuthorityPem(),
                                                                "Perivox stranger authority"));
        }
    }

    // When the failing step began: the latest request the cloud logged for the sign-in, or the
    // program's own line that starts the step when that comes later (both in system time).
    SystemClock::time_point stepStarted(size_t loggedFrom) const
    {
        Clock::time_point last{};
        for (const auto& entry : cloud.log()) {
            if (std::find(std::begin(kSignInEndpoints), std::end(kSignInEndpoints), entry.endpoint) !=
                std::end(kSignInEndpoints)) {
                last = std::max(last, entry.at);
            }
        }
        SystemClock::time_point started =
            SystemClock::now() - std::chrono::duration_cast<SystemClock::duration>(Clock::now() - last);
        if (const char* marker = GetParam().startLine) {
            forEachLine(testing_support::readFileFrom(run.log(), loggedFrom), [&](std::string_view line) {
                if (line.find(marker) != std::string_view::npos) {
                    if (const auto at = timeOfLogLine(std::string(line))) {
                        started = std::max(started, *at);
                    }
                }
                return false;
            });
        }
        return started;
    }

    bool showsEmailPage()
    {
        return run.tree()
            .waitWhere([](const AccessibleElement& e) { return e.role == "text"; }, std::chrono::minutes(3))
            .has_value();
    }

    std::vector<std::string> storedTokens() { return storedTokensIn(run.folder()); }

    // The running program's request time-out, its policy file written anew.
    void useShortTimeOut(bool shortOne)
    {
        withShortTimeOut(cloud, shortOne);
        cloud.writePolicy(run.folder());
    }

    MakerCloud cloud;
    // The rows past the identity page start with the shipped time-outs.
    const bool mShortTimeOut = withShortTimeOut(cloud, !GetParam().pastThePage);
    WindowRun run{true, pointedAt(cloud)};
};

TEST_P(SignInFault, ThePageSaysSoInTimeBackLeadsToTheEmailPageAndTheNextTrySignsIn)
{
    const Row& row = GetParam();
    auto& tree = run.tree();
    size_t forms = 0;
    for (const Fault fault : row.faults) {
        SCOPED_TRACE(std::string(testing_cloud::nameOf(row.endpoint)) + ": " + testing_cloud::nameOf(fault));
        cloud.fail(row.endpoint, fault);
        const size_t requestsBefore = cloud.logOf(row.endpoint).size();
        const size_t logged = testing_support::fileSize(run.log());
        const LogOnFailure diagnosis{run, logged};
        submitEmailThroughTheWindow(run, cloud);
        ASSERT_FALSE(HasFatalFailure());
        if (row.pastThePage) {
            if (fault == Fault::Hang) {
                // The requests that showed the page are done; the hanging one is yet to come.
                ASSERT_TRUE(tree.waitWhere(isDocument, std::chrono::minutes(5))) << tree.describe();
                useShortTimeOut(true);
            }
            fillInTheIdentityPage(run, cloud, forms++);
            ASSERT_FALSE(HasFatalFailure());
        }

        // The message, in time: at most the request time-out and two seconds after the last
        // request the program made for the sign-in (retries of a failing request included).
        const auto shownAt = waitForLabel(tree, row.message, std::chrono::minutes(3));
        ASSERT_TRUE(shownAt) << tree.describe() << "\n" << requestsOf(cloud);
        const auto late = *shownAt - stepStarted(logged);
        EXPECT_LE(late, kTimeout + kSlack)
            << std::chrono::duration_cast<std::chrono::milliseconds>(late).count() << " ms after the step began\n"
            << requestsOf(cloud);
        if (fault != Fault::WrongCertificate) {
            EXPECT_GT(cloud.logOf(row.endpoint).size(), requestsBefore) << requestsOf(cloud);
        }
        EXPECT_FALSE(tree.find("label", kSignedIn));
        // "Try again" is offered beside Back.
        EXPECT_TRUE(tree.find(kButton, "Try again")) << tree.describe();

        if (row.endpoint == Endpoint::Registration) {
            // The half sign-in is undone: no token stays in the stores, no event channel was tried.
            EXPECT_TRUE(system_tests::eventually([&] { return storedTokens().empty(); }, std::chrono::minutes(1)))
                << testing::PrintToString(storedTokens());
            EXPECT_TRUE(cloud.logOf(Endpoint::EventChannel).empty()) << requestsOf(cloud);
        }

        // Back leads to the e-mail page at once.
        ASSERT_TRUE(run.click(kButton, "Back")) << tree.describe();
        ASSERT_TRUE(showsEmailPage()) << tree.describe();
        EXPECT_FALSE(tree.find("label", row.message)) << tree.describe();
        // The next try follows at once: a half sign-in Back left is undone meanwhile, and the
        // next login waits for that undo rather than being refused.
        cloud.fail(row.endpoint, Fault::None);
        if (fault == Fault::Hang) {
            useShortTimeOut(false);
        }
    }

    // The fault lifted, the next try signs in, though each token answer takes longer than the
    // short time-out (as on an overloaded machine): that time-out was the hang's alone.
    const LogOnFailure diagnosis{run, testing_support::fileSize(run.log())};
    cloud.setSlowAnswerDelay(kTimeout + kSlack);
    cloud.fail(Endpoint::Token, Fault::Slow);
    submitEmailThroughTheWindow(run, cloud);
    ASSERT_FALSE(HasFatalFailure());
    fillInTheIdentityPage(run, cloud, forms);
    ASSERT_FALSE(HasFatalFailure());
    finishSignInThroughTheWindow(run, cloud);
    ASSERT_FALSE(HasFatalFailure());
    cloud.fail(Endpoint::Token, Fault::None);
    EXPECT_TRUE(waitForLine(run.log(), {"Login completed successfully"})) << requestsOf(cloud);
    EXPECT_TRUE(system_tests::eventually([&] { return cloud.eventChannel().openConnections() == 1; },
                                            std::chrono::minutes(3)))
        << requestsOf(cloud);
    // A code is never sent twice, and nothing of the program went on past a refused certificate
    // (the browser, which trusts the impostor for the code exchange's row, loads its page there).
    std::set<std::string> codes;
    for (const auto& request : cloud.received()) {
        if (formField(request.body, "grant_type") == "authorization_code") {
            EXPECT_TRUE(codes.insert(formField(request.body, "code")).second) << "a code sent twice";
        }
    }
    EXPECT_LE(codes.size(), cloud.formsAccepted());
    for (const auto& entry : cloud.log()) {
        const bool browserAtTheImpostor = row.endpoint == Endpoint::CodeExchange &&
                                          entry.endpoint != Endpoint::CodeExchange && entry.endpoint != Endpoint::Token;
        EXPECT_FALSE(entry.atImpostor && !browserAtTheImpostor)
            << "a request went on past a refused certificate: " << entry.path;
    }
    expectCleanQuit(run);
    expectTokensOnlyInHeaders(cloud);
}

// The hang first: the short time-out it needs is lifted after it.
const std::vector<Fault> kEveryFault = {Fault::Hang, Fault::ServerError, Fault::CutBody, Fault::WrongCertificate};
const std::vector<Fault> kNoCertificate = {Fault::Hang, Fault::ServerError, Fault::CutBody};

std::string rowName(const testing::TestParamInfo<Row>& info)
{
    return nameOf(info.param);
}

// One program run per endpoint, each an instantiation of its own so that CTest runs them side by
// side. A certificate of another authority at discovery's host is the policy file's matter, read
// at start: DiscoveryAtAnImpostor below meets it as a first start of its own. The account check
// shares discovery's host, where such a certificate is met first.
INSTANTIATE_TEST_SUITE_P(Discovery, SignInFault,
                         testing::Values(Row{Endpoint::Catalogue, kCheckFailed, false, kNoCertificate,
                                             "Started - Discovering pre-login services"}),
                         rowName);
INSTANTIATE_TEST_SUITE_P(ProgramsOwnToken, SignInFault,
                         testing::Values(Row{Endpoint::Token, kCheckFailed, false, kEveryFault,
                                             "Started - Obtain Client Credentials token"}),
                         rowName);
INSTANTIATE_TEST_SUITE_P(AccountCheck, SignInFault,
                         testing::Values(Row{Endpoint::ActivationCheck, kCheckFailed, false, kNoCertificate,
                                             "Started - Check if user is activated"}),
                         rowName);
INSTANTIATE_TEST_SUITE_P(CodeExchange, SignInFault,
                         testing::Values(Row{Endpoint::CodeExchange, kSignInFailed, true, kEveryFault,
                                             "Login request received with type AuthorizationCode"}),
                         rowName);
INSTANTIATE_TEST_SUITE_P(Registration, SignInFault,
                         testing::Values(Row{Endpoint::Registration, kSignInFailed, true, kEveryFault, nullptr}),
                         rowName);
INSTANTIATE_TEST_SUITE_P(UsersOwnRecord, SignInFault,
                         testing::Values(Row{Endpoint::IdentityLookup, kSignInFailed, true, kEveryFault,
                                             "Login completed successfully"}),
                         rowName);

// The user's own record cannot be read, so the sign-in stops half done: the login completed, the
// device registered and its event channel open, the account unknown and the window saying the
// sign-in failed. Whichever way the user then leaves it, nothing of it stays.
class HalfSignIn : public testing::Test {
protected:
    HalfSignIn() { cloud.fail(Endpoint::IdentityLookup, Fault::ServerError); }

    void reachTheMessage()
    {
        ASSERT_TRUE(cloud.eventChannelOnServicePort())
            << "the loopback cloud could not listen on port 443: run the system tests as root or with "
               "CAP_NET_BIND_SERVICE";
        ASSERT_EQ(run.failure(), "");
        submitEmailThroughTheWindow(run, cloud);
        ASSERT_FALSE(HasFatalFailure());
        fillInTheIdentityPage(run, cloud);
        ASSERT_FALSE(HasFatalFailure());
        ASSERT_TRUE(run.tree().waitFor("label", kSignInFailed, std::chrono::minutes(3)))
            << run.tree().describe() << "\n" << requestsOf(cloud);
        // The tokens reach the stores through their queue.
        ASSERT_TRUE(system_tests::eventually([&] { return !storedTokens().empty(); }, std::chrono::minutes(1)))
            << filesUnder(run.folder() / "data");
        ASSERT_EQ(countOf(cloud, Endpoint::Registration, "POST"), 1U) << requestsOf(cloud);
        ASSERT_TRUE(system_tests::eventually([&] { return cloud.eventChannel().openConnections() == 1; },
                                             std::chrono::minutes(3)))
            << requestsOf(cloud);
    }

    // Undone as a sign-out does it: no token in the stores, the event channel closed, the device
    // deleted at the cloud.
    void expectUndone()
    {
        EXPECT_TRUE(system_tests::eventually([&] { return storedTokens().empty(); }, std::chrono::minutes(1)))
            << testing::PrintToString(storedTokens()) << "\nThe program's log:\n"
            << testing_support::readWholeFile(run.log());
        EXPECT_TRUE(system_tests::eventually([&] { return cloud.eventChannel().openConnections() == 0; },
                                             std::chrono::minutes(3)))
            << requestsOf(cloud);
        EXPECT_TRUE(system_tests::eventually([&] { return countOf(cloud, Endpoint::Registration, "DELETE") == 1; },
                                             std::chrono::minutes(3)))
            << requestsOf(cloud);
    }

    // The next start of the program: its first-start welcome page, and the cloud hears nothing
    // from it once its check for a remembered user has answered.
    void expectAWelcomeAndSilentStart(const char* checkAnswered)
    {
        const size_t received = cloud.log().size();
        ASSERT_TRUE(run.restartProgram());
        auto& tree = run.tree();
        EXPECT_TRUE(tree.waitFor("label", "Welcome to the Varen Perivox", std::chrono::minutes(3)))
            << run.program().output() << tree.describe();
        EXPECT_TRUE(tree.waitFor(kButton, "Skip", std::chrono::minutes(3))) << tree.describe();
        // The log is this start's own.
        EXPECT_TRUE(waitForLine(run.log(), {checkAnswered})) << run.program().output();
        // Removed through the stores' queue.
        EXPECT_TRUE(system_tests::eventually([&] { return storedTokens().empty(); }, std::chrono::minutes(1)))
            << testing::PrintToString(storedTokens());
        EXPECT_EQ(cloud.log().size(), received) << requestsOf(cloud);
        EXPECT_FALSE(tree.find(kButton, cloud.account().displayName)) << tree.describe();
        expectCleanQuit(run);
        EXPECT_EQ(cloud.log().size(), received) << requestsOf(cloud);
    }

    std::vector<std::string> storedTokens() { return storedTokensIn(run.folder()); }

    MakerCloud cloud;
    WindowRun run{true, pointedAt(cloud)};
};

TEST_F(HalfSignIn, ClosingTheWindowOnTheMessageUndoesIt)
{
    reachTheMessage();
    ASSERT_FALSE(HasFatalFailure());
    auto& tree = run.tree();
    const auto close = tree.waitFor(kButton, "Close");
    ASSERT_TRUE(close && run.click(*close)) << tree.describe();
    expectUndone();
    // The main window comes up signed out.
    EXPECT_TRUE(tree.waitFor(kButton, "Sign in", std::chrono::minutes(3))) << tree.describe();
    EXPECT_FALSE(tree.find(kButton, cloud.account().displayName)) << tree.describe();
    expectCleanQuit(run);
    expectTokensOnlyInHeaders(cloud);
}

TEST_F(HalfSignIn, QuittingUndoesItAndTheNextStartWelcomesAndSendsNothing)
{
    reachTheMessage();
    ASSERT_FALSE(HasFatalFailure());
    expectCleanQuit(run);
    expectUndone();
    expectAWelcomeAndSilentStart("Could not find previous user in the shared database.");
    expectTokensOnlyInHeaders(cloud);
}

// Ended without a chance to undo anything (killed): the next start finds the tokens without a
// completed sign-in, starts signed out and removes them without a word to the cloud.
TEST_F(HalfSignIn, ANextStartAfterTheProgramWasKilledWelcomesAndSendsNothing)
{
    reachTheMessage();
    ASSERT_FALSE(HasFatalFailure());
    // The sign-in named its user for the next start before it stopped.
    ASSERT_TRUE(system_tests::eventually([&] { return previousUserStores(run.folder() / "data").has_value(); },
                                         std::chrono::minutes(1)));
    run.program().signal(SIGKILL);
    run.program().wait();
    ASSERT_FALSE(storedTokens().empty());
    expectAWelcomeAndSilentStart("The stored tokens belong to a sign-in that never completed");
    EXPECT_EQ(countOf(cloud, Endpoint::Registration, "DELETE"), 0U) << requestsOf(cloud);
}

// Discovery's host presents another authority's certificate from the first start on: the page
// says so in time and Back answers; started again with the policy put right, the sign-in goes
// through.
class DiscoveryAtAnImpostor : public testing::Test {
protected:
    DiscoveryAtAnImpostor()
    {
        withShortTimeOut(cloud);
        cloud.fail(Endpoint::Catalogue, Fault::WrongCertificate);
    }
    MakerCloud cloud;
};

TEST_F(DiscoveryAtAnImpostor, ThePageSaysSoAndAStartWithTheRightHostSignsIn)
{
    WindowRun run{true, pointedAt(cloud)};
    ASSERT_EQ(run.failure(), "");
    auto& tree = run.tree();
    submitEmailThroughTheWindow(run, cloud);
    ASSERT_FALSE(HasFatalFailure());
    const auto started = Clock::now();
    ASSERT_TRUE(tree.waitFor("label", kCheckFailed, std::chrono::minutes(3))) << tree.describe();
    EXPECT_LE(Clock::now() - started, kTimeout + kSlack);
    ASSERT_TRUE(run.click(kButton, "Back")) << tree.describe();
    ASSERT_TRUE(tree.waitWhere([](const AccessibleElement& e) { return e.role == "text"; }, std::chrono::minutes(3)))
        << tree.describe();
    EXPECT_TRUE(cloud.log().empty()) << requestsOf(cloud);
    expectCleanQuit(run);

    // The machine's policy names the right host again.
    cloud.fail(Endpoint::Catalogue, Fault::None);
    cloud.writePolicy(run.folder());
    ASSERT_TRUE(run.restartProgram());
    signInThroughTheWindow(run, cloud);
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_TRUE(waitForLine(run.log(), {"Login completed successfully"})) << requestsOf(cloud);
    for (const auto& entry : cloud.log()) {
        EXPECT_FALSE(entry.atImpostor) << "a request went on past a refused certificate: " << entry.path;
    }
    expectCleanQuit(run);
}

// The browser engine of the sign-in window cannot start (its data folder cannot be made: a file
// stands where it goes): the page says so instead of staying blank, and Back answers.
class BrowserThatCannotStart : public testing::Test {
protected:
    MakerCloud cloud;
    WindowRun run{true, [this](const std::filesystem::path& folder) {
                      auto environment = pointedAt(cloud)(folder);
                      const auto data = folder / "data";
                      std::filesystem::create_directories(data);
                      std::filesystem::permissions(data, std::filesystem::perms::owner_all,
                                                   std::filesystem::perm_options::replace);
                      std::ofstream(data / "WebView2AuthLang") << "not a folder";
                      return environment;
                  }};
};

TEST_F(BrowserThatCannotStart, ThePageSaysSoAndBackAnswers)
{
    ASSERT_EQ(run.failure(), "");
    auto& tree = run.tree();
    submitEmailThroughTheWindow(run, cloud);
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_TRUE(tree.waitFor("label", "The sign-in page couldn't be opened. Please try again.",
                             std::chrono::minutes(3)))
        << tree.describe() << "\n" << requestsOf(cloud);
    EXPECT_TRUE(waitForLine(run.log(), {"WebView2 failed to initialize."}));
    EXPECT_EQ(countOf(cloud, Endpoint::Authorize, "GET"), 0U) << requestsOf(cloud);
    ASSERT_TRUE(run.click(kButton, "Back")) << tree.describe();
    EXPECT_TRUE(tree.waitWhere([](const AccessibleElement& e) { return e.role == "text"; }, std::chrono::minutes(3)))
        << tree.describe();
    expectCleanQuit(run);
}

// Started as root (a root session, sudo, a container) with the browser engine's sandbox on, as
// nothing but the tests switches it off: the engine, which would end the whole program at its
// start, is not started. The page says it couldn't be opened, the window goes on answering (Back,
// the e-mail again, the same message), and SIGTERM ends the program cleanly.
class BrowserAsRootWithItsSandbox : public testing::Test {
protected:
    MakerCloud cloud;
    WindowRun run{true, [this](const std::filesystem::path& folder) {
                      auto environment = pointedAt(cloud)(folder);
                      std::erase_if(environment, [](const std::string& entry) {
                          return entry.rfind("QTWEBENGINE_", 0) == 0;
                      });
                      return environment;
                  }};
};

TEST_F(BrowserAsRootWithItsSandbox, ThePageSaysSoTheWindowAnswersAndTheProgramEndsCleanly)
{
    if (::geteuid() != 0) {
        GTEST_SKIP() << "the engine refuses its sandbox only as root";
    }
    ASSERT_EQ(run.failure(), "");
    auto& tree = run.tree();
    for (int round = 0; round < 2; ++round) {
        submitEmailThroughTheWindow(run, cloud);
        ASSERT_FALSE(HasFatalFailure());
        EXPECT_TRUE(tree.waitFor("label", "The sign-in page couldn't be opened. Please try again.",
                                 std::chrono::minutes(3)))
            << tree.describe() << "\n" << requestsOf(cloud);
        ASSERT_TRUE(run.click(kButton, "Back")) << tree.describe();
        EXPECT_TRUE(tree.waitWhere([](const AccessibleElement& e) { return e.role == "text"; },
                                   std::chrono::minutes(3)))
            << tree.describe();
    }
    EXPECT_TRUE(waitForLine(run.log(), {"does not run as root with its sandbox on"}));
    EXPECT_TRUE(waitForLine(run.log(), {"WebView2 failed to initialize."}));
    EXPECT_EQ(countOf(cloud, Endpoint::Authorize, "GET"), 0U) << requestsOf(cloud);
    expectCleanQuit(run);
}

// The next start of a signed-in program renews its tokens by itself (the cloud's tokens live ten
// seconds here, so they are due soon after every start) while the token endpoint fails: the user stays
// signed in, nothing asks for the identity page, and the program tries the renewal again by its
// own retry loop; once the fault is lifted the renewal succeeds. A certificate of another
// authority is not reached here: the renewal goes to the identity broker the sign-in stored.
class RefreshFailsAtTheNextStart : public SignedInAgainstTheCloud {
protected:
    // Ten seconds: a stored token then has whole seconds left whenever the program still takes it
    // (before 90 % of its lifetime), so each start renews within seconds.
    RefreshFailsAtTheNextStart() { cloud.setTokenLifetime(std::chrono::seconds(10)); }

    size_t refreshes() const
    {
        size_t count = 0;
        for (const auto& request : cloud.received()) {
            count += request.path == "/v1/oauth2/token" && formField(request.body, "grant_type") == "refresh_token";
        }
        return count;
    }
};

TEST_F(RefreshFailsAtTheNextStart, KeepsTheUserSignedInAndTriesAgainUntilTheFaultIsLifted)
{
    ASSERT_TRUE(waitForLine(run.log(), {"Login completed successfully"})) << requestsOf(cloud);
    expectCleanQuit(run);
    const size_t pages = countOf(cloud, Endpoint::Authorize, "GET");
    for (const Fault fault : {Fault::ServerError, Fault::CutBody, Fault::Hang}) {
        SCOPED_TRACE(testing_cloud::nameOf(fault));
        cloud.fail(Endpoint::Token, fault);
        const size_t before = refreshes();
        ASSERT_TRUE(run.restartProgram());
        auto& tree = run.tree();
        // The user kept: the main window with the user's avatar, and no sign-in window.
        ASSERT_TRUE(tree.waitFor(kButton, cloud.account().displayName, std::chrono::minutes(3)))
            << run.program().output() << tree.describe();
        EXPECT_FALSE(tree.find("label", "Welcome to the Varen Perivox")) << tree.describe();
        // The renewal fails, and the program asks again by itself (a hang only once the token
        // request's own time-out, 25 s as shipped, has ended the first try).
        EXPECT_TRUE(waitForLine(run.log(), {"Failed to get access tokens"})) << requestsOf(cloud);
        EXPECT_TRUE(system_tests::eventually([&] { return refreshes() >= before + 3; }, std::chrono::minutes(3)))
            << requestsOf(cloud);
        cloud.fail(Endpoint::Token, Fault::None);
        // The window still answers: the avatar's menu opens with the user's address.
        ASSERT_TRUE(run.click(kButton, cloud.account().displayName)) << tree.describe();
        EXPECT_TRUE(system_tests::eventually(
            [&] {
                return tree.findWhere([&](const AccessibleElement& e) { return e.name == cloud.account().email; })
                    .has_value();
            },
            std::chrono::minutes(3)))
            << tree.describe();
        expectCleanQuit(run);
    }

    // Lifted: the next start renews the tokens and the user goes on signed in.
    const size_t before = refreshes();
    ASSERT_TRUE(run.restartProgram());
    ASSERT_TRUE(run.tree().waitFor(kButton, cloud.account().displayName, std::chrono::minutes(3)))
        << run.tree().describe();
    EXPECT_TRUE(system_tests::eventually([&] { return refreshes() >= before + 2; }, std::chrono::minutes(3)))
        << requestsOf(cloud);
    EXPECT_TRUE(waitForLine(run.log(), {"Auth tokens refreshed"})) << requestsOf(cloud);
    expectCleanQuit(run);
    // The log is this start's own.
    EXPECT_EQ(linesWith(run.log(), "Failed to get access tokens"), 0U) << requestsOf(cloud);
    EXPECT_EQ(countOf(cloud, Endpoint::Authorize, "GET"), pages) << requestsOf(cloud);
    EXPECT_EQ(countOf(cloud, Endpoint::Authorize, "POST"), 1U) << requestsOf(cloud);
    expectTokensOnlyInHeaders(cloud);
}

} // namespace
