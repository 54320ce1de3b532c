/*
 * Every backend operation here first goes through perform, which records a Call under lock_, makes
 * the call's progress handler the running one and, when hold() is set, waits on changed_ for
 * release(), fail() or the call's stop. It then throws a cancellation, a scripted failure or a
 * password error, or returns the canned fields or the answer of the engine behind. The test
 * thread's methods touch the same lock_-guarded state, and each change a waiter may need notifies
 * changed_. A release or failure sets released_, which the held call consumes, so each one frees
 * one held call or the next.
 */
#include "ScriptedEngine.hpp"

#include <chrono>
#include <utility>

namespace corvid::testing {
namespace fs = std::filesystem;

void ScriptedEngine::hold() {
    std::lock_guard guard(lock_);
    held_ = true;
}

void ScriptedEngine::holdThroughStop() {
    std::lock_guard guard(lock_);
    held_ = true;
    heldThroughStop_ = true;
}

// perform notifies after each recorded call, so this wakes as soon as the count is reached, or
// gives false after a minute with fewer.
bool ScriptedEngine::waitForCalls(std::size_t count) {
    std::unique_lock guard(lock_);
    return changed_.wait_for(guard, std::chrono::minutes(1),
                             [&] { return calls_.size() >= count; });
}

ProgressHandler ScriptedEngine::runningHandler() const {
    std::lock_guard guard(lock_);
    return running_;
}

// The handler is copied under the lock and called outside it, so a handler that calls back into
// this engine does not block on lock_; with no call running, or a list (which passes no handler),
// the report is dropped.
void ScriptedEngine::report(const ArchiveProgress& progress) {
    if (const ProgressHandler handler = runningHandler()) {
        handler(progress);
    }
}

void ScriptedEngine::publish(const fs::path& item, const LeftOutItems& items) {
    report(ArchiveProgress{1.0, "", ArchiveProgress::Kind::published, item, items});
}

void ScriptedEngine::release() {
    std::lock_guard guard(lock_);
    released_ = true;
    changed_.notify_all();
}

// Setting released_ wakes a held call, which then rethrows this; the exchange in perform clears
// it, so only one call fails.
void ScriptedEngine::fail(std::exception_ptr error) {
    std::lock_guard guard(lock_);
    failure_ = std::move(error);
    released_ = true;
    changed_.notify_all();
}

std::vector<ScriptedEngine::Call> ScriptedEngine::calls() const {
    std::lock_guard guard(lock_);
    return calls_;
}

std::size_t ScriptedEngine::stoppedCalls() const {
    std::lock_guard guard(lock_);
    return stopped_;
}

void ScriptedEngine::perform(std::string operation, std::vector<fs::path> items,
                             const ProgressHandler& progress, const std::stop_token& stop,
                             std::vector<std::string> entries) {
    std::unique_lock guard(lock_);
    std::string given;
    // Drops the line's last character, its line end, so "secret\n" becomes "secret"; given stays
    // empty when there is no password.
    if (password_) {
        given = std::string(password_->line().substr(0, password_->line().size() - 1));
    }
    // Every operation but create reads an archive, so only those face the password checks.
    const bool readsArchive = operation != "create";
    calls_.push_back(Call{std::move(operation), std::move(items), stop.stop_requested(),
                          std::move(entries), given, namesEncoding_});
    running_ = progress;
    changed_.notify_all();
    // Like the real engine: a stop asked for before the call began ends it at once.
    bool go = !stop.stop_requested();
    if (go && held_) {
        // With a stop token the wait returns the predicate, so a stop before release() gives false
        // and the call ends cancelled.
        go = changed_.wait(guard, stop, [this] { return released_; });
        if (heldThroughStop_) {
            // Released or stopped, the call goes on until released, and a stop asked for by
            // then ends it cancelled.
            changed_.wait(guard, [this] { return released_; });
            go = !stop.stop_requested();
        }
        // Consumes the release, so the next held call waits again.
        released_ = false;
    }
    // Cleared before any throw, so a report after the call has ended reaches no handler.
    running_ = nullptr;
    if (!go) {
        ++stopped_;
        throw OperationCancelled();
    }
    if (failure_) {
        std::rethrow_exception(std::exchange(failure_, nullptr));
    }
    // A missing password is checked before a wrong one, matching the two refusals of the real
    // engine.
    if (readsArchive && archivePassword && !password_) {
        throw ArchiveEngineError(ArchiveEngineError::Reason::passwordNeeded,
                                 std::string(passwordProtectedMessage));
    }
    if (readsArchive && archivePassword && given != *archivePassword) {
        throw ArchiveEngineError(ArchiveEngineError::Reason::wrongPasswordOrDamaged,
                                 std::string(wrongPasswordOrDamagedMessage));
    }
}

void ScriptedEngine::usePassword(std::shared_ptr<const ArchivePassword> password) {
    {
        std::lock_guard guard(lock_);
        password_ = password;
    }
    // Forwarded after the lock is let go, so the engine behind is not called while lock_ is held.
    if (behind_) {
        behind_->usePassword(std::move(password));
    }
}

void ScriptedEngine::useNamesEncoding(std::optional<std::string> codePage) {
    {
        std::lock_guard guard(lock_);
        namesEncoding_ = codePage;
    }
    if (behind_) {
        behind_->useNamesEncoding(std::move(codePage));
    }
}

ArchiveSummary ScriptedEngine::list(const fs::path& archive, std::stop_token stop) {
    perform("list", {archive}, nullptr, stop);
    return behind_ ? behind_->list(archive, stop) : listing;
}

fs::path ScriptedEngine::extract(const fs::path& archive, const fs::path& destination, int threads,
                                 const ProgressHandler& progress, std::stop_token stop) {
    perform("extract", {archive, destination}, progress, stop);
    if (behind_) {
        return behind_->extract(archive, destination, threads, progress, stop);
    }
    // For archive /in/b.zip and destination /out this gives /out/b.
    return extracted.empty() ? destination / archive.stem() : extracted;
}

fs::path ScriptedEngine::extractEntries(const fs::path& archive,
                                        const std::vector<std::string>& entries,
                                        const fs::path& destination,
                                        const ProgressHandler& progress, std::stop_token stop) {
    perform("extractEntries", {archive, destination}, progress, stop, entries);
    if (behind_) {
        return behind_->extractEntries(archive, entries, destination, progress, stop);
    }
    return extracted.empty() ? destination / archive.stem() : extracted;
}

ExtractedArchive ScriptedEngine::salvage(const fs::path& archive, const fs::path& destination,
                                         const ProgressHandler& progress, std::stop_token stop) {
    perform("salvage", {archive, destination}, progress, stop);
    if (behind_) {
        return behind_->salvage(archive, destination, progress, stop);
    }
    return {extracted.empty() ? destination / archive.stem() : extracted, {}};
}

void ScriptedEngine::test(const fs::path& archive, const ProgressHandler& progress,
                          std::stop_token stop) {
    perform("test", {archive}, progress, stop);
    if (behind_) {
        behind_->test(archive, progress, stop);
    }
}

CreatedArchive ScriptedEngine::create(const std::vector<fs::path>& sources,
                                      const fs::path& destination, ArchiveFormat format,
                                      CompressionLevel level, int threads,
                                      const ProgressHandler& progress, std::stop_token stop) {
    // The destination goes last, so a create's items read as its sources and then the destination.
    std::vector<fs::path> items = sources;
    items.push_back(destination);
    perform("create", std::move(items), progress, stop);
    if (behind_) {
        return behind_->create(sources, destination, format, level, threads, progress, stop);
    }
    return CreatedArchive{destination, leftOut};
}

} // namespace corvid::testing
