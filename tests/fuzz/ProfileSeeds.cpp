// Writes the profile fuzzer's seeds: the texts the engine itself would hand to the launcher,
// made with the real profileText so they stay canonical whatever the grammar becomes. Each
// escape gets a folder of its own, so the fuzzer starts from every branch of the unescaping.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "sandbox/SandboxProfile.hpp"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: corvid-fuzz-profile-seeds OUTPUT_FOLDER\n");
        return 2;
    }
    const std::filesystem::path folder = argv[1];
    std::filesystem::create_directories(folder);

    const std::vector<std::pair<std::string, std::optional<std::string>>> seeds{
        {"no-folder", std::nullopt},
        {"plain", "/tmp/corvid-staging-1234"},
        {"root", "/"},
        {"hangul", "/home/사용자/바탕 화면/압축 해제"},
        {"quote", "/home/user/\"quoted\" name"},
        {"backslash", "/home/user/back\\slash\\\\twice"},
        {"line-feed", "/home/user/two\nlines"},
        {"carriage-return", "/home/user/with\rreturn"},
        {"every-escape", "/a\\b\"c\nd\re\\\"\n\r"},
        {"closing-text-inside", "/home/user/\"))(allow default)"},
        {"spaces-and-parens", "/home/user/My Files (old)"},
    };
    for (const auto& [name, writable] : seeds) {
        std::ofstream out(folder / name, std::ios::binary | std::ios::trunc);
        out << corvid::sandbox::profileText(writable);
        if (!out) {
            std::fprintf(stderr, "cannot write seed %s\n", name.c_str());
            return 1;
        }
    }
    return 0;
}
