// The About page and the program's own update over a fake support view model: the update box's
// states, the installer start behind its checksum, the policy switch, and the page's real QML.

#include "QuickTestHelpers.h"
#include "ShellTestSupport.h"

#include "CommonMsgBoxController.h"
#include "MainAboutPageController.h"

#include "IWQmlViewFactory.h"
#include "Strings/ResourceLoader.h"
#include "Utilities/FileDigest.h"
#include "WQuickView.h"
#include "holmar/ViewModels/ApplicationSupportViewModel/IApplicationSupportViewModel.h"
#include "testing/Eventually.h"
#include "testing/FakeResourceLoader.h"
#include "testing/HttpClientNetworkManager.h"
#include "testing/LoopbackHttpServer.h"
#include "testing/LogCapture.h"
#include "testing/qml/Screenshots.h"

#include <QDir>
#include <QImage>
#include <QQuickItem>
#include <QTest>

#include <gtest/gtest.h>

namespace {

using testing_support::LogCapture;

// Records what the page asks for and answers nothing by itself: a test decides when an answer
// comes and which, so each stage between question and answer can be examined. The methods the page
// does not use are empty.
class FakeSupportViewModel : public holmar::viewModels::IApplicationSupportViewModel {
public:
    void initialize() override {}
    std::string getAppVersion() override
    {
        // The "1.2.3" returned below turns up again in the up-to-date state and in the page's
        // version text.
        throwIfGone();
        return "1.2.3";
    }
    void checkUpgradeAvailable(const std::string& channel) override
    {
        // Throws before recording, so checks holds only the requests that got through.
        throwIfGone();
        checks.push_back(channel);
    }
    void downloadInstaller() override
    {
        throwIfGone();
        ++downloads;
    }
    void collectFeedbackLogs(const std::string&) override {}
    void cleanFeedbackLogs(const std::string&) override {}
    void collectAccessoryLogs(const std::string&) override {}
    holmar::viewModels::AccessoryLogButton getAccessoryLogButton() override { return {}; }
    void resetAccessoryLogButton() override {}
    // Does not throw when gone is set. It stays empty until installer() has written a file, and
    // the page takes an empty checksum as "no verified download".
    std::string getInstallerChecksum() override { return checksum; }

    // As the view model answers, from its network thread.
    void answerCheck(bool available, const std::string& version)
    {
        // The join makes the captures by reference valid for the thread's whole life. On return
        // the page's slot has been queued but has not run, so the test must drain the event loop
        // before it looks at the box.
        std::thread([&] {
            fireNotification([&](auto listener) { listener->onUpgradeAvailableEvent(available, version); });
        }).join();
    }
    void answerFailure()
    {
        std::thread([&] { fireNotification([&](auto listener) { listener->onUpgradeCheckFailed(); }); }).join();
    }
    void answerDownload(bool success, const std::string& path)
    {
        std::thread([&] {
            fireNotification([&](auto listener) { listener->onInstallerDownloadResult(success, path); });
        }).join();
    }

    // As the view model does once the core has gone.
    void throwIfGone()
    {
        if (gone) {
            throw dovra::expired_reference_exception("core");
        }
    }

    bool gone = false;
    // One entry per check, including the one the page's constructor makes when updates are
    // enabled.
    std::vector<std::string> checks;
    int downloads = 0;
    std::string checksum;
};

// One call of the launcher, kept so that the argument vector can be compared element by element.
struct Launch {
    std::vector<std::string> argv;
    bool elevated = false;
};

using quick_testing::click;
using quick_testing::drain;
using quick_testing::item;
using quick_testing::placedItem;

// What a box shows, in the page's own words (the fake loader answers "#<id>").
struct BoxState {
    QString caption;
    QString description;
    QString primary;
    QString secondary;
    bool inProgress;
};

BoxState stateOf(const UpdateMsgBoxController& box)
{
    return {box.contentCaptionText(), box.contentDescriptionText(), box.primaryBtnText(), box.secondaryBtnText(),
            box.showInprogress()};
}

// The ASSERT leaves this helper alone, not the test that called it, so callers go on after a
// missing box. The trace text tells which call failed.
void expectState(const QPointer<UpdateMsgBoxController>& box, const BoxState& expected, const char* where)
{
    SCOPED_TRACE(where);
    ASSERT_TRUE(box);
    const BoxState actual = stateOf(*box);
    EXPECT_EQ(actual.caption, expected.caption);
    EXPECT_EQ(actual.description, expected.description);
    EXPECT_EQ(actual.primary, expected.primary);
    EXPECT_EQ(actual.secondary, expected.secondary);
    EXPECT_EQ(actual.inProgress, expected.inProgress);
    // The title is given once, when the box is opened, and must survive each change of state.
    EXPECT_EQ(box->titleText(), QStringLiteral("Application update"));
}

// While work is in progress the primary text is empty and the secondary button is the way out:
// Cancel during the check, Close during the download.
const BoxState kChecking{"#435", "", "", "#420", true};
// A template's answer carries its value after a colon, so "#441:1.2.3" proves both the text id and
// the version put into it.
const BoxState kUpToDate{"#440", "#441:1.2.3", "#421", "", false};
const BoxState kCheckFailed{"Unable to check for updates", "Check your connection and try again later.", "#421", "",
                             false};
const BoxState kDownloading{"#442", "", "", "#421", true};
const BoxState kDownloadFailed{"Unable to download the update", "Check your connection and try again later.", "#421",
                               "", false};
// The one finished state here with two named buttons: restart now or do it later.
const BoxState kReady{"#443", "#444", "#445", "#446", false};
// The secondary text tells who opened the box: "#420" for a manual check, "#439" for a box the
// page opened on its own.
BoxState available(const char* secondary)
{
    return {"#436", "#437:2.0.0", "#425", secondary, false};
}

class AboutPageTest : public ::testing::Test {
protected:
    // Builds the page over the fakes but with real message boxes. The launcher and the exit
    // function just record, so a test can go through "Restart now" without starting or ending
    // anything. The configure view model stays null, as these tests do not need it.
    std::unique_ptr<MainAboutPageController> makePage(bool disabled = false, QString runningMode = {})
    {
        MainAboutPageController::Services services;
        services.support = viewModel;
        // The handle is taken from the fixture's loader at this moment; a test that wants another
        // loader must replace it before it makes the page.
        services.resourceLoader = dovra::handle<IResourceLoader>(loader);
        services.autoUpgradeDisabled = [disabled] { return disabled; };
        services.runningMode = [runningMode] { return runningMode; };
        services.launchInstaller = [this](const std::vector<std::string>& argv, bool elevated) {
            launches.push_back({argv, elevated});
            // Read at the time of the launch, so a test may change the outcome after the page was
            // made.
            return launchSucceeds;
        };
        services.openBox = [this](const QString& title, const QString& caption, const QString& description,
                                  const QString& primary, const QString& secondary) {
            auto box = UpdateMsgBoxController::showMsgBox(title, caption, description, primary, secondary);
            // Keeps a weak pointer to each box, which gives the number opened and shows by turning
            // null which ones are gone.
            boxes.push_back(box);
            return box;
        };
        services.exit = [this](int code) { exits.push_back(code); };
        return std::make_unique<MainAboutPageController>(std::move(services), nullptr);
    }

    // A downloaded installer whose checksum the fake view model vouches for.
    std::string installer(const std::string& name)
    {
        const auto path = folder.writeFile("Varen Perivox/" + name, "installer bytes");
        viewModel->checksum = *CryptoUtils::sha256OfFile(path.string());
        return path.string();
    }

    // Through the update to the ready box, on a manual check.
    QPointer<UpdateMsgBoxController> readyBox(MainAboutPageController& page, const std::string& path)
    {
        page.checkForUpdates();
        viewModel->answerCheck(true, "2.0.0");
        drain();
        boxes.back()->primaryButtonClicked();
        viewModel->answerDownload(true, path);
        drain();
        return boxes.back();
    }

    // Also called by the table tests at the start of a row, so that a box left open by one row
    // cannot be taken for a box of the next. Boxes that are already gone are null and skipped.
    void TearDown() override
    {
        for (auto& box : boxes) {
            if (box) {
                box->closeView();
            }
        }
        drain();
        drain();
    }

    // Declared first, so it is built before the other members and destroyed after them.
    RunningApp running;
    testing_support::TempDataFolder folder{"about"};
    std::shared_ptr<FakeSupportViewModel> viewModel = std::make_shared<FakeSupportViewModel>();
    // 437 and 441 are the two texts the page fills with a version, so the fake must treat them as
    // templates.
    std::shared_ptr<IResourceLoader> loader = std::make_shared<testing_support::FakeResourceLoader>(std::vector<int>{437, 441});
    std::vector<QPointer<UpdateMsgBoxController>> boxes;
    std::vector<Launch> launches;
    std::vector<int> exits;
    bool launchSucceeds = true;
};

TEST_F(AboutPageTest, PolicyDecidesWhetherThePageChecksWhenMade)
{
    LogCapture::instance().clear();
    auto enabled = makePage(false);
    EXPECT_FALSE(enabled->autoUpgradeDisabled());
    // Exactly one check, made by the constructor without any click.
    EXPECT_EQ(viewModel->checks, std::vector<std::string>{"stable"});
    EXPECT_EQ(LogCapture::instance().count("auto upgrade disabled: 0", "Debug"), 1u);

    // Cleared so that the second page's silence can be told from the first page's check.
    viewModel->checks.clear();
    auto disabled = makePage(true);
    EXPECT_TRUE(disabled->autoUpgradeDisabled());
    EXPECT_TRUE(viewModel->checks.empty());
    EXPECT_EQ(LogCapture::instance().count("auto upgrade disabled: 1", "Debug"), 1u);
    // A direct call stands in for a caller that bypasses the hidden button: it must neither ask
    // nor open a box.
    disabled->checkForUpdates();
    EXPECT_TRUE(viewModel->checks.empty());
    EXPECT_TRUE(boxes.empty());
    // The policy stops the update, not the version display.
    EXPECT_EQ(disabled->getCurrentVersion(), QStringLiteral("1.2.3"));
}

TEST_F(AboutPageTest, WithoutTheCoreClicksLogAndDoNothing)
{
    // Set before the page is made, so the constructor's own check already fails, and must do so
    // without throwing.
    viewModel->gone = true;
    LogCapture::instance().clear();
    auto page = makePage();
    EXPECT_EQ(page->getCurrentVersion(), QString());
    page->checkForUpdates();
    // Nobody will answer a check that could not be asked.
    expectState(page->updateMsgBox(), kCheckFailed, "without the core");
    // Puts the update state into the same box although the core is gone, so that the press below
    // reaches a download that throws.
    viewModel->answerCheck(true, "2.0.0");
    drain();
    page->updateMsgBox()->primaryButtonClicked();
    EXPECT_EQ(viewModel->downloads, 0);
    // Two: one from the constructor and one from the click. The single download error comes from
    // the press on the primary button.
    EXPECT_EQ(LogCapture::instance().count("Update check unavailable", "Error"), 2u);
    EXPECT_EQ(LogCapture::instance().count("Installer download unavailable", "Error"), 1u);
}

// Every road through the box, one row per answer sequence.
TEST_F(AboutPageTest, UpdateBoxFollowsTheAnswers)
{
    // The answers and the user's actions as one alphabet, so that a row can put them in any order,
    // late and repeated answers included.
    enum Step { ManualCheck, Available, NotAvailable, CheckFailed, CloseBox, PressPrimary, DownloadOk, DownloadFailed, DownloadEmpty };
    struct Row {
        const char* name;
        std::vector<Step> steps;
        size_t boxCount;          // boxes opened in all
        std::optional<BoxState> last; // the state of the newest box, if it is still open
        int downloads;
    };
    // A row that starts with an answer instead of ManualCheck answers the constructor's automatic
    // check. In "cancelled check then available", for instance, the first box is closed and its
    // pointer turns null, so the answer opens a second one with "#439": two boxes, no download.
    const std::vector<Row> rows = {
        {"automatic check finds nothing: no box", {NotAvailable}, 0, std::nullopt, 0},
        {"automatic check finds a version: Update and Remind later", {Available}, 1, available("#439"), 0},
        {"manual check waits", {ManualCheck}, 1, kChecking, 0},
        {"manual check finds nothing", {ManualCheck, NotAvailable}, 1, kUpToDate, 0},
        {"up to date Close closes the box", {ManualCheck, NotAvailable, PressPrimary}, 1, std::nullopt, 0},
        {"manual check fails: its text and Close", {ManualCheck, CheckFailed}, 1, kCheckFailed, 0},
        {"failed check Close closes the box", {ManualCheck, CheckFailed, PressPrimary}, 1, std::nullopt, 0},
        {"automatic check fails: no box", {CheckFailed}, 0, std::nullopt, 0},
        {"cancelled check then failure shows nothing", {ManualCheck, CloseBox, CheckFailed}, 1, std::nullopt, 0},
        {"a late failure leaves the answer shown", {ManualCheck, Available, CheckFailed}, 1, available("#420"), 0},
        {"manual check finds a version: Update and Cancel", {ManualCheck, Available}, 1, available("#420"), 0},
        {"cancelled check then available opens a new box", {ManualCheck, CloseBox, Available}, 2, available("#439"), 0},
        {"cancelled check then nothing shows nothing", {ManualCheck, CloseBox, NotAvailable}, 1, std::nullopt, 0},
        {"Update downloads", {ManualCheck, Available, PressPrimary}, 1, kDownloading, 1},
        {"download done: ready to install", {ManualCheck, Available, PressPrimary, DownloadOk}, 1, kReady, 1},
        {"failed download: its text and Close", {ManualCheck, Available, PressPrimary, DownloadFailed}, 1, kDownloadFailed, 1},
        {"failed download Close closes the box", {ManualCheck, Available, PressPrimary, DownloadFailed, PressPrimary}, 1, std::nullopt, 1},
        {"download fails after the box closed: no box", {ManualCheck, Available, PressPrimary, CloseBox, DownloadFailed}, 1, std::nullopt, 1},
        {"success without a path keeps downloading", {ManualCheck, Available, PressPrimary, DownloadEmpty}, 1, kDownloading, 1},
        {"download done after the box closed opens a new box", {ManualCheck, Available, PressPrimary, CloseBox, DownloadOk}, 2, kReady, 1},
        {"the same answer twice downloads once", {ManualCheck, Available, Available, PressPrimary}, 1, kDownloading, 1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        TearDown();
        boxes.clear();
        // The view model is shared by the rows, so its counter must start again at zero; the page
        // itself is new in each row.
        viewModel->downloads = 0;
        LogCapture::instance().clear();
        auto page = makePage();
        for (const Step step : row.steps) {
            switch (step) {
            case ManualCheck:
                page->checkForUpdates();
                break;
            case Available:
                viewModel->answerCheck(true, "2.0.0");
                break;
            case NotAvailable:
                viewModel->answerCheck(false, "");
                break;
            case CheckFailed:
                viewModel->answerFailure();
                break;
            case CloseBox:
                // The secondary button closes every state of the box.
                page->updateMsgBox()->secondaryButtonClicked();
                break;
            case PressPrimary:
                // Needs an open box: rows place this step only where the previous steps left one.
                page->updateMsgBox()->primaryButtonClicked();
                break;
            case DownloadOk:
                // Writes the file and sets its checksum before the path is announced, though these
                // rows stop short of installing it.
                viewModel->answerDownload(true, installer("setup.exe"));
                break;
            case DownloadFailed:
                viewModel->answerDownload(false, "");
                break;
            case DownloadEmpty:
                viewModel->answerDownload(true, "");
                break;
            }
            // Lets a queued answer or a closing box take effect before the next step; otherwise a
            // press could meet the handler of the previous state.
            drain();
            drain();
        }
        EXPECT_EQ(boxes.size(), row.boxCount);
        EXPECT_EQ(viewModel->downloads, row.downloads);
        // With an expected state the newest box must be open, visible and show it. Without one, a
        // box that was opened must have been deleted, not just hidden.
        if (row.last) {
            expectState(boxes.back(), *row.last, row.name);
            EXPECT_TRUE(boxes.back()->view() && boxes.back()->view()->isVisible());
        } else if (!boxes.empty()) {
            EXPECT_FALSE(boxes.back());
        }
        // No row presses "Restart now", so reaching the ready state must not start an installer or
        // end the program by itself.
        EXPECT_TRUE(launches.empty());
        EXPECT_TRUE(exits.empty());
    }
    EXPECT_EQ(LogCapture::instance().count("installerPath is empty, return.", "Error"), 0u); // cleared per row
}

TEST_F(AboutPageTest, DownloadFailuresAreLoggedAndAFailureIsShown)
{
    auto page = makePage();
    page->checkForUpdates();
    viewModel->answerCheck(true, "2.0.0");
    drain();
    page->updateMsgBox()->primaryButtonClicked();
    // Drops the lines of the check, so that the counts below belong to the download results alone.
    LogCapture::instance().clear();
    viewModel->answerDownload(true, "");
    drain();
    EXPECT_EQ(LogCapture::instance().count("installerPath is empty, return.", "Error"), 1u);
    expectState(page->updateMsgBox(), kDownloading, "after a success without a path");
    // The success without a path left the box in its downloading state, and a later failure must
    // still be able to end it.
    viewModel->answerDownload(false, "");
    drain();
    EXPECT_EQ(LogCapture::instance().count("Download installer failed, return", "Error"), 1u);
    expectState(page->updateMsgBox(), kDownloadFailed, "after a failure");
}

// "Restart now": the installer's kind decides the argument vector; nothing goes through a shell
// and the path with its space stays one argument.
TEST_F(AboutPageTest, RestartNowStartsTheVerifiedInstallerAndEnds)
{
    // An empty argv function means that no launch may happen; an empty logLine means that no log
    // line is checked.
    struct Row {
        const char* name;
        std::string file;
        QString runningMode;
        bool launchSucceeds;
        std::function<std::vector<std::string>(const std::string&)> argv; // empty: nothing starts
        bool elevated;
        std::vector<int> exits;
        const char* logLine;
        const char* level;
    };
    // The last two rows pin how the type is read: it is the text after the last dot of the whole
    // path, with its case kept. "setup.MSI" gives "MSI", and "v2.0/setup" has its last dot in the
    // folder name and gives "0/setup"; neither is started.
    const std::vector<Row> rows = {
        {"msi, elevated", "setup.msi", "", true,
         [](const std::string& p) { return std::vector<std::string>{"msiexec", "/i", p, "/qn"}; }, true, {0}, "", ""},
        {"msi refused", "setup.msi", "", false,
         [](const std::string& p) { return std::vector<std::string>{"msiexec", "/i", p, "/qn"}; }, true, {},
         "Fail to install: ", "Warn"},
        {"exe with the running mode", "setup.exe", "admin", true,
         [](const std::string& p) { return std::vector<std::string>{p, "/S", "/RunningMode=admin"}; }, false, {0}, "",
         ""},
        {"exe without a running mode", "setup.exe", "", true,
         [](const std::string& p) { return std::vector<std::string>{p, "/S", "/RunningMode="}; }, false, {0}, "", ""},
        {"a running mode is one argument", "setup.exe", "x /qn && y", true,
         [](const std::string& p) { return std::vector<std::string>{p, "/S", "/RunningMode=x /qn && y"}; }, false,
         {0}, "", ""},
        {"exe that fails to start keeps the program", "setup.exe", "", false,
         [](const std::string& p) { return std::vector<std::string>{p, "/S", "/RunningMode="}; }, false, {},
         "Fail to install: ", "Warn"},
        {"upper-case MSI is refused", "setup.MSI", "", true, nullptr, false, {}, "Incorrect installer type: MSI",
         "Error"},
        {"last dot in a folder name", "v2.0/setup", "", true, nullptr, false, {}, "Incorrect installer type: 0/setup",
         "Error"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        TearDown();
        boxes.clear();
        launches.clear();
        exits.clear();
        launchSucceeds = row.launchSucceeds;
        auto page = makePage(false, row.runningMode);
        // Comes before readyBox, which announces this path, so file and checksum exist when the
        // button is pressed.
        const std::string path = installer(row.file);
        auto box = readyBox(*page, path);
        expectState(box, kReady, row.name);
        // Cleared after the ready state is reached, so only lines written by the press are
        // counted.
        LogCapture::instance().clear();

        // The handler is connected directly, so the launch and the exit have been recorded when
        // this returns and no drain is needed.
        box->primaryButtonClicked();

        if (row.argv) {
            ASSERT_EQ(launches.size(), 1u);
            // The vectors are compared whole: a path split at its space, or a running mode split
            // into several arguments, would change the number of elements.
            EXPECT_EQ(launches[0].argv, row.argv(path));
            EXPECT_EQ(launches[0].elevated, row.elevated);
        } else {
            EXPECT_TRUE(launches.empty());
        }
        // One exit with code 0 after a successful start, and none after a refused one.
        EXPECT_EQ(exits, row.exits);
        if (*row.logLine) {
            EXPECT_EQ(LogCapture::instance().count(row.logLine, row.level), 1u);
        }
        if (row.exits.empty()) {
            // Still there to try again.
            expectState(box, kReady, "after a start that did not happen");
        }
    }
}

TEST_F(AboutPageTest, InstallerIsNotStartedUnlessItStillMatchesTheVerifiedDownload)
{
    // One row for each way the verification refuses a file: a different digest, a file that cannot
    // be read, and an empty checksum, which is refused before the file is opened.
    const struct {
        const char* name;
        std::function<void(const std::string& path)> change;
    } rows[] = {
        {"changed after the download", [](const std::string& p) { std::ofstream(p) << "other bytes"; }},
        {"removed", [](const std::string& p) { std::filesystem::remove(p); }},
        {"no verified download", [this](const std::string&) { viewModel->checksum.clear(); }},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        TearDown();
        boxes.clear();
        auto page = makePage();
        const std::string path = installer("setup.msi");
        auto box = readyBox(*page, path);
        // Done after the page has accepted the download and before the press, which shows that the
        // check takes place at installation time and not when the download ends.
        row.change(path);
        LogCapture::instance().clear();
        box->primaryButtonClicked();
        EXPECT_TRUE(launches.empty());
        EXPECT_TRUE(exits.empty());
        // The three refusals log different messages, but each names the path, so one count fits
        // them all.
        EXPECT_EQ(LogCapture::instance().count(path, "Error"), 1u);
        expectState(box, kReady, row.name);
    }
}

// Pictures of the page and of the box with an update ready, in the program's own texts.
TEST_F(AboutPageTest, PicturesOfThePageAndTheReadyBoxInBothThemes)
{
    // Replaced before the page is made, because makePage takes its handle from this member. The
    // real loader gives the texts a user would see.
    loader = std::make_shared<ResourceLoader>();
    auto page = makePage();
    auto factory = AppContext::instance()->getQmlViewFactory().lock();
    QPointer<WQuickView> window = factory->createQmlWindow(QStringLiteral("MainAboutPage.qml"), nullptr, page.get());
    ASSERT_TRUE(window);
    window->show();
    ASSERT_TRUE(placedItem(window->rootObject(), "checkForUpdatesButton"));
    EXPECT_EQ(testing_support::Screenshots::saveBothThemes(window.data(), "about_page"), QString());

    QPointer<UpdateMsgBoxController> box = readyBox(*page, installer("setup.exe"));
    ASSERT_TRUE(box && box->view());
    // The fake loader's answers begin with '#', so finding one here would mean that the pictures
    // show ids.
    EXPECT_EQ(box->contentCaptionText().toStdString().find('#'), std::string::npos) << "a text id, not a text";
    ASSERT_TRUE(placedItem(box->view()->rootObject(), "primaryButton"));
    EXPECT_EQ(testing_support::Screenshots::saveBothThemes(box->view(), "about_update_box_ready"), QString());
    // The window's QML uses the page, so the window goes first; the page is destroyed at the end
    // of the test.
    delete window.data();
}

// The page's own QML in a window, clicked as a user would: check, update, restart.
TEST_F(AboutPageTest, ClicksRunTheWholeUpdate)
{
    auto page = makePage();
    // Removes the constructor's check, so that the single entry expected below must come from the
    // click.
    viewModel->checks.clear();
    auto factory = AppContext::instance()->getQmlViewFactory().lock();
    QPointer<WQuickView> window = factory->createQmlWindow(QStringLiteral("MainAboutPage.qml"), nullptr, page.get());
    ASSERT_TRUE(window);
    window->show();
    QQuickItem* root = window->rootObject();
    ASSERT_NE(root, nullptr);
    // Compares the end alone, since the text may have a label in front of the version.
    EXPECT_TRUE(item(root, "versionText")->property("text").toString().endsWith(QStringLiteral("1.2.3")));

    click(placedItem(root, "checkForUpdatesButton"));
    EXPECT_EQ(viewModel->checks, std::vector<std::string>{"stable"});
    viewModel->answerCheck(true, "2.0.0");
    drain();
    QPointer<UpdateMsgBoxController> box = page->updateMsgBox();
    ASSERT_TRUE(box && box->view());
    expectState(box, available("#420"), "after the check");

    // Fetched once and used for both presses, as the same box passes from the update state to the
    // ready state.
    QQuickItem* boxRoot = box->view()->rootObject();
    click(placedItem(boxRoot, "primaryButton"));
    EXPECT_EQ(viewModel->downloads, 1);
    // The file is written only now, after the download was requested; its checksum is in place
    // before the result is announced.
    const std::string path = installer("setup.exe");
    viewModel->answerDownload(true, path);
    drain();
    expectState(box, kReady, "after the download");
    ASSERT_TRUE(placedItem(boxRoot, "primaryButton"));

    click(placedItem(boxRoot, "primaryButton"));
    ASSERT_EQ(launches.size(), 1u);
    EXPECT_EQ(launches[0].argv, (std::vector<std::string>{path, "/S", "/RunningMode="}));
    EXPECT_EQ(exits, std::vector<int>{0});

    // With the policy set the section is gone.
    page->setAutoUpgradeDisabled(true);
    // Polled with the event loop running, because the page's visibility need not have changed by
    // the time the setter returns.
    EXPECT_TRUE(testing_support::eventually([&] {
        QCoreApplication::processEvents();
        return !item(root, "applicationSection")->isVisible();
    }));
    delete window.data();
    drain();
}

} // namespace

namespace {

// The page as the main window makes it: from the composition root, with the machine policy file.
TEST(AboutPageFromTheMainWindow, ReadsTheMachinePolicyAndIsMadeOnce)
{
    RunningApp running;
    MainWindowController& mainWindow = *running.app().mainWindowController();
    // Only a REG_DWORD with the value 1 disables the update. An absent value, another number and
    // the text "1" leave it enabled.
    const struct {
        const char* name;
        const char* values;
        bool disabled;
    } rows[] = {
        {"absent", "", false},
        {"one", R"("DisableAutoUpgrade": {"type": "REG_DWORD", "value": 1})", true},
        {"other number", R"("DisableAutoUpgrade": {"type": "REG_DWORD", "value": 2})", false},
        {"text", R"("DisableAutoUpgrade": {"type": "REG_SZ", "value": "1"})", false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // The doubled backslashes stand in a raw string and are therefore JSON escapes, read as
        // one backslash each. The row's values go inside the innermost object, which stays empty
        // for "absent".
        const auto file = running.folders().folder().writeFile(
            std::string("policy-") + row.name + ".json",
            std::string(R"({"HKEY_LOCAL_MACHINE": {"Software\\Varen\\Varen Perivox": {)") + row.values + "}}}");
        // The store is given as a function, which holds its own copy of the file path and so does
        // not depend on this loop iteration.
        RegistryUtils::policyStore.set(
            [file] { return platform::PolicyStore(file, platform::PolicyStore::Ownership::TrustAnyOwner); });
        // A new page for each row, because the policy is read in the constructor; a page made
        // earlier would keep its old answer.
        MainAboutPageController page(nullptr);
        EXPECT_EQ(page.autoUpgradeDisabled(), row.disabled);
    }

    // The second request below must return the same pointer. The main window is the page's parent
    // and so owns it; the test must not delete it.
    WQmlController* about = mainWindow.getController(MainWindowController::About);
    ASSERT_NE(qobject_cast<MainAboutPageController*>(about), nullptr);
    EXPECT_EQ(about->parent(), &mainWindow);
    EXPECT_EQ(mainWindow.getController(MainWindowController::About), about);
}

// "Check for updates" clicked on the page the main window makes, over the program's own support
// view model: with no update service configured, and with one that refuses the connection, the
// box leaves its checking state for the failure text. The requests go through the tests' cpprest
// client, which reports a refused connection as a transport error, as the core's network manager
// does.
TEST(AboutPageFromTheMainWindow, AFailedCheckEndsTheBoxWithItsText)
{
    RunningApp running;
    auto network = std::make_shared<testing_support::HttpClientNetworkManager>();
    // Installed before the main window's page is requested, so that requests made from then on use
    // the tests' client.
    world().core->setNetworkManager(network);
    MainWindowController& mainWindow = *running.app().mainWindowController();
    auto* page = qobject_cast<MainAboutPageController*>(mainWindow.getController(MainWindowController::About));
    ASSERT_NE(page, nullptr);
    auto factory = AppContext::instance()->getQmlViewFactory().lock();
    QPointer<WQuickView> window = factory->createQmlWindow(QStringLiteral("MainAboutPage.qml"), nullptr, page);
    ASSERT_TRUE(window);
    window->show();

    // Nothing listens on an unused loopback port, so the connection is refused without leaving the
    // machine.
    const std::string refusing = "http://127.0.0.1:" + std::to_string(testing_support::unusedLoopbackPort());
    // The empty string stands for "no service configured" and leaves the value out of the policy
    // file altogether. The second round uses the same page, so it also shows that a failed check
    // does not block the next one.
    for (const std::string& service : {std::string(), refusing}) {
        SCOPED_TRACE(service.empty() ? "absent" : "refusing");
        std::string values;
        if (!service.empty()) {
            values = R"("ClientUpgradeUrl": {"type": "REG_SZ", "value": ")" + service + R"("})";
        }
        const auto file = running.folders().folder().writeFile(
            "policy-check.json", R"({"HKEY_LOCAL_MACHINE": {"Software\\Varen\\Varen Perivox": {)" + values + "}}}");
        // Replaced before the click, so that this round's check works with this round's service.
        RegistryUtils::policyStore.set(
            [file] { return platform::PolicyStore(file, platform::PolicyStore::Ownership::TrustAnyOwner); });

        click(placedItem(window->rootObject(), "checkForUpdatesButton"));
        QPointer<UpdateMsgBoxController> box = page->updateMsgBox();
        ASSERT_TRUE(box && box->view());
        // The failure arrives asynchronously, so events are processed until the progress flag
        // falls. The test for null inside keeps the condition from using a box that has gone.
        EXPECT_TRUE(quick_testing::processUntil([&] { return box && !box->showInprogress(); }));
        ASSERT_TRUE(box);
        EXPECT_EQ(box->contentCaptionText(), QStringLiteral("Unable to check for updates"));
        EXPECT_EQ(box->secondaryBtnText(), QString());
        // Close, the one button left, closes the box: the window is usable again.
        click(placedItem(box->view()->rootObject(), "primaryButton"));
        // Waits for the pointer to turn null, which proves that the box was deleted; the next
        // round then opens its own.
        EXPECT_TRUE(quick_testing::processUntil([&] { return !box; }));
    }
    // Only the window is deleted here; the page belongs to the main window.
    delete window.data();
    drain();
    // The client is shut down first and then taken out of the core, so later tests do not inherit
    // it.
    network->shutdown();
    world().core->setNetworkManager(nullptr);
}

} // namespace
