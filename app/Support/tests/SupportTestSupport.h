#pragma once

// What the settings and support tests share: the application object, the configuration view model
// over in-memory settings, a support view model stand-in and a view factory that records dialogs.

#include "SupportServices.h"

#include "IWQmlViewFactory.h"
#include "WQuickView.h"

#include "holmar/ViewModels/ApplicationConfigureViewModel/ApplicationConfigureViewModel.h"
#include "holmar/ViewModels/ApplicationSupportViewModel/IApplicationSupportViewModel.h"
#include "testing/ViewModelRig.h"

#include <QCoreApplication>
#include <QGuiApplication>

#include <QSize>

#include <memory>
#include <string>
#include <vector>

namespace support_testing {

inline QGuiApplication& application()
{
    static int argc = 1;
    static char name[] = "support_tests";
    static char* argv[] = {name, nullptr};
    // Never destroyed: the web engine the shell links registers clean-up that fails when the
    // application object goes during the process's exit handlers.
    static auto* app = new QGuiApplication(argc, argv);
    return *app;
}

// Records every dialog asked for and hands out a bare window (no QML), so openers go through their
// whole path; the tests reach the dialog's controller through the record.
class RecordingViewFactory : public IWQmlViewFactory {
public:
    QPointer<WQuickWidget> createQmlWidget(const QString&, QWidget*, QObject*) const override { return {}; }
    QPointer<WCustomAccessibleQuickWidget> createCustomAccessibleQmlWidget(const QString&, QWidget*,
                                                                           QObject*) const override
    {
        return {};
    }
    QPointer<WQuickView> createQmlWindow(const QString&, QWindow*, QObject*) const override { return {}; }
    QPointer<WQuickView> createQmlDialog(const QString& qmlFile, QWindow*, QObject* controller, bool) const override
    {
        dialogs.push_back({qmlFile, controller});
        if (!makeWindows) {
            return {};
        }
        windows.push_back(std::make_unique<WQuickView>());
        if (windowSize.isValid()) {
            windows.back()->resize(windowSize);
        }
        return windows.back().get();
    }
    QPointer<WPopupQuickView> createQmlPopup(const QString&, QWindow*, QObject*, bool) const override { return {}; }
    void createQmlComponent(const QString&, QObject*, QObject*, std::function<void(QObject*)>) const override {}

    struct Request {
        QString file;
        QPointer<QObject> controller;
    };
    mutable std::vector<Request> dialogs;
    mutable std::vector<std::unique_ptr<WQuickView>> windows;
    bool makeWindows = true;
    QSize windowSize; // the size each window is made with, when valid
};

// The real configuration view model over in-memory settings, handed to the pages through the
// services; the services go back to their defaults when the object goes.
struct ConfigureWorld {
    ConfigureWorld()
    {
        application();
        viewModel = std::make_shared<holmar::viewModels::ApplicationConfigureViewModel>(rig.frameworkHandle());
        SupportServices services;
        services.configureViewModel = [vm = viewModel] {
            return std::shared_ptr<holmar::viewModels::IApplicationConfigureViewModel>(vm);
        };
        services.viewFactory = [f = factory] { return std::shared_ptr<IWQmlViewFactory>(f); };
        setSupportServices(std::move(services));
    }
    ~ConfigureWorld()
    {
        factory->windows.clear();
        setSupportServices({});
    }

    testing_support::ViewModelRig rig;
    std::shared_ptr<holmar::viewModels::ApplicationConfigureViewModel> viewModel;
    std::shared_ptr<RecordingViewFactory> factory = std::make_shared<RecordingViewFactory>();
};

} // namespace support_testing
