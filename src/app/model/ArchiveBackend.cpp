/*
 * EngineBackend passes each call of the archive seam to one ArchiveEngine it owns. The password
 * goes straight into the engine and stays with it. The code page for names is kept here and added
 * to every later listing, extraction, salvage and test. So a call to useNamesEncoding affects only
 * the calls made after it. Creating an archive takes no code page.
 */
#include "app/model/ArchiveBackend.hpp"

#include <utility>

namespace corvid::app {
namespace fs = std::filesystem;

EngineBackend::EngineBackend(std::optional<fs::path> executablePath,
                             ArchiveEngineExecutionPolicy executionPolicy,
                             std::optional<fs::path> launcherPath)
    : engine_(std::move(executablePath), executionPolicy, std::move(launcherPath)) {}

void EngineBackend::usePassword(std::shared_ptr<const ArchivePassword> password) {
    engine_.usePassword(std::move(password));
}

// The engine is not told of the change; the stored value is passed along with each later call, and
// nullopt passes the engine's own default.
void EngineBackend::useNamesEncoding(std::optional<std::string> codePage) {
    namesEncoding_ = std::move(codePage);
}

ArchiveSummary EngineBackend::list(const fs::path& archive, std::stop_token stop) {
    return engine_.list(archive, namesEncoding_, std::move(stop));
}

fs::path EngineBackend::extract(const fs::path& archive, const fs::path& destination, int threads,
                                const ProgressHandler& progress, std::stop_token stop) {
    // The engine takes the names encoding before the thread count, so the arguments are reordered
    // here against the seam's signature.
    return engine_.extract(archive, destination, progress, namesEncoding_, threads,
                           std::move(stop));
}

fs::path EngineBackend::extractEntries(const fs::path& archive,
                                       const std::vector<std::string>& entries,
                                       const fs::path& destination, const ProgressHandler& progress,
                                       std::stop_token stop) {
    return engine_.extractEntries(archive, entries, destination, progress, namesEncoding_,
                                  std::move(stop));
}

ExtractedArchive EngineBackend::salvage(const fs::path& archive, const fs::path& destination,
                                        const ProgressHandler& progress, std::stop_token stop) {
    return engine_.salvage(archive, destination, progress, namesEncoding_, std::move(stop));
}

void EngineBackend::test(const fs::path& archive, const ProgressHandler& progress,
                         std::stop_token stop) {
    engine_.test(archive, progress, namesEncoding_, std::move(stop));
}

CreatedArchive EngineBackend::create(const std::vector<fs::path>& sources,
                                     const fs::path& destination, ArchiveFormat format,
                                     CompressionLevel level, int threads,
                                     const ProgressHandler& progress, std::stop_token stop) {
    // Names are written rather than read here, so the stored code page plays no part.
    return engine_.create(sources, destination, format, level, threads, progress, std::move(stop));
}

} // namespace corvid::app
