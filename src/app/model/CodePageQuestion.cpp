/*
 * Offers a fixed list of code pages and judges each one against the archive's stored names.
 * preview decodes every stored name through ArchiveNameEncoding::preview and converts the results
 * to QString. reads accepts a page only when its preview holds one decoded entry per stored name.
 * suggested keeps the current page, or else scores each listed page by the unlikely characters in
 * its decoded names.
 */
#include "app/model/CodePageQuestion.hpp"

#include <algorithm>

#include "core/ArchiveModels.hpp"
#include "core/ArchiveNameEncoding.hpp"

namespace corvid::app {

const std::vector<CodePage>& CodePageQuestion::commonCodePages() {
    // A function-local static, built on the first call and returned by reference afterwards;
    // suggested relies on it being non-empty, since it starts from front().
    static const std::vector<CodePage> pages{
        {QStringLiteral("cp932"), QStringLiteral("CP932 — 일본어 (Shift-JIS)")},
        {QStringLiteral("gb18030"), QStringLiteral("GB18030 — 중국어 간체 (GBK 포함)")},
        {QStringLiteral("big5"), QStringLiteral("Big5 — 중국어 번체")},
        {QStringLiteral("cp949"), QStringLiteral("CP949 — 한국어 (EUC-KR 포함)")},
        {QStringLiteral("euc-jp"), QStringLiteral("EUC-JP — 일본어 (Unix)")},
        {QStringLiteral("windows-1252"), QStringLiteral("CP1252 — 서유럽어 (Windows)")},
        {QStringLiteral("cp437"), QStringLiteral("CP437 — 영어 (DOS)")},
        {QStringLiteral("cp850"), QStringLiteral("CP850 — 서유럽어 (DOS)")},
        {QStringLiteral("cp866"), QStringLiteral("CP866 — 러시아어 (DOS)")},
        {QStringLiteral("windows-1251"), QStringLiteral("CP1251 — 키릴 문자 (Windows)")},
        {QStringLiteral("koi8-r"), QStringLiteral("KOI8-R — 러시아어 (Unix)")},
        {QStringLiteral("koi8-u"), QStringLiteral("KOI8-U — 우크라이나어 (Unix)")},
        {QStringLiteral("windows-1250"), QStringLiteral("CP1250 — 중앙유럽어 (Windows)")},
        {QStringLiteral("cp852"), QStringLiteral("CP852 — 중앙유럽어 (DOS)")},
        {QStringLiteral("windows-1253"), QStringLiteral("CP1253 — 그리스어 (Windows)")},
        {QStringLiteral("windows-1254"), QStringLiteral("CP1254 — 터키어 (Windows)")},
        {QStringLiteral("windows-1255"), QStringLiteral("CP1255 — 히브리어 (Windows)")},
        {QStringLiteral("windows-1256"), QStringLiteral("CP1256 — 아랍어 (Windows)")},
        {QStringLiteral("windows-1257"), QStringLiteral("CP1257 — 발트어 (Windows)")},
        {QStringLiteral("windows-874"), QStringLiteral("CP874 — 태국어 (Windows)")},
        {QStringLiteral("windows-1258"), QStringLiteral("CP1258 — 베트남어 (Windows)")},
    };
    return pages;
}

std::vector<std::optional<QString>> CodePageQuestion::preview(const QString& codePage) const {
    std::vector<std::optional<QString>> names;
    std::vector<std::optional<std::string>> decoded;
    try {
        decoded = ArchiveNameEncoding::preview(codePage.toStdString(), storedNames);
    } catch (const ArchiveEngineError&) {
        // An engine error, such as an unknown code page, yields an empty list instead of one entry
        // per name, and reads and suggested both treat that as not reading.
        return names;
    }
    names.reserve(decoded.size());
    for (const std::optional<std::string>& name : decoded) {
        // Keeps every position: a name the page cannot decode stays nullopt at its index, so the
        // entries line up with storedNames.
        names.push_back(name ? std::optional<QString>(QString::fromStdString(*name))
                             : std::nullopt);
    }
    return names;
}

bool CodePageQuestion::reads(const QString& codePage) const {
    const std::vector<std::optional<QString>> names = preview(codePage);
    // The size check rejects the empty list from a failed preview; with no stored names at all, an
    // empty preview matches and any page reads.
    return names.size() == storedNames.size() &&
           std::all_of(names.begin(), names.end(),
                       [](const std::optional<QString>& name) { return name.has_value(); });
}

QString CodePageQuestion::suggested() const {
    if (current) {
        return QString::fromStdString(*current);
    }
    QString best = commonCodePages().front().name;
    std::optional<std::size_t> bestScore;
    for (const CodePage& page : commonCodePages()) {
        const std::vector<std::optional<QString>> names = preview(page.name);
        std::size_t score = 0;
        // A page counts only if it decodes every name, and the first missing one stops its
        // scoring. For example, scores of cp932 5, gb18030 2 and big5 2 give gb18030; if no page
        // reads them all, the first listed name is returned.
        bool readsAll = names.size() == storedNames.size();
        for (const std::optional<QString>& name : names) {
            if (!name) {
                readsAll = false;
                break;
            }
            score += ArchiveNameEncoding::unlikelyCharacters(name->toStdString());
        }
        // The first of the pages that read least unlikely names wins a tie: the list's order.
        if (readsAll && (!bestScore || score < *bestScore)) {
            best = page.name;
            bestScore = score;
        }
    }
    return best;
}

} // namespace corvid::app
