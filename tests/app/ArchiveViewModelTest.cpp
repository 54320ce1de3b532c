// The main window's model against the real engine and real archives made at test time, under
// both execution policies, with file panels answered from a script. How one operation runs,
// reports and ends is tested against a scripted engine (ArchiveViewModelOperationTest).
#include <QMimeData>
#include <QSignalSpy>
#include <QTimer>

#include <gtest/gtest.h>

#include "AppTestSupport.hpp"
#include "EngineTestSupport.hpp"
#include "app/model/ArchiveEntryTableModel.hpp"
#include "app/model/ArchiveViewModel.hpp"

namespace corvid::app {

namespace {

namespace fs = std::filesystem;
using Policy = ArchiveEngineExecutionPolicy;

// The same two syllables are written once composed, as file names in SetUp use them, and once
// decomposed, as search text that must still find that file.
const std::string hangulNfc = "\xED\x95\x9C\xEA\xB8\x80"; // 한글
const std::string hangulNfd =
    "\xE1\x84\x92\xE1\x85\xA1\xE1\x86\xAB\xE1\x84\x80\xE1\x85\xB3\xE1\x86\xAF";

using testing::urlOf;

// Runs every test once per execution policy, against the real engine and archives built by the 7zz
// command in SetUp, with file panels answered from the queues in panels.
class ArchiveViewModelTest : public ::testing::TestWithParam<Policy::Value> {
protected:
    // fs::canonical resolves symlinks in the temporary folders, so these paths compare equal to
    // the resolved paths the model reports.
    void SetUp() override {
        files = fs::canonical(fileFolder.path());
        output = fs::canonical(outputFolder.path());
        fs::create_directories(files / "tree" / "docs");
        testing::writeFile(files / "tree" / "README.md", "read me");
        testing::writeFile(files / "tree" / "docs" / (hangulNfc + ".txt"), "hangul");
        testing::writeFile(files / "notes.txt", std::string(5000, 'n'));
        // The archive is made from inside tree with ".", so its entries are README.md and docs/…
        // with no leading "tree" folder; notes.txt (5000 bytes) stays outside it for the size and
        // source tests.
        ASSERT_EQ(testing::shell("cd " + testing::quoted(files / "tree") +
                                 " && 7zz a -tzip -bd ../tree.zip . >/dev/null"),
                  0);
    }

    // The model is destroyed first so that its copies folder and anything the engine left are gone
    // before the checks; any name starting ".corvid-" in either folder means something the model
    // or engine made was not removed.
    void TearDown() override {
        model.reset();
        EXPECT_TRUE(temporary.isEmpty()) << "temporary folder left behind";
        for (const fs::path& folder : {files, output}) {
            for (const std::string& name : testing::folderNames(folder)) {
                EXPECT_FALSE(name.starts_with(".corvid-")) << folder / name;
            }
        }
    }

    // openDocument stands in for the desktop: it records the file it was handed and reports the
    // current desktopOpensFiles, so a test can make the desktop refuse a file by setting that flag
    // to false.
    std::unique_ptr<ArchiveViewModel> makeModel() {
        ArchiveViewModel::Dependencies dependencies;
        dependencies.settings = settings.get();
        dependencies.panels = &panels;
        dependencies.folderAccess = &folderAccess;
        dependencies.engine =
            std::make_unique<app::EngineBackend>(std::nullopt, GetParam(), testing::launcher);
        dependencies.openDocument = [this](const fs::path& file) {
            opened.push_back(file);
            return desktopOpensFiles;
        };
        return std::make_unique<ArchiveViewModel>(std::move(dependencies));
    }

    // Waits for the running operation to end.
    void settle() {
        // Turns the event loop until the operation ends; the assertion fails the test if
        // processUntil returns false before that.
        ASSERT_TRUE(testing::processUntil([this] { return !model->isBusy(); }));
    }

    // The private temporary folder is where opened and dragged copies go; TearDown expects it
    // empty after the model is gone.
    testing::PrivateTemporaryDirectory temporary;
    testing::TemporaryFolder fileFolder;
    testing::TemporaryFolder outputFolder;
    testing::TestSettings settings;
    testing::ScriptedPanels panels;
    // Folder access uses the same policy as the engine, so only the sandboxed run asks for and
    // remembers folders.
    SandboxFileAccess folderAccess{*settings, GetParam(), panels};
    // What the model handed to the desktop to open, and whether the desktop took it.
    std::vector<fs::path> opened;
    bool desktopOpensFiles = true;
    // Initialised in the class body through makeModel, which reads settings, panels, folderAccess,
    // opened and desktopOpensFiles; those are declared above, so they are constructed first, and
    // moving this member above them would pass unconstructed objects to the model.
    std::unique_ptr<ArchiveViewModel> model = makeModel();
    fs::path files;
    fs::path output;
};

// Right after openArchive the model is already busy with the open workspace's title and the
// archive's name, before any event is processed.
TEST_P(ArchiveViewModelTest, OpensAnArchiveAndSearchesItWithoutCaseOrUnicodeForm) {
    model->openArchive(urlOf(files / "tree.zip"));
    EXPECT_TRUE(model->isBusy());
    EXPECT_EQ(model->mode(), WorkspaceMode::open);
    EXPECT_EQ(model->operationTitle(), QStringLiteral("압축파일 여는 중"));
    EXPECT_EQ(model->progressMessage(), QStringLiteral("tree.zip"));
    ASSERT_NO_FATAL_FAILURE(settle());
    EXPECT_EQ(model->progressMessage(), QStringLiteral("압축파일을 열었습니다"));
    EXPECT_EQ(model->archivePath(), files / "tree.zip");
    ASSERT_TRUE(model->summary());
    EXPECT_EQ(model->fileCount(), 2U);
    EXPECT_EQ(model->folderCount(), 1U);
    EXPECT_FALSE(model->presentedError());
    // The top level: its file and its folder.
    EXPECT_EQ(model->entryTable().rowCount(), 2);

    // "readme" finds README.md regardless of case; the decomposed text finds the file named in
    // composed form; "DOCS" finds both the folder and the file inside it, whatever folder is
    // shown; a lone space finds nothing; an empty search shows the folder's rows again.
    const std::pair<QString, std::vector<std::string>> searches[] = {
        {QStringLiteral("readme"), {"README.md"}},
        {QString::fromStdString(hangulNfd), {"docs/" + hangulNfc + ".txt"}},
        {QStringLiteral("DOCS"), {"docs", "docs/" + hangulNfc + ".txt"}},
        {QStringLiteral(" "), {}},
        // No search: the folder shown again.
        {QString(), {"README.md", "docs"}},
    };
    for (const auto& [text, expected] : searches) {
        model->setSearchText(text);
        std::vector<std::string> found;
        for (const ArchiveEntry* entry : model->visibleEntries()) {
            found.push_back(entry->path);
        }
        // Sorted because only which rows are shown is checked, not their order.
        std::sort(found.begin(), found.end());
        EXPECT_EQ(found, expected) << text.toStdString();
        EXPECT_EQ(model->entryTable().rowCount(), static_cast<int>(expected.size()));
    }
}

TEST_P(ArchiveViewModelTest, OpensASplitArchiveFromAnyOfItsVolumes) {
    // 250000 random bytes do not compress, and 100k volumes hold 102400 bytes each, so the archive
    // needs at least three volumes (250000 / 102400 ≈ 2.4); opening the third still lists all
    // three files: README.md, the Korean-named file and noise.bin.
    ASSERT_EQ(testing::shell("cd " + testing::quoted(files / "tree") +
                             " && head -c 250000 /dev/urandom > noise.bin && "
                             "7zz a -bd -v100k ../split.7z . >/dev/null"),
              0);
    model->openArchive(urlOf(files / "split.7z.003"));
    ASSERT_NO_FATAL_FAILURE(settle());
    EXPECT_FALSE(model->presentedError());
    ASSERT_TRUE(model->summary());
    EXPECT_EQ(model->fileCount(), 3U);

    // Judged by name alone (a.zip does not exist): numbered volumes need three digits, so ".01" is
    // refused; z-volumes need two digits, so ".z1" is refused; case does not matter, as MAIL.Z02
    // shows.
    const std::pair<const char*, bool> names[] = {
        {"split.7z.001", true}, {"split.7z.012", true}, {"mail.z01", true}, {"MAIL.Z02", true},
        {"split.7z.01", false}, {"mail.z1", false},     {"notes.txt", false}, {"a.zip", true},
    };
    for (const auto& [name, archive] : names) {
        EXPECT_EQ(ArchiveViewModel::isArchiveName(urlOf(files / name)), archive) << name;
    }
}

TEST_P(ArchiveViewModelTest, FailedListingLeavesTheOpenWorkspaceEmpty) {
    model->openArchive(urlOf(files / "tree.zip"));
    ASSERT_NO_FATAL_FAILURE(settle());
    // notes.txt is not an archive: the failed open also drops tree.zip, which had been open,
    // leaving the workspace empty.
    model->openArchive(urlOf(files / "notes.txt"));
    ASSERT_NO_FATAL_FAILURE(settle());
    EXPECT_EQ(model->progressMessage(), ArchiveViewModel::failedMessage);
    ASSERT_TRUE(model->presentedError());
    EXPECT_EQ(model->presentedError()->message,
              QStringLiteral("‘notes.txt’은(는) 압축파일이 아니거나 지원하지 않는 형식입니다. "
                             "올바른 압축파일인지 확인해 주세요."));
    // The engine's own words stay available as the detail, without a staging folder.
    EXPECT_TRUE(model->presentedError()->detail.contains(QStringLiteral("Cannot open the file")))
        << model->presentedError()->detail.toStdString();
    EXPECT_FALSE(model->presentedError()->detail.contains(QStringLiteral(".corvid-")));
    EXPECT_FALSE(model->archivePath());
    EXPECT_FALSE(model->summary());
    EXPECT_EQ(model->entryTable().rowCount(), 0);

    model->clearPresentedError();
    model->setMode(WorkspaceMode::create);
    // A non-local URL is refused at once, without starting an operation or switching the workspace
    // away from create.
    model->openArchive(QUrl(QStringLiteral("https://example.com/a.zip")));
    ASSERT_TRUE(model->presentedError());
    EXPECT_EQ(model->presentedError()->message, ArchiveViewModel::notLocalArchiveMessage);
    EXPECT_EQ(model->mode(), WorkspaceMode::create);
    EXPECT_FALSE(model->isBusy());
}

TEST_P(ArchiveViewModelTest, ExtractsIntoANewFolderAndTestsWithTheirBanners) {
    model->openArchive(urlOf(files / "tree.zip"));
    ASSERT_NO_FATAL_FAILURE(settle());

    panels.openAnswers.push_back({output});
    model->chooseExtractionDestination();
    // The request is already recorded on return, so the panel is asked before the operation
    // starts; it starts in the archive's own folder.
    const FilePanelRequest asked = panels.requests.back();
    EXPECT_EQ(asked.title, QStringLiteral("압축을 풀 위치 선택"));
    EXPECT_EQ(asked.message,
              QStringLiteral("선택한 위치에 새 폴더를 만들어 안전하게 압축을 풉니다."));
    EXPECT_EQ(asked.prompt, QStringLiteral("여기에 풀기"));
    EXPECT_FALSE(asked.chooseFiles);
    EXPECT_TRUE(asked.chooseFolders && asked.createFolders);
    EXPECT_EQ(asked.startFolder, files);
    EXPECT_EQ(model->operationTitle(), QStringLiteral("압축 푸는 중"));
    ASSERT_NO_FATAL_FAILURE(settle());
    ASSERT_TRUE(model->result()) << (model->presentedError()
                                         ? model->presentedError()->message.toStdString()
                                         : "");
    EXPECT_EQ(model->result()->title, QStringLiteral("압축을 모두 풀었습니다"));
    // Where the result is: the new folder, by name and in full.
    EXPECT_EQ(model->result()->detail, QStringLiteral("‘tree’ 폴더에 풀었습니다: ") +
                                           QString::fromStdString((output / "tree").string()));
    // The new folder takes the archive's name without its extension, and its contents must match
    // the tree the archive was made from.
    EXPECT_EQ(model->result()->path, output / "tree");
    EXPECT_EQ(model->progressMessage(), QStringLiteral("압축 해제 완료"));
    EXPECT_EQ(testing::treeSnapshot(output / "tree"), testing::treeSnapshot(files / "tree"));
    // Only the sandboxed distribution remembers the folder for later runs.
    EXPECT_EQ(folderAccess.rememberedFolders().size(), GetParam() == Policy::appSandbox ? 1 : 0);

    model->testArchive();
    EXPECT_EQ(model->operationTitle(), QStringLiteral("압축파일 검사 중"));
    // Starting the test clears the extraction's banner at once; the test's own banner has no path
    // to show.
    EXPECT_FALSE(model->result());
    ASSERT_NO_FATAL_FAILURE(settle());
    ASSERT_TRUE(model->result());
    EXPECT_EQ(model->result()->title, QStringLiteral("압축파일에 문제가 없습니다"));
    EXPECT_EQ(model->result()->detail, QStringLiteral("모든 항목의 무결성 검사를 통과했습니다."));
    EXPECT_FALSE(model->result()->path);
    EXPECT_EQ(model->progressMessage(), QStringLiteral("검사 완료"));
}

TEST_P(ArchiveViewModelTest, AnOpenedEntryIsAPrivateReadOnlyCopyThatGoesWithTheModel) {
    model->openArchive(urlOf(files / "tree.zip"));
    ASSERT_NO_FATAL_FAILURE(settle());
    const auto before = testing::treeSnapshot(files);
    // Opening one entry extracts only it, under a folder named after the archive that keeps the
    // entry's folders, inside the model's folder in the private temporary folder.
    model->openEntry("docs/" + hangulNfc + ".txt");
    ASSERT_NO_FATAL_FAILURE(settle());
    ASSERT_EQ(opened.size(), 1U);
    EXPECT_EQ(opened.front().filename(), hangulNfc + ".txt");
    EXPECT_EQ(testing::readFile(opened.front()), "hangul");
    // Only that entry, in the process's own folder in the temporary folder, none of it writable.
    ASSERT_TRUE(model->openedCopiesFolder());
    const fs::path copies = *model->openedCopiesFolder();
    EXPECT_EQ(copies.parent_path(), fs::canonical(temporary.path()));
    EXPECT_EQ(testing::treeSnapshot(copies),
              (std::map<std::string, std::string>{
                  {"tree", "folder"},
                  {"tree/docs", "folder"},
                  {"tree/docs/" + hangulNfc + ".txt", "file hangul"}}));
    for (const fs::path& item : {copies / "tree", copies / "tree" / "docs", opened.front()}) {
        // Masks out the write bits for owner, group and others; none may remain on the folders or
        // on the copy.
        EXPECT_EQ(fs::status(item).permissions() & fs::perms::all & (fs::perms::owner_write |
                                                                      fs::perms::group_write |
                                                                      fs::perms::others_write),
                  fs::perms::none)
            << item;
    }
    EXPECT_EQ(testing::treeSnapshot(files), before);

    // A folder is not opened; a file nothing can open is said so.
    model->openEntry("docs");
    EXPECT_FALSE(model->isBusy());
    desktopOpensFiles = false;
    // The desktop refuses this file: the model still hands it over (two opened files in all) and
    // then shows the alert.
    model->openEntry("README.md");
    ASSERT_NO_FATAL_FAILURE(settle());
    ASSERT_TRUE(model->presentedError());
    EXPECT_EQ(model->presentedError()->message,
              QStringLiteral("‘README.md’을(를) 열 프로그램을 찾지 못했습니다. 파일을 풀어서 "
                             "원하는 프로그램으로 열어 주세요."));
    EXPECT_EQ(opened.size(), 2U);

    // Quitting takes the copies with it, read-only as they are.
    model.reset();
    EXPECT_FALSE(fs::exists(copies));
}

TEST_P(ArchiveViewModelTest, DraggedEntriesAreOfferedAsPrivateReadOnlyCopies) {
    model->openArchive(urlOf(files / "tree.zip"));
    ASSERT_NO_FATAL_FAILURE(settle());
    const auto before = testing::treeSnapshot(files);
    // A file chosen inside a chosen folder comes with the folder, once.
    const std::set<std::string> chosen{"README.md", "docs", "docs/" + hangulNfc + ".txt"};
    // Nothing is offered until prepareDrag has made the copies.
    EXPECT_TRUE(model->draggedCopies(chosen).isEmpty());
    QSignalSpy prepared(model.get(), &ArchiveViewModel::dragPrepared);
    model->prepareDrag(chosen);
    EXPECT_TRUE(model->isBusy());
    ASSERT_NO_FATAL_FAILURE(settle());
    EXPECT_FALSE(model->presentedError());
    EXPECT_EQ(prepared.count(), 1);
    const QList<QUrl> copies = model->draggedCopies(chosen);
    ASSERT_EQ(copies.size(), 2);
    ASSERT_TRUE(model->openedCopiesFolder());
    const fs::path folder = *model->openedCopiesFolder();
    const fs::path readme = copies[0].toLocalFile().toStdString();
    const fs::path docs = copies[1].toLocalFile().toStdString();
    EXPECT_EQ(readme.filename(), "README.md");
    EXPECT_EQ(docs.filename(), "docs");
    // Each copy lies one folder below the model's copies folder.
    EXPECT_EQ(readme.parent_path().parent_path(), folder);
    EXPECT_EQ(testing::treeSnapshot(docs),
              (std::map<std::string, std::string>{{hangulNfc + ".txt", "file hangul"}}));
    for (const fs::path& item : {readme, docs, docs / (hangulNfc + ".txt")}) {
        EXPECT_EQ(fs::status(item).permissions() & (fs::perms::owner_write |
                                                     fs::perms::group_write |
                                                     fs::perms::others_write),
                  fs::perms::none)
            << item;
    }
    // What a file manager receives: their locations as a URI list.
    QMimeData data;
    data.setUrls(copies);
    // A URI list carries each encoded file URL followed by CRLF, in the order the copies were
    // given.
    EXPECT_EQ(data.data(QStringLiteral("text/uri-list")),
              (QUrl::fromLocalFile(QString::fromStdString(readme.string())).toEncoded() + "\r\n" +
               QUrl::fromLocalFile(QString::fromStdString(docs.string())).toEncoded() + "\r\n"));
    EXPECT_EQ(testing::treeSnapshot(files), before);

    // The same entries again are ready at once; other ones are not.
    model->prepareDrag(chosen);
    EXPECT_FALSE(model->isBusy());
    EXPECT_TRUE(model->draggedCopies({"README.md"}).isEmpty());
    model.reset();
    EXPECT_FALSE(fs::exists(folder));
}

TEST_P(ArchiveViewModelTest, KeepsWhatIsIntactOnlyWhenAskedAndNamesTheDamagedEntry) {
    // -mx0 stores the files uncompressed, so the text "read me" appears as-is in the archive;
    // overwriting its first four bytes with "READ" keeps the size but damages README.md's data,
    // making damaged.zip.
    ASSERT_EQ(testing::shell("cd " + testing::quoted(files / "tree") +
                             " && 7zz a -tzip -mx0 -bd ../stored.zip . >/dev/null && cd .. && "
                             "python3 -c " +
                             testing::quoted("data = bytearray(open('stored.zip', 'rb').read())\n"
                                             "at = data.find(b'read me')\n"
                                             "data[at:at + 4] = b'READ'\n"
                                             "open('damaged.zip', 'wb').write(bytes(data))\n")),
              0);
    model->openArchive(urlOf(files / "damaged.zip"));
    ASSERT_NO_FATAL_FAILURE(settle());

    panels.openAnswers.push_back({output});
    // A normal extraction of the damaged archive fails with an alert and leaves nothing in output.
    model->chooseExtractionDestination();
    ASSERT_NO_FATAL_FAILURE(settle());
    EXPECT_FALSE(model->result());
    EXPECT_TRUE(model->presentedError());
    EXPECT_TRUE(testing::folderNames(output).empty());

    panels.openAnswers.push_back({output});
    // Salvage keeps every intact entry in output/damaged and names README.md, the one it left out,
    // in the note.
    model->chooseSalvageDestination();
    ASSERT_NO_FATAL_FAILURE(settle());
    ASSERT_TRUE(model->result());
    EXPECT_EQ(model->result()->title, QStringLiteral("손상되지 않은 파일만 풀었습니다"));
    EXPECT_EQ(model->result()->path, output / "damaged");
    EXPECT_EQ(model->result()->note,
              QStringLiteral("손상되어 풀 수 없는 항목 1개(README.md)를 빼고 나머지를 풀었습니다. "
                             "빠진 항목이 필요하면 원본 압축 파일을 다시 받아 주세요."));
    EXPECT_EQ(model->result()->noteItems, QStringLiteral("README.md"));
    auto expected = testing::treeSnapshot(files / "tree");
    expected.erase("README.md");
    EXPECT_EQ(testing::treeSnapshot(output / "damaged"), expected);
}

TEST_P(ArchiveViewModelTest, CreatesTheArchiveAndAsksForTheFolderOnlyWhenSandboxed) {
    // A .DS_Store file inside the folder is left out of the archive and reported, by its path from
    // the added folder, in the note.
    testing::writeFile(files / "tree" / ".DS_Store", "finder");
    model->addSources({urlOf(files / "tree"), urlOf(files / "notes.txt")});
    EXPECT_EQ(model->proposedArchiveName(), QStringLiteral("새 압축파일.zip"));
    const fs::path destination = output / "bundle.zip";
    panels.saveAnswers.push_back(destination);
    // Under appSandbox the model asks for output after the save panel; with the direct policy this
    // queued answer is never used.
    panels.openAnswers.push_back({output}); // the folder request, answered when it comes
    model->chooseArchiveDestination();
    const FilePanelRequest& saved = panels.requests.front();
    EXPECT_EQ(saved.title, QStringLiteral("압축파일 저장"));
    EXPECT_EQ(saved.message,
              QStringLiteral("기존 파일을 보호하기 위해 새 이름으로 저장해 주세요."));
    EXPECT_EQ(saved.prompt, QStringLiteral("압축 만들기"));
    EXPECT_EQ(saved.proposedName, QStringLiteral("새 압축파일.zip"));
    EXPECT_EQ(saved.defaultSuffix, QStringLiteral("zip"));
    EXPECT_EQ(saved.startFolder, files);
    // The save panel is always the first request; a second one, for the folder, comes only under
    // appSandbox.
    EXPECT_EQ(panels.requests.size(), GetParam() == Policy::appSandbox ? 2U : 1U);
    ASSERT_NO_FATAL_FAILURE(settle());
    ASSERT_TRUE(model->result()) << (model->presentedError()
                                         ? model->presentedError()->message.toStdString()
                                         : "");
    EXPECT_EQ(model->result()->title, QStringLiteral("압축파일을 만들었습니다"));
    // Where the archive is: its folder by name, the archive in full; and what was left out.
    EXPECT_EQ(model->result()->detail,
              QString::fromStdString("‘" + output.filename().string() +
                                     "’ 폴더에 저장했습니다: " + destination.string()));
    EXPECT_EQ(model->result()->note,
              QStringLiteral("다른 운영체제의 부가 파일 1개(.DS_Store)는 넣지 않았습니다."));
    EXPECT_EQ(model->result()->noteItems, QStringLiteral("tree/.DS_Store"));
    EXPECT_EQ(model->progressMessage(), QStringLiteral("압축 완료"));
    EXPECT_TRUE(fs::is_regular_file(destination));

    if (GetParam() == Policy::appSandbox) {
        // The folder is remembered: the next archive there asks nothing more; a declined request
        // elsewhere cancels before the engine is called.
        panels.requests.clear();
        // output was remembered by the first creation, so only the save panel is asked this time.
        panels.saveAnswers.push_back(output / "again.zip");
        model->chooseArchiveDestination();
        ASSERT_NO_FATAL_FAILURE(settle());
        EXPECT_EQ(panels.requests.size(), 1U);
        EXPECT_TRUE(fs::exists(output / "again.zip"));

        fs::create_directory(output / "elsewhere");
        // No folder answer is queued, so the folder request for elsewhere is declined and the
        // command ends cancelled before the engine writes anything.
        panels.saveAnswers.push_back(output / "elsewhere" / "declined.zip");
        model->chooseArchiveDestination();
        ASSERT_NO_FATAL_FAILURE(settle());
        EXPECT_EQ(model->progressMessage(), ArchiveViewModel::cancelledMessage);
        EXPECT_FALSE(model->presentedError());
        EXPECT_TRUE(fs::is_empty(output / "elsewhere"));
    }
}

// The banner appears as soon as the result is in place, while the engine still removes its
// staging folders: the operation (and so a held quit) ends only after that.
TEST_P(ArchiveViewModelTest, ShowsTheResultOnceItIsPublishedBeforeTheOperationEnds) {
    // Records a result path with the busy flag only when the path differs from the last recorded
    // one, so repeated changed signals for the same banner count once; each banner must first show
    // while the operation is still busy.
    std::vector<std::pair<std::optional<fs::path>, bool>> shown; // result path, still busy
    QObject::connect(model.get(), &ArchiveViewModel::changed, [&] {
        if (model->result() && (shown.empty() || shown.back().first != model->result()->path)) {
            shown.emplace_back(model->result()->path, model->isBusy());
        }
    });
    model->addSources({urlOf(files / "tree")});
    panels.saveAnswers.push_back(output / "tree.zip");
    panels.openAnswers.push_back({output}); // the folder request under appSandbox
    model->chooseArchiveDestination();
    ASSERT_NO_FATAL_FAILURE(settle());
    model->openArchive(urlOf(files / "tree.zip"));
    ASSERT_NO_FATAL_FAILURE(settle());
    panels.openAnswers.push_back({output});
    model->chooseExtractionDestination();
    ASSERT_NO_FATAL_FAILURE(settle());

    using Shown = std::pair<std::optional<fs::path>, bool>;
    EXPECT_EQ(shown, (std::vector<Shown>{{output / "tree.zip", true}, {output / "tree", true}}));
    EXPECT_FALSE(model->isBusy());
    EXPECT_EQ(model->result()->path, output / "tree");
}

TEST_P(ArchiveViewModelTest, DropsOpenOneArchiveInTheOpenWorkspaceAndAddEverythingElse) {
    // An upper-case copy checks that the archive extension is matched regardless of case.
    fs::copy_file(files / "tree.zip", files / "UPPER.ZIP");
    // A non-local drop is refused and adds nothing.
    EXPECT_FALSE(model->handleDrop({QUrl(QStringLiteral("https://example.com/x.zip"))}));
    EXPECT_TRUE(model->sources().empty());

    model->setMode(WorkspaceMode::open);
    EXPECT_TRUE(model->handleDrop({urlOf(files / "UPPER.ZIP")}));
    ASSERT_NO_FATAL_FAILURE(settle());
    EXPECT_EQ(model->archivePath(), files / "UPPER.ZIP");

    // Two archives dropped together are not opened: the workspace switches to create and both
    // become sources.
    EXPECT_TRUE(model->handleDrop({urlOf(files / "tree.zip"), urlOf(files / "UPPER.ZIP")}));
    EXPECT_EQ(model->mode(), WorkspaceMode::create);
    EXPECT_EQ(model->sources().size(), 2U);

    model->startNewArchive();
    // In the create workspace a single archive is added as a source, not opened.
    EXPECT_TRUE(model->handleDrop({urlOf(files / "tree.zip")}));
    EXPECT_EQ(model->sources().size(), 1U);
    EXPECT_FALSE(model->isBusy());
}

TEST_P(ArchiveViewModelTest, SourcesAreKeptOnceInOrderAndNamedForTheSavePanel) {
    fs::create_directory(files / "a.b");
    // files/./notes.txt is the same file as notes.txt and the web URL is not local, so only two
    // sources remain; the size is 5000 because the folder a.b is empty.
    model->addSources({urlOf(files / "notes.txt"), urlOf(files / "a.b"),
                       urlOf(files / "." / "notes.txt"),
                       QUrl(QStringLiteral("https://example.com/x"))});
    ASSERT_EQ(model->sources().size(), 2U);
    EXPECT_EQ(model->sources()[0].path, files / "notes.txt");
    EXPECT_EQ(model->sourceSize(), 5000U);

    model->setMode(WorkspaceMode::open);
    // Adding only a duplicate still switches the workspace to create.
    model->addSources({urlOf(files / "notes.txt")}); // only a duplicate
    EXPECT_EQ(model->mode(), WorkspaceMode::create);
    EXPECT_EQ(model->sources().size(), 2U);

    model->setSelectedSources({model->sources()[0].id});
    model->removeSelectedSources();
    ASSERT_EQ(model->sources().size(), 1U);
    EXPECT_TRUE(model->selectedSources().empty());
    model->setFormat(ArchiveFormat::sevenZip);
    // With a.b as the only source, the format's extension is appended to the whole name, so ".b"
    // stays: "a.b.7z".
    EXPECT_EQ(model->proposedArchiveName(), QStringLiteral("a.b.7z"));
    // The save panel adds the format's extension to a name typed without one.
    model->chooseArchiveDestination();
    EXPECT_EQ(panels.requests.back().proposedName, QStringLiteral("a.b.7z"));
    EXPECT_EQ(panels.requests.back().defaultSuffix, QStringLiteral("7z"));
    model->addSources({urlOf(files / "notes.txt")});
    // Nothing is selected after the earlier removal, so this removes nothing and notes.txt stays
    // at index 1.
    model->removeSelectedSources();
    model->setSelectedSources({model->sources()[1].id});
    model->removeSelectedSources();
    model->setFormat(ArchiveFormat::zip);
    EXPECT_EQ(model->proposedArchiveName(), QStringLiteral("a.b.zip"));
    model->addSources({urlOf(files / "notes.txt")});
    // With two sources there is no single name to use, so the default name returns.
    EXPECT_EQ(model->proposedArchiveName(), QStringLiteral("새 압축파일.zip"));
}

// A banner belongs to the workspace whose operation made it: the open page never says that an
// archive was made, and the create page keeps its banner while another archive is opened.
TEST_P(ArchiveViewModelTest, EachWorkspaceKeepsItsOwnBanner) {
    model->addSources({urlOf(files / "notes.txt")});
    panels.saveAnswers.push_back(output / "notes.zip");
    panels.openAnswers.push_back({output}); // the folder request under appSandbox
    model->chooseArchiveDestination();
    ASSERT_NO_FATAL_FAILURE(settle());
    ASSERT_TRUE(model->result());
    const QString created = model->result()->title;

    model->setMode(WorkspaceMode::open);
    // The create banner is not shown in the open workspace, and opening an archive makes no banner
    // of its own.
    EXPECT_FALSE(model->result());
    model->openArchive(urlOf(files / "tree.zip"));
    ASSERT_NO_FATAL_FAILURE(settle());
    EXPECT_FALSE(model->result());
    model->testArchive();
    ASSERT_NO_FATAL_FAILURE(settle());
    ASSERT_TRUE(model->result());
    EXPECT_EQ(model->result()->title, QStringLiteral("압축파일에 문제가 없습니다"));

    model->setMode(WorkspaceMode::create);
    ASSERT_TRUE(model->result());
    EXPECT_EQ(model->result()->title, created);
    model->clearResult();
    EXPECT_FALSE(model->result());
    // result(mode) reads one workspace's banner whichever is shown; clearing the create banner
    // left the open one.
    EXPECT_TRUE(model->result(WorkspaceMode::open));
    // Opening another archive clears only the open page's banner.
    model->setMode(WorkspaceMode::open);
    model->openArchive(urlOf(files / "tree.zip"));
    // The open banner is cleared as soon as the open starts, before it settles.
    EXPECT_FALSE(model->result(WorkspaceMode::open));
    ASSERT_NO_FATAL_FAILURE(settle());
}

// The open workspace shows "reading" from the first change it hears of, not only from the next.
TEST_P(ArchiveViewModelTest, AnArchiveIsShownBeingReadFromTheFirstAnnouncement) {
    // Each changed or summaryChanged signal heard while the model is busy or has no summary
    // records isOpeningArchive; all must be true, so no signal goes out before the flag is set.
    std::vector<bool> opening;
    const auto record = [&] {
        if (model->isBusy() || !model->summary()) {
            opening.push_back(model->isOpeningArchive());
        }
    };
    QObject::connect(model.get(), &ArchiveViewModel::changed, record);
    QObject::connect(model.get(), &ArchiveViewModel::summaryChanged, record);
    model->openArchive(urlOf(files / "tree.zip"));
    ASSERT_FALSE(opening.empty());
    EXPECT_EQ(opening, std::vector<bool>(opening.size(), true));
    ASSERT_NO_FATAL_FAILURE(settle());
    EXPECT_FALSE(model->isOpeningArchive());
}

// A folder's size is what an archive of it would hold, counted off the main thread; a count
// whose folder is removed is stopped and never applied.
TEST_P(ArchiveViewModelTest, FoldersAreCountedOffTheMainThread) {
    // The .DS_Store file is not counted, so the folder holds "read me" (7 bytes) and "hangul" (6
    // bytes): 13, and with notes.txt 5013.
    testing::writeFile(files / "tree" / ".DS_Store", "not counted");
    model->addSources({urlOf(files / "tree"), urlOf(files / "notes.txt")});
    ASSERT_EQ(model->sources().size(), 2U);
    // The folder's size is counted in the background, while the file's size is known at once.
    EXPECT_TRUE(model->sources()[0].isMeasuring);
    EXPECT_FALSE(model->sources()[1].isMeasuring);
    EXPECT_TRUE(model->isMeasuringSources());
    ASSERT_TRUE(testing::processUntil([this] { return !model->isMeasuringSources(); }));
    // "read me" and "hangul": 13 bytes.
    EXPECT_EQ(model->sources()[0].size, 13U);
    EXPECT_FALSE(model->sources()[0].isSizeLowerBound);
    EXPECT_EQ(model->sourceSize(), 5013U);

    // 20 folders of 200 files each, 4000 in all, so the count is still running when the folder is
    // removed right after being added.
    for (int folder = 0; folder < 20; ++folder) {
        const fs::path many = files / "many" / std::to_string(folder);
        fs::create_directories(many);
        for (int file = 0; file < 200; ++file) {
            testing::writeFile(many / std::to_string(file), "x");
        }
    }
    model->addSources({urlOf(files / "many")});
    model->setSelectedSources({model->sources().back().id});
    model->removeSelectedSources();
    EXPECT_FALSE(model->isMeasuringSources());
    // Waits 200 ms, with processUntil never satisfied, to give a count that was not stopped the
    // time to change the total.
    testing::processUntil([] { return false; }, std::chrono::milliseconds(200));
    EXPECT_EQ(model->sourceSize(), 5013U);
    // Destroyed while a count runs: it is stopped and waited for.
    model->addSources({urlOf(files / "many")});
    // Resetting the model with a count running must stop it and wait for it, without anything
    // arriving afterwards.
    model.reset();
}

TEST_P(ArchiveViewModelTest, PreferencesAreReadOnceAndWrittenOnEveryChange) {
    settings->setValue(QString::fromLatin1(Preferences::formatKey), QStringLiteral("sevenZip"));
    settings->setValue(QString::fromLatin1(Preferences::levelKey), QStringLiteral("9"));
    settings->setValue(QString::fromLatin1(Preferences::performanceKey), QStringLiteral("bogus"));
    // Preferences are read when the model is built, so a new model is made after the values are
    // stored.
    model = makeModel();
    EXPECT_EQ(model->format(), ArchiveFormat::sevenZip);
    EXPECT_EQ(model->level(), CompressionLevel::maximum);
    EXPECT_EQ(model->performance(), PerformanceMode::automatic);
    // The unusable value falls back to automatic but is not written back; only a change writes.
    EXPECT_EQ(settings->value(QString::fromLatin1(Preferences::performanceKey)).toString(),
              QStringLiteral("bogus"));
    // Resetting writes every default at once: zip, level 5, automatic.
    model->resetPreferences();
    EXPECT_EQ(settings->value(QString::fromLatin1(Preferences::formatKey)).toString(),
              QStringLiteral("zip"));
    EXPECT_EQ(settings->value(QString::fromLatin1(Preferences::levelKey)).toString(),
              QStringLiteral("5"));
    EXPECT_EQ(settings->value(QString::fromLatin1(Preferences::performanceKey)).toString(),
              QStringLiteral("automatic"));
}

// Encrypted names (a 7z made with -mhe) are asked for when the archive opens; a ZIP whose
// contents only are encrypted opens once a password is given, and a wrong one is found by the
// extraction, which asks again. Either way the right password extracts the files.
TEST_P(ArchiveViewModelTest, AsksForThePasswordAndExtractsWithTheRightOne) {
    const std::pair<const char*, const char*> archives[] = {
        {"names.7z", "-t7z -mhe=on"},
        {"contents.zip", "-tzip -mem=ZipCrypto"},
    };
    for (const auto& [name, switches] : archives) {
        SCOPED_TRACE(name);
        // A test's own fixture may name the password on a command line; Marlet never does.
        ASSERT_EQ(testing::shell("cd " + testing::quoted(files / "tree") + " && 7zz a -bd " +
                                 switches + " -p'seSame 1' ../" + name + " . >/dev/null"),
                  0);
        model->openArchive(urlOf(files / name));
        ASSERT_NO_FATAL_FAILURE(settle());
        // Both archives ask when they open: the 7z because its names are encrypted, the ZIP
        // because its contents are.
        ASSERT_TRUE(model->passwordRequest());
        EXPECT_EQ(model->passwordRequest()->archiveName, QString::fromUtf8(name));

        model->answerPassword("wrong");
        ASSERT_NO_FATAL_FAILURE(settle());
        // A wrong password still opens the ZIP, whose names are readable; only its extraction
        // refuses the password and asks again.
        if (!model->passwordRequest()) {
            // The ZIP's names are readable: only its contents tell a wrong password.
            ASSERT_TRUE(model->summary());
            panels.openAnswers.push_back({output});
            model->chooseExtractionDestination();
            ASSERT_NO_FATAL_FAILURE(settle());
            ASSERT_TRUE(model->passwordRequest());
        }
        EXPECT_FALSE(model->passwordRequest()->problem.isEmpty());
        EXPECT_FALSE(model->presentedError());
        EXPECT_TRUE(testing::folderNames(output).empty()) << "a wrong password left something";

        model->answerPassword("seSame 1");
        ASSERT_NO_FATAL_FAILURE(settle());
        // The 7z only opened with the right password and still needs an extraction, while the
        // ZIP's extraction already ran again into output.
        if (model->archivePath() && !model->result()) {
            panels.openAnswers.push_back({output});
            model->chooseExtractionDestination();
            ASSERT_NO_FATAL_FAILURE(settle());
        }
        ASSERT_FALSE(model->passwordRequest());
        ASSERT_TRUE(model->result()) << (model->presentedError()
                                             ? model->presentedError()->message.toStdString()
                                             : "");
        const fs::path extracted = output / fs::path(name).stem();
        EXPECT_EQ(testing::readFile(extracted / "README.md"), "read me");
        EXPECT_EQ(testing::readFile(extracted / "docs" / (hangulNfc + ".txt")), "hangul");
        // Removed so that the next archive's check for an empty output folder holds.
        fs::remove_all(extracted);
    }
}

// Every test runs once with each policy, and policyName names each instance.
INSTANTIATE_TEST_SUITE_P(BothPolicies, ArchiveViewModelTest,
                         ::testing::Values(Policy::direct, Policy::appSandbox),
                         testing::policyName);

} // namespace
} // namespace corvid::app
