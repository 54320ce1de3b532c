/*
 * Drives AppUpdateController through a Harness that gives it a factory for a ScriptedUpdater and a
 * busy test whose answer each test sets. The factory records the feed of every configuration it is
 * asked for and can be told to make nothing. The updater logs each call that asks it to act into a
 * vector the harness owns, so tests compare the log with an expected sequence. Info.json text is
 * built from a map of top-level keys to JSON values, so each case removes or replaces one key of
 * an otherwise complete file. The tests cover which files yield a configuration, starting the
 * updater once, item states and triggers, and postponing an installation's relaunch while busy.
 */
#include "app/model/AppUpdateController.hpp"

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "TestSupport.hpp"

namespace corvid::app {
namespace {

using Item = AppUpdateController::Item;

// Title and tooltip of the check item whenever a configuration exists, whatever the updater's
// state.
const QString readyTitle = QStringLiteral("업데이트 확인…");
const QString readyToolTip =
    QStringLiteral("새 버전을 자동으로 확인하고, 선택하면 다운로드와 설치도 "
                   "자동으로 진행합니다. 압축 작업 중에는 재시작을 "
                   "미룹니다.");
// Without an update channel of its own, Marlet came with the distribution's packages.
const QString packageManagerTitle = QStringLiteral("업데이트는 패키지 관리자로 받습니다");
const QString packageManagerToolTip =
    QStringLiteral("Marlet의 새 버전은 배포판의 패키지 관리자가 설치합니다. 소프트웨어 센터나 "
                   "apt로 시스템을 업데이트해 주세요.");
// Titles of the two toggle items, checked in every row of the item test.
const QString checksTitle = QStringLiteral("새 버전 자동 확인");
const QString downloadsTitle = QStringLiteral("업데이트 자동 다운로드 및 설치");

// Every accepted case must produce this feed exactly, even the one with a capitalised scheme,
// since the scheme comes back in lowercase.
const char* const feed = "https://updates.example.com/marlet/appcast.xml";
// 32 zero bytes in standard Base64: 43 digits carry 258 bits, the last two of them spare.
const std::string key32 = std::string(43, 'A') + "=";

// Wraps the text in double quotes without escaping, so it suits only text that holds no quote or
// backslash.
std::string quoted(const std::string& text) {
    return "\"" + text + "\"";
}

// Top-level keys of an Info.json with their values as JSON text.
using Fields = std::map<std::string, std::string>;

// Six keys, and the configuration test breaks each of their rules in turn.
Fields completeFields() {
    return {
        {"MarletDistributionChannel", quoted("direct")},
        {"MarletUpdatesConfigured", "true"},
        {"SUFeedURL", quoted(feed)},
        {"SUPublicEDKey", quoted(key32)},
        {"SUVerifyUpdateBeforeExtraction", "true"},
        {"SURequireSignedFeed", "true"},
    };
}

// Pairs come out in the map's sorted key order, and the separator is added only once something
// follows "{". For example {x: true, y: "z"} gives {"x": true, "y": "z"}.
std::string json(const Fields& fields) {
    std::string text = "{";
    for (const auto& [key, value] : fields) {
        text += (text.size() > 1 ? ", " : "") + quoted(key) + ": " + value;
    }
    return text + "}";
}

// An Info.json that satisfies every rule.
ApplicationInfo configuredInfo() {
    return ApplicationInfo::parse(json(completeFields()));
}

// An updater back-end that answers from its flags and writes down every call that asks it to act.
class ScriptedUpdater : public Updater {
public:
    // The log is held by reference, so it must outlive the updater; the Harness owns it.
    explicit ScriptedUpdater(std::vector<std::string>& calls) : calls_(calls) {}

    // The query methods answer from these flags, and the two setters change them, so a later query
    // sees the new value.
    bool canCheck = true;
    bool checks = false;
    bool downloads = false;

    void clearFeedURLFromSettings() override { calls_.push_back("clearFeedURLFromSettings"); }
    void setSendsSystemProfile(bool sends) override {
        calls_.push_back(std::string("setSendsSystemProfile(") + (sends ? "true" : "false") + ")");
    }
    void start() override { calls_.push_back("start"); }
    // Queries are not logged, so the log holds only the calls that act.
    bool canCheckForUpdates() const override { return canCheck; }
    void checkForUpdates() override { calls_.push_back("checkForUpdates"); }
    bool automaticallyChecksForUpdates() const override { return checks; }
    void setAutomaticallyChecksForUpdates(bool value) override {
        calls_.push_back(std::string("setAutomaticallyChecksForUpdates(") +
                         (value ? "true" : "false") + ")");
        checks = value;
    }
    bool automaticallyDownloadsUpdates() const override { return downloads; }
    void setAutomaticallyDownloadsUpdates(bool value) override {
        calls_.push_back(std::string("setAutomaticallyDownloadsUpdates(") +
                         (value ? "true" : "false") + ")");
        downloads = value;
    }

private:
    std::vector<std::string>& calls_;
};

// A controller with a scripted back-end and a busy flag the test sets. The log and the flags
// outlive the controller, which owns the updater.
struct Harness {
    // Declared before the controller, so the log is built first and destroyed after the controller
    // and the updater it owns.
    std::vector<std::string> calls;
    std::vector<QUrl> madeFor; // the feed of every configuration an updater was asked for
    bool makesUpdater = true;
    bool busy = false;
    // Points into the updater the controller owns; it stays null until the factory has made one.
    ScriptedUpdater* updater = nullptr;
    AppUpdateController controller;

    // The factory and the busy test capture this, which is why copying is deleted: a copy's
    // controller would still write into the original's fields.
    explicit Harness(ApplicationInfo info)
        : controller(
              std::move(info),
              [this](const AppUpdateConfiguration& configuration) -> std::unique_ptr<Updater> {
                  madeFor.push_back(configuration.feedURL);
                  // With makesUpdater false the factory returns null, standing for a back-end that
                  // cannot be made.
                  if (!makesUpdater) {
                      return nullptr;
                  }
                  auto made = std::make_unique<ScriptedUpdater>(calls);
                  updater = made.get();
                  return made;
              }) {
        // The busy test reads the flag on each call, so tests can change busy after construction.
        controller.setBusyTest([this] { return busy; });
    }
    Harness(const Harness&) = delete;
    Harness& operator=(const Harness&) = delete;
};

// A continuation that counts its runs and tells, through `alive`, whether anyone still holds it.
std::function<void()> countingInstall(int& runs, std::weak_ptr<int>& alive) {
    // The token is shared only by the returned function, so alive expires exactly when the
    // controller releases its last copy. runs is captured by reference and must outlive every
    // call.
    auto token = std::make_shared<int>(0);
    alive = token;
    return [&runs, token] {
        ++runs;
    };
}

TEST(AppUpdateControllerTest, ConfigurationIsMadeOnlyWhenEveryRuleHolds) {
    struct Case {
        const char* what;
        const char* key;                  // nullptr: the complete file as it is
        std::optional<std::string> value; // JSON text; nullopt removes the key
        bool configured;
    };
    const std::optional<std::string> removed;
    const Case cases[] = {
        {"complete", nullptr, removed, true},
        {"scheme in capitals", "SUFeedURL",
         quoted("HTTPS://updates.example.com/marlet/appcast.xml"), true},
        {"http", "SUFeedURL", quoted("http://updates.example.com/marlet/appcast.xml"), false},
        {"user", "SUFeedURL", quoted("https://marlet@updates.example.com/marlet/appcast.xml"),
         false},
        {"password", "SUFeedURL", quoted("https://:secret@updates.example.com/marlet/appcast.xml"),
         false},
        {"empty user part", "SUFeedURL", quoted("https://@updates.example.com/marlet/appcast.xml"),
         false},
        {"fragment", "SUFeedURL", quoted("https://updates.example.com/marlet/appcast.xml#latest"),
         false},
        {"empty fragment", "SUFeedURL", quoted("https://updates.example.com/marlet/appcast.xml#"),
         false},
        {"empty host", "SUFeedURL", quoted("https:///x"), false},
        {"no authority", "SUFeedURL", quoted("https:updates.example.com/appcast.xml"), false},
        {"not a URL", "SUFeedURL", quoted("not a url"), false},
        {"relative", "SUFeedURL", quoted("marlet/appcast.xml"), false},
        {"URL not a string", "SUFeedURL", "true", false},
        {"URL missing", "SUFeedURL", removed, false},
        {"key of 31 bytes", "SUPublicEDKey", quoted(std::string(42, 'A') + "=="), false},
        {"key of 33 bytes", "SUPublicEDKey", quoted(std::string(44, 'A')), false},
        {"key not Base64", "SUPublicEDKey", quoted("not base64!"), false},
        {"key in the URL alphabet", "SUPublicEDKey", quoted("A-" + std::string(41, 'A') + "="),
         false},
        {"key without padding", "SUPublicEDKey", quoted(std::string(43, 'A')), false},
        {"key with spare bits set", "SUPublicEDKey", quoted(std::string(42, 'A') + "B="), false},
        {"key with a space", "SUPublicEDKey", quoted(std::string(20, 'A') + " " + key32.substr(20)),
         false},
        {"key missing", "SUPublicEDKey", removed, false},
        {"app-store channel", "MarletDistributionChannel", quoted("app-store"), false},
        {"Direct channel", "MarletDistributionChannel", quoted("Direct"), false},
        {"channel missing", "MarletDistributionChannel", removed, false},
        {"configured false", "MarletUpdatesConfigured", "false", false},
        {"configured missing", "MarletUpdatesConfigured", removed, false},
        {"configured a string", "MarletUpdatesConfigured", quoted("true"), false},
        {"verify false", "SUVerifyUpdateBeforeExtraction", "false", false},
        {"verify missing", "SUVerifyUpdateBeforeExtraction", removed, false},
        {"signed feed false", "SURequireSignedFeed", "false", false},
        {"signed feed missing", "SURequireSignedFeed", removed, false},
    };
    for (const Case& c : cases) {
        Fields fields = completeFields();
        // A null key leaves the complete file as it is; a value replaces that key's JSON text, and
        // nullopt erases the key.
        if (c.key != nullptr) {
            if (c.value) {
                fields[c.key] = *c.value;
            } else {
                fields.erase(c.key);
            }
        }
        const std::optional<AppUpdateConfiguration> configuration =
            AppUpdateConfiguration::make(ApplicationInfo::parse(json(fields)));
        // ASSERT stops at the first row that disagrees, and c.what names that row.
        ASSERT_EQ(configuration.has_value(), c.configured) << c.what;
        if (configuration) {
            EXPECT_EQ(configuration->feedURL.toString().toStdString(), feed) << c.what;
        }
        // The controller decides from the same rules.
        Harness harness(ApplicationInfo::parse(json(fields)));
        // The check item's title follows the same decision: the ready title when configured,
        // otherwise the package-manager title.
        EXPECT_EQ(harness.controller.configuration().has_value(), c.configured) << c.what;
        EXPECT_EQ(harness.controller.itemState(Item::checkForUpdates).title,
                  c.configured ? readyTitle : packageManagerTitle)
            << c.what;
    }
}

TEST(AppUpdateControllerTest, ShippedInformationFileLeavesUpdatesToThePackageManager) {
    // Three parent_path steps lead from this source file up to the directory above tests, then
    // into resources, so the test reads that file rather than a copy.
    const std::filesystem::path file =
        std::filesystem::path(__FILE__).parent_path().parent_path().parent_path() / "resources" /
        "Info.json";
    const std::string text = testing::readFile(file);
    ASSERT_FALSE(text.empty()) << file;
    const ApplicationInfo info = ApplicationInfo::parse(text);
    // The file was read as JSON, not taken for an empty one.
    ASSERT_TRUE(info.string("MarletDistributionChannel").has_value());

    Harness harness(info);
    EXPECT_FALSE(harness.controller.configuration().has_value());
    // Without a configuration, starting must not ask the factory for anything.
    harness.controller.startForInteractiveSession();
    EXPECT_TRUE(harness.madeFor.empty());

    const AppUpdateController::ItemState check =
        harness.controller.itemState(Item::checkForUpdates);
    // The check item stays visible but disabled, with the package-manager title and tooltip, while
    // both toggles are hidden.
    EXPECT_TRUE(check.present);
    EXPECT_FALSE(check.enabled);
    EXPECT_FALSE(check.checked);
    EXPECT_EQ(check.title, packageManagerTitle);
    EXPECT_EQ(check.toolTip, packageManagerToolTip);
    for (const Item item : {Item::automaticChecks, Item::automaticDownloads}) {
        const AppUpdateController::ItemState state = harness.controller.itemState(item);
        EXPECT_FALSE(state.present);
        EXPECT_FALSE(state.enabled);
        EXPECT_FALSE(state.checked);
    }
    // Even hidden items are triggered, and none of them may reach an updater, so the log stays
    // empty.
    for (const Item item :
         {Item::checkForUpdates, Item::automaticChecks, Item::automaticDownloads}) {
        harness.controller.trigger(item);
    }
    EXPECT_TRUE(harness.calls.empty());
}

TEST(AppUpdateControllerTest, StartsTheUpdaterOnceForTheConfiguredFeed) {
    {
        // Defaults: not busy without a busy test, nothing installing or waiting, no updater.
        AppUpdateController bare(configuredInfo(), {});
        // An empty factory and no busy test: nothing is installing or pending, and a nullopt from
        // mayPerformUpdateCheck means no refusal.
        EXPECT_FALSE(bare.isInstallingUpdate());
        EXPECT_FALSE(bare.hasPendingInstallation());
        EXPECT_EQ(bare.mayPerformUpdateCheck(), std::nullopt);
        EXPECT_FALSE(bare.itemState(Item::checkForUpdates).enabled);
        bare.startForInteractiveSession(); // no way to make an updater: nothing happens
        EXPECT_FALSE(bare.itemState(Item::automaticChecks).enabled);
    }

    Harness harness(configuredInfo());
    // Configured but not started: every item shown, none usable, and no trigger reaches anything.
    for (const Item item :
         {Item::checkForUpdates, Item::automaticChecks, Item::automaticDownloads}) {
        const AppUpdateController::ItemState state = harness.controller.itemState(item);
        EXPECT_TRUE(state.present);
        EXPECT_FALSE(state.enabled);
        EXPECT_FALSE(state.checked);
        harness.controller.trigger(item);
    }
    // Triggers before start make no updater, so the factory has not been called.
    EXPECT_TRUE(harness.madeFor.empty());

    harness.controller.startForInteractiveSession();
    ASSERT_EQ(harness.madeFor.size(), 1U);
    EXPECT_EQ(harness.madeFor.front(), QUrl(QString::fromLatin1(feed)));
    // Start clears any feed URL held in settings and turns the system profile off before starting,
    // in exactly this order.
    const std::vector<std::string> started = {"clearFeedURLFromSettings",
                                              "setSendsSystemProfile(false)", "start"};
    EXPECT_EQ(harness.calls, started);
    EXPECT_TRUE(harness.controller.itemState(Item::checkForUpdates).enabled);

    // A second start neither makes another updater nor sends further calls.
    harness.controller.startForInteractiveSession();
    EXPECT_EQ(harness.madeFor.size(), 1U);
    EXPECT_EQ(harness.calls, started);

    // A back-end that cannot be made: asked once, the items stay unusable.
    Harness without(configuredInfo());
    without.makesUpdater = false;
    without.controller.startForInteractiveSession();
    without.controller.startForInteractiveSession();
    // The factory is asked only once; after it fails, the second start does not try again.
    EXPECT_EQ(without.madeFor.size(), 1U);
    for (const Item item :
         {Item::checkForUpdates, Item::automaticChecks, Item::automaticDownloads}) {
        EXPECT_FALSE(without.controller.itemState(item).enabled);
        without.controller.trigger(item);
    }
    EXPECT_TRUE(without.calls.empty());
}

TEST(AppUpdateControllerTest, ItemsAndTriggersFollowTheUpdaterAndTheBusyTest) {
    struct Case {
        bool busy;
        bool canCheck;
        bool checks;
        bool downloads;
        bool checkEnabled;
        bool downloadsEnabled;
        // Triggering the check, the downloads, then the checks item.
        std::vector<std::string> calls;
    };
    // The check item is enabled only when the controller is not busy and canCheck holds. The
    // downloads item is enabled only while automatic checks are on, and the checks item is always
    // enabled. For example, the fourth row has automatic checks off and downloads on, so downloads
    // is checked yet disabled and its trigger sends nothing.
    const Case cases[] = {
        {false,
         true,
         true,
         false,
         true,
         true,
         {"checkForUpdates", "setAutomaticallyDownloadsUpdates(true)",
          "setAutomaticallyChecksForUpdates(false)"}},
        {true,
         true,
         true,
         false,
         false,
         true,
         {"setAutomaticallyDownloadsUpdates(true)", "setAutomaticallyChecksForUpdates(false)"}},
        {false,
         true,
         false,
         false,
         true,
         false,
         {"checkForUpdates", "setAutomaticallyChecksForUpdates(true)"}},
        {false, false, false, true, false, false, {"setAutomaticallyChecksForUpdates(true)"}},
        {true,
         false,
         true,
         true,
         false,
         true,
         {"setAutomaticallyDownloadsUpdates(false)", "setAutomaticallyChecksForUpdates(false)"}},
    };
    for (std::size_t row = 0; row < std::size(cases); ++row) {
        const Case& c = cases[row];
        Harness harness(configuredInfo());
        harness.controller.startForInteractiveSession();
        ASSERT_NE(harness.updater, nullptr);
        // Drops the start-up calls so only the triggers' calls are compared.
        harness.calls.clear();
        harness.busy = c.busy;
        harness.updater->canCheck = c.canCheck;
        harness.updater->checks = c.checks;
        harness.updater->downloads = c.downloads;

        const AppUpdateController::ItemState check =
            harness.controller.itemState(Item::checkForUpdates);
        EXPECT_TRUE(check.present) << row;
        EXPECT_EQ(check.enabled, c.checkEnabled) << row;
        EXPECT_FALSE(check.checked) << row;
        EXPECT_EQ(check.title, readyTitle) << row;
        EXPECT_EQ(check.toolTip, readyToolTip) << row;

        const AppUpdateController::ItemState checks =
            harness.controller.itemState(Item::automaticChecks);
        EXPECT_TRUE(checks.present) << row;
        EXPECT_TRUE(checks.enabled) << row;
        EXPECT_EQ(checks.checked, c.checks) << row;
        EXPECT_EQ(checks.title, checksTitle) << row;

        const AppUpdateController::ItemState downloads =
            harness.controller.itemState(Item::automaticDownloads);
        EXPECT_TRUE(downloads.present) << row;
        EXPECT_EQ(downloads.enabled, c.downloadsEnabled) << row;
        EXPECT_EQ(downloads.checked, c.downloads) << row;
        EXPECT_EQ(downloads.title, downloadsTitle) << row;

        // The refusal depends on busy alone: busyRefusal when busy, nullopt otherwise, whatever
        // the updater reports.
        const std::optional<QString> refusal = harness.controller.mayPerformUpdateCheck();
        EXPECT_EQ(refusal,
                  c.busy ? std::optional<QString>(AppUpdateController::busyRefusal) : std::nullopt)
            << row;

        // Downloads is triggered before checks, so it sees the row's original checks value; in the
        // first row, turning checks off first would disable it.
        harness.controller.trigger(Item::checkForUpdates);
        harness.controller.trigger(Item::automaticDownloads);
        harness.controller.trigger(Item::automaticChecks);
        EXPECT_EQ(harness.calls, c.calls) << row;
    }
    // Pins the refusal wording.
    EXPECT_EQ(AppUpdateController::busyRefusal,
              QStringLiteral("압축 작업이 끝난 뒤 업데이트를 확인해 주세요."));
}

TEST(AppUpdateControllerTest, PostponedRelaunchKeepsOnlyTheLatestAndRunsItOnceWhenIdle) {
    Harness harness(configuredInfo());
    AppUpdateController& controller = harness.controller;
    // Busy from the start, so both relaunch requests are postponed.
    harness.busy = true;

    int firstRuns = 0;
    std::weak_ptr<int> firstAlive;
    // true means the installation is kept to run later; isInstallingUpdate is already on although
    // nothing has run.
    EXPECT_TRUE(controller.shouldPostponeRelaunch(countingInstall(firstRuns, firstAlive)));
    EXPECT_TRUE(controller.isInstallingUpdate());
    EXPECT_TRUE(controller.hasPendingInstallation());

    int secondRuns = 0;
    std::optional<bool> pendingWhileRunning;
    std::optional<bool> installingWhileRunning;
    auto secondToken = std::make_shared<int>(0);
    const std::weak_ptr<int> secondAlive = secondToken;
    // The second installation holds a token of its own and records the controller's state from
    // inside its run.
    EXPECT_TRUE(controller.shouldPostponeRelaunch([&, token = std::move(secondToken)] {
        ++secondRuns;
        pendingWhileRunning = controller.hasPendingInstallation();
        installingWhileRunning = controller.isInstallingUpdate();
    }));
    // Only the latest postponed installation is kept, and the earlier one's function has been
    // released.
    EXPECT_TRUE(firstAlive.expired()) << "the earlier installation is dropped";
    EXPECT_TRUE(controller.hasPendingInstallation());

    // Still busy, so resuming does nothing and the installation stays pending.
    controller.resumePendingInstallationIfIdle();
    EXPECT_EQ(secondRuns, 0);
    EXPECT_TRUE(controller.hasPendingInstallation());

    harness.busy = false;
    // Once idle, the latest installation runs once. During the run it is no longer pending but
    // installing still holds, so the pending slot is cleared before the function is called.
    controller.resumePendingInstallationIfIdle();
    EXPECT_EQ(firstRuns, 0);
    EXPECT_EQ(secondRuns, 1);
    EXPECT_EQ(pendingWhileRunning, std::optional<bool>(false));
    EXPECT_EQ(installingWhileRunning, std::optional<bool>(true));
    EXPECT_FALSE(controller.hasPendingInstallation());
    EXPECT_TRUE(controller.isInstallingUpdate());
    // After the run the controller keeps no copy of the function.
    EXPECT_TRUE(secondAlive.expired());

    // A further resume finds nothing pending, so nothing runs twice.
    controller.resumePendingInstallationIfIdle();
    EXPECT_EQ(secondRuns, 1);
}

TEST(AppUpdateControllerTest, RelaunchGoesAheadWhenIdleAndAnAbortDropsThePostponedOne) {
    Harness harness(configuredInfo());
    AppUpdateController& controller = harness.controller;

    int idleRuns = 0;
    std::weak_ptr<int> idleAlive;
    // Not busy, so false means the relaunch goes ahead now. Installing is set, but nothing is
    // pending and the controller runs nothing itself.
    EXPECT_FALSE(controller.shouldPostponeRelaunch(countingInstall(idleRuns, idleAlive)));
    EXPECT_TRUE(controller.isInstallingUpdate());
    EXPECT_FALSE(controller.hasPendingInstallation());
    // didAbort clears the installing state, and willInstallUpdate sets it again.
    controller.didAbort();
    EXPECT_FALSE(controller.isInstallingUpdate());
    controller.willInstallUpdate();
    EXPECT_TRUE(controller.isInstallingUpdate());
    controller.didAbort();
    EXPECT_FALSE(controller.isInstallingUpdate());

    harness.busy = true;
    int runs = 0;
    std::weak_ptr<int> alive;
    EXPECT_TRUE(controller.shouldPostponeRelaunch(countingInstall(runs, alive)));
    // Aborting also drops a postponed installation: it is released without running and stays unrun
    // once idle.
    controller.didAbort();
    EXPECT_FALSE(controller.isInstallingUpdate());
    EXPECT_FALSE(controller.hasPendingInstallation());
    EXPECT_TRUE(alive.expired());

    harness.busy = false;
    controller.resumePendingInstallationIfIdle();
    EXPECT_EQ(runs, 0);
    EXPECT_EQ(idleRuns, 0);
    EXPECT_FALSE(controller.isInstallingUpdate());
}

} // namespace
} // namespace corvid::app
