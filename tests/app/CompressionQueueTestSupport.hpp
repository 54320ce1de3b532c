// What the tests of the file manager's compression queue share: real files in a fresh folder,
// settings and a temporary folder of their own, the real engine, and the check that nothing was
// left behind once the queue is gone.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <QPointer>

#include <gtest/gtest.h>

#include "AppTestSupport.hpp"
#include "EngineTestSupport.hpp"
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

    static std::unique_ptr<ArchiveEngine> realEngine() {
        return std::make_unique<ArchiveEngine>(std::nullopt, ArchiveEngineExecutionPolicy::direct,
                                               launcher);
    }

    // A file of 256 MiB in a folder of its own, so that a run takes a few seconds.
    void makeBigFile() {
        std::filesystem::create_directory(files / "big");
        ASSERT_EQ(shell("head -c 268435456 /dev/zero > " + quoted(files / "big" / "big.bin")), 0);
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
    // Made by each suite; destroyed before the folder access it uses.
    std::unique_ptr<app::FileManagerCompressionController> controller;
};

} // namespace corvid::testing
