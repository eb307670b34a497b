/*
 * Turns what the user typed into a mail for the support mailbox and keeps the program's logs ready
 * to go with it. Construction starts the log collection under a fresh feedback id; the answer
 * comes back through the emitter and the event loop, stores the zip path and raises logReady.
 * sendReport builds a ReportMail from the properties, and sendMail passes it to the mail service.
 * The same id ties the collection in the constructor to the removal in the destructor.
 */
#include "ReportIssueController.h"

#include "ApplicationSupportEmitter.h"
#include "MakeEmitter.h"
#include "AssignIfChanged.h"
#include "SupportServices.h"

#include "Utilities/Guid.h"
#include "Utilities/RootLogger.h"
#include "Utilities/StringUtils.h"
#include "platform/mail_handoff.h"

#include "holmar/ViewModels/ApplicationSupportViewModel/IApplicationSupportViewModel.h"

#include <filesystem>
#include <system_error>

namespace {

// The table follows the values of ReportIssueController::Frequency, so a new or moved enumerator
// needs the same change here and in the bound of 5. Rarely is 2 and gives the third name; 7 or -1
// gives an empty text instead of reading outside the table.
const char* frequencyName(int frequency)
{
    static const char* const kNames[] = {"OneTime", "MostOfTime", "Rarely", "Always", "Sometimes"};
    return frequency >= 0 && frequency < 5 ? kNames[frequency] : "";
}

// A zip that was never made (the collection failed) would make the mail program refuse the whole
// mail, and the report would be lost with it.
bool isAttachable(const std::string& path)
{
    // With an error_code a path that cannot be examined gives false instead of throwing; a folder
    // gives false too.
    std::error_code error;
    return !path.empty() && std::filesystem::is_regular_file(path, error);
}

} // namespace

const char* const ReportIssueController::kSupportMailbox = "perivox-support@varen.com";

ReportIssueController::ReportIssueController(QObject* parent)
    : WQmlController(parent), mApplicationSupportViewModel(supportServices().supportViewModel())
{
    mApplicationSupportEmitter = makeEmitter<ApplicationSupportEmitter>();
    // Registered before collectFeedbackLogs below, because the answer may come during that call
    // and would otherwise find no listener.
    mApplicationSupportViewModel->registerCallback(mApplicationSupportEmitter);
    // Queued, so an answer given while the constructor still runs waits for the event loop.
    connect(mApplicationSupportEmitter.get(), &ApplicationSupportEmitter::logCollectionCompleted, this,
            &ReportIssueController::onLogCollectionCompleted, Qt::QueuedConnection);
    setFeedbackID(QString::fromStdString(dovra::guid::generateString()));
    mApplicationSupportViewModel->collectFeedbackLogs(mFeedbackID.toStdString());
}

ReportIssueController::~ReportIssueController()
{
    // An exception leaving a destructor ends the program, so a service that is gone is logged here
    // instead.
    try {
        mApplicationSupportViewModel->cleanFeedbackLogs(mFeedbackID.toStdString());
    } catch (const dovra::expired_reference_exception& gone) {
        DOVRA_LOG_ERROR(std::string("Feedback logs not removed, a service is gone: ") + gone.what());
    }
}

void ReportIssueController::setIssueSubject(const QString& value)
{
    assignIfChanged(this, mIssueSubject, value, &ReportIssueController::issueSubjectChanged);
}

void ReportIssueController::setIssueDetail(const QString& value)
{
    assignIfChanged(this, mIssueDetail, value, &ReportIssueController::issueDetailChanged);
}

void ReportIssueController::setEmailAddress(const QString& value)
{
    assignIfChanged(this, mEmailAddress, value, &ReportIssueController::emailAddressChanged);
}

void ReportIssueController::setFeedbackID(const QString& value)
{
    assignIfChanged(this, mFeedbackID, value, &ReportIssueController::feedbackIDChanged);
}

void ReportIssueController::setLogReady(bool value)
{
    assignIfChanged(this, mLogReady, value, &ReportIssueController::logReadyChanged);
}

void ReportIssueController::setEmailVaild(bool value)
{
    assignIfChanged(this, mEmailVaild, value, &ReportIssueController::emailVaildChanged);
}

void ReportIssueController::setIssueFrequency(Frequency value)
{
    assignIfChanged(this, mIssueFrequency, value, &ReportIssueController::issueFrequencyChanged);
}

bool ReportIssueController::checkEmailVaild(const QString& email)
{
    // sendReport reads this flag and does not check the address again, so the check has to run on
    // the text that was set as emailAddress.
    setEmailVaild(email.isEmpty() || StringUtils::isValidEmail(email.toStdString()));
    return mEmailVaild;
}

void ReportIssueController::onLogCollectionCompleted(std::string zippedLogPath)
{
    // The path goes first: logReadyChanged may lead straight to sendReport, which reads it. An
    // empty path raises logReady as well and ends the wait.
    mLogZipPath = std::move(zippedLogPath);
    setLogReady(true);
}

std::string ReportIssueController::reportBody(const std::string& detail, int frequency, const std::string& version)
{
    return detail + "\r\n\r\nFrequency: " + frequencyName(frequency) + "\r\n\r\nVersion: " + version;
}

void ReportIssueController::sendReport()
{
    DOVRA_LOG_DEBUG("mIssueSubject: " + mIssueSubject.toStdString());
    DOVRA_LOG_DEBUG("mIssueDetail: " + mIssueDetail.toStdString());
    DOVRA_LOG_DEBUG("mIssueFrequency: " + std::to_string(static_cast<int>(mIssueFrequency)));
    DOVRA_LOG_DEBUG("mEmailAddress: " + mEmailAddress.toStdString());
    bool sent = false;
    try {
        ReportMail mail;
        mail.subject = mIssueSubject.toStdString();
        mail.body = reportBody(mIssueDetail.toStdString(), mIssueFrequency,
                               mApplicationSupportViewModel->getAppVersion());
        if (isAttachable(mLogZipPath)) {
            mail.attachments.push_back(mLogZipPath);
        } else {
            DOVRA_LOG_WARN("No log zip to attach, the report goes without it");
        }
        // The flag alone is not enough, since an empty address counts as valid.
        if (mEmailVaild && !mEmailAddress.isEmpty()) {
            mail.recipients.push_back(mEmailAddress.toStdString());
        }
        sent = sendMail(mail);
    } catch (const dovra::expired_reference_exception& gone) {
        DOVRA_LOG_ERROR(std::string("Report not sent, a service is gone: ") + gone.what());
    }
    // Emitted after the catch, so a service that is gone is told as false just like a refused
    // mail.
    emit reportSent(sent);
}

bool ReportIssueController::sendMail(const ReportMail& mail)
{
    platform::MailMessage message{mail.subject, mail.body, mail.attachments, mail.recipients};
    message.recipients.push_back(kSupportMailbox);
    return supportServices().sendMail(message);
}
