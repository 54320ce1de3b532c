// The file-manager entries hand every selected item to marlet as one argument after "--". The
// Nautilus scripts are run as Nautilus runs them, with a stand-in marlet first on PATH that
// records the arguments it was given; the Dolphin service menus are read as Dolphin reads them.
#include <fstream>
#include <set>
#include <sstream>

#include <QUrl>

#include <gtest/gtest.h>

#include "TestSupport.hpp"
#include "app/desktop/CommandLine.hpp"
#include "app/desktop/ServiceRequest.hpp"

namespace corvid::app {
namespace {

namespace fs = std::filesystem;
const fs::path packaging = CORVID_TEST_PACKAGING;

// Each Nautilus script, and the request it makes of marlet.
struct ScriptCase {
    fs::path script;
    std::string action;
    CommandLine::Kind kind;
};
const std::vector<ScriptCase> nautilusScripts = {
    {packaging / "nautilus" / "압축하기", "compress", CommandLine::Kind::compress},
    {packaging / "nautilus" / "여기에 압축 풀기", "extract", CommandLine::Kind::extract},
};

class NautilusScriptTest : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directory(folder.path() / "bin");
        testing::writeFile(standIn, "#!/bin/sh\nprintf '%s\\0' \"$@\" > \"$0.arguments\"\n");
        fs::permissions(standIn, fs::perms::owner_all);
    }

    // Runs the script on a selection, the way Nautilus passes it; the stand-in's arguments, or
    // nothing when marlet was not run.
    std::optional<std::vector<std::string>> run(const fs::path& nautilusScript,
                                                const std::vector<fs::path>& local,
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
    const std::vector<fs::path> items = {selected / "report.zip\n-platform\nvnc",
                                         selected / "-platform.zip", selected / "한 글 $HOME.7z"};
    for (const ScriptCase& entry : nautilusScripts) {
        SCOPED_TRACE(entry.script.filename().string());
        const std::optional<std::vector<std::string>> arguments = run(entry.script, items);
        ASSERT_TRUE(arguments);
        ASSERT_EQ(arguments->size(), 6U);
        EXPECT_EQ(std::vector<std::string>(arguments->begin(), arguments->begin() + 3),
                  (std::vector<std::string>{"--service", entry.action, "--"}));

        // What marlet makes of them: the three selected items, nothing more.
        QStringList given;
        for (const std::string& argument : *arguments) {
            given.append(QString::fromStdString(argument));
        }
        const std::optional<CommandLine> request = CommandLine::parse(given, QStringLiteral("/"));
        ASSERT_TRUE(request);
        EXPECT_EQ(request->kind, entry.kind);
        EXPECT_EQ(ServiceRequest::fileLocations(request->items), items);
    }
}

TEST_F(NautilusScriptTest, ASelectionWithoutLocalPathsRunsNothing) {
    for (const ScriptCase& entry : nautilusScripts) {
        SCOPED_TRACE(entry.script.filename().string());
        EXPECT_EQ(run(entry.script, {folder.path() / "a.zip"}, {"sftp://host/home/a/b.zip"}),
                  std::nullopt);
        EXPECT_EQ(run(entry.script, {}, {"smb://host/share/c.zip"}), std::nullopt);
        EXPECT_EQ(run(entry.script, {}), std::nullopt);
    }
}

// The MIME types shared-mime-info knows on this machine, by their names and their aliases.
std::set<std::string> knownMimeTypes() {
    std::set<std::string> known;
    std::ifstream catalogue("/usr/share/mime/packages/freedesktop.org.xml");
    std::stringstream text;
    text << catalogue.rdbuf();
    const std::string xml = text.str();
    for (const std::string_view opening : {"<mime-type type=\"", "<alias type=\""}) {
        for (std::size_t at = xml.find(opening); at != std::string::npos;
             at = xml.find(opening, at + 1)) {
            const std::size_t start = at + opening.size();
            known.insert(xml.substr(start, xml.find('"', start) - start));
        }
    }
    return known;
}

TEST(DolphinServiceMenuTest, ExtractHereOffersItselfOnArchivesAndPassesLocalPathsAfterTheEnd) {
    // desktop-file-validate refuses KDE's own Type=Service by design; the keys Dolphin reads are
    // checked here instead.
    const std::string menu = testing::readFile(packaging / "dolphin" / "marlet-extract.desktop");
    for (const char* line :
         {"[Desktop Entry]\n", "\nType=Service\n", "\nX-KDE-ServiceTypes=KonqPopupMenu/Plugin\n",
          "\nActions=extract;\n", "\n[Desktop Action extract]\n", "\nName=여기에 압축 풀기\n",
          "\nName[ko]=여기에 압축 풀기\n",
          // %F: local paths only, each one argument, after "--".
          "\nExec=marlet --service extract -- %F\n"}) {
        EXPECT_NE(menu.find(line), std::string::npos) << line;
    }
    const std::size_t start = menu.find("\nMimeType=");
    ASSERT_NE(start, std::string::npos);
    const std::string list = menu.substr(start + 10, menu.find('\n', start + 1) - start - 10);
    std::set<std::string> types;
    std::istringstream entries(list);
    for (std::string type; std::getline(entries, type, ';');) {
        types.insert(type);
    }
    const std::set<std::string> known = knownMimeTypes();
    ASSERT_FALSE(known.empty()) << "shared-mime-info is not installed";
    // Newer releases of shared-mime-info name the bzip2 tar so; the older one is listed too.
    const std::set<std::string> newerNames = {"application/x-bzip2-compressed-tar"};
    for (const std::string& type : types) {
        EXPECT_TRUE(known.contains(type) || newerNames.contains(type))
            << type << " is no MIME type shared-mime-info knows";
    }
    // The archives Marlet opens, each under the name this machine gives it.
    for (const char* type :
         {"application/zip", "application/x-7z-compressed", "application/vnd.rar",
          "application/x-tar", "application/gzip", "application/x-xz",
          "application/x-compressed-tar", "application/x-bzip-compressed-tar",
          "application/x-xz-compressed-tar"}) {
        EXPECT_TRUE(types.contains(type)) << type;
    }
    EXPECT_TRUE(types.contains("application/x-bzip2") && types.contains("application/x-bzip"));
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
