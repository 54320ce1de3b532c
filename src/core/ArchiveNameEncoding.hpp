// Entry names an archive stores in a legacy code page instead of UTF-8: a ZIP made on a Korean or
// Japanese Windows PC without the UTF-8 flag, a TAR made under an EUC-KR locale. The engine hands
// their bytes through unchanged, in its listing and on disk, so they are decoded here, with one
// code page for the whole archive; the decoded names then pass every check UTF-8 names pass.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/ArchiveModels.hpp"

struct UConverter;

namespace corvid {

class ArchiveNameEncoding {
public:
    // The code page tried when none is chosen: Windows's Korean code page, a superset of EUC-KR.
    static constexpr std::string_view defaultName = "cp949";
    static constexpr std::string_view unknownEncodingMessage =
        "알 수 없는 파일 이름 인코딩입니다. cp949, cp932, gbk 같은 코드 페이지 이름을 입력해 "
        "주세요.";

    // The code page `chosen` names (any converter name ICU knows), or the default one. Throws
    // ArchiveEngineError with unknownEncodingMessage for a name ICU does not know.
    explicit ArchiveNameEncoding(std::optional<std::string_view> chosen = std::nullopt);
    ArchiveNameEncoding(const ArchiveNameEncoding&) = delete;
    ArchiveNameEncoding& operator=(const ArchiveNameEncoding&) = delete;
    ArchiveNameEncoding(ArchiveNameEncoding&&) noexcept;
    ArchiveNameEncoding& operator=(ArchiveNameEncoding&&) noexcept;
    ~ArchiveNameEncoding();

    // The code page as a person types it: the chosen name as given, or defaultName.
    const std::string& name() const { return name_; }

    // `stored`, a path as the archive stores it, decoded one "/"-separated component at a time
    // and put in NFC; "/" stays the separator. Refuses with
    // ArchivePathSafety::invalidUtf8NameMessage when the code page has no character for a byte
    // sequence, and with ArchivePathSafety::unsafePathMessage when a decoded component holds
    // "/" or a control character. The result still has to pass every path check.
    std::string decode(std::string_view stored);
    // decode's result, or nothing when the code page has no character for a byte sequence of
    // `stored`; refuses as decode does when a decoded component is unsafe.
    std::optional<std::string> tryDecode(std::string_view stored);

    // How many stored names an archive's refusal carries, and a preview shows.
    static constexpr std::size_t previewCount = 20;
    // `stored` names as the code page `codePage` reads them, in their order: each one decoded
    // as decode does, or nothing for a name the page cannot read or reads as unsafe, so that a
    // person comparing code pages sees which names one of them cannot hold. Throws
    // ArchiveEngineError with unknownEncodingMessage for a name ICU does not know.
    static std::vector<std::optional<std::string>> preview(std::string_view codePage,
                                                           const std::vector<std::string>& stored);
    // How many characters of `decoded` (UTF-8) a person would not expect in a name: symbols,
    // marks and half-width katakana outside ASCII, and letters outside ASCII right after a letter
    // of another script (Han, Hiragana, Katakana and Hangul count as one script). Bytes
    // read in the wrong code page score high; a front end offers first the page that scores least.
    static std::size_t unlikelyCharacters(std::string_view decoded);

private:
    struct ConverterClose {
        void operator()(UConverter* converter) const;
    };

    std::string name_;
    std::unique_ptr<UConverter, ConverterClose> converter_;
    std::u16string text_; // the decoded path, reused between entries
};

// An archive whose stored names the code page in use cannot read: neither UTF-8 nor CP949 when
// none was chosen, or not the chosen one. Carries the first of the names that are not UTF-8, as
// stored (at most ArchiveNameEncoding::previewCount, the unreadable one among them), so that a
// person can be shown how another code page reads them before choosing it.
class UndecodableNames : public ArchiveEngineError {
public:
    UndecodableNames(std::string_view message, std::vector<std::string> storedNames)
        : ArchiveEngineError(std::string(message)), storedNames_(std::move(storedNames)) {}

    const std::vector<std::string>& storedNames() const noexcept { return storedNames_; }

private:
    std::vector<std::string> storedNames_;
};

} // namespace corvid
