// Helpers for the application model's tests: an event loop to wait in, a file-panel stand-in
// that answers from a script, and a settings file of the test's own.
#pragma once

#include <chrono>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QSettings>
#include <QSignalSpy>
#include <QThread>
#include <QUrl>

#include "TestSupport.hpp"
#include "app/model/FilePanels.hpp"

namespace corvid::testing {

// A local file as the window hands it over.
inline QUrl urlOf(const std::filesystem::path& path) {
    return QUrl::fromLocalFile(QString::fromStdString(path.string()));
}

// Runs the event loop until `done` holds or `limit` passes; true when it holds.
inline bool processUntil(const std::function<bool()>& done,
                         std::chrono::milliseconds limit = std::chrono::seconds(60)) {
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() > limit.count()) {
            return false;
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(1);
    }
    return true;
}

// Runs the event loop until `done` holds, woken by each `signal` of `object` rather than by a
// clock; false when a minute passes without the signal.
template <typename Object, typename Signal>
bool waitFor(const Object* object, Signal signal, const std::function<bool()>& done) {
    QSignalSpy spy(object, signal);
    while (!done()) {
        if (!spy.wait(60'000)) {
            return done();
        }
    }
    return true;
}

// Answers each panel with the next scripted answer (declining when the script is out), and keeps
// every request for the test to read.
class ScriptedPanels : public app::FilePanels {
public:
    std::deque<std::vector<std::filesystem::path>> openAnswers;
    std::deque<std::optional<std::filesystem::path>> saveAnswers;
    std::vector<app::FilePanelRequest> requests;

    std::vector<std::filesystem::path> open(const app::FilePanelRequest& request) override {
        requests.push_back(request);
        if (openAnswers.empty()) {
            return {};
        }
        std::vector<std::filesystem::path> answer = std::move(openAnswers.front());
        openAnswers.pop_front();
        return answer;
    }
    std::optional<std::filesystem::path> save(const app::FilePanelRequest& request) override {
        requests.push_back(request);
        if (saveAnswers.empty()) {
            return std::nullopt;
        }
        std::optional<std::filesystem::path> answer = std::move(saveAnswers.front());
        saveAnswers.pop_front();
        return answer;
    }
};

// A settings file in a folder of the test's own, never the user's.
class TestSettings {
public:
    TestSettings()
        : settings_(std::make_unique<QSettings>(
              QString::fromStdString((folder_ / "Marlet.conf").string()), QSettings::IniFormat)) {}
    QSettings& operator*() { return *settings_; }
    QSettings* operator->() { return settings_.get(); }
    QSettings* get() { return settings_.get(); }
    std::filesystem::path file() const { return folder_ / "Marlet.conf"; }

private:
    TemporaryFolder folder_;
    std::unique_ptr<QSettings> settings_;
};

} // namespace corvid::testing
