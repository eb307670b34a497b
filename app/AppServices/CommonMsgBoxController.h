#pragma once

#include "WQmlController.h"

#include <QPointer>
#include <QString>
#include <QVariantMap>

class WQuickView;

// The controller of the plain message box: a title, a bold caption, a description and up to two
// buttons (a button without text is hidden). Callers connect primaryAccepted/secondaryAccepted;
// both buttons close the plain box, Escape and the title bar's close button close it without
// either signal. The controller is deleted after its window; hold the guarded pointer that
// showMsgBox returns and test it before use. GUI thread only.
class CommonMsgBoxController : public WQmlController {
    Q_OBJECT
    Q_PROPERTY(QString titleText READ titleText WRITE setTitleText NOTIFY titleTextChanged)
    Q_PROPERTY(QString contentCaptionText READ contentCaptionText WRITE setContentCaptionText NOTIFY
                   contentCaptionTextChanged)
    Q_PROPERTY(QString contentDescriptionText READ contentDescriptionText WRITE setContentDescriptionText NOTIFY
                   contentDescriptionTextChanged)
    Q_PROPERTY(QString primaryBtnText READ primaryBtnText WRITE setPrimaryBtnText NOTIFY primaryBtnTextChanged)
    Q_PROPERTY(QString secondaryBtnText READ secondaryBtnText WRITE setSecondaryBtnText NOTIFY secondaryBtnTextChanged)

public:
    explicit CommonMsgBoxController(QObject* parent = nullptr);
    ~CommonMsgBoxController() override;

    // Makes the controller and opens "CommonMsgBoxView.qml" application-modal. Without a view the
    // controller is returned all the same and nothing deletes it. Throws
    // dovra::expired_reference_exception when the view factory is gone.
    static QPointer<CommonMsgBoxController> showMsgBox(const QString& title, const QString& caption,
                                                       const QString& description, const QString& primaryText,
                                                       const QString& secondaryText);

    // Sets the five texts from the map; an absent key gives the empty text.
    void init(const QVariantMap& initialProperties = QVariantMap()) override;

    QString titleText() const { return mTitleText; }
    void setTitleText(const QString& value);
    QString contentCaptionText() const { return mContentCaptionText; }
    void setContentCaptionText(const QString& value);
    QString contentDescriptionText() const { return mContentDescriptionText; }
    void setContentDescriptionText(const QString& value);
    QString primaryBtnText() const { return mPrimaryBtnText; }
    void setPrimaryBtnText(const QString& value);
    QString secondaryBtnText() const { return mSecondaryBtnText; }
    void setSecondaryBtnText(const QString& value);

    Q_INVOKABLE void primaryButtonClicked();
    Q_INVOKABLE void secondaryButtonClicked();

    // Closes the window if it still lives; the window deletes itself.
    void closeView();
    void setView(QPointer<WQuickView> view);
    QPointer<WQuickView> view() const { return mView; }

signals:
    void titleTextChanged();
    void contentCaptionTextChanged();
    void contentDescriptionTextChanged();
    void primaryBtnTextChanged();
    void secondaryBtnTextChanged();
    void primaryAccepted();
    void secondaryAccepted();

protected:
    // Opens `qmlFile` for `controller`; `primaryCloses` tells whether the primary button closes it.
    static void openView(CommonMsgBoxController* controller, const QString& title, const QString& caption,
                         const QString& description, const QString& primaryText, const QString& secondaryText,
                         const QString& qmlFile, bool primaryCloses);

private:
    QString mTitleText = QStringLiteral("MessageBox");
    QString mContentCaptionText;
    QString mContentDescriptionText;
    QString mPrimaryBtnText;
    QString mSecondaryBtnText;
    QPointer<WQuickView> mView;
};

// The application update's box: while showInprogress is true its body is a progress layout with
// the secondary button alone. Only the secondary button closes it; the caller decides what the
// primary one does.
class UpdateMsgBoxController : public CommonMsgBoxController {
    Q_OBJECT
    Q_PROPERTY(bool showInprogress READ showInprogress WRITE setShowInprogress NOTIFY showInprogressChanged)

public:
    explicit UpdateMsgBoxController(QObject* parent = nullptr);
    ~UpdateMsgBoxController() override;

    // As CommonMsgBoxController::showMsgBox, with "UpdateMsgBoxView.qml".
    static QPointer<UpdateMsgBoxController> showMsgBox(const QString& title, const QString& caption,
                                                       const QString& description, const QString& primaryText,
                                                       const QString& secondaryText);

    bool showInprogress() const { return mShowInprogress; }
    void setShowInprogress(bool value);

signals:
    void showInprogressChanged();

private:
    bool mShowInprogress = true;
};
