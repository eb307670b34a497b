#pragma once

// Puts fakes in place of the plug-in's neighbours and stops whatever a test started.

#include "control/plugin_manager.h"
#include "control/plugin_services.h"
#include "testing/plugin/fake_plugin_host.h"
#include "testing/plugin/fake_plugin_logger.h"
#include "testing/plugin/fake_plugin_services.h"

#include <gtest/gtest.h>

#include <memory>

class PluginFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        plugin_control::multiple_upgrade_enabled = false;
        plugin_control::set_plugin_services(fakes.services());
    }

    void TearDown() override
    {
        plugin_control::stopPluginControl();
        plugin_control::reset_plugin_services();
        plugin_control::multiple_upgrade_enabled = false;
    }

    // Creates the plug-in the way the host does and keeps no reference of its own.
    void createPlugin()
    {
        auto created = plugin_control::createPluginControl(logger);
        ASSERT_NE(created, nullptr);
    }

    std::shared_ptr<plugin_control::PluginManager> manager() { return plugin_control::currentPluginManager(); }

    plugin_fakes::FakePluginServices fakes;
    std::shared_ptr<plugin_fakes::FakePluginLogger> logger = std::make_shared<plugin_fakes::FakePluginLogger>();
};
