/*
 * Keeps the compression and update settings as text in a QSettings store. Every getter reads
 * through storedText, which turns a missing or non-text value into nothing, then parses and checks
 * the text and falls back to a fixed default on any mismatch. Setters write their key at once.
 */
#include "app/model/Preferences.hpp"

#include <QRegularExpression>

namespace corvid::app {
namespace {

// A missing key gives an invalid QVariant whose type is not QString, so it returns nothing just as
// a list or number written by other code would.
std::optional<QString> storedText(const QSettings& settings, const char* key) {
    const QVariant value = settings.value(QString::fromLatin1(key));
    // An INI file keeps no types: whatever another program wrote reads back as text here.
    if (value.typeId() != QMetaType::QString) {
        return std::nullopt;
    }
    return value.toString();
}

// These two spellings are the only ones the update getters compare against.
QString switchText(bool on) {
    return on ? QStringLiteral("true") : QStringLiteral("false");
}

} // namespace

std::optional<QString> Preferences::text(const char* key) const {
    return storedText(settings_, key);
}

ArchiveFormat Preferences::format() const {
    const std::optional<QString> stored = text(formatKey);
    if (!stored) {
        return ArchiveFormat::zip;
    }
    // Text that names no format, such as "7z", gives ZIP as well.
    return archiveFormatFromRawValue(stored->toStdString()).value_or(ArchiveFormat::zip);
}

CompressionLevel Preferences::level() const {
    const std::optional<QString> stored = text(levelKey);
    // The pattern runs before toInt so that text toInt might still accept, such as " 5" with a
    // space, is turned down. "+5" passes and converts to 5, while "12" passes but names no level
    // and gives normal.
    static const QRegularExpression decimal(QStringLiteral("^[+-]?[0-9]+$"));
    if (!stored || !decimal.match(*stored).hasMatch()) {
        return CompressionLevel::normal;
    }
    bool converted = false;
    const int number = stored->toInt(&converted);
    // Digits that overflow an int, such as "99999999999", pass the pattern but fail here.
    if (!converted) {
        return CompressionLevel::normal;
    }
    return compressionLevelFromRawValue(number).value_or(CompressionLevel::normal);
}

PerformanceMode Preferences::performance() const {
    const std::optional<QString> stored = text(performanceKey);
    if (!stored) {
        return PerformanceMode::automatic;
    }
    return performanceModeFromRawValue(stored->toStdString()).value_or(PerformanceMode::automatic);
}

void Preferences::setFormat(ArchiveFormat format) {
    settings_.setValue(QString::fromLatin1(formatKey),
                       QString::fromLatin1(rawValue(format).data(), rawValue(format).size()));
}

void Preferences::setLevel(CompressionLevel level) {
    settings_.setValue(QString::fromLatin1(levelKey), QString::number(rawValue(level)));
}

void Preferences::setPerformance(PerformanceMode mode) {
    settings_.setValue(QString::fromLatin1(performanceKey),
                       QString::fromLatin1(rawValue(mode).data(), rawValue(mode).size()));
}

std::optional<QString> UpdatePreferences::text(const char* key) const {
    return storedText(settings_, key);
}

bool UpdatePreferences::automaticChecks() const {
    // An absent key is an empty optional and never equals "true", so the switch is off. "TRUE" or
    // "1" also leave it off.
    return text(automaticChecksKey) == QStringLiteral("true");
}

bool UpdatePreferences::automaticDownloads() const {
    return text(automaticDownloadsKey) == QStringLiteral("true");
}

std::chrono::seconds UpdatePreferences::checkInterval() const {
    const std::optional<QString> stored = text(checkIntervalKey);
    // No sign is allowed, and ten digits at most keep toLongLong well inside its range.
    static const QRegularExpression decimal(QStringLiteral("^[0-9]{1,10}$"));
    if (!stored || !decimal.match(*stored).hasMatch()) {
        return defaultInterval;
    }
    const std::chrono::seconds interval(stored->toLongLong());
    // For example, "1800" is under an hour (3600 seconds), so the check gives the default of
    // 86400.
    if (interval < shortestInterval || interval > longestInterval) {
        return defaultInterval;
    }
    return interval;
}

std::optional<QDateTime> UpdatePreferences::lastCheck() const {
    const std::optional<QString> stored = text(lastCheckKey);
    if (!stored) {
        return std::nullopt;
    }
    const QDateTime when = QDateTime::fromString(*stored, Qt::ISODate);
    if (!when.isValid()) {
        return std::nullopt;
    }
    return when;
}

void UpdatePreferences::setAutomaticChecks(bool on) {
    settings_.setValue(QString::fromLatin1(automaticChecksKey), switchText(on));
}

void UpdatePreferences::setAutomaticDownloads(bool on) {
    settings_.setValue(QString::fromLatin1(automaticDownloadsKey), switchText(on));
}

void UpdatePreferences::setLastCheck(const QDateTime& when) {
    // The time is converted to UTC before it is written, so every stored value is in one zone for
    // lastCheck to parse.
    settings_.setValue(QString::fromLatin1(lastCheckKey), when.toUTC().toString(Qt::ISODate));
}

void UpdatePreferences::forgetFeedURL() {
    // This removes the key outright, so an old value is not left behind to be read.
    settings_.remove(QString::fromLatin1(feedURLKey));
}

} // namespace corvid::app
