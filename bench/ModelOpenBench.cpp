// Opening a 100,000-entry archive through the main window's model, next to raw `7zz l -slt` of
// the same archive, and one search keystroke over those entries. Prints the medians of nine
// alternating runs, the ratio of the opening times (target: at most 1.3), and the slowest of the
// keystrokes (target: under 30 ms). Then browsing it: the folder index alone (made once per
// listing, on the worker), entering a folder and going up, and sorting the top level's 1,000
// folders and a search's 99,000 results by each column (target: each under 100 ms).
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <string>
#include <vector>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QSettings>
#include <QThread>
#include <QUrl>

#include "LargeArchive.hpp"
#include "TestSupport.hpp"
#include "app/model/ArchiveEntryTableModel.hpp"
#include "app/model/ArchiveFolderIndex.hpp"
#include "app/model/ArchiveViewModel.hpp"
#include "core/ArchiveProcessRunner.hpp"
#include "core/UnicodeText.hpp"

namespace {

namespace fs = std::filesystem;
using namespace corvid;
using namespace corvid::app;
using namespace corvid::bench;

// Answers every open or save request as declined, with no paths and no path, so nothing the
// settings, file access or model ask of the panels can block the timed runs.
class DeclinedPanels : public FilePanels {
public:
    std::vector<fs::path> open(const FilePanelRequest&) override { return {}; }
    std::optional<fs::path> save(const FilePanelRequest&) override { return std::nullopt; }
};

// Sorts its own copy and takes the element at size / 2: for the nine opening runs that is index 4,
// the fifth of nine; for the twelve keystrokes it is index 6, the upper of the two middle values.
// Each vector handed in here has been filled first.
double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// Nanoseconds into seconds: 2,500,000,000 ns gives 2.5.
double seconds(const QElapsedTimer& clock) {
    return static_cast<double>(clock.nsecsElapsed()) / 1e9;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    const corvid::testing::TemporaryFolder folder;
    const fs::path archive = folder / "large.zip";
    // makeLargeArchive throws when Python fails, and there is nothing to time without the archive.
    try {
        makeLargeArchive(archive);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "could not make the archive: %s\n", error.what());
        return 1;
    }

    // Settings live in an INI file inside the temporary folder, so the run neither reads nor
    // changes any other settings.
    QSettings settings((folder / "Marlet.conf").c_str(), QSettings::IniFormat);
    DeclinedPanels panels;
    SandboxFileAccess access(settings, ArchiveEngineExecutionPolicy::direct, panels);
    ArchiveViewModel model(ArchiveViewModel::Dependencies{&settings, &panels, &access, nullptr});

    std::vector<double> raw;
    std::vector<double> opened;
    // The order alternates: even runs time 7zz first, odd runs the model first, so neither
    // measurement always follows the other.
    for (int run = 0; run < 9; ++run) {
        const auto timeRaw = [&] {
            QElapsedTimer clock;
            clock.start();
            ArchiveProcessRunner().run(CORVID_BENCH_7ZZ, listArguments(archive));
            raw.push_back(seconds(clock));
        };
        const auto timeModel = [&] {
            QElapsedTimer clock;
            clock.start();
            // openArchive returns before the listing is done. The loop pumps events in slices of
            // at most 5 ms until isBusy clears, so the time includes delivering the worker's
            // result to the model.
            model.openArchive(QUrl::fromLocalFile(QString::fromStdString(archive.string())));
            while (model.isBusy()) {
                QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            }
            opened.push_back(seconds(clock));
            // A model that failed or saw a different count would have timed an error, so the whole
            // benchmark stops with status 1.
            if (!model.summary() || model.summary()->entries.size() != largeArchiveEntryCount) {
                std::fprintf(stderr, "the model did not open the archive\n");
                std::exit(1);
            }
        };
        if (run % 2 == 0) {
            timeRaw();
            timeModel();
        } else {
            timeModel();
            timeRaw();
        }
    }

    std::vector<double> keystrokes;
    // A growing prefix of a file name, then a folder prefix, a mixed-case path that matches only
    // once case is folded, a Hangul string that no ASCII entry contains, and the empty string,
    // which clears the search. Each call is timed alone.
    for (const char* text : {"f", "fi", "fil", "file", "file-", "file-0", "file-09", "file-098",
                             "d09", "D0999/FILE", "없음", ""}) {
        QElapsedTimer clock;
        clock.start();
        model.setSearchText(QString::fromUtf8(text));
        keystrokes.push_back(seconds(clock));
    }

    // Browsing: every step timed once, the slowest reported.
    std::vector<std::pair<std::string, double>> steps;
    const auto time = [&](std::string name, const auto& step) {
        QElapsedTimer clock;
        clock.start();
        step();
        steps.emplace_back(std::move(name), seconds(clock));
    };
    // The index is built and dropped inside the step, so only its construction is timed; summary()
    // is set because every opening run checked it.
    time("folder index of 100,000 entries",
         [&] { const ArchiveFolderIndex index(model.summary()->entries); });
    ArchiveEntryTableModel& table = model.entryTable();
    // File i goes to folder i % 1000, so the 99,000 files give 99 per folder.
    time("enter d0500 (99 files)", [&] { model.showFolder("d0500"); });
    time("up to the top (1,000 folders)", [&] { model.showParentFolder(); });
    for (const int column : {1, 2, 3, 0}) {
        time("sort the top level by column " + std::to_string(column),
             [&] { table.sort(column, Qt::DescendingOrder); });
    }
    // Every file path contains "file" and no folder path does, so this matches exactly the 99,000
    // files.
    time("search \"file\" (99,000 results)", [&] { model.setSearchText(QStringLiteral("file")); });
    for (const int column : {1, 2, 3, 0}) {
        time("sort 99,000 results by column " + std::to_string(column),
             [&] { table.sort(column, Qt::AscendingOrder); });
    }
    time("clear the search", [&] { model.setSearchText(QString()); });

    // 100,000 files in one folder, the worst case for a folder: shown sorted by name at once.
    std::vector<ArchiveEntry> flat;
    std::vector<std::string> flatKeys;
    for (std::size_t number = 0; number < largeArchiveEntryCount; ++number) {
        // Name numbers are (number × 7919) mod 100,000: number 1 gives file-7919.txt, and number
        // 13 gives 102,947, which becomes file-2947.txt. Because 7919 shares no factor with
        // 100,000, each name occurs once, in scrambled order. The second field cycles from 0 to
        // 4095.
        flat.push_back(ArchiveEntry{"file-" + std::to_string((number * 7919) % 100'000) + ".txt",
                                    number % 4096, std::nullopt, false});
        // One folded key per entry, pushed in the same order, so the two vectors stay
        // index-aligned.
        flatKeys.push_back(UnicodeText::caseFoldedKey(flat.back().path));
    }
    const ArchiveFolderIndex flatFolders(flat);
    ArchiveEntryTableModel flatTable;
    // The sort is chosen before any listing is given, so the timed setListing also sorts the rows
    // by name.
    flatTable.sort(ArchiveEntryTableModel::nameColumn);
    time("show 100,000 files of one folder", [&] {
        // The table gets pointers to the vectors and the index, which stay alive until main
        // returns.
        flatTable.setListing(&flat, &flatKeys, &flatFolders);
    });
    time("sort them by size", [&] { flatTable.sort(ArchiveEntryTableModel::sizeColumn); });
    time("sort them by name again", [&] { flatTable.sort(ArchiveEntryTableModel::nameColumn); });

    const double rawMedian = median(raw);
    const double modelMedian = median(opened);
    std::printf("7zz l -slt (100,000 entries): %.3f s\n", rawMedian);
    std::printf("model open:                   %.3f s\n", modelMedian);
    // For example, 2.0 s raw and 2.4 s through the model print 1.20, which is within the target.
    std::printf("ratio:                        %.2f (target <= 1.3)\n", modelMedian / rawMedian);
    std::printf("search keystroke: median %.1f ms, slowest %.1f ms (target < 30 ms)\n",
                median(keystrokes) * 1000,
                *std::max_element(keystrokes.begin(), keystrokes.end()) * 1000);
    for (const auto& [name, duration] : steps) {
        std::printf("%-40s %7.1f ms\n", name.c_str(), duration * 1000);
    }
    return 0;
}
