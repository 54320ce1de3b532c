// marlet's own arguments: options only before "--", every other argument an item, relative
// paths resolved against the caller's folder at once, and only a string that starts with a
// scheme taken for a URI.
#include <gtest/gtest.h>

#include "app/desktop/CommandLine.hpp"

namespace corvid::app {
namespace {

using Kind = CommandLine::Kind;

TEST(CommandLineTest, FileNamesThatLookLikeOptionsAreItemsOrRefused) {
    const QString folder = QStringLiteral("/home/a");
    const struct {
        QStringList arguments;
        std::optional<CommandLine> expected;
    } cases[] = {
        {{}, CommandLine{Kind::show, {}}},
        {{"a.zip"}, CommandLine{Kind::open, {"/home/a/a.zip"}}},
        // Qt's own options are files after "--" and refused before it, never passed on.
        {{"--", "-platform", "vnc"}, CommandLine{Kind::open, {"/home/a/-platform", "/home/a/vnc"}}},
        {{"-platform", "vnc"}, std::nullopt},
        {{"a.zip", "-platformpluginpath", "/tmp"}, std::nullopt},
        {{"--service", "compress", "--", "-platform", "vnc"},
         CommandLine{Kind::compress, {"/home/a/-platform", "/home/a/vnc"}}},
        {{"--service", "compress", "-platform", "vnc"}, std::nullopt},
        {{"--service", "compress", "x", "-display", ":1"}, std::nullopt},
        // "--" ends the options wherever it stands; a second one is an item.
        {{"a.zip", "--", "-x", "--"},
         CommandLine{Kind::open, {"/home/a/a.zip", "/home/a/-x", "/home/a/--"}}},
        {{"--", "--gapplication-service"}, CommandLine{Kind::open, {"/home/a/--gapplication-service"}}},
        {{"--service", "compress"}, CommandLine{Kind::compress, {}}},
        {{"--service"}, std::nullopt},
        {{"--service", "unpack", "x"}, std::nullopt},
        {{"--service", "extract", "--", "-platform.zip", "b.7z"},
         CommandLine{Kind::extract, {"/home/a/-platform.zip", "/home/a/b.7z"}}},
        {{"--service", "extract", "-platform.zip"}, std::nullopt},
        {{"--service", "extract", "x.zip"}, CommandLine{Kind::extract, {"/home/a/x.zip"}}},
        {{"--gapplication-service"}, CommandLine{Kind::serviceOnly, {}}},
        {{"--gapplication-service", "x"}, std::nullopt},
        {{"--help"}, std::nullopt},
        {{"-"}, std::nullopt},
        // An empty item would name the working folder itself.
        {{"--", ""}, std::nullopt},
        // Only a leading scheme makes a URI.
        {{"file:///x/a%20b.zip", "sftp://host/x"},
         CommandLine{Kind::open, {"file:///x/a%20b.zip", "sftp://host/x"}}},
        {{"foo/a://b", "a:b", "1x://y", "/x/../y"},
         CommandLine{Kind::open, {"/home/a/foo/a://b", "/home/a/a:b", "/home/a/1x://y", "/x/../y"}}},
    };
    for (const auto& [arguments, expected] : cases) {
        EXPECT_EQ(CommandLine::parse(arguments, folder), expected)
            << arguments.join(" ").toStdString();
    }
}

TEST(CommandLineTest, RelativePathWithoutAWorkingFolderIsRefused) {
    EXPECT_EQ(CommandLine::parse({"a.zip"}, QString()), std::nullopt);
    EXPECT_EQ(CommandLine::parse({"/x/a.zip"}, QString()), (CommandLine{Kind::open, {"/x/a.zip"}}));
    EXPECT_EQ(CommandLine::parse({"a.zip"}, QStringLiteral("/")),
              (CommandLine{Kind::open, {"/a.zip"}}));
}

} // namespace
} // namespace corvid::app
