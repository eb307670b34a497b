#pragma once

// A presentation framework over a fake core for view-model tests: in-memory settings, the fake
// accessories service, a manual timer manager and a loader that answers "#<id>" (or one given). Each test makes
// its own view model with make_shared instead of the process-wide instance.

#include "Services/CoreFramework/ICoreFramework.h"
#include "holmar/IHolmarFramework.h"
#include "testing/FakeAccessoriesManager.h"
#include "testing/FakeCoreFramework.h"
#include "testing/FakeFeatureSettingsManager.h"
#include "testing/FakeResourceLoader.h"
#include "testing/FakeTimerManager.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace testing_support {

struct ViewModelRig {
    explicit ViewModelRig(std::vector<int> templateIds = {})
        : ViewModelRig(std::make_shared<FakeResourceLoader>(std::move(templateIds)))
    {
    }

    // With the texts of the given loader: the program's own where a test shows them to people.
    explicit ViewModelRig(std::shared_ptr<IResourceLoader> loader)
    {
        core->setFeatureSettingsManager(settings);
        core->setAccessoriesManager(accessories);
        core->setTimerManager(timers);
        framework = holmar::createHolmarFramework(
            dovra::handle<ICoreFramework>(std::static_pointer_cast<ICoreFramework>(core)), std::move(loader),
            std::string());
    }

    dovra::handle<holmar::IHolmarFramework> frameworkHandle() const
    {
        return dovra::handle<holmar::IHolmarFramework>(framework);
    }

    std::optional<std::string> stored(const std::string& key)
    {
        const auto [present, value] = settings->getToggle(key);
        return present ? std::optional<std::string>(value) : std::nullopt;
    }

    std::shared_ptr<FakeFeatureSettingsManager> settings = std::make_shared<FakeFeatureSettingsManager>();
    std::shared_ptr<FakeAccessoriesManager> accessories = std::make_shared<FakeAccessoriesManager>();
    std::shared_ptr<FakeTimerManager> timers = std::make_shared<FakeTimerManager>();
    std::shared_ptr<FakeCoreFramework> core = std::make_shared<FakeCoreFramework>();
    std::shared_ptr<holmar::IHolmarFramework> framework;
};

} // namespace testing_support
