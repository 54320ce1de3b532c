/*
 * Checks that Preferences accepts stored values only in the exact text it writes itself, falls
 * back to a default for anything else without rewriting the store, and writes each setter's value
 * as text straight away. It also checks that UpdatePreferences survives a restart. Each test
 * builds its own store and reads values back through a fresh QSettings over the INI file, so the
 * file on disk is what gets checked, not an in-memory cache.
 */
#include <gtest/gtest.h>

#include "AppTestSupport.hpp"
#include "app/model/Preferences.hpp"

namespace corvid::app {
namespace {

TEST(PreferencesTest, StoredTextIsReadByTheRulesAndNothingElseCounts) {
    struct Case {
        const char* key;
        QVariant stored;
        const char* read;
    };
    // Turns whichever getter the key names into text, so one table can hold all three settings.
    // The level becomes a number through std::to_string. Any key other than format or level falls
    // through to performance.
    const auto readBack = [](Preferences& preferences, const char* key) -> std::string {
        if (std::string_view(key) == Preferences::formatKey) {
            return std::string(rawValue(preferences.format()));
        }
        if (std::string_view(key) == Preferences::levelKey) {
            return std::to_string(rawValue(preferences.level()));
        }
        return std::string(rawValue(preferences.performance()));
    };
    // The rows show the rules. Format and performance names match case-sensitively. A level of
    // "0", "1", "5" or "9" is accepted, with an optional sign, so "+9" gives 9 and "-0" gives 0.
    // "3", extra characters, overflow and a list all give the default of 5.
    const Case cases[] = {
        {Preferences::formatKey, QStringLiteral("sevenZip"), "sevenZip"},
        {Preferences::formatKey, QStringLiteral("7z"), "zip"},
        {Preferences::formatKey, QStringLiteral("SevenZip"), "zip"},
        {Preferences::formatKey, QVariant(), "zip"},
        {Preferences::levelKey, QStringLiteral("0"), "0"},
        {Preferences::levelKey, QStringLiteral("1"), "1"},
        {Preferences::levelKey, QStringLiteral("+9"), "9"},
        {Preferences::levelKey, QStringLiteral("-0"), "0"},
        {Preferences::levelKey, QStringLiteral("5"), "5"},
        {Preferences::levelKey, QStringLiteral("3"), "5"},
        {Preferences::levelKey, QStringLiteral("9x"), "5"},
        {Preferences::levelKey, QStringLiteral(" 9"), "5"},
        {Preferences::levelKey, QStringLiteral("99999999999999999999"), "5"},
        {Preferences::levelKey, QStringList{QStringLiteral("9"), QStringLiteral("1")}, "5"},
        {Preferences::performanceKey, QStringLiteral("maximum"), "maximum"},
        {Preferences::performanceKey, QStringLiteral("Maximum"), "automatic"},
        {Preferences::performanceKey, QVariant(), "automatic"},
    };
    for (const Case& c : cases) {
        testing::TestSettings settings;
        // An invalid QVariant stands for no key at all, so these rows test the default for a
        // missing value.
        if (c.stored.isValid()) {
            settings->setValue(QString::fromLatin1(c.key), c.stored);
        }
        // Flushes to disk before the snapshot; without it `before` could miss the value just set.
        settings->sync();
        const std::string before = testing::readFile(settings.file());
        // Read from the file, as the next start of the program would.
        QSettings reread(QString::fromStdString(settings.file().string()), QSettings::IniFormat);
        // Preferences gets only the reread store, so every value reaches it through the INI text.
        Preferences preferences(reread);
        EXPECT_EQ(readBack(preferences, c.key), c.read)
            << c.key << " = " << c.stored.toString().toStdString();
        // Reading never repairs what it could not read.
        reread.sync();
        // Comparing the whole file catches any write, including a default written back.
        EXPECT_EQ(testing::readFile(settings.file()), before) << c.key;
    }
}

TEST(PreferencesTest, EveryChangeIsWrittenAsTextAtOnce) {
    testing::TestSettings settings;
    Preferences preferences(*settings);
    // The garbage level is put straight into the store first, so the file check below shows that
    // setLevel replaces it.
    settings->setValue(QString::fromLatin1(Preferences::levelKey), QStringLiteral("garbage"));
    preferences.setLevel(CompressionLevel::fast);
    preferences.setFormat(ArchiveFormat::sevenZip);
    preferences.setPerformance(PerformanceMode::lowPower);
    settings->sync();
    const std::string file = testing::readFile(settings.file());
    // The fast level is written as the digit 1, the same text the reading rules above accept.
    EXPECT_NE(file.find("compression.level=1\n"), std::string::npos) << file;
    EXPECT_NE(file.find("compression.format=sevenZip\n"), std::string::npos) << file;
    EXPECT_NE(file.find("compression.performance=lowPower\n"), std::string::npos) << file;
    // Even before any reload the level is held as a QString, so it reads back the same way from
    // memory as from a reloaded file.
    EXPECT_EQ(settings->value(QString::fromLatin1(Preferences::levelKey)).typeId(),
              QMetaType::QString);
}

TEST(PreferencesTest, AnIntegerAnotherProgramWroteIsTextInAnIniFile) {
    // An INI file has no types: "compression.level=9" reads back as the text "9", whoever wrote
    // it, so it gives the maximum level.
    testing::TemporaryFolder folder;
    // The file is written by hand rather than through QSettings, so nothing in this process gave
    // the value a type.
    testing::writeFile(folder / "Marlet.conf", "[General]\ncompression.level=9\n");
    QSettings settings(QString::fromStdString((folder / "Marlet.conf").string()),
                       QSettings::IniFormat);
    EXPECT_EQ(Preferences(settings).level(), CompressionLevel::maximum);
}

TEST(PreferencesTest, UpdateSettingsSurviveARestartAndADamagedValueGivesTheDefault) {
    testing::TemporaryFolder folder;
    // "yes", "60" and "yesterday" are each outside what UpdatePreferences reads. The 60 seconds
    // falls below the one-hour minimum stated below.
    testing::writeFile(folder / "Marlet.conf",
                       "[General]\nupdates.automaticChecks=yes\nupdates.checkInterval=60\n"
                       "updates.lastCheck=yesterday\n");
    const QString file = QString::fromStdString((folder / "Marlet.conf").string());
    {
        QSettings settings(file, QSettings::IniFormat);
        UpdatePreferences preferences(settings);
        // Off unless switched on; a day unless an hour to thirty days is stored.
        EXPECT_FALSE(preferences.automaticChecks());
        // Downloads default to off even though they are not stored at all.
        EXPECT_FALSE(preferences.automaticDownloads());
        EXPECT_EQ(preferences.checkInterval(), UpdatePreferences::defaultInterval);
        EXPECT_FALSE(preferences.lastCheck().has_value());
        preferences.setAutomaticChecks(true);
        preferences.setAutomaticDownloads(true);
        preferences.setLastCheck(QDateTime::fromSecsSinceEpoch(1'800'000'000, Qt::UTC));
        // The interval is stored as the text "7200", which is two hours and inside the range, so
        // the reload must parse text into seconds.
        settings.setValue(QString::fromLatin1(UpdatePreferences::checkIntervalKey),
                          QStringLiteral("7200"));
    }
    // The first QSettings is destroyed at the closing brace above, which writes its changes, so
    // this one reads them back from the file.
    QSettings settings(file, QSettings::IniFormat);
    const UpdatePreferences preferences(settings);
    EXPECT_TRUE(preferences.automaticChecks());
    EXPECT_TRUE(preferences.automaticDownloads());
    EXPECT_EQ(preferences.checkInterval(), std::chrono::seconds(7200));
    EXPECT_EQ(preferences.lastCheck(), QDateTime::fromSecsSinceEpoch(1'800'000'000, Qt::UTC));
    const std::string text = testing::readFile(folder / "Marlet.conf");
    // Booleans are written as the word true, and the last check as UTC ISO text ending in Z.
    EXPECT_NE(text.find("updates.automaticChecks=true\n"), std::string::npos) << text;
    EXPECT_NE(text.find("updates.lastCheck=2027-01-15T08:00:00Z\n"), std::string::npos) << text;
}

} // namespace
} // namespace corvid::app
