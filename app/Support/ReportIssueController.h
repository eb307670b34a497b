#pragma once

#include "WQmlController.h"

#include <QString>

#include <memory>
#include <string>
#include <vector>

class ApplicationSupportEmitter;
namespace holmar::viewModels {
class IApplicationSupportViewModel;
}

// The mail an issue report becomes. The support mailbox is added as the last recipient when it is
// handed over.
struct ReportMail {
    std::string subject;
    std::string body;
    std::vector<std::string> attachments;
    std::vector<std::string> recipients;
};

// The issue report dialog: gathers and zips the program's logs when it is made, and hands a report
// with the zip to the user's mail program. Its destruction removes the collected logs. GUI thread
// only; the constructor blocks while the logs are gathered, sendReport while the mail program runs.
class ReportIssueController : public WQmlController {
    Q_OBJECT
    Q_PROPERTY(QString issueSubject READ issueSubject WRITE setIssueSubject NOTIFY issueSubjectChanged)
    Q_PROPERTY(QString issueDetail READ issueDetail WRITE setIssueDetail NOTIFY issueDetailChanged)
    Q_PROPERTY(QString emailAddress READ emailAddress WRITE setEmailAddress NOTIFY emailAddressChanged)
    Q_PROPERTY(QString feedbackID READ feedbackID WRITE setFeedbackID NOTIFY feedbackIDChanged)
    Q_PROPERTY(bool logReady READ logReady WRITE setLogReady NOTIFY logReadyChanged)
    Q_PROPERTY(bool emailVaild READ emailVaild WRITE setEmailVaild NOTIFY emailVaildChanged)
    Q_PROPERTY(Frequency issueFrequency READ issueFrequency WRITE setIssueFrequency NOTIFY issueFrequencyChanged)

public:
    enum Frequency { OneTime = 0, MostOfTime = 1, Rarely = 2, Always = 3, Sometimes = 4 };
    Q_ENUM(Frequency)

    static const char* const kSupportMailbox;

    // Throws dovra::expired_reference_exception when the support view model is gone.
    explicit ReportIssueController(QObject* parent = nullptr);
    ~ReportIssueController() override;

    QString issueSubject() const { return mIssueSubject; }
    void setIssueSubject(const QString& value);
    QString issueDetail() const { return mIssueDetail; }
    void setIssueDetail(const QString& value);
    QString emailAddress() const { return mEmailAddress; }
    void setEmailAddress(const QString& value);
    QString feedbackID() const { return mFeedbackID; }
    void setFeedbackID(const QString& value);
    bool logReady() const { return mLogReady; }
    void setLogReady(bool value);
    bool emailVaild() const { return mEmailVaild; }
    void setEmailVaild(bool value);
    Frequency issueFrequency() const { return mIssueFrequency; }
    void setIssueFrequency(Frequency value);

    Q_INVOKABLE void sendReport();
    // An empty text is valid.
    Q_INVOKABLE bool checkEmailVaild(const QString& email);

    // The body: details, frequency and program version, separated by blank lines.
    static std::string reportBody(const std::string& detail, int frequency, const std::string& version);
    // Adds the support mailbox and hands the mail over; true once the mail program took it.
    static bool sendMail(const ReportMail& mail);

public slots:
    void onLogCollectionCompleted(std::string zippedLogPath);

signals:
    void issueSubjectChanged();
    void issueDetailChanged();
    void emailAddressChanged();
    void feedbackIDChanged();
    void logReadyChanged();
    void emailVaildChanged();
    void issueFrequencyChanged();
    void reportSent(bool sent);

private:
    QString mIssueSubject;
    QString mIssueDetail;
    QString mEmailAddress;
    QString mFeedbackID;
    bool mLogReady = false;
    bool mEmailVaild = true;
    Frequency mIssueFrequency = OneTime;
    std::shared_ptr<holmar::viewModels::IApplicationSupportViewModel> mApplicationSupportViewModel;
    std::shared_ptr<ApplicationSupportEmitter> mApplicationSupportEmitter;
    std::string mLogZipPath;
};
