#include "app/model/Preferences.hpp"

#include <QRegularExpression>

namespace corvid::app {

std::optional<QString> Preferences::text(const char* key) const {
    const QVariant value = settings_.value(QString::fromLatin1(key));
    // An INI file keeps no types: whatever another program wrote reads back as text here.
    if (value.typeId() != QMetaType::QString) {
        return std::nullopt;
    }
    return value.toString();
}

ArchiveFormat Preferences::format() const {
    const std::optional<QString> stored = text(formatKey);
    if (!stored) {
        return ArchiveFormat::zip;
    }
    return archiveFormatFromRawValue(stored->toStdString()).value_or(ArchiveFormat::zip);
}

CompressionLevel Preferences::level() const {
    const std::optional<QString> stored = text(levelKey);
    static const QRegularExpression decimal(QStringLiteral("^[+-]?[0-9]+$"));
    if (!stored || !decimal.match(*stored).hasMatch()) {
        return CompressionLevel::normal;
    }
    bool converted = false;
    const int number = stored->toInt(&converted);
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

} // namespace corvid::app
