// Opening a 100,000-entry archive through the main window's model, next to raw `7zz l -slt` of
// the same archive, and one search keystroke over those entries. Prints the medians of nine
// alternating runs, the ratio of the opening times (target: at most 1.3), and the slowest of the
// keystrokes (target: under 30 ms).
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QSettings>
#include <QThread>
#include <QUrl>

#include "app/model/ArchiveViewModel.hpp"
#include "core/ArchiveProcessRunner.hpp"

namespace {

namespace fs = std::filesystem;
using namespace corvid;
using namespace corvid::app;

constexpr const char* makeArchiveScript = R"(
import sys, zipfile
with zipfile.ZipFile(sys.argv[1], "w") as archive:
    for folder in range(1000):
        archive.mkdir("d%04d" % folder)
    for i in range(99000):
        archive.writestr("d%04d/file-%05d.txt" % (i % 1000, i), b"x")
)";

class DeclinedPanels : public FilePanels {
public:
    std::vector<fs::path> open(const FilePanelRequest&) override { return {}; }
    std::optional<fs::path> save(const FilePanelRequest&) override { return std::nullopt; }
};

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

double seconds(const QElapsedTimer& clock) {
    return static_cast<double>(clock.nsecsElapsed()) / 1e9;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    const fs::path folder = fs::temp_directory_path() / "corvid-bench-model";
    fs::remove_all(folder);
    fs::create_directories(folder);
    const fs::path archive = folder / "large.zip";
    const std::string make =
        std::string(CORVID_BENCH_PYTHON3) + " -c '" + makeArchiveScript + "' " + archive.string();
    if (std::system(make.c_str()) != 0) {
        std::fprintf(stderr, "could not make the archive\n");
        return 1;
    }

    QSettings settings((folder / "Marlet.conf").c_str(), QSettings::IniFormat);
    DeclinedPanels panels;
    SandboxFileAccess access(settings, ArchiveEngineExecutionPolicy::direct, panels);
    ArchiveViewModel model(ArchiveViewModel::Dependencies{&settings, &panels, &access, nullptr});

    std::vector<double> raw;
    std::vector<double> opened;
    for (int run = 0; run < 9; ++run) {
        const auto timeRaw = [&] {
            QElapsedTimer clock;
            clock.start();
            ArchiveProcessRunner().run(CORVID_BENCH_7ZZ,
                                       {"l", "-slt", "-sccUTF-8", "--", archive.string()});
            raw.push_back(seconds(clock));
        };
        const auto timeModel = [&] {
            QElapsedTimer clock;
            clock.start();
            model.openArchive(QUrl::fromLocalFile(QString::fromStdString(archive.string())));
            while (model.isBusy()) {
                QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            }
            opened.push_back(seconds(clock));
            if (!model.summary() || model.summary()->entries.size() != 100'000) {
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
    for (const char* text : {"f", "fi", "fil", "file", "file-", "file-0", "file-09", "file-098",
                             "d09", "D0999/FILE", "없음", ""}) {
        QElapsedTimer clock;
        clock.start();
        model.setSearchText(QString::fromUtf8(text));
        keystrokes.push_back(seconds(clock));
    }
    fs::remove_all(folder);

    const double rawMedian = median(raw);
    const double modelMedian = median(opened);
    std::printf("7zz l -slt (100,000 entries): %.3f s\n", rawMedian);
    std::printf("model open:                   %.3f s\n", modelMedian);
    std::printf("ratio:                        %.2f (target <= 1.3)\n", modelMedian / rawMedian);
    std::printf("search keystroke: median %.1f ms, slowest %.1f ms (target < 30 ms)\n",
                median(keystrokes) * 1000,
                *std::max_element(keystrokes.begin(), keystrokes.end()) * 1000);
    return 0;
}
