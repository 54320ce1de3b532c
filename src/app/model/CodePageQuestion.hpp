// The question the window asks when an archive stores its names in a code page the engine cannot
// tell (neither UTF-8 nor CP949), or when a person wants the names read in another one: which code
// page, shown with how each offered page reads the archive's first stored names. The names are
// decoded by the engine's own decoder, so the preview reads exactly as the listing will.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <QString>
#include <QUuid>

namespace corvid::app {

// A code page as the engine names it, and as a person recognises it.
struct CodePage {
    QString name;  // a converter name the engine knows ("cp932")
    QString label; // "CP932 — 일본어 (Shift-JIS)"
};

struct CodePageQuestion {
    // The code pages people meet in archives from other systems, those of Windows and DOS first,
    // each label starting with the name people search for (typing "CP866" finds it).
    static const std::vector<CodePage>& commonCodePages();

    QUuid id = QUuid::createUuid();
    std::filesystem::path archive;
    // The first names the archive stores that are not UTF-8, as stored.
    std::vector<std::string> storedNames;
    // The code page the names were read with when a person asks to read them in another one;
    // absent when the engine could not read them at all.
    std::optional<std::string> current = std::nullopt;

    // Whether the archive stays shown while the question is open (a person asked to reread it).
    bool isReopening() const { return current.has_value(); }
    // Each stored name as `codePage` reads it, or nothing for one it cannot read. Empty for a
    // code page the engine does not know.
    std::vector<std::optional<QString>> preview(const QString& codePage) const;
    // Whether `codePage` reads every stored name: only then can it open the archive.
    bool reads(const QString& codePage) const;
    // The code page offered first: the current one, else the common one that reads every stored
    // name with the fewest unlikely characters (ArchiveNameEncoding::unlikelyCharacters; the
    // first in the list among equals), else the first common one.
    QString suggested() const;
};

} // namespace corvid::app
