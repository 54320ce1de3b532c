// What a published item carries, whatever the engine did to it. Each stand-in engine is the
// engine: it extracts with Python's zipfile (or writes the archive) into the folder it was given,
// then tampers with what it wrote, and exits as 7zz would; it lists and tests by becoming the
// real 7zz. Under both policies, as root and (through the test run as "nobody") as a normal user.
#include <cstdint>
#include <functional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/xattr.h>

#include "EngineTestSupport.hpp"
#include "core/ArchiveEngine.hpp"
#include "core/PublishedMetadata.hpp"

namespace corvid {
namespace {

namespace fs = std::filesystem;

const fs::path systemEngine = CORVID_TEST_SYSTEM_7ZZ;

// A POSIX access or default ACL as the kernel stores it: the owner, one named user (`user`, so
// that the entry is valid inside the engine's user namespace), the group, the mask and others.
std::string posixAcl(uid_t user) {
    std::string bytes;
    const auto append = [&](std::uint32_t value, int size) {
        for (int index = 0; index < size; ++index) {
            bytes += static_cast<char>((value >> (8 * index)) & 0xFF);
        }
    };
    append(2, 4); // version
    const std::uint32_t entries[][3] = {{0x01, 6, UINT32_MAX},
                                        {0x02, 6, user},
                                        {0x04, 4, UINT32_MAX},
                                        {0x10, 6, UINT32_MAX},
                                        {0x20, 4, UINT32_MAX}};
    for (const auto& [tag, permissions, id] : entries) {
        append(tag, 2);
        append(permissions, 2);
        append(id, 4);
    }
    return bytes;
}

// The extended attributes of `path`, not following a link.
std::vector<std::string> attributesOf(const fs::path& path) {
    std::vector<char> names(65536);
    const ssize_t length = ::llistxattr(path.c_str(), names.data(), names.size());
    std::vector<std::string> result;
    for (ssize_t start = 0; start < length;) {
        result.emplace_back(names.data() + start);
        start += static_cast<ssize_t>(result.back().size()) + 1;
    }
    return result;
}

// Every item of a published tree, the tree's own folder first.
std::vector<fs::path> itemsOf(const fs::path& root) {
    std::vector<fs::path> items{root};
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        items.push_back(entry.path());
    }
    return items;
}

class PublishedMetadataTest : public testing::BothPoliciesTest {
protected:
    void SetUp() override {
        sources = fs::canonical(sourceFolder.path());
        destination = fs::canonical(destinationFolder.path());
        fs::create_directories(sources / "tree" / "folder");
        fs::create_directories(sources / "tree" / "sealed");
        testing::writeFile(sources / "tree" / "notes.txt", "notes");
        testing::writeFile(sources / "tree" / "tool", "#!/bin/sh\n");
        testing::writeFile(sources / "tree" / "locked.txt", "locked");
        testing::writeFile(sources / "tree" / "folder" / "inner.txt", "inner");
        testing::writeFile(sources / "tree" / "sealed" / "secret.txt", "secret");
        ASSERT_EQ(testing::shell("cd " + testing::quoted(sources / "tree") +
                                 " && 7zz a -tzip -bd ../tree.zip . >/dev/null"),
                  0);
        watch(destination);
    }

    // An engine that does the work of `x` and `a` itself, then runs `tamper` (Python, with the
    // folder or archive it wrote as `target`, and `mark(path)` adding every attribute this file
    // system takes from this user); anything else is the real 7zz.
    ArchiveEngine standIn(const std::string& tamper) {
        const fs::path program = programs.path() / "7zz";
        testing::writeFile(
            program,
            "#!/usr/bin/python3 -I\n"
            "import os, struct, sys, zipfile\n"
            "arguments = sys.argv[1:]\n"
            "values = {'user.planted': b'1',\n"
            "          'security.capability': struct.pack('<5I', 0x02000001, 1 << 21, 0, 0, 0)}\n"
            "def acl(path):\n"
            "    own = 7 if os.path.isdir(path) else 6\n"
            "    entries = [(1, own, 0xFFFFFFFF), (2, own, os.getuid()), (4, 4, 0xFFFFFFFF),\n"
            "               (0x10, own, 0xFFFFFFFF), (0x20, 4, 0xFFFFFFFF)]\n"
            "    return struct.pack('<I', 2) + b''.join(struct.pack('<HHI', *e) for e in entries)\n"
            "def mark(path):\n"
            "    for name in filter(None, os.environ['CORVID_TEST_ATTRIBUTES'].split(',')):\n"
            "        if name == 'system.posix_acl_access':\n"
            "            os.setxattr(path, name, acl(path))\n"
            "            if os.path.isdir(path):\n"
            "                os.setxattr(path, 'system.posix_acl_default', acl(path))\n"
            "        else:\n"
            "            os.setxattr(path, name, values[name])\n"
            "def tamper(target):\n"
            "    pass\n" +
                indented(tamper) +
                "if arguments[0] == 'x':\n"
                "    target = next(a[2:] for a in arguments if a.startswith('-o'))\n"
                "    zipfile.ZipFile(arguments[-1]).extractall(target)\n"
                "    tamper(target)\n"
                "    sys.exit(0)\n"
                "if arguments[0] == 'a':\n"
                "    target = arguments[arguments.index('--') + 1]\n"
                "    with zipfile.ZipFile(target, 'w') as archive:\n"
                "        for folder, _, names in os.walk('.'):\n"
                "            for name in names:\n"
                "                archive.write(os.path.join(folder, name))\n"
                "    tamper(target)\n"
                "    sys.exit(0)\n"
                "os.execv('" +
                systemEngine.string() + "', ['7zz'] + arguments)\n");
        fs::permissions(program, fs::perms::owner_all);
        ::setenv("CORVID_TEST_ATTRIBUTES", attributesThisFileSystemTakes().c_str(), 1);
        return ArchiveEngine(program, GetParam(), testing::launcher);
    }

    static std::string indented(const std::string& code) {
        std::string result = "    ";
        for (const char c : code) {
            result += c;
            if (c == '\n') {
                result += "    ";
            }
        }
        return result + "\n";
    }

    // The attributes a process of this user can put on a file here: user attributes and ACLs
    // where the file system keeps them, and file capabilities for root.
    std::string attributesThisFileSystemTakes() {
        const fs::path probe = programs / "probe";
        testing::writeFile(probe, "");
        const std::string acl = posixAcl(::geteuid());
        const std::pair<std::string, std::string> candidates[] = {
            {"user.planted", "1"},
            {"system.posix_acl_access", acl},
            {"security.capability",
             std::string("\x01\x00\x00\x02\x00\x00\x20\x00", 8) + std::string(12, '\0')},
        };
        std::string names;
        for (const auto& [name, value] : candidates) {
            if (::setxattr(probe.c_str(), name.c_str(), value.data(), value.size(), 0) == 0) {
                names += name + ",";
            }
        }
        fs::remove(probe);
        return names;
    }

    void TearDown() override {
        ::unsetenv("CORVID_TEST_ATTRIBUTES");
        BothPoliciesTest::TearDown();
    }

    testing::TemporaryFolder sourceFolder;
    testing::TemporaryFolder destinationFolder;
    testing::TemporaryFolder programs;
    fs::path sources;
    fs::path destination;
};

TEST_P(PublishedMetadataTest, SpecialBitsAndLooseModesGiveWayToTheUmask) {
    ArchiveEngine tampering = standIn("os.chmod(os.path.join(target, 'notes.txt'), 0o6666)\n"
                                      "os.chmod(os.path.join(target, 'tool'), 0o6777)\n"
                                      "os.chmod(os.path.join(target, 'locked.txt'), 0)\n"
                                      "os.chmod(os.path.join(target, 'folder'), 0o1777)\n"
                                      "os.chmod(os.path.join(target, 'sealed'), 0)\n"
                                      "os.chmod(target, 0o3777)\n");
    for (const mode_t mask : {022, 002}) {
        SCOPED_TRACE(mask);
        const testing::FileCreationMask umask(mask);
        const fs::path result = tampering.extract(sources / "tree.zip", destination, nullptr);
        const int file = 0666 & ~mask;
        const int program = 0777 & ~mask;
        const int folder = 0777 & ~mask;
        const std::pair<std::string, int> expected[] = {
            {".", folder},        {"notes.txt", file},         {"tool", program},
            {"locked.txt", file}, {"folder", folder},          {"folder/inner.txt", file},
            {"sealed", folder},   {"sealed/secret.txt", file},
        };
        for (const auto& [item, mode] : expected) {
            EXPECT_EQ(testing::modeOf(result / item), mode) << item;
        }
        // Read as the user who extracted: what was sealed is open to its owner.
        EXPECT_EQ(testing::readFile(result / "sealed" / "secret.txt"), "secret");
        EXPECT_EQ(testing::readFile(result / "locked.txt"), "locked");
        EXPECT_EQ(testing::treeSnapshot(result), testing::treeSnapshot(sources / "tree"));
    }
}

TEST_P(PublishedMetadataTest, ExtendedAttributesAreNotPublished) {
    ArchiveEngine tampering = standIn("for folder, folders, files in os.walk(target):\n"
                                      "    for name in folders + files:\n"
                                      "        mark(os.path.join(folder, name))\n"
                                      "mark(target)\n");
    if (attributesThisFileSystemTakes().empty()) {
        GTEST_SKIP() << "this file system keeps no extended attributes";
    }
    const fs::path result = tampering.extract(sources / "tree.zip", destination, nullptr);
    for (const fs::path& item : itemsOf(result)) {
        EXPECT_EQ(attributesOf(item), std::vector<std::string>{}) << item;
    }
}

TEST_P(PublishedMetadataTest, HonestArchiveKeepsItsProgramsAndTimesAndOpensWhatItSealed) {
    const testing::FileCreationMask umask(022);
    ASSERT_EQ(testing::shell("cd " + testing::quoted(sources) +
                             " && python3 -c \"\n"
                             "import io, tarfile\n"
                             "with tarfile.open('modes.tar', 'w') as t:\n"
                             "    def add(name, mode, data=None):\n"
                             "        item = tarfile.TarInfo(name)\n"
                             "        item.mode, item.mtime = mode, 1600000000\n"
                             "        if data is None:\n"
                             "            item.type = tarfile.DIRTYPE\n"
                             "            t.addfile(item)\n"
                             "        else:\n"
                             "            item.size = len(data)\n"
                             "            t.addfile(item, io.BytesIO(data))\n"
                             "    add('run.sh', 0o755, b'#!/bin/sh')\n"
                             "    add('data.txt', 0o640, b'data')\n"
                             "    add('locked.txt', 0, b'locked')\n"
                             "    add('sealed', 0)\n"
                             "    add('sealed/inner.txt', 0o644, b'inner')\n"
                             "\""),
              0);
    const fs::path result = engine.extract(sources / "modes.tar", destination, nullptr);
    const std::pair<std::string, int> expected[] = {
        {"run.sh", 0755}, {"data.txt", 0644},         {"locked.txt", 0644},
        {"sealed", 0755}, {"sealed/inner.txt", 0644},
    };
    for (const auto& [item, mode] : expected) {
        EXPECT_EQ(testing::modeOf(result / item), mode) << item;
        struct stat info {};
        ASSERT_EQ(::lstat((result / item).c_str(), &info), 0);
        EXPECT_EQ(info.st_mtim.tv_sec, 1'600'000'000) << item;
    }
    EXPECT_EQ(testing::readFile(result / "locked.txt"), "locked");
    EXPECT_EQ(testing::readFile(result / "sealed" / "inner.txt"), "inner");
}

TEST_P(PublishedMetadataTest, CreatedArchiveTakesOurModeAndNoAttributes) {
    const testing::FileCreationMask umask(022);
    ArchiveEngine tampering = standIn("os.chmod(target, 0o6777)\n"
                                      "mark(target)\n");
    tampering.create({sources / "tree"}, destination / "tree-copy.zip", ArchiveFormat::zip,
                     CompressionLevel::normal, 1, nullptr);
    EXPECT_EQ(testing::modeOf(destination / "tree-copy.zip"), 0644);
    EXPECT_EQ(attributesOf(destination / "tree-copy.zip"), std::vector<std::string>{});
}

TEST_P(PublishedMetadataTest, CreatedArchiveThatIsNotOneFileOfItsOwnIsRefused) {
    // The archive the engine wrote, then put under another name, with a link in its place. The
    // check of the new archive may read only the archive it names, so it cannot follow a symbolic
    // link; a second name it can read, and the archive is then refused before it is published.
    const auto notRegular = [](const fs::path& archive) {
        return std::string(PublishedMetadata::notRegularResultMessage) +
               archive.filename().string();
    };
    const auto checkFailed = [](const fs::path& archive) {
        return filledMessage(FailureExplanation::engineFailedMessage,
                             {archive.filename().string(), "2"});
    };
    const std::tuple<std::string, std::string, std::function<std::string(const fs::path&)>>
        cases[] = {
            {"symbolic link", "os.symlink(os.path.basename(target) + '.kept', target)\n",
             checkFailed},
            {"second name", "os.link(target + '.kept', target)\n", notRegular},
        };
    for (const auto& [kind, link, expected] : cases) {
        SCOPED_TRACE(kind);
        ArchiveEngine tampering = standIn("os.rename(target, target + '.kept')\n" + link);
        const fs::path archive = destination / ("tree " + kind + ".zip");
        const std::string message = testing::messageOf([&] {
            tampering.create({sources / "tree"}, archive, ArchiveFormat::zip,
                             CompressionLevel::normal, 1, nullptr);
        });
        EXPECT_TRUE(message.starts_with(expected(archive))) << message;
        EXPECT_FALSE(fs::exists(fs::symlink_status(archive)));
    }
}

CORVID_BOTH_POLICIES(PublishedMetadataTest);

} // namespace
} // namespace corvid
