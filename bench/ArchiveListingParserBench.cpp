// How long parsing a 100,000-entry listing takes next to 7zz printing it. The parser sits on
// the path of every archive that is opened, so it must stay a small fraction of the engine's
// own listing time. Prints three lines: 7zz's median, the parser's median, and their ratio.
#include <cerrno>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <iostream>
#include <map>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include <stdlib.h>

#include <benchmark/benchmark.h>

#include "core/ArchiveListingParser.hpp"
#include "core/ArchiveProcessRunner.hpp"

namespace {

namespace fs = std::filesystem;

constexpr std::size_t entryCount = 100'000;

// The shape of a large source tree: 1,000 folder entries and 99,000 tiny stored files spread
// over them. The folders are listed as entries because every distinct path counts against the
// recorded-paths limit: 100,000 files under 1,000 implied folders would be refused.
constexpr const char* makeArchiveScript = R"(
import sys, zipfile
with zipfile.ZipFile(sys.argv[1], "w") as archive:
    for folder in range(1000):
        archive.mkdir("d%04d" % folder)
    for i in range(99000):
        archive.writestr("d%04d/file-%05d.txt" % (i % 1000, i), b"x")
)";

class TemporaryFolder {
public:
    TemporaryFolder() {
        std::string pattern = (fs::temp_directory_path() / "corvid-bench-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) {
            throw std::system_error(errno, std::generic_category(), "mkdtemp");
        }
        path_ = pattern;
    }
    TemporaryFolder(const TemporaryFolder&) = delete;
    TemporaryFolder& operator=(const TemporaryFolder&) = delete;
    ~TemporaryFolder() {
        std::error_code ignored;
        fs::remove_all(path_, ignored);
    }
    const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

std::vector<std::string> listArguments(const fs::path& archive) {
    return {"l", "-slt", "-sccUTF-8", "--", archive.string()};
}

// Keeps the median of every benchmark by name, printing nothing itself.
class MedianCollector : public benchmark::BenchmarkReporter {
public:
    bool ReportContext(const Context&) override { return true; }
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            if (run.error_occurred) {
                std::cerr << run.run_name.function_name << ": " << run.error_message << '\n';
            } else if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "median") {
                medians_[run.run_name.function_name] =
                    run.GetAdjustedRealTime() / benchmark::GetTimeUnitMultiplier(run.time_unit);
            }
        }
    }
    // Seconds, or nothing when the benchmark failed.
    std::optional<double> median(const std::string& name) const {
        const auto found = medians_.find(name);
        return found == medians_.end() ? std::nullopt : std::optional(found->second);
    }

private:
    std::map<std::string, double> medians_;
};

int run(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return EXIT_FAILURE;
    }

    const TemporaryFolder folder;
    const fs::path archive = folder.path() / "large.zip";
    corvid::ArchiveProcessRunner().run(CORVID_BENCH_PYTHON3,
                                       {"-c", makeArchiveScript, archive.string()});
    const std::string listing =
        corvid::ArchiveProcessRunner().run(CORVID_BENCH_7ZZ, listArguments(archive));
    // A parser that refuses the listing would time its first error, not its work.
    const std::size_t parsed = corvid::ArchiveListingParser::parse(listing, archive).entries.size();
    if (parsed != entryCount) {
        std::cerr << "the listing gave " << parsed << " entries instead of " << entryCount << '\n';
        return EXIT_FAILURE;
    }

    benchmark::RegisterBenchmark(
        "7zz",
        [&archive](benchmark::State& state) {
            for (auto _ : state) {
                benchmark::DoNotOptimize(
                    corvid::ArchiveProcessRunner().run(CORVID_BENCH_7ZZ, listArguments(archive)));
            }
        })
        ->Iterations(1)
        ->Repetitions(5)
        ->ReportAggregatesOnly()
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("parse",
                                 [&](benchmark::State& state) {
                                     for (auto _ : state) {
                                         benchmark::DoNotOptimize(
                                             corvid::ArchiveListingParser::parse(listing, archive));
                                     }
                                 })
        ->Repetitions(5)
        ->ReportAggregatesOnly()
        ->Unit(benchmark::kMillisecond);

    MedianCollector medians;
    benchmark::RunSpecifiedBenchmarks(&medians);
    benchmark::Shutdown();

    const std::optional<double> engine = medians.median("7zz");
    const std::optional<double> parse = medians.median("parse");
    if (!engine || !parse) {
        return EXIT_FAILURE;
    }
    std::cout.setf(std::ios::fixed);
    std::cout.precision(3);
    std::cout << "7zz l -slt: " << *engine << " s\n"
              << "parse: " << *parse << " s\n";
    std::cout.precision(2);
    std::cout << "ratio: " << *parse / *engine << '\n';
    return EXIT_SUCCESS;
}

} // namespace

int main(int argc, char** argv) {
    try {
        return run(argc, argv);
    } catch (const std::exception& error) {
        std::cerr << "corvid-bench-listing: " << error.what() << '\n';
        return EXIT_FAILURE;
    }
}
