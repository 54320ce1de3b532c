// An engine for the model's and the widgets' tests that does what the test says, when it says
// it: a call can be held open until the test lets it end, reports progress or publishes its
// result on cue, and returns or fails as scripted. A held call ends cancelled once its caller
// asks it to stop, as the real engine does; nothing waits on a clock. Put in front of another
// engine (the real one), it holds the calls as scripted and then lets that engine do the work.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "app/model/ArchiveBackend.hpp"

namespace corvid::testing {

class ScriptedEngine final : public app::ArchiveBackend {
public:
    explicit ScriptedEngine(std::unique_ptr<app::ArchiveBackend> behind = nullptr)
        : behind_(std::move(behind)) {}

    // One call the engine received: which operation, the items it names (archive or sources,
    // then the destination), whether its stop had been asked for before it began, and the
    // entries it was to extract (extractEntries).
    struct Call {
        std::string operation;
        std::vector<std::filesystem::path> items;
        bool stoppedOnEntry = false;
        std::vector<std::string> entries = {};
        // The password the call was given (without its line end); empty when none.
        std::string password = {};
        // The code page the call was to read names in (useNamesEncoding).
        std::optional<std::string> namesEncoding = std::nullopt;
    };

    // What the calls return without an engine behind; set before the call starts.
    ArchiveSummary listing;
    // The folder extract returns; `destination / (archive's stem)` when empty.
    std::filesystem::path extracted;
    LeftOutItems leftOut;
    // The archive's password: a call that reads an archive then fails as the real engine does
    // on an encrypted one, without a password or with another one.
    std::optional<std::string> archivePassword;

    // From now on every call waits, after it has been recorded, until release(), fail() or its
    // stop.
    void hold();
    // From now on a held call asked to stop still waits for release(), as an engine removing its
    // staging folders does, and then ends cancelled.
    void holdThroughStop();
    // Blocks the calling thread until `count` calls have begun; false after a minute.
    bool waitForCalls(std::size_t count = 1);
    // A report through the handler of the call running now.
    void report(const ArchiveProgress& progress);
    // The call running now says its result is in place (before it returns).
    void publish(const std::filesystem::path& item, const LeftOutItems& items = {});
    // The held call (or the next one) returns its result.
    void release();
    // The held call (or the next one) throws `error`.
    void fail(std::exception_ptr error);

    std::vector<Call> calls() const;
    // Calls that ended because their stop was asked for.
    std::size_t stoppedCalls() const;

    void usePassword(std::shared_ptr<const ArchivePassword> password) override;
    void useNamesEncoding(std::optional<std::string> codePage) override;
    ArchiveSummary list(const std::filesystem::path& archive, std::stop_token stop) override;
    std::filesystem::path extract(const std::filesystem::path& archive,
                                  const std::filesystem::path& destination, int threads,
                                  const ProgressHandler& progress, std::stop_token stop) override;
    std::filesystem::path extractEntries(const std::filesystem::path& archive,
                                         const std::vector<std::string>& entries,
                                         const std::filesystem::path& destination,
                                         const ProgressHandler& progress,
                                         std::stop_token stop) override;
    ExtractedArchive salvage(const std::filesystem::path& archive,
                             const std::filesystem::path& destination,
                             const ProgressHandler& progress, std::stop_token stop) override;
    void test(const std::filesystem::path& archive, const ProgressHandler& progress,
              std::stop_token stop) override;
    CreatedArchive create(const std::vector<std::filesystem::path>& sources,
                          const std::filesystem::path& destination, ArchiveFormat format,
                          CompressionLevel level, int threads, const ProgressHandler& progress,
                          std::stop_token stop) override;

private:
    // Records the call and holds it as scripted; throws what the script or the stop says.
    void perform(std::string operation, std::vector<std::filesystem::path> items,
                 const ProgressHandler& progress, const std::stop_token& stop,
                 std::vector<std::string> entries = {});
    ProgressHandler runningHandler() const;

    const std::unique_ptr<app::ArchiveBackend> behind_;
    mutable std::mutex lock_;
    std::condition_variable_any changed_;
    bool held_ = false;
    bool heldThroughStop_ = false;
    bool released_ = false;
    std::exception_ptr failure_;
    ProgressHandler running_;
    std::vector<Call> calls_;
    std::optional<std::string> namesEncoding_;
    std::size_t stopped_ = 0;
    std::shared_ptr<const ArchivePassword> password_;
};

} // namespace corvid::testing
