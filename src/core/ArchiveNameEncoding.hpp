// Entry names an archive stores in a legacy code page instead of UTF-8: a ZIP made on a Korean or
// Japanese Windows PC without the UTF-8 flag, a TAR made under an EUC-KR locale. The engine hands
// their bytes through unchanged, in its listing and on disk, so they are decoded here, with one
// code page for the whole archive; the decoded names then pass every check UTF-8 names pass.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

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

private:
    struct ConverterClose {
        void operator()(UConverter* converter) const;
    };

    std::string name_;
    std::unique_ptr<UConverter, ConverterClose> converter_;
    std::u16string text_; // the decoded path, reused between entries
};

} // namespace corvid
