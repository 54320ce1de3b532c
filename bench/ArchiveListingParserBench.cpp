// How long parsing a 100,000-entry listing takes next to 7zz printing it. The parser sits on
// the path of every archive that is opened, so it must stay a small fraction of the engine's
// own listing time. Prints three lines: 7zz's median, the parser's median, and their ratio.
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <iostream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "LargeArchive.hpp"
#include "TestSupport.hpp"
#include "core/ArchiveListingParser.hpp"
#include "core/ArchiveProcessRunner.hpp"

namespace {

namespace fs = std::filesystem;
using namespace corvid::bench;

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

    const corvid::testing::TemporaryFolder folder;
    const fs::path archive = folder / "large.zip";
    makeLargeArchive(archive);
    const std::string listing =
        corvid::ArchiveProcessRunner().run(CORVID_BENCH_7ZZ, listArguments(archive));
    // A parser that refuses the listing would time its first error, not its work.
    const std::size_t parsed = corvid::ArchiveListingParser::parse(listing, archive).entries.size();
    if (parsed != largeArchiveEntryCount) {
        std::cerr << "the listing gave " << parsed << " entries instead of "
                  << largeArchiveEntryCount << '\n';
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
