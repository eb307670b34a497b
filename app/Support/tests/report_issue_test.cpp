/*
 * Follows an issue report from the support page to the command line of the mail program. A fake
 * support view model records which logs are collected and removed, while ReportIssueController and
 * the default mail hand-off run for real against FakeMailProgram. The collection's answer is a
 * queued call, so a test has to deliver posted events before the controller knows the zip path.
 * Destroying the controller is what asks for the logs to be removed.
 */
#include "MainSupportPageController.h"
#include "ReportIssueController.h"
#include "SupportTestSupport.h"

#include "testing/FakeMailProgram.h"
#include "testing/LogCapture.h"
#include "testing/TempDataFolder.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

using Args = std::vector<std::string>;

// Gathers "logs" into a zip path the test chose, synchronously, as the real collection does; the
// answer reaches the controller only through the event loop.
class FakeSupportViewModel : public holmar::viewModels::IApplicationSupportViewModel {
public:
    void initialize() override {}
    std::string getAppVersion() override { return "V"; }
    void checkUpgradeAvailable(const std::string&) override {}
    void downloadInstaller() override {}
    void collectFeedbackLogs(const std::string& name) override
    {
        collected.push_back(name);
        // Answers with the zipPath of this moment, so a test sets it before it makes the
        // controller, whose constructor starts the collection.
        fireNotification([this](auto listener) { listener->onLogCollectionCompleted(zipPath); });
    }
    void cleanFeedbackLogs(const std::string& name) override { cleaned.push_back(name); }
    void collectAccessoryLogs(const std::string&) override {}
    holmar::viewModels::AccessoryLogButton getAccessoryLogButton() override { return {}; }
    void resetAccessoryLogButton() override {}
    std::string getInstallerChecksum() override { return {}; }

    std::string zipPath;
    std::vector<std::string> collected;
    std::vector<std::string> cleaned;
};

class ReportIssue : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Starts from a copy of the services ConfigureWorld has set and replaces one member. An
        // otherwise empty SupportServices would send the configuration view model and the view
        // factory back to AppContext and lose the recorded dialogs.
        SupportServices services = supportServices();
        services.supportViewModel = [vm = viewModel] {
            return std::shared_ptr<holmar::viewModels::IApplicationSupportViewModel>(vm);
        };
        setSupportServices(services);
    }

    // A report ready to send: subject, details, frequency and logs.
    std::unique_ptr<ReportIssueController> readyReport(const std::string& zip)
    {
        viewModel->zipPath = zip;
        auto report = std::make_unique<ReportIssueController>();
        // Delivers the queued onLogCollectionCompleted. Without it mLogZipPath stays empty and the
        // report would go without its zip.
        QCoreApplication::sendPostedEvents();
        report->setIssueSubject("Camera froze");
        report->setIssueDetail("Crash");
        report->setIssueFrequency(ReportIssueController::Rarely);
        return report;
    }

    support_testing::ConfigureWorld world;
    std::shared_ptr<FakeSupportViewModel> viewModel = std::make_shared<FakeSupportViewModel>();
    testing_support::FakeMailProgram mailProgram;
    testing_support::TempDataFolder folder{"report-issue"};
};

// Frequencies outside 0 to 4, here 7 and -1, leave the name empty but keep the label and both
// blank lines.
TEST_F(ReportIssue, BodyJoinsDetailsFrequencyAndVersion)
{
    struct Case {
        int frequency;
        std::string body;
    };
    const Case cases[] = {
        {ReportIssueController::Rarely, "Crash\r\n\r\nFrequency: Rarely\r\n\r\nVersion: V"},
        {ReportIssueController::OneTime, "Crash\r\n\r\nFrequency: OneTime\r\n\r\nVersion: V"},
        {ReportIssueController::Sometimes, "Crash\r\n\r\nFrequency: Sometimes\r\n\r\nVersion: V"},
        {7, "Crash\r\n\r\nFrequency: \r\n\r\nVersion: V"},
        {-1, "Crash\r\n\r\nFrequency: \r\n\r\nVersion: V"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ReportIssueController::reportBody("Crash", c.frequency, "V"), c.body) << c.frequency;
    }
}

TEST_F(ReportIssue, TheMailProgramGetsSubjectBodyZipAndBothRecipients)
{
    // Two letters are enough as content: the controller asks whether the path is a regular file
    // and does not look inside.
    const auto zip = folder.writeFile("logs.zip", "PK");
    auto report = readyReport(zip.string());
    ASSERT_TRUE(report->logReady());
    ASSERT_EQ(viewModel->collected, Args{report->feedbackID().toStdString()});
    EXPECT_FALSE(report->feedbackID().isEmpty());
    report->setEmailAddress("it@example.com");
    // This check sets the flag sendReport goes by; the setter above does not touch it.
    ASSERT_TRUE(report->checkEmailVaild("it@example.com"));
    QSignalSpy sent(report.get(), &ReportIssueController::reportSent);

    report->sendReport();
    ASSERT_EQ(sent.count(), 1);
    EXPECT_TRUE(sent[0][0].toBool());
    // The zip path is an argument of its own, while both addresses share one mailto argument, the
    // user's first because sendMail appends the mailbox.
    EXPECT_EQ(mailProgram.arguments(),
              (Args{"--utf8", "--subject", "Camera froze", "--body", "Crash\r\n\r\nFrequency: Rarely\r\n\r\nVersion: V",
                    "--attach", zip.string(),
                    std::string("mailto:it@example.com,") + ReportIssueController::kSupportMailbox}));
}

TEST_F(ReportIssue, RecipientsFollowTheAddressCheck)
{
    struct Case {
        QString typed;
        bool valid;
        std::string mailto;
    };
    const std::string support = ReportIssueController::kSupportMailbox;
    const Case cases[] = {
        {"", true, "mailto:" + support},                     // the support mailbox alone
        {"not-an-address", false, "mailto:" + support},      // an invalid one is never sent to
        {"team@example.org", true, "mailto:team@example.org," + support},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed.toStdString());
        auto report = readyReport(folder.writeFile("logs.zip", "PK").string());
        report->setEmailAddress(c.typed);
        EXPECT_EQ(report->checkEmailVaild(c.typed), c.valid);
        EXPECT_EQ(report->emailVaild(), c.valid);
        // The fake keeps the arguments of earlier runs, so growth proves a new run and the last
        // argument belongs to it.
        const size_t before = mailProgram.arguments().size();
        report->sendReport();
        const Args args = mailProgram.arguments();
        ASSERT_GT(args.size(), before);
        EXPECT_EQ(args.back(), c.mailto);
    }
}

TEST_F(ReportIssue, WithoutAZipTheReportGoesWithoutAttachment)
{
    // Zipping failed (empty path), or named a file that is not there, or a folder.
    const std::string cases[] = {"", (folder / "missing.zip").string(), folder.str()};
    // isAttachable turns down each of these, so the mail goes on without an attachment and is
    // still reported as sent.
    for (const std::string& zip : cases) {
        SCOPED_TRACE(zip);
        // Cleared in each round, so the warning found below comes from this report.
        testing_support::LogCapture::instance().clear();
        auto report = readyReport(zip);
        EXPECT_TRUE(report->logReady()) << "an empty path still ends the wait";
        QSignalSpy sent(report.get(), &ReportIssueController::reportSent);
        const size_t before = mailProgram.arguments().size();
        report->sendReport();
        ASSERT_EQ(sent.count(), 1);
        EXPECT_TRUE(sent[0][0].toBool());
        const Args args = mailProgram.arguments();
        const Args run(args.begin() + static_cast<long>(before), args.end());
        EXPECT_EQ(std::count(run.begin(), run.end(), "--attach"), 0);
        EXPECT_TRUE(testing_support::LogCapture::instance().contains("No log zip to attach", "Warn"));
    }
}

TEST_F(ReportIssue, AMailProgramThatFailsReportsNotSent)
{
    // The program is started once and not tried again after exit code 1; the failure reaches the
    // view as reportSent(false).
    mailProgram.exitWith(1);
    auto report = readyReport(folder.writeFile("logs.zip", "PK").string());
    QSignalSpy sent(report.get(), &ReportIssueController::reportSent);
    report->sendReport();
    ASSERT_EQ(sent.count(), 1);
    EXPECT_FALSE(sent[0][0].toBool());
    EXPECT_EQ(mailProgram.runs(), 1u);
}

TEST_F(ReportIssue, LogsWaitForTheEventLoopAndGoWithTheController)
{
    viewModel->zipPath = "/tmp/x.zip";
    // Made without readyReport, which would already deliver the answer and hide the state before
    // it.
    auto report = std::make_unique<ReportIssueController>();
    QSignalSpy ready(report.get(), &ReportIssueController::logReadyChanged);
    EXPECT_FALSE(report->logReady()) << "the collection answers after the constructor returned";
    QCoreApplication::sendPostedEvents();
    EXPECT_TRUE(report->logReady());
    EXPECT_EQ(ready.count(), 1);
    const std::string id = report->feedbackID().toStdString();
    report->sendReport();
    // Sending removes nothing; the destructor does, under the id used for the collection.
    EXPECT_TRUE(viewModel->cleaned.empty());
    report.reset();
    EXPECT_EQ(viewModel->cleaned, Args{id}) << "removed even after a successful send";
}

// The dialog opens wholly on the screen, raised toward its top as far as the screen lets it.
TEST_F(ReportIssue, TheDialogOpensWhollyOnTheScreen)
{
    // The factory makes windows without QML, so the dialog needs a size from here before its
    // placement can be judged.
    world.factory->windowSize = QSize(460, 560);
    MainSupportPageController page;
    page.reportAnIssue();
    ASSERT_EQ(world.factory->dialogs.size(), 1u);
    ASSERT_FALSE(world.factory->windows.empty());
    QWindow* dialog = world.factory->windows.back().get();
    ASSERT_NE(dialog->screen(), nullptr);
    const QRect screen = dialog->screen()->availableGeometry();
    const QRect placed(dialog->position(), dialog->size());
    // A dialog taller than the screen cannot lie within it; then the check of the top edge below
    // is what counts.
    EXPECT_TRUE(screen.contains(placed) || placed.height() > screen.height())
        << placed.x() << "," << placed.y() << " " << placed.width() << "x" << placed.height() << " on " << screen.width()
        << "x" << screen.height();
    EXPECT_GE(placed.top(), screen.top());
    world.factory->windows.clear();
}

TEST_F(ReportIssue, TheSupportPageOpensTheDialogAndAnnouncesItsClosing)
{
    MainSupportPageController page;
    QSignalSpy closed(&page, &MainSupportPageController::reportIssueViewClosed);
    page.reportAnIssue();
    ASSERT_EQ(world.factory->dialogs.size(), 1u);
    EXPECT_EQ(world.factory->dialogs[0].file, "ReportIssueView.qml");
    // A QPointer becomes null when its object is deleted, which the test reads after the dialog
    // has gone.
    QPointer<QObject> report = world.factory->dialogs[0].controller;
    ASSERT_NE(qobject_cast<ReportIssueController*>(report.data()), nullptr);

    // Destroying the window announces the closing at once, before events are delivered.
    world.factory->windows.clear();
    EXPECT_EQ(closed.count(), 1);
    // The controller goes through a deferred delete, which is asked for by its type because no
    // event loop runs here.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(report.isNull());
    EXPECT_EQ(viewModel->cleaned.size(), 1u);
}

} // namespace
