// The settings a person keeps between runs, in a QSettings store (on Linux the INI file
// ~/.config/Marlet/Marlet.conf), each written as text: the three compression settings, and the
// update settings of a build that updates itself. A stored value that cannot be read gives the
// default and is never rewritten on reading.
#pragma once

#include <chrono>
#include <optional>

#include <QDateTime>
#include <QSettings>

#include "app/model/ModelTypes.hpp"
#include "core/ArchiveModels.hpp"

namespace corvid::app {

class Preferences {
public:
    static constexpr const char* formatKey = "compression.format";
    static constexpr const char* levelKey = "compression.level";
    static constexpr const char* performanceKey = "compression.performance";

    explicit Preferences(QSettings& settings) : settings_(settings) {}

    // Exactly "sevenZip" gives 7z; anything else (other text, a missing or non-text value) ZIP.
    ArchiveFormat format() const;
    // Decimal text with one optional sign: 0, 1, 5 and 9 give their level; anything else normal.
    CompressionLevel level() const;
    // A raw value gives its mode; anything else automatic.
    PerformanceMode performance() const;

    // Each writes its key at once, as text, also when the value is unchanged.
    void setFormat(ArchiveFormat format);
    void setLevel(CompressionLevel level);
    void setPerformance(PerformanceMode mode);

private:
    std::optional<QString> text(const char* key) const;

    QSettings& settings_;
};

// The update settings: both automatic switches off until the person turns them on (a check
// reaches the update server), one check a day, and when the last check was. Resetting the
// compression settings leaves them alone.
class UpdatePreferences {
public:
    static constexpr const char* automaticChecksKey = "updates.automaticChecks";
    static constexpr const char* automaticDownloadsKey = "updates.automaticDownloads";
    static constexpr const char* checkIntervalKey = "updates.checkInterval";
    static constexpr const char* lastCheckKey = "updates.lastCheck";
    // An address an earlier build may have kept; the feed is always the one in Info.json.
    static constexpr const char* feedURLKey = "updates.feedURL";

    static constexpr std::chrono::seconds defaultInterval{24 * 60 * 60};
    static constexpr std::chrono::seconds shortestInterval{60 * 60};
    static constexpr std::chrono::seconds longestInterval{30 * 24 * 60 * 60};

    explicit UpdatePreferences(QSettings& settings) : settings_(settings) {}

    // Exactly "true" turns a switch on.
    bool automaticChecks() const;
    bool automaticDownloads() const;
    // Whole seconds as decimal text, between an hour and thirty days; anything else a day.
    std::chrono::seconds checkInterval() const;
    // An ISO 8601 UTC time; nothing when absent or unreadable.
    std::optional<QDateTime> lastCheck() const;

    void setAutomaticChecks(bool on);
    void setAutomaticDownloads(bool on);
    void setLastCheck(const QDateTime& when);
    void forgetFeedURL();

private:
    std::optional<QString> text(const char* key) const;

    QSettings& settings_;
};

} // namespace corvid::app
