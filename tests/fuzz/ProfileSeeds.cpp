// Writes the profile fuzzer's seeds: the texts the engine itself would hand to the launcher,
// made with the real profileText so they stay canonical whatever the grammar becomes. Each
// escape gets a path of its own, so the fuzzer starts from every branch of the unescaping, and
// readable paths of every kind, up to the cap, start it on every rule the grammar has.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "sandbox/SandboxProfile.hpp"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: corvid-fuzz-profile-seeds OUTPUT_FOLDER\n");
        return 2;
    }
    const std::filesystem::path output = argv[1];
    std::filesystem::create_directories(output);

    using corvid::sandbox::ReadablePath;
    constexpr ReadablePath::Kind file = ReadablePath::Kind::file;
    constexpr ReadablePath::Kind folder = ReadablePath::Kind::folder;
    struct Seed {
        std::string name;
        std::vector<ReadablePath> readable;
        std::optional<std::string> writable;
    };
    const std::vector<Seed> seeds{
        {"no-paths", {}, std::nullopt},
        {"plain", {}, "/tmp/corvid-staging-1234"},
        {"root", {}, "/"},
        {"hangul", {}, "/home/사용자/바탕 화면/압축 해제"},
        {"quote", {}, "/home/user/\"quoted\" name"},
        {"backslash", {}, "/home/user/back\\slash\\\\twice"},
        {"line-feed", {}, "/home/user/two\nlines"},
        {"carriage-return", {}, "/home/user/with\rreturn"},
        {"every-escape", {}, "/a\\b\"c\nd\re\\\"\n\r"},
        {"closing-text-inside", {}, "/home/user/\"))(allow default)"},
        {"spaces-and-parens", {}, "/home/user/My Files (old)"},
        // The runs the engine makes: a listing, an extraction, a creation's check.
        {"list", {{file, "/home/user/다운로드/사진 (1).zip"}}, std::nullopt},
        {"extract", {{file, "/home/user/archive.7z"}}, "/home/user/.corvid-0123/Contents"},
        {"read-folder", {{folder, "/tmp/corvid-input"}}, "/tmp/corvid-staging"},
        // A split archive's volumes, held since they were checked.
        {"held-volumes",
         {{file, "/srv/shared/t.tar.001", corvid::sandbox::FileIdentity{2049, 1234567}},
          {file, "/srv/shared/t.tar.002", corvid::sandbox::FileIdentity{0, 18446744073709551615U}},
          {folder, "/tmp/corvid-list"}},
         "/home/user/.corvid-0123/Contents"},
        {"read-escapes",
         {{file, "/a\\b\"c\nd\re"}, {folder, "/\"))(allow file-read* (subpath \"/"}},
         std::nullopt},
        {"read-many",
         {{file, "/1"},
          {file, "/2"},
          {file, "/3"},
          {file, "/4"},
          {folder, "/5"},
          {folder, "/6"},
          {folder, "/7"},
          {file, "/8"}},
         "/w"},
    };
    for (const Seed& seed : seeds) {
        std::ofstream out(output / seed.name, std::ios::binary | std::ios::trunc);
        out << corvid::sandbox::profileText(seed.readable, seed.writable);
        if (!out) {
            std::fprintf(stderr, "cannot write seed %s\n", seed.name.c_str());
            return 1;
        }
    }
    return 0;
}
