// What the tests of the file manager's compression queue share: real files in a fresh folder,
// settings and a temporary folder of their own, the real engine or a scripted one that holds its
// call until the test lets it end, and the check that nothing was left behind once the queue is
// gone.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <QPointer>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include "AppTestSupport.hpp"
#include "EngineTestSupport.hpp"
#include "ScriptedEngine.hpp"
#include "app/model/FileManagerCompressionController.hpp"

namespace corvid::testing {

class CompressionQueueTest : public ::testing::Test {
protected:
    using Job = app::FileManagerCompressionJob;

    void SetUp() override {
        files = std::filesystem::canonical(fileFolder.path());
        std::filesystem::create_directories(files / "Photos");
        writeFile(files / "Photos" / "beach.jpg", std::string(3000, 'b'));
    }

    // Call after the queue (and anything showing it) is gone.
    void expectNothingLeftBehind() {
        EXPECT_TRUE(temporary.isEmpty()) << "temporary folder left behind";
        for (std::filesystem::recursive_directory_iterator it(files), end; it != end; ++it) {
            EXPECT_FALSE(it->path().filename().string().starts_with(".corvid-")) << it->path();
        }
    }

    static std::unique_ptr<app::ArchiveBackend> realEngine() {
        return std::make_unique<app::EngineBackend>(std::nullopt,
                                                    ArchiveEngineExecutionPolicy::direct, launcher);
    }

    // A scripted engine that holds every call; kept in `heldEngines` while its job lives.
    std::unique_ptr<app::ArchiveBackend> heldEngine() {
        auto engine = std::make_unique<ScriptedEngine>();
        engine->hold();
        heldEngines.push_back(engine.get());
        return engine;
    }

    // The engine a queue gives its next job: a held scripted one while `enginesToHold` lasts,
    // then the real one.
    std::unique_ptr<app::ArchiveBackend> nextEngine() {
        if (enginesToHold > 0) {
            --enginesToHold;
            return heldEngine();
        }
        return realEngine();
    }

    // Sends `progress` through `engine`, which holds `job`'s call, and waits until the job has
    // taken it.
    static void report(ScriptedEngine& engine, const QPointer<Job>& job,
                       const ArchiveProgress& progress) {
        ASSERT_TRUE(engine.waitForCalls());
        ASSERT_TRUE(job);
        QSignalSpy taken(job.data(), &Job::changed);
        engine.report(progress);
        ASSERT_TRUE(taken.wait());
    }

    void submit(std::vector<std::filesystem::path> sources) {
        controller->submit(std::move(sources), CompressionLevel::normal, 1);
    }

    static void settle(const QPointer<Job>& job) {
        ASSERT_TRUE(processUntil([&] { return !job || job->isFinished(); }));
    }

    // Until the queue has run empty and hidden its panel.
    void settleQueue() {
        ASSERT_TRUE(processUntil([&] { return controller->currentJob() == nullptr; }));
    }

    PrivateTemporaryDirectory temporary;
    TemporaryFolder fileFolder;
    std::filesystem::path files;
    TestSettings settings;
    ScriptedPanels panels;
    app::SandboxFileAccess folderAccess{*settings, ArchiveEngineExecutionPolicy::direct, panels};
    int enginesToHold = 0;
    std::vector<ScriptedEngine*> heldEngines;
    // Made by each suite; destroyed before the folder access it uses.
    std::unique_ptr<app::FileManagerCompressionController> controller;
};

} // namespace corvid::testing
