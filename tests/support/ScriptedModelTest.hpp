// The window's model against the scripted engine, as the model's tests use it: a folder for their
// files, the settings, panels and folder access a model needs, and a wait for its operation.
#pragma once

#include <filesystem>
#include <memory>

#include <gtest/gtest.h>

#include "AppTestSupport.hpp"
#include "ScriptedEngine.hpp"
#include "app/model/ArchiveViewModel.hpp"

namespace corvid::testing {

class ScriptedModelTest : public ::testing::Test {
protected:
    // A model whose engine is a new scripted one, `engine`.
    std::unique_ptr<app::ArchiveViewModel> makeModel() {
        auto scripted = std::make_unique<ScriptedEngine>();
        engine = scripted.get();
        app::ArchiveViewModel::Dependencies dependencies;
        dependencies.settings = settings.get();
        dependencies.panels = &panels;
        dependencies.folderAccess = &folderAccess;
        dependencies.engine = std::move(scripted);
        return std::make_unique<app::ArchiveViewModel>(std::move(dependencies));
    }

    // Until the running operation has ended.
    void settle() {
        ASSERT_TRUE(waitFor(model.get(), &app::ArchiveViewModel::changed,
                            [this] { return !model->isBusy(); }));
    }

    TemporaryFolder fileFolder;
    TestSettings settings;
    ScriptedPanels panels;
    app::SandboxFileAccess folderAccess{*settings, ArchiveEngineExecutionPolicy::direct, panels};
    ScriptedEngine* engine = nullptr;
    std::unique_ptr<app::ArchiveViewModel> model = makeModel();
    // Where the tests write their files, its links resolved.
    std::filesystem::path files = std::filesystem::canonical(fileFolder.path());
};

} // namespace corvid::testing
