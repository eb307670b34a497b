/*
 * Fills a message box's texts, opens its QML window and turns button clicks into signals. The
 * static showMsgBox functions make a controller without a parent and pass it to openView, which
 * loads the texts, has the view factory build the dialog, and wires the two lifetimes together
 * before showing it. From then on the window's destruction deletes the controller, and the
 * connections made in openView decide which button closes the window. The update variant shares
 * this path but uses another QML file and keeps its window open on the primary button.
 */
#include "CommonMsgBoxController.h"

#include "AppContext.h"
#include "AssignIfChanged.h"

#include "IWQmlViewFactory.h"
#include "WQuickView.h"

namespace {

// These must match the Q_PROPERTY names and the keys openView puts in its map. A name that is no
// declared property would make setProperty create a dynamic one, and the text would never reach
// its setter.
const char* const kTextKeys[] = {"titleText", "contentCaptionText", "contentDescriptionText", "primaryBtnText",
                                 "secondaryBtnText"};

} // namespace

CommonMsgBoxController::CommonMsgBoxController(QObject* parent) : WQmlController(parent) {}

CommonMsgBoxController::~CommonMsgBoxController() = default;

void CommonMsgBoxController::init(const QVariantMap& initialProperties)
{
    for (const char* key : kTextKeys) {
        // Goes through the property's WRITE setter, so bindings are notified when the text
        // differs. An absent key yields an invalid QVariant and hence an empty string: init with
        // an empty map even replaces the default title "MessageBox".
        setProperty(key, initialProperties.value(QString::fromLatin1(key)).toString());
    }
}

void CommonMsgBoxController::setTitleText(const QString& value)
{
    assignIfChanged(this, mTitleText, value, &CommonMsgBoxController::titleTextChanged);
}

void CommonMsgBoxController::setContentCaptionText(const QString& value)
{
    assignIfChanged(this, mContentCaptionText, value, &CommonMsgBoxController::contentCaptionTextChanged);
}

void CommonMsgBoxController::setContentDescriptionText(const QString& value)
{
    assignIfChanged(this, mContentDescriptionText, value, &CommonMsgBoxController::contentDescriptionTextChanged);
}

void CommonMsgBoxController::setPrimaryBtnText(const QString& value)
{
    assignIfChanged(this, mPrimaryBtnText, value, &CommonMsgBoxController::primaryBtnTextChanged);
}

void CommonMsgBoxController::setSecondaryBtnText(const QString& value)
{
    assignIfChanged(this, mSecondaryBtnText, value, &CommonMsgBoxController::secondaryBtnTextChanged);
}

void CommonMsgBoxController::primaryButtonClicked()
{
    // Only emits; the closing comes from openView's connections, so a controller that never went
    // through openView closes nothing here.
    emit primaryAccepted();
}

void CommonMsgBoxController::secondaryButtonClicked()
{
    emit secondaryAccepted();
}

void CommonMsgBoxController::closeView()
{
    if (mView) {
        mView->close();
    }
    // Forgets the window even if it has yet to be destroyed, so a second call does nothing.
    mView.clear();
}

void CommonMsgBoxController::setView(QPointer<WQuickView> view)
{
    mView = view;
}

void CommonMsgBoxController::openView(CommonMsgBoxController* controller, const QString& title,
                                      const QString& caption, const QString& description,
                                      const QString& primaryText, const QString& secondaryText,
                                      const QString& qmlFile, bool primaryCloses)
{
    // The texts are set before the dialog is created, so the QML can read the final values when it
    // loads.
    controller->init({{QStringLiteral("titleText"), title},
                      {QStringLiteral("contentCaptionText"), caption},
                      {QStringLiteral("contentDescriptionText"), description},
                      {QStringLiteral("primaryBtnText"), primaryText},
                      {QStringLiteral("secondaryBtnText"), secondaryText}});
    auto factory = AppContext::instance()->getQmlViewFactory().lock();
    QPointer<WQuickView> view = factory->createQmlDialog(qmlFile, nullptr, controller, true);
    if (!view) {
        return;
    }
    controller->setView(view);
    // Deletion is deferred to the event loop, so the controller outlives its window briefly;
    // callers' guarded pointers turn null once it is gone.
    connect(view, &QObject::destroyed, controller, &QObject::deleteLater);
    if (primaryCloses) {
        // Connected before showMsgBox returns, so on a click close() is called ahead of slots that
        // the caller connects directly afterwards.
        connect(controller, &CommonMsgBoxController::primaryAccepted, view, &QWindow::close);
    }
    connect(controller, &CommonMsgBoxController::secondaryAccepted, view, &QWindow::close);
    // Must precede showing: Qt does not apply a modality change to a window that is already
    // visible.
    view->setModality(Qt::ApplicationModal);
    // Centred on the window it was asked from, wholly on that window's screen.
    view->showForOwner();
}

QPointer<CommonMsgBoxController> CommonMsgBoxController::showMsgBox(const QString& title, const QString& caption,
                                                                   const QString& description,
                                                                   const QString& primaryText,
                                                                   const QString& secondaryText)
{
    QPointer<CommonMsgBoxController> controller = new CommonMsgBoxController();
    openView(controller, title, caption, description, primaryText, secondaryText,
             QStringLiteral("CommonMsgBoxView.qml"), true);
    return controller;
}

UpdateMsgBoxController::UpdateMsgBoxController(QObject* parent) : CommonMsgBoxController(parent) {}

UpdateMsgBoxController::~UpdateMsgBoxController() = default;

// Static, so it hides the base function rather than overriding it: the class named in the call
// picks the box.
QPointer<UpdateMsgBoxController> UpdateMsgBoxController::showMsgBox(const QString& title, const QString& caption,
                                                                   const QString& description,
                                                                   const QString& primaryText,
                                                                   const QString& secondaryText)
{
    QPointer<UpdateMsgBoxController> controller = new UpdateMsgBoxController();
    openView(controller, title, caption, description, primaryText, secondaryText,
             QStringLiteral("UpdateMsgBoxView.qml"), false);
    return controller;
}

void UpdateMsgBoxController::setShowInprogress(bool value)
{
    // The flag starts true, so a first call with true emits nothing, while false stores the value
    // and then notifies the QML.
    assignIfChanged(this, mShowInprogress, value, &UpdateMsgBoxController::showInprogressChanged);
}
