// What the desktop tests share: an application lifecycle in this process over real files, with
// settings and a temporary folder of its own, the real engine and the real progress panel, and
// the check that nothing was left behind once it is gone.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "AppTestSupport.hpp"
#include "EngineTestSupport.hpp"
#include "app/desktop/ApplicationLifecycle.hpp"
#include "app/ui/FileManagerProgressView.hpp"

namespace corvid::testing {

class LifecycleTest : public ::testing::Test {
protected:
    void SetUp() override { files = std::filesystem::canonical(fileFolder.path()); }

    void TearDown() override {
        lifecycle.reset();
        EXPECT_TRUE(temporary.isEmpty()) << "temporary folder left behind";
        for (const std::string& name : folderNames(files)) {
            EXPECT_FALSE(name.starts_with(".corvid-")) << name;
        }
    }

    // `terminate` stands in for ending the application; `info` is the build's Info.json.
    void makeLifecycle(std::function<void()> terminate, ApplicationInfo info = {}) {
        lifecycle =
            std::make_unique<app::ApplicationLifecycle>(app::ApplicationLifecycle::Dependencies{
                settings.get(), &panels, std::move(info),
                [] {
                    return std::make_unique<app::EngineBackend>(
                        std::nullopt, ArchiveEngineExecutionPolicy::direct, launcher);
                },
                [](app::FileManagerCompressionController& controller)
                    -> std::unique_ptr<app::CompressionPanel> {
                    return std::make_unique<app::FileManagerProgressView>(controller);
                },
                std::move(terminate), std::nullopt, nullptr});
    }

    PrivateTemporaryDirectory temporary;
    TemporaryFolder fileFolder;
    std::filesystem::path files;
    TestSettings settings;
    ScriptedPanels panels;
    std::unique_ptr<app::ApplicationLifecycle> lifecycle;
};

} // namespace corvid::testing
