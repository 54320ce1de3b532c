// The file-manager entries hand every selected item to marlet as one argument after "--". The
// Nautilus script is run as Nautilus runs it, with a stand-in marlet first on PATH that records
// the arguments it was given.
#include <QUrl>

#include <gtest/gtest.h>

#include "TestSupport.hpp"
#include "app/desktop/CommandLine.hpp"
#include "app/desktop/ServiceRequest.hpp"

namespace corvid::app {
namespace {

namespace fs = std::filesystem;
const fs::path nautilusScript = fs::path(CORVID_TEST_PACKAGING) / "nautilus" / "압축하기";

class NautilusScriptTest : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directory(folder.path() / "bin");
        testing::writeFile(standIn, "#!/bin/sh\nprintf '%s\\0' \"$@\" > \"$0.arguments\"\n");
        fs::permissions(standIn, fs::perms::owner_all);
    }

    // Runs the script on a selection, the way Nautilus passes it; the stand-in's arguments, or
    // nothing when marlet was not run.
    std::optional<std::vector<std::string>> run(const std::vector<fs::path>& local,
                                                const std::vector<std::string>& remote = {}) {
        std::string uris;
        std::string paths;
        for (const fs::path& path : local) {
            uris += QUrl::fromLocalFile(QString::fromStdString(path.string()))
                        .toString(QUrl::FullyEncoded)
                        .toStdString() +
                    "\n";
            paths += path.string() + "\n";
        }
        for (const std::string& uri : remote) {
            uris += uri + "\n";
        }
        testing::TemporaryFolder output;
        testing::ProgramRun script(
            {"/usr/bin/env", "PATH=" + (folder.path() / "bin").string() + ":/usr/bin:/bin",
             "NAUTILUS_SCRIPT_SELECTED_URIS=" + uris,
             // What the script must not read: the same selection, one path a line.
             "NAUTILUS_SCRIPT_SELECTED_FILE_PATHS=" + paths, nautilusScript.string()},
            output.path());
        EXPECT_EQ(script.wait(), 0) << script.error();
        const fs::path record = standIn.string() + ".arguments";
        if (!fs::exists(record)) {
            return std::nullopt;
        }
        const std::string recorded = testing::readFile(record);
        fs::remove(record);
        std::vector<std::string> arguments;
        for (std::size_t start = 0; start < recorded.size();) {
            const std::size_t end = recorded.find('\0', start);
            arguments.push_back(recorded.substr(start, end - start));
            start = end + 1;
        }
        return arguments;
    }

    testing::TemporaryFolder folder;
    const fs::path standIn = folder.path() / "bin" / "marlet";
};

TEST_F(NautilusScriptTest, ANameWithLineBreaksStaysOneItem) {
    const fs::path selected = folder.path() / "selected";
    const std::vector<fs::path> items = {selected / "report.pdf\n-platform\nvnc",
                                         selected / "-platform", selected / "한 글 $HOME.txt"};
    const std::optional<std::vector<std::string>> arguments = run(items);
    ASSERT_TRUE(arguments);
    ASSERT_EQ(arguments->size(), 6U);
    EXPECT_EQ(std::vector<std::string>(arguments->begin(), arguments->begin() + 3),
              (std::vector<std::string>{"--service", "compress", "--"}));

    // What marlet makes of them: the three selected items, nothing more.
    QStringList given;
    for (const std::string& argument : *arguments) {
        given.append(QString::fromStdString(argument));
    }
    const std::optional<CommandLine> request = CommandLine::parse(given, QStringLiteral("/"));
    ASSERT_TRUE(request);
    EXPECT_EQ(request->kind, CommandLine::Kind::compress);
    EXPECT_EQ(ServiceRequest::fileLocations(request->items), items);
}

TEST_F(NautilusScriptTest, ASelectionWithoutLocalPathsRunsNothing) {
    EXPECT_EQ(run({folder.path() / "a.txt"}, {"sftp://host/home/a/b.txt"}), std::nullopt);
    EXPECT_EQ(run({}, {"smb://host/share/c.txt"}), std::nullopt);
    EXPECT_EQ(run({}), std::nullopt);
}

TEST(DesktopEntryTest, OffersNoActionThatWouldArriveWithoutFiles) {
    // A desktop runs an action of a D-Bus activatable entry as ActivateAction, with no files:
    // "압축하기" belongs to the file managers' menus, which pass the selection.
    const std::string entry =
        testing::readFile(fs::path(CORVID_TEST_PACKAGING) / "app.marlet.Marlet.desktop");
    ASSERT_NE(entry.find("\nDBusActivatable=true\n"), std::string::npos);
    EXPECT_NE(entry.find("\nExec=marlet -- %U\n"), std::string::npos);
    EXPECT_EQ(entry.find("\nActions="), std::string::npos);
    EXPECT_EQ(entry.find("[Desktop Action"), std::string::npos);
}

} // namespace
} // namespace corvid::app
