// The three compression settings a person keeps between runs, in a QSettings store (on Linux the
// INI file ~/.config/Marlet/Marlet.conf), each written as text. A stored value that cannot be
// read gives the default and is never rewritten on reading.
#pragma once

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

} // namespace corvid::app
