// What the application asks of an archive engine, as one seam: the window's model and the
// file manager's jobs call these and nothing else. The product has one implementation, the real
// engine (EngineBackend); the model's tests put a scripted one in its place. Every call blocks the
// calling thread and takes the caller's stop.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "core/ArchiveEngine.hpp"

namespace corvid::app {

class ArchiveBackend {
public:
    virtual ~ArchiveBackend() = default;

    // The password the calls that follow hand the engine (ArchiveEngine::usePassword), or none;
    // called on the thread that makes those calls, between them.
    virtual void usePassword(std::shared_ptr<const ArchivePassword> password) = 0;

    // The code page the calls that follow read names in that are not UTF-8 (any name the engine
    // knows), until another or none is given; none reads them as CP949 when it can.
    virtual void useNamesEncoding(std::optional<std::string> codePage) = 0;
    virtual ArchiveSummary list(const std::filesystem::path& archive, std::stop_token stop) = 0;
    // Returns the new folder the archive was unpacked into; a ZIP is shared among up to
    // `threads` engine runs.
    virtual std::filesystem::path extract(const std::filesystem::path& archive,
                                          const std::filesystem::path& destination, int threads,
                                          const ProgressHandler& progress,
                                          std::stop_token stop) = 0;
    // Unpacks only the entries `entries` names (paths as the listing gives them; a folder with
    // everything beneath it) into a new folder, as extract does, and returns that folder.
    virtual std::filesystem::path extractEntries(const std::filesystem::path& archive,
                                                 const std::vector<std::string>& entries,
                                                 const std::filesystem::path& destination,
                                                 const ProgressHandler& progress,
                                                 std::stop_token stop) = 0;
    // Extracts what is intact: damaged entries are left out and named instead of failing the
    // whole extraction (ArchiveEngine::salvage).
    virtual ExtractedArchive salvage(const std::filesystem::path& archive,
                                     const std::filesystem::path& destination,
                                     const ProgressHandler& progress, std::stop_token stop) = 0;
    virtual void test(const std::filesystem::path& archive, const ProgressHandler& progress,
                      std::stop_token stop) = 0;
    virtual CreatedArchive create(const std::vector<std::filesystem::path>& sources,
                                  const std::filesystem::path& destination, ArchiveFormat format,
                                  CompressionLevel level, int threads,
                                  const ProgressHandler& progress, std::stop_token stop) = 0;
};

// The real engine behind the seam.
class EngineBackend final : public ArchiveBackend {
public:
    // The same choices as the engine's own: the engine program, the execution policy and the
    // confinement launcher, each looked up as the engine does when absent.
    explicit EngineBackend(
        std::optional<std::filesystem::path> executablePath = std::nullopt,
        ArchiveEngineExecutionPolicy executionPolicy = ArchiveEngineExecutionPolicy::current(),
        std::optional<std::filesystem::path> launcherPath = std::nullopt);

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
    ArchiveEngine engine_;
    std::optional<std::string> namesEncoding_;
};

} // namespace corvid::app
