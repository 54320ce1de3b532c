// The archive the listing and model benchmarks open: 100,000 entries in the shape of a large
// source tree, 1,000 folder entries and 99,000 tiny stored files spread over them. The folders
// are listed as entries because every distinct path counts against the recorded-paths limit:
// 100,000 files under 1,000 implied folders would be refused.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

#include "core/ArchiveProcessRunner.hpp"

namespace corvid::bench {

inline constexpr std::size_t largeArchiveEntryCount = 100'000;

// Writes the archive with Python's zipfile; throws when that fails.
inline void makeLargeArchive(const std::filesystem::path& archive) {
    constexpr const char* script = R"(
import sys, zipfile
with zipfile.ZipFile(sys.argv[1], "w") as archive:
    for folder in range(1000):
        archive.mkdir("d%04d" % folder)
    for i in range(99000):
        archive.writestr("d%04d/file-%05d.txt" % (i % 1000, i), b"x")
)";
    ArchiveProcessRunner().run(CORVID_BENCH_PYTHON3, {"-c", script, archive.string()});
}

// Raw 7zz's listing of `archive`, the run the benchmarks measure against.
inline std::vector<std::string> listArguments(const std::filesystem::path& archive) {
    return {"l", "-slt", "-sccUTF-8", "--", archive.string()};
}

} // namespace corvid::bench
