/*
 * Turns typed text into a 16-character administrator code, then stores it or checks it, depending
 * on the mode. Text enters through setActivationCode, which keeps a grouped form for display, and
 * primaryButtonClicked picks the next step from two flags. Checking and accepting both begin with
 * stripSpaces, because the separators are not part of the code. Results leave as property signals.
 */
#include "AdminActivationController.h"

#include "AssignIfChanged.h"
#include "SupportServices.h"

#include "Services/DataWarehouse/Crypto/EncryptedString.h"
#include "Utilities/RootLogger.h"

#include "holmar/ViewModels/ApplicationConfigureViewModel/IApplicationConfigureViewModel.h"

#include <openssl/crypto.h>

namespace {

const QString kGroupSeparator = QStringLiteral("  ");

// The field admits any white space (a pasted tab or line break too); none of it is part of a code.
QString withoutSpaces(const QString& text)
{
    QString out;
    out.reserve(text.size());
    for (const QChar c : text) {
        if (!c.isSpace()) {
            out += c;
        }
    }
    return out;
}

// Equal length and equal bytes, in a time that does not tell how much of the code matched.
bool sameCode(const std::string& typed, const dovra::encrypted_std_string& stored)
{
    const auto plain = stored.decrypt();
    // The size test must stand before CRYPTO_memcmp, which reads typed.size() bytes from both
    // buffers. An empty stored code, as left when administrator mode is turned off, matches
    // nothing.
    return !plain->empty() && plain->size() == typed.size() &&
           CRYPTO_memcmp(plain->data(), typed.data(), typed.size()) == 0;
}

} // namespace

AdminActivationController::AdminActivationController(QObject* parent)
    : WQmlController(parent), mApplicationConfigureViewModel(supportServices().configureViewModel())
{
}

AdminActivationController::~AdminActivationController() = default;

void AdminActivationController::setActivationCodeEntered(bool value)
{
    assignIfChanged(this, mActivationCodeEntered, value, &AdminActivationController::activationCodeEnteredChanged);
}

void AdminActivationController::setActivationCodeValid(bool value)
{
    assignIfChanged(this, mActivationCodeValid, value, &AdminActivationController::activationCodeValidChanged);
}

void AdminActivationController::setActivationFinished(bool value)
{
    assignIfChanged(this, mActivationFinished, value, &AdminActivationController::activationFinishedChanged);
}

void AdminActivationController::setVerificationMode(bool value)
{
    assignIfChanged(this, mVerificationMode, value, &AdminActivationController::verificationModeChanged);
}

void AdminActivationController::setVerificationPassed(bool value)
{
    assignIfChanged(this, mVerificationPassed, value, &AdminActivationController::verificationPassedChanged);
}

void AdminActivationController::setActivationCode(const QString& code)
{
    if (code == mActivationCode) {
        return;
    }
    // White space goes first, then the cut: a full code is shown as 22 characters (four groups,
    // three double spaces), and cutting that at 16 first would lose its end.
    const QString characters = withoutSpaces(code).left(kCodeLength);
    QString display;
    for (int i = 0; i < characters.size(); ++i) {
        // The separator precedes the fifth, ninth and thirteenth characters and never ends the
        // text: "abcde" becomes "abcd  e", "abcd" stays as it is.
        if (i > 0 && i % 4 == 0) {
            display += kGroupSeparator;
        }
        display += characters[i];
    }
    mActivationCode = display;
    emit activationCodeChanged();
}

bool AdminActivationController::stripSpaces()
{
    mActivationCode = withoutSpaces(mActivationCode);
    return mActivationCode.size() == kCodeLength;
}

void AdminActivationController::primaryButtonClicked()
{
    if (mVerificationMode) {
        verify();
    } else if (mActivationCodeEntered) {
        confirmCode();
    } else {
        acceptTypedCode();
    }
}

void AdminActivationController::verify()
{
    if (!stripSpaces()) {
        setVerificationPassed(false);
        return;
    }
    const dovra::encrypted_std_string stored(mApplicationConfigureViewModel->getAdminActivationCode());
    if (!sameCode(mActivationCode.toStdString(), stored)) {
        setVerificationPassed(false);
        return;
    }
    // Every match is announced: the opener acts on each one.
    mVerificationPassed = true;
    emit verificationPassedChanged();
}

// Stores the text as it stands, relying on acceptTypedCode to have stripped and measured it.
// Storing must precede the finished signal, since the page controller answers that by switching
// administrator mode on.
void AdminActivationController::confirmCode()
{
    mApplicationConfigureViewModel->setAdminActivationCode(mActivationCode.toStdString());
    DOVRA_LOG_INFO("Admin activation code set");
    setActivationFinished(true);
}

// A rejected code leaves the entered flag alone, so the next click comes back here; an accepted
// one sends it to confirmCode.
void AdminActivationController::acceptTypedCode()
{
    if (!stripSpaces()) {
        setActivationCodeValid(false);
        return;
    }
    setActivationCodeValid(true);
    setActivationCodeEntered(true);
}
