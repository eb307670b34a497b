#pragma once

#include "WQmlController.h"

#include <QString>

#include <memory>

namespace holmar::viewModels {
class IApplicationConfigureViewModel;
}

// The administrator activation dialog: in entry mode the user sets a 16-character code in two
// steps (Continue, Confirm); in verification mode a typed code is checked against the stored one.
// The stored code is never logged. GUI thread only.
class AdminActivationController : public WQmlController {
    Q_OBJECT
    Q_PROPERTY(bool activationCodeEntered READ activationCodeEntered WRITE setActivationCodeEntered NOTIFY
                   activationCodeEnteredChanged)
    Q_PROPERTY(bool activationCodeValid READ activationCodeValid WRITE setActivationCodeValid NOTIFY
                   activationCodeValidChanged)
    Q_PROPERTY(bool activationFinished READ activationFinished WRITE setActivationFinished NOTIFY
                   activationFinishedChanged)
    Q_PROPERTY(bool verificationMode READ verificationMode WRITE setVerificationMode NOTIFY verificationModeChanged)
    Q_PROPERTY(bool verificationPassed READ verificationPassed WRITE setVerificationPassed NOTIFY
                   verificationPassedChanged)
    Q_PROPERTY(QString activationCode READ activationCode WRITE setActivationCode NOTIFY activationCodeChanged)

public:
    static constexpr int kCodeLength = 16;

    // Throws dovra::expired_reference_exception when the configuration view model is gone.
    explicit AdminActivationController(QObject* parent = nullptr);
    ~AdminActivationController() override;

    bool activationCodeEntered() const { return mActivationCodeEntered; }
    void setActivationCodeEntered(bool value);
    bool activationCodeValid() const { return mActivationCodeValid; }
    void setActivationCodeValid(bool value);
    bool activationFinished() const { return mActivationFinished; }
    void setActivationFinished(bool value);
    bool verificationMode() const { return mVerificationMode; }
    void setVerificationMode(bool value);
    bool verificationPassed() const { return mVerificationPassed; }
    void setVerificationPassed(bool value);
    QString activationCode() const { return mActivationCode; }

    // Keeps at most 16 characters without spaces, shown in groups of four; announced even when the
    // result equals what was shown (the view writes back what it shows and stops there).
    Q_INVOKABLE void setActivationCode(const QString& code);
    Q_INVOKABLE void primaryButtonClicked();

signals:
    void activationCodeEnteredChanged();
    void activationCodeValidChanged();
    void activationFinishedChanged();
    void verificationModeChanged();
    void verificationPassedChanged();
    void activationCodeChanged();

private:
    void verify();
    void confirmCode();
    void acceptTypedCode();
    // Drops the display spaces without a signal; answers whether a whole code remains.
    bool stripSpaces();

    bool mActivationCodeEntered = false;
    bool mActivationCodeValid = true;
    bool mActivationFinished = false;
    bool mVerificationMode = false;
    bool mVerificationPassed = true;
    QString mActivationCode;
    std::shared_ptr<holmar::viewModels::IApplicationConfigureViewModel> mApplicationConfigureViewModel;
};
