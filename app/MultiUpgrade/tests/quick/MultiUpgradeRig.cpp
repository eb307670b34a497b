// A QML-made rig for the multi-device upgrade views: the real window manager over a recording view
// model opens the real views through the toolkit's view factory; the rig feeds notifications
// through the device-thread path and reports what the views sent back.

#include "AccMultiUpgViewManager.h"
#include "../MultiUpgradeFakes.h"
#include "MultiUpgradeQmlTypes.h"
#include "Skinvault.h"
#include "Strings/ResourceLoader.h"
#include "testing/qml/Screenshots.h"
#include "WQmlViewFactory.h"
#include "WQuickView.h"

#include <QCoreApplication>
#include <QDir>
#include <QImage>
#include <QObject>
#include <QQmlEngine>
#include <QQuickItem>

#include <memory>

namespace {

using namespace multi_upgrade_testing;

class MultiUpgradeRig : public QObject {
    Q_OBJECT
public:
    explicit MultiUpgradeRig(QObject* parent = nullptr) : QObject(parent)
    {
        AccMultiUpgViewManager::ViewModels viewModels;
        viewModels.multiUpgrade = [this] {
            return std::static_pointer_cast<IAccessoriesMultiUpgradeViewModel>(mViewModel);
        };
        AccMultiUpgViewManager::Windows windows;
        windows.createDialog = [this](const QString& qmlFile, QObject* controller) -> QPointer<QWindow> {
            return mFactory.createQmlDialog(qmlFile, nullptr, controller, true).data();
        };
        windows.texts = [this] { return mTexts; };
        windows.mainWindow = [] { return static_cast<QWindow*>(nullptr); };
        windows.slideDurationMs = 0;
        mManager = std::make_unique<AccMultiUpgViewManager>(viewModels, windows, nullptr);
        mManager->initialize();
    }
    // The manager goes first: windows it leaves open are the program's to end.
    ~MultiUpgradeRig() override
    {
        const QPointer<QWindow> views[] = {mManager->preAlertView(), mManager->alertView()};
        mManager.reset();
        for (const QPointer<QWindow>& view : views) {
            delete view.data();
        }
    }

    Q_INVOKABLE void showPrompt(bool withMenu)
    {
        auto model = makePrompt("New firmware for your accessories", withMenu);
        model.banner = {"info-circle-regular", "Keep the accessories connected while they update.", "label-primary-text",
                        "modal-secondary-background", true};
        mViewModel->notifyFromDeviceThread([model](auto l) { l->onPreAlertModelChanged(model); });
        QCoreApplication::sendPostedEvents();
    }

    // `rows` accessories; in progress they show their bars and no check boxes.
    Q_INVOKABLE void showWindow(int rows, bool inProgress)
    {
        const char* names[] = {"Varen 462 MS", "Varen 142", "Varen Cam 30"};
        // The pictures the view model names for those models (the camera's is the unknown-model one).
        const char* pictures[] = {"blenna_462_ms_dark@1x", "zintra_142@1x", "accessory-multiple-avatar@1x"};
        std::vector<AccessoriesMultiUpgAlertItem> items;
        for (int i = 0; i < rows; ++i) {
            auto item = makeRow("S" + std::to_string(i + 1), names[i % 3]);
            item.imageSource = pictures[i % 3];
            if (inProgress) {
                item.showIsChecked = false;
                item.showPercentage = true;
                item.upgradePercentage = 25 * (i + 1);
                item.upgradeSubtitleText = "Updating... " + std::to_string(item.upgradePercentage) + "%";
            }
            items.push_back(item);
        }
        auto model = makeWindow(items);
        model.selDeselBtn.visible = !inProgress;
        model.continueBtn.visible = !inProgress;
        mViewModel->notifyFromDeviceThread([model](auto l) { l->onAlertModelChanged(model); });
        QCoreApplication::sendPostedEvents();
    }

    Q_INVOKABLE QQuickItem* promptRoot() const { return rootOf(mManager->preAlertView()); }
    Q_INVOKABLE QQuickItem* windowRoot() const { return rootOf(mManager->alertView()); }
    Q_INVOKABLE int windowHeight() const { return mManager->alertView() ? mManager->alertView()->height() : -1; }
    Q_INVOKABLE bool promptOpen() const { return mManager->preAlertView(); }
    Q_INVOKABLE bool windowOpen() const { return mManager->alertView(); }

    Q_INVOKABLE QStringList calls() const
    {
        QStringList out;
        for (const auto& call : mViewModel->calls()) {
            out.append(QString::fromStdString(call));
        }
        return out;
    }

    // Delivers what is queued and deletes what was closed.
    Q_INVOKABLE void drain() const
    {
        QCoreApplication::sendPostedEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    // The window holding root, in both themes; answers what went wrong.
    Q_INVOKABLE QString screenshot(QQuickItem* root, const QString& name) const
    {
        return testing_support::Screenshots::saveBothThemes(root ? root->window() : nullptr, name);
    }

private:
    static QQuickItem* rootOf(QWindow* window)
    {
        auto* view = qobject_cast<WQuickView*>(window);
        return view ? view->rootObject() : nullptr;
    }

    std::shared_ptr<RecordingMultiUpgradeViewModel> mViewModel = std::make_shared<RecordingMultiUpgradeViewModel>();
    // The program's own texts, so the pictures read as the user sees them.
    std::shared_ptr<IResourceLoader> mTexts = std::make_shared<ResourceLoader>();
    WQmlViewFactory mFactory;
    std::unique_ptr<AccMultiUpgViewManager> mManager;
};

void registerRig()
{
    loadResources();
    registerMultiUpgradeQmlTypes();
    qmlRegisterType<MultiUpgradeRig>("MultiUpgradeRig", 1, 0, "MultiUpgradeRig");
}

} // namespace

Q_COREAPP_STARTUP_FUNCTION(registerRig)

#include "MultiUpgradeRig.moc"
